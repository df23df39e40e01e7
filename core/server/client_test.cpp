/*
 * Checks `ServerClient` over HTTP against a `FakeSyncServer` held by the fixture: error mapping,
 * time-outs, headers, token renewal and storage, shutdown and body caps. A typical test scripts
 * answers for a path, builds a client with `make_client`, sends a request, and then compares the
 * result and flags of the client with the requests the server logged. A scripted answer stands in
 * for the server's own stateful route, which alone knows real accounts and token pairs. The
 * credential store is shared by the whole process, so `SetUp` must swap in a fresh `MemoryStore`
 * before any renewal runs and `TearDown` must put the previous one back.
 */
#include "core/server/client.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <future>
#include <ostream>
#include <thread>

#include "core/runtime/runtime.h"
#include "core/secrets/memory_store.h"
#include "core/server/auth.h"
#include "core/server/feeds.h"
#include "testing/fake_sync_server.h"

// Cases are built with brace lists that leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tidelark {

// googletest finds this printer through the namespace of its argument, so it has to stay outside
// the unnamed namespace below. With it a failed comparison of two `ApiError` values shows code,
// text and retry value; an absent retry value prints as "none", which keeps it apart from a real
// 0.
void PrintTo(const ApiError& e, std::ostream* out) {
    *out << "{code " << static_cast<int>(e.code) << ", \"" << e.message << "\", retry "
         << (e.retry_after_s ? std::to_string(*e.retry_after_s) : "none") << "}";
}

namespace server::client {
namespace {

using namespace std::chrono_literals;
using secrets::MemoryStore;
using testing::FakeSyncServer;
using testing::LoggedRequest;
using testing::SyncReply;

// Tokens must never reach a log line or a message by accident.
template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };
// Checked at compile time: adding a formatter or a stream operator to either type breaks the build
// here, before a log call can make use of it. Both types are covered because each of them holds an
// access and a refresh token.
static_assert(!fmt::is_formattable<Tokens>::value);
static_assert(!fmt::is_formattable<TokenSet>::value);
static_assert(!Streamable<Tokens>);
static_assert(!Streamable<TokenSet>);

// Accepts every value that parsed, so a failure in a test that uses it comes from the exchange or
// from the JSON parser and never from a decoder's own demands.
const wire::Decoder<nlohmann::json> ANY_JSON = [](const nlohmann::json& v) -> tl::expected<nlohmann::json, std::string> {
    return v;
};

// Uses EXPECT because ASSERT contains a plain `return` and does not compile in a function that
// returns a value. The default pair is made up and known to no account; it serves tests whose
// scripted answers do not look at the token.
ServerClient make_client(const std::string& base, Tokens tokens = {"at-0", "rt-0"}, Options options = {}) {
    auto client = ServerClient::create(base, std::move(tokens), std::move(options));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// An authenticated route of the fake server that checks the bearer token as
// every /v1 route of the real one does.
void serve_probe(FakeSyncServer& server, const std::string& path = "/v1/probe") {
    // The handler keeps a reference to the server that owns it. It runs for each request, so it
    // sees the current token state: the same route refuses a request before a renewal and answers
    // the repeated one after it.
    server.script("GET", path, [&server](const LoggedRequest& r) {
        if (auto refused = server.auth_failure(r)) return *refused;
        return SyncReply::json(R"({"ok":true})");
    });
}

// googletest builds a new fixture object for each test, so accounts, scripts, request log and
// stored tokens never carry over from one test to the next.
class ServerClientTest : public ::testing::Test {
protected:
    // `install_store` hands back the store that was active until now. It is kept for `TearDown`,
    // which also runs when an ASSERT has ended the test early.
    void SetUp() override { previous_ = secrets::install_store(store); }
    void TearDown() override { secrets::install_store(previous_); }

    // Held as a shared pointer because the installed store and the test use the same object: the
    // test sets failures on it and looks at its entries while the client writes through the
    // `secrets` functions.
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    FakeSyncServer server;

private:
    std::shared_ptr<secrets::CredentialStore> previous_;
};

// Catches a wrong code, text or retry value in any row of the failure table,
// or the 401 rule firing on a status other than 401.
TEST_F(ServerClientTest, FailureTableOfOneAuthenticatedRequest) {
    // One row: the answer the server gives and everything the caller must then see. Members left
    // out of a row mean an exact text, no retry value and a sign-in that is still good.
    struct Case {
        std::string name;
        SyncReply reply;
        ErrorCode code;
        std::string message;  // exact, or the start when `prefix`
        bool prefix = false;
        // Tells "none" from 0. The row "503 retry 0" expects a present 0, while "429 retry null"
        // expects no value and still keeps the server's text.
        std::optional<std::uint32_t> retry;
        bool auth_lost = false;
    };
    // Takes the JSON as written text, so that a row can send what a JSON object could not hold or
    // what breaks the error format, such as "code" given twice or a "message" that is a number.
    auto body = [](int status, std::string json) { return SyncReply::json(std::move(json), status); };
    // An error body counts only as a whole. With retry -1, 1.5 or 2^32 the text "langsam" is
    // dropped too and the status alone gives code and message, whereas 4294967295, the largest
    // 32-bit value, passes. `auth_lost` needs both the status 401 and a fitting code:
    // "account_deleted" sets it with 401 but not with 403, and a 401 with "conflict" leaves it
    // unset.
    const std::vector<Case> cases = {
        {"2xx empty body", SyncReply::empty(200), ErrorCode::Unavailable, "Antwort unlesbar: ", true},
        {"2xx not JSON", SyncReply::text(200, "hello", "text/plain"), ErrorCode::Unavailable, "Antwort unlesbar: ",
         true},
        {"2xx text after the value", body(200, R"({"a":1} x)"), ErrorCode::Unavailable, "Antwort unlesbar: ", true},
        {"401 with body", SyncReply::error(401, "unauthorized", "Wer bist du?"), ErrorCode::Unauthorized,
         "Wer bist du?", false, std::nullopt, true},
        {"401 account deleted", SyncReply::error(401, "account_deleted", "weg"), ErrorCode::AccountDeleted, "weg",
         false, std::nullopt, true},
        {"401 token reused", SyncReply::error(401, "token_reused", "zweimal"), ErrorCode::TokenReused, "zweimal",
         false, std::nullopt, true},
        {"401 other code", SyncReply::error(401, "conflict", "c"), ErrorCode::Conflict, "c"},
        {"401 without body", SyncReply::empty(401), ErrorCode::Unauthorized, "Server antwortete mit 401 Unauthorized",
         false, std::nullopt, true},
        {"401 HTML", SyncReply::text(401, "<html>no</html>", "text/html"), ErrorCode::Unauthorized,
         "Server antwortete mit 401 Unauthorized", false, std::nullopt, true},
        {"403 without body", SyncReply::empty(403), ErrorCode::Unauthorized, "Server antwortete mit 403 Forbidden"},
        {"403 account deleted", SyncReply::error(403, "account_deleted", "weg"), ErrorCode::AccountDeleted, "weg"},
        {"404 HTML", SyncReply::text(404, "<html><body>Not here</body></html>", "text/html"), ErrorCode::NotFound,
         "Server antwortete mit 404 Not Found"},
        {"429 retry -1", SyncReply::error(429, "rate_limited", "langsam", -1), ErrorCode::RateLimited,
         "Server antwortete mit 429 Too Many Requests"},
        {"429 retry 2^32", SyncReply::error(429, "rate_limited", "langsam", 4294967296LL), ErrorCode::RateLimited,
         "Server antwortete mit 429 Too Many Requests"},
        {"429 retry 1.5", SyncReply::error(429, "rate_limited", "langsam", 1.5), ErrorCode::RateLimited,
         "Server antwortete mit 429 Too Many Requests"},
        {"429 retry null", SyncReply::error(429, "rate_limited", "langsam", nullptr), ErrorCode::RateLimited,
         "langsam"},
        {"429 retry 2^32-1", SyncReply::error(429, "rate_limited", "langsam", 4294967295LL), ErrorCode::RateLimited,
         "langsam", false, 4294967295u},
        {"503 retry 0", SyncReply::error(503, "unavailable", "Wartung", 0), ErrorCode::Unavailable, "Wartung", false,
         0u},
        {"500 internal", SyncReply::error(500, "internal", "kaputt"), ErrorCode::Internal, "kaputt"},
        {"500 unknown code", SyncReply::error(500, "meltdown", "heiß"), ErrorCode::Other, "heiß"},
        {"500 code in other case", SyncReply::error(500, "Internal", "k"), ErrorCode::Other, "k"},
        {"500 extra members", body(500, R"({"x":[1],"code":"conflict","message":"m","y":null})"), ErrorCode::Conflict,
         "m"},
        {"500 code twice", body(500, R"({"code":"conflict","code":"internal","message":"m"})"),
         ErrorCode::Unavailable, "Server antwortete mit 500 Internal Server Error"},
        {"500 message missing", body(500, R"({"code":"conflict"})"), ErrorCode::Unavailable,
         "Server antwortete mit 500 Internal Server Error"},
        {"500 message not text", body(500, R"({"code":"conflict","message":5})"), ErrorCode::Unavailable,
         "Server antwortete mit 500 Internal Server Error"},
        {"502 HTML", SyncReply::text(502, "<h1>Bad Gateway</h1>", "text/html"), ErrorCode::Unavailable,
         "Server antwortete mit 502 Bad Gateway"},
        {"599", SyncReply::empty(599), ErrorCode::Unavailable, "Server antwortete mit 599 <unknown status code>"},
        {"redirect not followed", SyncReply::empty(302).with_header("Location", "/v1/elsewhere"),
         ErrorCode::Unavailable, "Server antwortete mit 302 Found"},
        {"connection closed before the head", SyncReply::cut_connection(), ErrorCode::Unavailable,
         "Server nicht erreichbar: ", true},
    };
    // Each row gets its own client because `auth_lost` is never cleared; with a shared one, the
    // first 401 row would decide the flag for all rows after it. The server is shared, and
    // `script` replaces the answer of the row before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", "/v1/t", c.reply);
        auto client = make_client(server.base_url());
        auto result = client.get<nlohmann::json>("/v1/t", ANY_JSON);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        // `rfind(text, 0)` looks at position 0 only, so a result of 0 means "starts with". The
        // rows with `prefix` leave open what follows, as it is the detail of the parser or of the
        // transport.
        if (c.prefix)
            EXPECT_EQ(result.error().message.rfind(c.message, 0), 0u) << result.error().message;
        else
            EXPECT_EQ(result.error().message, c.message);
        // Compares the optionals themselves, so a retry value that appears where none is expected
        // fails as well as a wrong number.
        EXPECT_EQ(result.error().retry_after_s, c.retry);
        EXPECT_EQ(client.auth_lost(), c.auth_lost);
        EXPECT_FALSE(client.renewed());
    }
    // No renewal was tried for any of them, and the redirect led nowhere.
    EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 0u);
    // A followed 302 would show up here as a request to the target in its Location header.
    EXPECT_EQ(server.count("GET", "/v1/elsewhere"), 0u);
}

// Catches a time-out that ends the wrong way: before the head the server is
// unreachable; a success body cut short is unreadable; an error body cut
// short counts as empty, so the status decides.
TEST_F(ServerClientTest, StallsAndTimeOuts) {
    // Shortens the limit from 60 s to 700 ms so that the three rows run quickly. It covers the
    // whole exchange including the body, which is why the two rows that stall after the head end
    // by it too.
    Options quick;
    quick.total_timeout = 700ms;
    struct Case {
        std::string name;
        SyncReply reply;
        std::string start;
    };
    // All three rows give `Unavailable`, so only the start of the text tells the stages apart. The
    // stalled error answer carried "internal" and "kaputt", but its body never became whole, so
    // neither of them may show in the result.
    const std::vector<Case> cases = {
        {"no head in time", SyncReply::json(R"({"a":1})").with_delay(5s), "Server nicht erreichbar: "},
        {"success body stalls", SyncReply::json(R"({"a":1,"b":2})").stall_after_head(4), "Antwort unlesbar: "},
        {"error body stalls", SyncReply::error(500, "internal", "kaputt").stall_after_head(3),
         "Server antwortete mit 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", "/v1/t", c.reply);
        auto client = make_client(server.base_url(), {"a", "r"}, quick);
        const auto start = std::chrono::steady_clock::now();
        auto result = client.get<nlohmann::json>("/v1/t", ANY_JSON);
        const auto waited = std::chrono::steady_clock::now() - start;
        // Called before the first ASSERT, since a failed ASSERT leaves the test at once and would
        // skip the release of the answer the server is still holding.
        server.release_stalls();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::Unavailable);
        EXPECT_EQ(result.error().message.rfind(c.start, 0), 0u) << result.error().message;
        // The bound lies between the client's 700 ms and the server's delay of 5 s: a client that
        // waits for the late head fails, while a slow machine still has more than three seconds to
        // spare.
        EXPECT_LT(waited, 4s);
    }
}

// Catches a refused port reported as anything but unreachable, and a base
// address of "/" that is not emptied.
TEST_F(ServerClientTest, NoServerAtTheAddress) {
    // Gets an address nobody listens on by starting a second server and letting it end with the
    // inner block. The address string has to outlive that server, so it is declared outside the
    // block.
    std::string dead;
    {
        FakeSyncServer gone;
        dead = gone.base_url();
    }
    // The second address becomes empty once its slash is removed, so the request has no scheme and
    // no host. That must come back as the same unreachable error as a refused port, not as a crash
    // or as a lost sign-in.
    for (const std::string& base : {dead, std::string("/")}) {
        SCOPED_TRACE(base);
        auto client = make_client(base);
        auto result = client.get<nlohmann::json>("/v1/t", ANY_JSON);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, ErrorCode::Unavailable);
        EXPECT_EQ(result.error().message.rfind("Server nicht erreichbar: ", 0), 0u) << result.error().message;
        EXPECT_FALSE(client.auth_lost());
    }
    EXPECT_EQ(make_client("/").base_url(), "");
    EXPECT_EQ(make_client("http://h///").base_url(), "http://h");
}

// Catches a bearer token sent on a public request, a missing one on an
// authenticated request, bodies that are not compact, or a stray Content-Type.
TEST_F(ServerClientTest, HeadersAndBodiesOfEachRequestKind) {
    server.script("GET", "/v1/g", SyncReply::json("{}"));
    server.script("POST", "/v1/p", SyncReply::json("{}"));
    server.script("GET", "/v1/discover/recent", SyncReply::json("{}"));
    server.script("POST", "/v1/auth/device", SyncReply::json("{}"));
    // The added slash shows that the base address is trimmed before the path is joined on;
    // otherwise the log below would hold "//v1/g" in place of "/v1/g".
    auto client = make_client(server.base_url() + "/", {"access-A", "refresh-A"});

    // An ordered value with "z" placed before "a" on purpose. A sorting JSON type would write "a"
    // first, so the expected text proves that the order of the members survives. The blank in "v
    // w" belongs to the string and must stay in the compact form.
    nlohmann::ordered_json push = {{"z", 1}, {"a", {{"k", "v w"}}}};
    ASSERT_TRUE(client.get<nlohmann::json>("/v1/g?since=5&limit=2", ANY_JSON));
    ASSERT_TRUE(client.request<nlohmann::json>(Method::Post, "/v1/p", Body(push), ANY_JSON));
    ASSERT_TRUE(client.get_public<nlohmann::json>("/v1/discover/recent?lang=de", ANY_JSON));
    ASSERT_TRUE(client.post_public<nlohmann::json>("/v1/auth/device", Body(nlohmann::ordered_json{{"x", true}}),
                                                   ANY_JSON));
    (void)client.delete_account("acct 9");  // the stateful server refuses the unknown token

    // Every call blocks until its answer, so the log has the requests in the order of the calls
    // and can be compared by index.
    const auto log = server.requests();
    // Five calls make five requests: the refused DELETE must start neither a renewal nor a repeat.
    // The check has to be an ASSERT because the loop below reads the log by index.
    ASSERT_EQ(log.size(), 5u);
    struct Expect {
        std::string method, path, query;
        std::optional<std::string> authorization, content_type;
        std::string body;
    };
    // An absent optional means that the header must be missing altogether, not just empty. The two
    // GET rows carry no body and so no Content-Type, and the two public rows no Authorization
    // although the client holds a token.
    const std::vector<Expect> expected = {
        {"GET", "/v1/g", "since=5&limit=2", "Bearer access-A", std::nullopt, ""},
        {"POST", "/v1/p", "", "Bearer access-A", "application/json", R"({"z":1,"a":{"k":"v w"}})"},
        {"GET", "/v1/discover/recent", "lang=de", std::nullopt, std::nullopt, ""},
        {"POST", "/v1/auth/device", "", std::nullopt, "application/json", R"({"x":true})"},
        {"DELETE", "/v1/account", "", "Bearer access-A", "application/json", R"({"account_id":"acct 9"})"},
    };
    // The User-Agent is the same for all five requests, so it is compared with a constant in the
    // loop and has no column in the table.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].method + " " + expected[i].path);
        EXPECT_EQ(log[i].method, expected[i].method);
        EXPECT_EQ(log[i].path, expected[i].path);
        EXPECT_EQ(log[i].query, expected[i].query);
        EXPECT_EQ(log[i].header("Authorization"), expected[i].authorization);
        EXPECT_EQ(log[i].header("Content-Type"), expected[i].content_type);
        EXPECT_EQ(log[i].body, expected[i].body);
        EXPECT_EQ(log[i].header("User-Agent"), "TideLark/0.1.0 (Podcast Player)");
    }
}

// An empty token is still a token: only a request sent without any bearer leaves the header out.
// Catches a client that treats the empty string as "no token" and turns an authenticated request
// into a public one.
TEST_F(ServerClientTest, EmptyAccessTokenStillSendsTheHeader) {
    server.script("GET", "/v1/g", SyncReply::json("{}"));
    auto client = make_client(server.base_url(), {"", "r"});
    ASSERT_TRUE(client.get<nlohmann::json>("/v1/g", ANY_JSON));
    auto value = server.requests().at(0).header("Authorization");
    ASSERT_TRUE(value.has_value());
    // The server library trims the blank after "Bearer".
    EXPECT_TRUE(*value == "Bearer " || *value == "Bearer") << *value;
}

// The second value ends in a no-break space, two bytes in UTF-8, so a test for ASCII blanks alone
// would take it for an account. An id with other characters is not trimmed: " a1 " keeps both
// blanks, because the id is the key under which the tokens are stored and looked up.
TEST_F(ServerClientTest, AccountIdBlankIsNoneAndOtherwiseKeptAsGiven) {
    EXPECT_FALSE(make_client("http://h").with_account("").account_id());
    EXPECT_FALSE(make_client("http://h").with_account(" \t\u00a0").account_id());
    EXPECT_EQ(make_client("http://h").with_account(" a1 ").account_id(), " a1 ");
}

// Catches a DELETE whose empty or non-JSON success answer is taken for a failure.
TEST_F(ServerClientTest, NoContentRequestsAcceptAnySuccessBody) {
    // A real account, since the first DELETE goes to the server's own route, which checks the
    // token and removes the account.
    const TokenSet pair = server.create_account("acct-1");
    auto client = make_client(server.base_url(), {pair.access_token, pair.refresh_token});
    ASSERT_TRUE(client.delete_account("acct-1"));  // 204 from the stateful server
    EXPECT_FALSE(server.account_exists("acct-1"));

    // From here on the scripted answers replace that route. They do not look at the token, so the
    // pair of the deleted account still does for the two further requests.
    server.script("DELETE", "/v1/account", SyncReply::text(200, "gelöscht", "text/plain"));
    EXPECT_TRUE(client.delete_account("acct-1"));
    server.script("DELETE", "/v1/account", SyncReply::error(409, "conflict", "nein"));
    auto refused = client.delete_account("acct-1");
    ASSERT_FALSE(refused);
    // The success rule reads no body, but an error answer is still read in full: code and text
    // come from the server's JSON, not from the status line.
    EXPECT_EQ(refused.error(), (ApiError{ErrorCode::Conflict, "nein", std::nullopt}));
}

// Catches a text reader that sees an error answer or a body cut short, a
// failure that loses the "Antwort unlesbar" prefix, and one that shows the
// reader's own detail instead of naming the failure as the HTTP client does
// (the detail travels apart, for the log).
TEST_F(ServerClientTest, TextReadersSeeOnlyWholeSuccessBodies) {
    // Upper case makes it visible that the reader ran: "ABC" can only come from it. It refuses an
    // empty body with its own text, "leer", which has to turn up in `detail` alone.
    const wire::TextDecoder<std::string> upper = [](std::string_view body) -> tl::expected<std::string, std::string> {
        if (body.empty()) return tl::unexpected(std::string("leer"));
        std::string out(body);
        // `std::toupper` is undefined for negative values, and `char` may be signed, hence the
        // cast to `unsigned char` first.
        for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    };
    // The three one-time answers are used up in the order they were scripted, so the three calls
    // below must keep the same order.
    auto client = make_client(server.base_url());
    server.script_once("GET", "/v1/t", SyncReply::text(200, "abc", "text/plain"));
    server.script_once("GET", "/v1/t", SyncReply::empty(200));
    server.script_once("GET", "/v1/t", SyncReply::error(409, "conflict", "nein"));
    EXPECT_EQ(client.get_text<std::string>("/v1/t", upper), "ABC");
    const auto unreadable = client.get_text<std::string>("/v1/t", upper);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "Antwort unlesbar: Fehler beim Dekodieren des Antwortinhalts");
    EXPECT_EQ(unreadable.error().detail, "leer");
    // Had the reader seen the error answer, the call would have succeeded with the JSON text in
    // upper case.
    EXPECT_EQ(client.get_text<std::string>("/v1/t", upper).error(), (ApiError{ErrorCode::Conflict, "nein", std::nullopt}));
}

// Catches a second renewal, a retry with the old token, or a third request.
TEST_F(ServerClientTest, ExpiredTokenRenewsOnceAndRepeatsTheRequest) {
    serve_probe(server);
    const TokenSet pair = server.create_account("acct-1");
    // Must come after `create_account`, so that the new access token is among those expired; the
    // refresh token stays good and can pay for one renewal.
    server.expire_access_tokens();
    auto client = make_client(server.base_url(), {pair.access_token, pair.refresh_token});

    auto answer = client.get<nlohmann::json>("/v1/probe", ANY_JSON);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(client.renewed());
    EXPECT_FALSE(client.auth_lost());
    const Tokens now = client.tokens();
    EXPECT_NE(now.access_token, pair.access_token);
    EXPECT_NE(now.refresh_token, pair.refresh_token);

    // The three entries are the refused request, the renewal and the repeat. The renewal carries
    // the refresh token in its body and no Authorization header, as the access token it would send
    // there has just been refused.
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].bearer(), pair.access_token);
    EXPECT_EQ(log[1].path, "/v1/auth/refresh");
    EXPECT_FALSE(log[1].header("Authorization"));
    EXPECT_EQ(log[1].body, R"({"refresh_token":")" + pair.refresh_token + "\"}");
    EXPECT_EQ(log[2].bearer(), now.access_token);
    EXPECT_TRUE(store->entries().empty());  // no account id: nothing stored
}

// Catches a renewal loop. The repeat may be refused with the very code that starts a renewal, and
// even then the call ends with the second answer's error after one renewal.
TEST_F(ServerClientTest, SecondUnauthorizedAnswerEndsTheCall) {
    const TokenSet pair = server.create_account("acct-1");
    // The two texts differ so that the comparison below shows which of the answers reached the
    // caller: it must be the later one, "immer noch alt".
    server.script_once("GET", "/v1/t", SyncReply::error(401, "token_expired", "alt"));
    server.script_once("GET", "/v1/t", SyncReply::error(401, "token_expired", "immer noch alt"));
    auto client = make_client(server.base_url(), {pair.access_token, pair.refresh_token});
    auto answer = client.get<nlohmann::json>("/v1/t", ANY_JSON);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), (ApiError{ErrorCode::TokenExpired, "immer noch alt", std::nullopt}));
    EXPECT_EQ(server.count("GET", "/v1/t"), 2u);
    EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 1u);
    // The renewal itself succeeded, so the new pair is in memory and the sign-in still counts as
    // good, although the call failed.
    EXPECT_TRUE(client.renewed());
    EXPECT_FALSE(client.auth_lost());

    // The same through the no-content path.
    server.script_once("DELETE", "/v1/account", SyncReply::error(401, "token_expired", "a"));
    // The repeat gets a 401 without a body. As the first answer of a call that sets `auth_lost`,
    // as the failure table shows; as the answer to a repeat it only ends the call.
    server.script_once("DELETE", "/v1/account", SyncReply::empty(401));
    auto deleted = client.delete_account("acct-1");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, "Server antwortete mit 401 Unauthorized");
    EXPECT_EQ(server.count("DELETE", "/v1/account"), 2u);
    EXPECT_FALSE(client.auth_lost());
}

// Catches a failed renewal that still sends the request again, changes the
// pair, or sets the wrong flag.
TEST_F(ServerClientTest, RenewalFailures) {
    // One row: the pair the client starts with, the answer to its renewal and the error that the
    // original call must return in place of its own 401.
    struct Case {
        std::string name;
        Tokens tokens;
        std::optional<SyncReply> refresh_answer;  // none: the stateful server answers
        ApiError error;
        bool prefix = false;
        bool auth_lost = false;
        // 0 only for the empty refresh token: there is nothing to send, so the client fails with
        // its own text before any request goes out.
        std::size_t refresh_requests = 1;
    };
    // Only a refusal ends the sign-in: the missing or unknown refresh token and the deleted
    // account. A 503, a cut connection or an unreadable answer may pass, so these rows leave
    // `auth_lost` unset. In "protocol out of range" the number is 4294967296, one more than 32
    // unsigned bits can hold, and the whole answer is refused even though its tokens could be
    // read.
    const std::vector<Case> cases = {
        {"empty refresh token", {"a", ""}, std::nullopt,
         {ErrorCode::Unauthorized, "Kein Anmelde-Token gespeichert", std::nullopt}, false, true, 0},
        {"unknown refresh token", {"a", "rt-bogus"}, std::nullopt,
         {ErrorCode::Unauthorized, "Unbekanntes Erneuerungs-Token", std::nullopt}, false, true},
        {"answer lacks device_id", {"a", "r"},
         SyncReply::json(R"({"access_token":"n","refresh_token":"m","access_expires_in_s":1,"account_id":"x",)"
                         R"("protocol":2,"min_supported_protocol":1})"),
         {ErrorCode::Unavailable, "Antwort unlesbar: Fehler beim Dekodieren des Antwortinhalts", std::nullopt}},
        {"protocol out of range", {"a", "r"},
         SyncReply::json(R"({"access_token":"n","refresh_token":"m","access_expires_in_s":1,"account_id":"x",)"
                         R"("device_id":"d","protocol":4294967296,"min_supported_protocol":1})"),
         {ErrorCode::Unavailable, "Antwort unlesbar: Fehler beim Dekodieren des Antwortinhalts", std::nullopt}},
        {"server unavailable", {"a", "r"}, SyncReply::error(503, "unavailable", "Wartung", 60),
         {ErrorCode::Unavailable, "Wartung", 60u}},
        {"account deleted", {"a", "r"}, SyncReply::error(401, "account_deleted", "weg"),
         {ErrorCode::AccountDeleted, "weg", std::nullopt}, false, true},
        {"refresh cut", {"a", "r"}, SyncReply::cut_connection(),
         {ErrorCode::Unavailable, "Server nicht erreichbar: ", std::nullopt}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts at the end of the loop are per row, so the requests of the row before must go
        // first.
        server.clear_log();
        // A row without its own refresh answer relies on the server's stateful route, so a script
        // left by another row is removed before each one, whatever the order of the table.
        server.unscript("POST", "/v1/auth/refresh");
        if (c.refresh_answer) server.script("POST", "/v1/auth/refresh", *c.refresh_answer);
        server.script("GET", "/v1/t", SyncReply::error(401, "token_expired", "abgelaufen"));
        auto client = make_client(server.base_url(), c.tokens);
        auto answer = client.get<nlohmann::json>("/v1/t", ANY_JSON);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, c.error.code);
        if (c.prefix)
            EXPECT_EQ(answer.error().message.rfind(c.error.message, 0), 0u) << answer.error().message;
        else
            EXPECT_EQ(answer.error().message, c.error.message);
        EXPECT_EQ(answer.error().retry_after_s, c.error.retry_after_s);
        EXPECT_EQ(client.auth_lost(), c.auth_lost);
        EXPECT_FALSE(client.renewed());
        // The pair is replaced only after a complete answer. In the two unreadable rows the new
        // tokens "n" and "m" did arrive, and the client must still hold "a" and "r".
        EXPECT_EQ(client.tokens(), c.tokens);
        // One request means that the failed renewal ended the call; a repeat with the old token
        // could only be refused again.
        EXPECT_EQ(server.count("GET", "/v1/t"), 1u);
        EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), c.refresh_requests);
    }
}

// Catches a client that spends a refresh token twice: the server then
// revokes the device, which signs the user out.
TEST_F(ServerClientTest, ReusedRefreshTokenLosesTheSignInAndKeepsTheOldPair) {
    serve_probe(server);
    const TokenSet pair = server.create_account("acct-1");
    server.expire_access_tokens();
    // Has no account id, so its new pair is not stored. The second client therefore has nothing to
    // adopt and really sends the spent refresh token.
    auto first = make_client(server.base_url(), {pair.access_token, pair.refresh_token});
    ASSERT_TRUE(first.get<nlohmann::json>("/v1/probe", ANY_JSON));

    // A second holder of the same pair that never heard of the renewal.
    auto second = make_client(server.base_url(), {pair.access_token, pair.refresh_token});
    auto answer = second.get<nlohmann::json>("/v1/probe", ANY_JSON);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, ErrorCode::TokenReused);
    EXPECT_TRUE(second.auth_lost());
    EXPECT_FALSE(second.renewed());
    EXPECT_EQ(second.tokens(), (Tokens{pair.access_token, pair.refresh_token}));
    // Two requests are those of the first client, refused and repeated; the third is the one
    // refused request of the second client.
    EXPECT_EQ(server.count("GET", "/v1/probe"), 3u);  // no retry after the refused renewal

    // The server revoked the device: the first client is refused too.
    auto after = first.get<nlohmann::json>("/v1/probe", ANY_JSON);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().code, ErrorCode::Unauthorized);
    EXPECT_TRUE(first.auth_lost());
}

// Catches a second refresh request for one account: the later job must
// adopt the pair the first stored instead of spending the spent token.
TEST_F(ServerClientTest, TwoJobsWithOneExpiredPairSendOneRefresh) {
    serve_probe(server);
    const TokenSet pair = server.create_account("acct-1");
    // The stored pair equals the one both jobs start with. The job that renews first therefore
    // finds nothing newer to adopt and has to ask the server; only its own write gives the other
    // job a newer pair.
    ASSERT_TRUE(secrets::store_server_tokens("acct-1", pair.access_token, pair.refresh_token));
    server.expire_access_tokens();
    // Both first requests are answered only once both have arrived.
    std::atomic<int> arrived{0};
    // Holds a request until the second has arrived, at most 500 times 5 ms or 2.5 s, so both jobs
    // get their 401 before either can have renewed. The counter never goes back, so the two
    // repeats find it at 2 or more and pass at once.
    server.script("GET", "/v1/race", [&](const LoggedRequest& r) {
        ++arrived;
        for (int i = 0; i < 500 && arrived.load() < 2; ++i) std::this_thread::sleep_for(5ms);
        if (auto refused = server.auth_failure(r)) return *refused;
        return SyncReply::json(R"({"ok":true})");
    });

    // Runs on two threads, so it uses EXPECT throughout: it has to return the tokens in any case.
    // Each run builds its own client, and the two share only the credential store and the server.
    auto job = [&] {
        auto client = make_client(server.base_url(), {pair.access_token, pair.refresh_token}).with_account("acct-1");
        auto answer = client.get<nlohmann::json>("/v1/race", ANY_JSON);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
        EXPECT_TRUE(client.renewed());
        EXPECT_FALSE(client.auth_lost());
        return client.tokens();
    };
    // `std::launch::async` is needed: with the default policy a job may be put off until `get`,
    // and the two would then run one after the other without ever meeting in the handler.
    auto a = std::async(std::launch::async, job);
    auto b = std::async(std::launch::async, job);
    const Tokens ta = a.get(), tb = b.get();

    // Two refused requests and two repeats. Together with the single refresh request below and the
    // equal pairs, this shows that one job renewed and the other adopted.
    EXPECT_EQ(arrived.load(), 4);
    EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 1u);
    EXPECT_EQ(ta, tb);
    EXPECT_NE(ta.refresh_token, pair.refresh_token);
    auto stored = secrets::read_server_tokens("acct-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access, ta.access_token);
    EXPECT_EQ(stored->refresh, ta.refresh_token);
}

// Catches adoption that ignores a missing stored token or an equal pair, and
// a retry that does not carry the adopted access token.
TEST_F(ServerClientTest, AdoptsOnlyANewerCompleteStoredPair) {
    // One row: what the store holds when the client, whose own refresh token is "rt-mine", meets
    // an expired access token. An absent optional leaves that half of the pair out of the store.
    struct Case {
        std::string name;
        std::optional<std::string> stored_access, stored_refresh;
        bool adopts;
    };
    // The refresh token alone decides whether a stored pair is newer: in the second row the stored
    // access token differs, but the refresh token is the client's own, so the server is asked.
    // Half a pair is never adopted either.
    const std::vector<Case> cases = {
        {"newer pair", "at-stored", "rt-stored", true},
        {"same refresh token", "at-stored", "rt-mine", false},
        {"access token missing", std::nullopt, "rt-stored", false},
        {"refresh token missing", "at-stored", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each row, because a row that asks the server also writes the new pair,
        // which the next row would otherwise find.
        auto fresh = std::make_shared<MemoryStore>();
        secrets::install_store(fresh);
        // The halves are written one by one since `store_server_tokens` takes both tokens and
        // could not leave one out.
        if (c.stored_access) {
            ASSERT_TRUE(secrets::store_token(secrets::SERVICE_ACCESS, "acct", *c.stored_access));
        }
        if (c.stored_refresh) {
            ASSERT_TRUE(secrets::store_token(secrets::SERVICE_REFRESH, "acct", *c.stored_refresh));
        }
        server.clear_log();
        // The one-time 401 is used up by the first request; the standing answer scripted next then
        // serves the repeat.
        server.script_once("GET", "/v1/t", SyncReply::error(401, "token_expired", "alt"));
        server.script("GET", "/v1/t", SyncReply::json("{}"));
        server.script("POST", "/v1/auth/refresh",
                      SyncReply::json(R"({"access_token":"at-new","refresh_token":"rt-new","access_expires_in_s":60,)"
                                      R"("account_id":"acct","device_id":"d","protocol":2,"min_supported_protocol":1})"));

        auto client = make_client(server.base_url(), {"at-mine", "rt-mine"}).with_account("acct");
        ASSERT_TRUE(client.get<nlohmann::json>("/v1/t", ANY_JSON));
        EXPECT_TRUE(client.renewed());
        const std::string expected_access = c.adopts ? "at-stored" : "at-new";
        EXPECT_EQ(client.tokens(), (Tokens{expected_access, c.adopts ? "rt-stored" : "rt-new"}));
        EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), c.adopts ? 0u : 1u);
        // The last request is the repeat in either case. It must carry the token just adopted or
        // received, not the "at-mine" that was refused.
        EXPECT_EQ(server.requests().back().bearer(), expected_access);
    }
    secrets::install_store(store);
}

// Catches a store failure that is swallowed, writes the access token after
// the refresh token failed, or drops the new pair from memory.
TEST_F(ServerClientTest, RenewedPairThatCannotBeStored) {
    serve_probe(server);
    const TokenSet pair = server.create_account("acct-1");
    server.expire_access_tokens();
    // Only the write of the refresh token fails. An access token written before it or after it
    // would succeed and be left in the store, and the check for an empty store below would catch
    // that.
    store->fail(MemoryStore::Op::Write, secrets::SERVICE_REFRESH, "Speicher voll");

    auto client = make_client(server.base_url(), {pair.access_token, pair.refresh_token}).with_account("acct-1");
    auto answer = client.get<nlohmann::json>("/v1/probe", ANY_JSON);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), (ApiError{ErrorCode::Unauthorized, std::string(renewal_store_failed_text()), std::nullopt}));
    // Pins the length of the text in bytes, so that an accidental change to the wording is
    // noticed; comparing the message with the same function could not show it.
    EXPECT_EQ(renewal_store_failed_text().size(), 84u);
    EXPECT_TRUE(client.renewed());
    EXPECT_TRUE(client.auth_lost());
    // The new pair stays in memory because the server has already spent the old refresh token;
    // going back to the old pair would lead to a refusal as reused.
    EXPECT_NE(client.tokens().refresh_token, pair.refresh_token);
    EXPECT_TRUE(store->entries().empty());
    // The call ends with the failed store: the request is not repeated, although the new access
    // token would have been accepted.
    EXPECT_EQ(server.count("GET", "/v1/probe"), 1u);
}

// Collects every line any logger writes while it lives (also loggers made
// meanwhile, which copy the default logger's sinks).
class WholeLog {
public:
    // The sink keeps the last 4096 lines and drops older ones. Its pattern is logger name, level
    // and text without a time, so a line holds nothing but what could carry a token.
    WholeLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%n %l %v"));
        spdlog::apply_all([this](const std::shared_ptr<spdlog::logger>& logger) {
            logger->sinks().push_back(sink_);
            // The old level has to be noted before it is set to trace. Trace is needed because a
            // token in a debug line would otherwise be filtered out and never reach the sink.
            levels_.emplace_back(logger, logger->level());
            logger->set_level(spdlog::level::trace);
        });
    }
    // Goes through all loggers registered now and not just the noted ones, since a logger made
    // meanwhile has copied the sink. Levels are put back only for the loggers whose level was
    // changed.
    ~WholeLog() {
        spdlog::apply_all([this](const std::shared_ptr<spdlog::logger>& logger) {
            auto& sinks = logger->sinks();
            sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        });
        for (auto& [logger, level] : levels_) logger->set_level(level);
    }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> levels_;
};

// Catches a token in any log line or error text of a whole renewal: one that
// succeeds and is stored, one whose storing fails (which logs an error), one
// refused as reused, and one whose answer does not read.
TEST_F(ServerClientTest, NoTokenInAnyLogLineOrMessage) {
    // Comes first so that it also catches what is logged while the accounts and clients are being
    // set up.
    WholeLog whole;
    serve_probe(server);
    std::vector<std::string> tokens, texts;
    // Notes the client's pair after the call, so tokens made during the renewal are searched for
    // as well as those it started with.
    auto run = [&](ServerClient& client, const std::string& path = "/v1/probe") {
        auto answer = client.get<nlohmann::json>(path, ANY_JSON);
        if (!answer) texts.push_back(answer.error().message);
        const Tokens t = client.tokens();
        tokens.push_back(t.access_token);
        tokens.push_back(t.refresh_token);
    };

    const TokenSet pair = server.create_account("acct-1");
    tokens.push_back(pair.access_token);
    tokens.push_back(pair.refresh_token);
    ASSERT_TRUE(secrets::store_server_tokens("acct-1", pair.access_token, pair.refresh_token));
    server.expire_access_tokens();
    auto stored = make_client(server.base_url(), {pair.access_token, pair.refresh_token}).with_account("acct-1");
    run(stored);

    // The first client's new access token is still good; without a second expiry the next client
    // would succeed at once and never reach the failing store.
    server.expire_access_tokens();
    store->fail(MemoryStore::Op::Write, secrets::SERVICE_REFRESH, "Speicher voll");
    auto unstored = make_client(server.base_url(), stored.tokens()).with_account("acct-1");
    run(unstored);

    // Starts again from the very first pair, whose refresh token was spent by the first renewal.
    // Without an account id it cannot adopt a stored pair and is refused by the server.
    auto reused = make_client(server.base_url(), {pair.access_token, pair.refresh_token});
    run(reused);

    // The answer breaks off inside the refresh token. A parser message that quotes the text near
    // the error would show "rt-lea", so this fragment is searched for like a whole token.
    server.script("POST", "/v1/auth/refresh", SyncReply::json(R"({"access_token":"at-leak-1","refresh_token":"rt-lea)"));
    server.script("GET", "/v1/t", SyncReply::error(401, "token_expired", "alt"));
    auto broken = make_client(server.base_url(), {"at-leak-0", "rt-leak-0"});
    run(broken, "/v1/t");
    tokens.insert(tokens.end(), {"at-leak-0", "rt-leak-0", "at-leak-1", "rt-lea"});

    const auto lines = whole.lines();
    ASSERT_FALSE(lines.empty());  // the failed store was logged
    // The first run succeeds and leaves no text; the other three each fail with one. A lower count
    // would mean that a failure this test is about did not happen.
    EXPECT_EQ(texts.size(), 3u);
    for (const auto& token : tokens) {
        // An empty string is found in every line, so an empty token would fail all searches below
        // without any leak; this check names the real cause.
        ASSERT_FALSE(token.empty());
        for (const auto& line : lines) {
            EXPECT_EQ(line.find(token), std::string::npos) << line;
        }
        for (const auto& text : texts) {
            EXPECT_EQ(text.find(token), std::string::npos) << text;
        }
    }
}

// Covers the step after a job whose client had no account id: its caller stores the pair, and only
// if the pair changed. Catches a needless write and a store failure that is not reported.
TEST_F(ServerClientTest, PersistWritesOnlyARenewedPair) {
    serve_probe(server);
    const TokenSet pair = server.create_account("acct-1");
    auto client = make_client(server.base_url(), {pair.access_token, pair.refresh_token});
    // With an unreachable store, success is only possible if the store is not asked at all; the
    // call count of 0 confirms it.
    store->set_unreachable("kein Dienst");
    EXPECT_TRUE(auth::persist_renewed_tokens("acct-1", client));
    EXPECT_EQ(store->calls(), 0);

    store->set_unreachable(std::nullopt);
    server.expire_access_tokens();
    ASSERT_TRUE(client.get<nlohmann::json>("/v1/probe", ANY_JSON));
    ASSERT_TRUE(client.renewed());
    EXPECT_EQ(store->calls(), 0);  // no account id: the renewal itself stored nothing
    ASSERT_TRUE(auth::persist_renewed_tokens("acct-1", client));
    auto stored = secrets::read_server_tokens("acct-1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access, client.tokens().access_token);
    EXPECT_EQ(stored->refresh, client.tokens().refresh_token);

    store->fail(MemoryStore::Op::Write, secrets::SERVICE_REFRESH, "voll");
    auto failed = auth::persist_renewed_tokens("acct-1", client);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Token speichern: voll");
    // A failed write leaves the flag set, so the pair still counts as unsaved and a later call can
    // try to store it again.
    EXPECT_TRUE(client.renewed());
}

// Catches a request held by the server that holds up another job's request,
// and a held request that outlives the runtime's shutdown.
TEST_F(ServerClientTest, HeldRequestStarvesNoOtherJobAndEndsAtShutdown) {
    // The delay of 30 s is far longer than any wait below, so the held request cannot end by
    // itself while the test runs. It is also below the client's limit of 60 s, which leaves the
    // shutdown as the only thing that can end it early.
    server.script("GET", "/v1/held", SyncReply::json("{}").with_delay(30s));
    server.script("GET", "/v1/quick", SyncReply::json("{}"));
    auto runtime = std::make_unique<runtime::Runtime>();
    // The jobs hand their results over through promises, which lets the test wait with a limit and
    // also check that a result is not there yet.
    std::promise<ApiResult<nlohmann::json>> held, quick;
    auto held_result = held.get_future();
    auto quick_result = quick.get_future();
    const std::string base = server.base_url();
    Options options;
    // Without this token the client would know nothing of the runtime's end and would keep waiting
    // for the delayed answer.
    options.shutdown = runtime->token();
    runtime->spawn_blocking([&, base, options] {
        auto client = make_client(base, {"a", "r"}, options);
        held.set_value(client.get<nlohmann::json>("/v1/held", ANY_JSON));
    });
    // Waits up to 400 times 5 ms, or 2 s, until the held request has reached the server. If the
    // quick job started earlier it could finish first and prove nothing about being held up.
    for (int i = 0; i < 400 && server.count("GET", "/v1/held") == 0; ++i) std::this_thread::sleep_for(5ms);
    runtime->spawn_blocking([&, base] {
        auto client = make_client(base);
        quick.set_value(client.get<nlohmann::json>("/v1/quick", ANY_JSON));
    });
    ASSERT_EQ(quick_result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(quick_result.get());
    // A wait of no length only asks for the state: the held request must still be running when the
    // quick one is done, or the two never overlapped.
    EXPECT_EQ(held_result.wait_for(0s), std::future_status::timeout);

    const auto start = std::chrono::steady_clock::now();
    runtime->shutdown();
    // Both bounds are far below the 30 s delay, so they can only be met by a request that was
    // broken off.
    ASSERT_EQ(held_result.wait_for(2s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    auto ended = held_result.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message.rfind("Server nicht erreichbar: ", 0), 0u) << ended.error().message;
}

// Catches an answer read without a cap (an endless or announced-too-long
// body), a cut body counted as a server error or the reverse, and a snapshot
// answer held to the cap of ordinary answers or one over its own cap whose
// feeds are lost instead of going to the direct fetch.
TEST_F(ServerClientTest, AnswerBodiesAreCappedByTheirKind) {
    Options options;
    // Small caps keep the test quick. The padding of 102400 bytes lies between them: over the
    // ordinary cap of 65536, under the snapshot cap of 262144, so the same padding is too long for
    // one kind of answer and fits the other.
    options.body_limit = 64 * 1024;
    options.snapshot_body_limit = 256 * 1024;
    auto client = make_client(server.base_url(), {"at-0", "rt-0"}, options);
    const std::string padding(100 * 1024, 'x');
    const std::string too_large = "Antwort unlesbar: Antwort zu groß (mehr als 65536 Bytes)";

    struct Case {
        const char* name;
        SyncReply reply;
        std::string message;
    };
    // In the last row the frame around the padding takes 8 bytes, 6 before and 2 after it, so the
    // body is 65528 + 8 = 65536 bytes: exactly the cap, which still passes. In the error row the
    // cut body counts as empty and the status 409 gives both code and text.
    const Case cases[] = {
        {"endless success body", SyncReply::endless_body(std::string(4096, ' ')), too_large},
        {"announced length over the cap", SyncReply::json(R"({"pad":")" + padding + R"("})"), too_large},
        {"error answer over the cap", SyncReply::json(R"({"code":"conflict","message":")" + padding + R"("})", 409),
         "Server antwortete mit 409 Conflict"},
        {"at the cap", SyncReply::json(R"({"p":")" + std::string(64 * 1024 - 8, 'x') + R"("})"), ""},
    };
    // One client serves all rows, so an answer that was broken off must not spoil the requests
    // that follow it. An empty `message` marks a row that has to succeed.
    for (const Case& c : cases) {
        server.script_once("GET", "/v1/probe", c.reply);
        const auto answer = client.get<nlohmann::json>("/v1/probe", ANY_JSON);
        if (c.message.empty()) {
            EXPECT_TRUE(answer) << c.name << ": " << answer.error().message;
        } else {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error().message, c.message) << c.name;
        }
    }

    const std::vector<FeedCursor> feeds = {{"https://a.example/feed", 0}, {"https://b.example/feed", 3}};
    server.script_once("POST", "/v1/feeds/snapshot",
                       SyncReply::json(R"({"feeds":[],"unknown":[],"pad":")" + padding + R"("})"));
    // This answer is longer than the ordinary cap. Had that cap been applied, reading would have
    // failed and both feeds would be listed in `direct`.
    const auto within = feeds::fetch_snapshots(client, feeds);
    EXPECT_TRUE(within.direct.empty());

    server.script_once("POST", "/v1/feeds/snapshot", SyncReply::endless_body(std::string(4096, ' ')));
    // The body never ends, so the snapshot cap has to stop it at 262144 bytes. The failure then
    // costs no feed: both addresses come back in `direct`, in the order given, and no snapshot is
    // reported.
    const auto endless = feeds::fetch_snapshots(client, feeds);
    EXPECT_EQ(endless.direct, (std::vector<std::string>{"https://a.example/feed", "https://b.example/feed"}));
    EXPECT_TRUE(endless.feeds.empty());
}

}  // namespace
}  // namespace server::client
}  // namespace tidelark
