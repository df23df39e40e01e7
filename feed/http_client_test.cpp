/*
 * Exercises the HTTP client against servers on the local machine and checks both ends of the
 * exchange: the response or error the caller gets, and the requests the server recorded. The usual
 * path is to script a reply for a path, build a client, call `get` or `stream`, then compare.
 * Error kinds are checked against the stage reached, so a stall before the head must differ from
 * one after it. Time-out and cancel tests also bound the elapsed time, because a correct error
 * that comes late is a failure too. Servers and clients are local to their test, so recorded
 * requests do not mix.
 */
#include "feed/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <httplib.h>

#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace tidelark::http_client {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::Reply;
using Clock = std::chrono::steady_clock;

// The total limit makes a hanging transfer fail instead of blocking the test run. Tests pass 1 s
// to see this limit fire, or 60 s to keep it out of the way of a cancel. `Client` cannot be
// copied, so it has to be moved out of the `expected`.
Client make_client(std::chrono::milliseconds total = 10s) {
    auto client = new_builder().connect_timeout(5s).timeout(total).build();
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

// The lambda takes `unsigned char` because `std::tolower` is undefined for negative values, which
// a plain `char` above 0x7F can have.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// HTTP header names ignore case, hence the lower-casing. A set forgets order and repetition, so
// comparisons show which names were sent, not how often.
std::set<std::string> header_names(const testing::ReceivedRequest& r) {
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers) names.insert(lower(name));
    return names;
}

// Relies on the steady clock, so a change of the system time during a test cannot distort the
// bounds checked with it.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Catches any header the client adds on its own (Accept-Encoding, Expect, Referer...) or a wrong identity.
TEST(HttpClient, SendsOnlyUserAgentAndAcceptPlusCallersHeaders) {
    HttpServer server;
    server.serve_bytes("/doc", "hello", "text/plain");
    struct Case {
        Headers extra;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {{}, {"host", "user-agent", "accept"}},
        {{{"Range", "bytes=0-1"}}, {"host", "user-agent", "accept", "range"}},
    };
    for (const auto& c : cases) {
        // Each round expects exactly one recorded request, so the one from the round before must
        // be gone first.
        server.reset_counts();
        auto client = make_client();
        auto response = client.get(Request(server.url("/doc"), c.extra), DOCUMENT_BODY_LIMIT);
        ASSERT_TRUE(response) << response.error().text;
        auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        // Compares the whole set, so an extra header fails the test just as a missing one does.
        EXPECT_EQ(header_names(received[0]), c.expected);
        EXPECT_EQ(received[0].header("User-Agent"), "TideLark/0.1.0 (Podcast Player)");
        EXPECT_EQ(received[0].header("Accept"), "*/*");
    }
    // 8 for the name, 1 slash, 5 for the version, 1 blank and 16 for the bracketed part make 31.
    EXPECT_EQ(USER_AGENT.size(), 31u);
}

// Catches a wrong redirect limit (curl's default is unlimited) or a body taken from an intermediate answer.
TEST(HttpClient, FollowsTenRedirectsButNotEleven) {
    HttpServer server;
    server.serve_bytes("/final", "the end", "text/plain");
    // With `MAX_REDIRECTS` at 10, this chain lies exactly on the limit and the next one is a
    // single step past it.
    const std::string ten = server.redirect_chain("/ten", 10, "/final");
    const std::string eleven = server.redirect_chain("/eleven", 11, "/final");
    auto client = make_client();

    auto ok = client.get(Request(ten), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->head.status, 200);
    EXPECT_EQ(ok->body, "the end");
    // The head names the address that answered, not the one that was asked for.
    EXPECT_EQ(ok->head.url, server.url("/final"));

    auto too_many = client.get(Request(eleven), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind, ErrorKind::Request);
    // `ErrorKind::Request` also covers lookup, connection and TLS failures, so the text has to
    // show that the redirect limit was the cause.
    EXPECT_NE(too_many.error().text.find("Weiterleitungen"), std::string::npos) << too_many.error().text;
}

// Catches a client that reads local files, guesses a scheme or follows a redirect into another protocol.
TEST(HttpClient, RefusesAddressesThatAreNotAbsoluteHttp) {
    HttpServer server;
    testing::TempDir dir;
    // The file really exists, so an attempt to read it would succeed and be noticed; a refusal
    // cannot be mistaken for a missing file.
    const std::string secret = (dir / "secret.txt").string();
    {
        std::FILE* f = std::fopen(secret.c_str(), "w");
        std::fputs("secret", f);
        std::fclose(f);
    }
    server.redirect("/to-file", "file://" + secret);
    server.serve_bytes("/feed.xml", "feed", "text/xml");
    // No scheme in front: libcurl by itself would guess http here and fetch the feed.
    const std::string host_only = "127.0.0.1:" + std::to_string(server.port()) + "/feed.xml";
    // Only the last address is meant to reach the server. It is a valid http address, and its
    // failure comes from the redirect to the file. The one with a leading blank must not be
    // trimmed and sent.
    const std::string addresses[] = {"file://" + secret, host_only, "ftp://127.0.0.1/x", "", " " + server.url("/feed.xml"),
                                     server.url("/to-file")};
    auto client = make_client();
    for (const auto& address : addresses) {
        auto result = client.get(Request(address), DOCUMENT_BODY_LIMIT);
        ASSERT_FALSE(result) << address;
        EXPECT_EQ(result.error().kind, ErrorKind::Request) << address;
    }
    // Zero requests prove that neither the address without a scheme nor the one with the leading
    // blank was repaired and used.
    EXPECT_EQ(server.request_count("/feed.xml"), 0u);
    EXPECT_EQ(server.request_count("/to-file"), 1u);
}

// Catches addresses with blanks or umlauts (common in enclosure links) being refused or sent raw.
TEST(HttpClient, EncodesBlanksAndNonAsciiAfterTheHost) {
    HttpServer server;
    // C3 A4 is "ä" in UTF-8. The hex escape ends at the dot, which is no hex digit; a letter from
    // a to f there would be swallowed by it.
    server.serve_bytes("/Folge 1 \xC3\xA4.mp3", "audio", "audio/mpeg");
    auto client = make_client();
    auto result = client.get(Request(server.url("/Folge 1 \xC3\xA4.mp3?a=b c")), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->body, "audio");
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    // Blanks become %20 in the path and in the query, and the two bytes of the umlaut become
    // %C3%A4, while the separators "/", "?" and "=" stay as they are.
    EXPECT_EQ(received[0].target, "/Folge%201%20%C3%A4.mp3?a=b%20c");
}

// Catches credentials leaking to another host through a redirect.
TEST(HttpClient, DropsAuthorizationOnRedirectToAnotherHost) {
    HttpServer server;
    server.serve_bytes("/target", "x", "text/plain");
    const std::string other_host = "http://localhost:" + std::to_string(server.port()) + "/target";
    server.redirect("/same", "/target");
    server.redirect("/other", other_host);
    auto client = make_client();
    const Headers auth = {{"Authorization", "Bearer secret-token"}};

    ASSERT_TRUE(client.get(Request(server.url("/same"), auth), DOCUMENT_BODY_LIMIT));
    ASSERT_TRUE(client.get(Request(server.url("/other"), auth), DOCUMENT_BODY_LIMIT));
    auto received = server.received();
    // Two requests per call: 0 is /same, 1 its target, 2 is /other, 3 its target on the other
    // host.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].header("Authorization"), "Bearer secret-token");  // same host keeps it
    EXPECT_EQ(received[2].header("Authorization"), "Bearer secret-token");
    // Makes sure that this entry is the redirected request before the missing header is taken as
    // proof.
    EXPECT_EQ(received[3].header("Host"), "localhost:" + std::to_string(server.port()));
    EXPECT_FALSE(received[3].header("Authorization").has_value());
}

// Catches a wrong head report: status, exact length only when announced, the first Content-Type.
TEST(HttpClient, ReportsStatusLengthAndContentType) {
    HttpServer server;
    // 203 rather than 200, so a head that merely reports "success" as 200 would be noticed.
    server.on("/fixed", Reply::bytes("0123456789", "audio/mpeg").with_status(203));
    // A chunked answer announces no length, so `content_length` must stay empty even though all 10
    // bytes arrive.
    server.on("/chunked", Reply::bytes("0123456789", "text/vtt").as_chunked());
    server.on("/none", Reply::bytes("abc", ""));
    auto client = make_client();

    auto fixed = client.get(Request(server.url("/fixed")), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(fixed) << fixed.error().text;
    EXPECT_EQ(fixed->head.status, 203);
    EXPECT_EQ(fixed->head.content_length, 10u);
    EXPECT_EQ(fixed->head.content_type, "audio/mpeg");

    auto chunked = client.get(Request(server.url("/chunked")), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(chunked) << chunked.error().text;
    EXPECT_EQ(chunked->body, "0123456789");
    EXPECT_FALSE(chunked->head.content_length.has_value());
    EXPECT_EQ(chunked->head.content_type, "text/vtt");

    auto none = client.get(Request(server.url("/none")), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(none) << none.error().text;
    // A missing type must come out as no value, not as an empty string.
    EXPECT_FALSE(none->head.content_type.has_value());
}

// Catches an error status taken as success, or a status text without the code and address.
TEST(HttpClient, ErrorStatusFailsBeforeTheBodyOrIsReadOnRequest) {
    HttpServer server;
    server.on("/missing", Reply::bytes("not here", "text/plain").with_status(404));
    // 599 is the last status that counts as an error and has no standard phrase, so it tests the
    // upper edge of the range and the fallback text together.
    server.serve_status("/odd", 599);
    auto client = make_client();

    auto failed = client.get(Request(server.url("/missing")), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Status);
    EXPECT_EQ(failed.error().status, 404);
    // The text is "HTTP-Status ", then what `status_text` gives, then " für " and the address.
    EXPECT_EQ(failed.error().text, "HTTP-Status 404 Not Found für " + server.url("/missing"));

    auto odd = client.get(Request(server.url("/odd")), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().text, "HTTP-Status 599 <unknown status code> für " + server.url("/odd"));

    // The check mode belongs to the call, not to the client: the same client and address now
    // succeed, and the 404 is left for the caller to judge.
    auto read = client.get(Request(server.url("/missing")), DOCUMENT_BODY_LIMIT, StatusCheck::Read);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->head.status, 404);
    EXPECT_EQ(read->body, "not here");
}

// Catches a Range header that does not reach the server, and shows both server answers the callers must handle.
TEST(HttpClient, RangeRequestsGetPartialOrWholeBodies) {
    HttpServer server;
    server.serve_bytes("/honour", "0123456789", "audio/mpeg");
    server.on("/ignore", Reply::bytes("0123456789", "audio/mpeg").ignore_range());
    auto client = make_client();
    // Both ends of a byte range are included, so 2-5 asks for four bytes, "2345".
    const Headers range = {{"Range", "bytes=2-5"}};

    auto partial = client.get(Request(server.url("/honour"), range), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(partial) << partial.error().text;
    EXPECT_EQ(partial->head.status, 206);
    EXPECT_EQ(partial->body, "2345");
    // The length of the part that was sent, not the 10 bytes of the whole document. A caller must
    // not take it for the full size.
    EXPECT_EQ(partial->head.content_length, 4u);

    auto whole = client.get(Request(server.url("/ignore"), range), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(whole->head.status, 200);
    EXPECT_EQ(whole->body, "0123456789");

    // The last byte has index 9, so a range from 10 on cannot be met. `StatusCheck::Read` is
    // needed because 416 lies within 400–599 and would otherwise come back as an error.
    auto beyond = client.get(Request(server.url("/honour"), {{"Range", "bytes=10-20"}}),
                             DOCUMENT_BODY_LIMIT, StatusCheck::Read);
    ASSERT_TRUE(beyond) << beyond.error().text;
    EXPECT_EQ(beyond->head.status, 416);
}

// Catches a stalled transfer that hangs past its time-out, or a stall misfiled as before/after the head.
TEST(HttpClient, TotalTimeOutEndsStallsBeforeAndAfterTheHead) {
    HttpServer server;
    const std::string body(100'000, 'x');
    server.on("/stall-body", Reply::bytes(body).stall_body(1000));
    server.on("/stall-head", Reply::bytes(body).stall_head(10s));
    auto client = make_client(1s);

    auto start = Clock::now();
    auto mid = client.get(Request(server.url("/stall-body")), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(mid);
    EXPECT_EQ(mid.error().kind, ErrorKind::Body) << mid.error().text;
    // Leaves 2 s of slack above the 1 s limit for a slow machine.
    EXPECT_LT(seconds_since(start), 3.0);

    start = Clock::now();
    auto head = client.get(Request(server.url("/stall-head")), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, ErrorKind::Request) << head.error().text;
    // Still far below the 10 s for which the server holds the head back, so only the client's own
    // limit can meet this bound.
    EXPECT_LT(seconds_since(start), 3.0);
    // Comes after the last measurement, since letting the replies go on earlier would end the
    // stalls being timed.
    server.release_stalls();
}

// Catches a read time-out that acts as an overall limit, or one that never fires.
TEST(HttpClient, ReadTimeOutLimitsEachWaitNotTheWhole) {
    HttpServer server;
    const std::string body(6'000, 'x');
    server.on("/slow", Reply::bytes(body).throttle(4'000));  // 1.5 s in all, data every 50 ms
    server.on("/stall", Reply::bytes(body).stall_body(100));
    // 400 ms lies between the 50 ms gaps and the 1.5 s total of /slow, so that reply passes only
    // if the wait starts anew with each piece. `make_client` is not used because it would add a
    // total limit, which could end /stall in place of the read time-out.
    auto built = new_builder().connect_timeout(5s).read_timeout(400ms).build();
    ASSERT_TRUE(built);

    auto slow = built->get(Request(server.url("/slow")), DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(slow) << slow.error().text;
    EXPECT_EQ(slow->body.size(), body.size());

    auto start = Clock::now();
    auto stalled = built->get(Request(server.url("/stall")), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, ErrorKind::Body);
    // The number in the text is the configured limit, not the time measured.
    EXPECT_EQ(stalled.error().text, "Zeitüberschreitung: seit 400 ms keine Daten empfangen");
    EXPECT_LT(seconds_since(start), 2.0);
    server.release_stalls();
}

// Catches a cancel that is only seen when data arrives, so a blocked transfer would hang at shutdown.
TEST(HttpClient, CancelledTransferEndsPromptly) {
    HttpServer server;
    server.on("/stall", Reply::bytes(std::string(100'000, 'x')).stall_body(500));
    // 60 s keeps the total time-out from ending the stall before the cancel does.
    auto client = make_client(60s);
    // Atomic because the helper thread sets it while the thread inside `stream` polls it. The
    // client itself stays on one thread.
    std::atomic<bool> stop{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    Request request(server.url("/stall"));
    request.cancelled = [&] { return stop.load(); };
    auto start = Clock::now();
    std::size_t got = 0;
    auto result = client.stream(
        request, nullptr,
        [&](std::string_view piece) {
            got += piece.size();
            return true;
        });
    const double took = seconds_since(start);
    // Must come before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is not yet joined ends the whole program.
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
    // The pieces that came before the stall were still handed over; a cancel does not take them
    // back.
    EXPECT_EQ(got, 500u);
    // 0.3 s until the flag is set, plus 0.5 s for the client to see it. Polling about every 50 ms
    // leaves ample room.
    EXPECT_LT(took, 0.3 + 0.5);
    server.release_stalls();
}

// Catches a chunk callback whose "stop" is ignored, so the whole body would still be read.
TEST(HttpClient, ChunkHandlerCanCancel) {
    HttpServer server;
    // 200,000 bytes at 20,000 per second would take about 10 s, so the 2 s bound below is only met
    // when the transfer really stops.
    server.on("/slow", Reply::bytes(std::string(200'000, 'x')).throttle(20'000));
    auto client = make_client(60s);
    auto start = Clock::now();
    int calls = 0;
    auto result = client.stream(Request(server.url("/slow")), nullptr, [&](std::string_view) {
        // True for the first piece, false for the second. A final count of 2 also shows that the
        // handler is not called again after it declined.
        return ++calls < 2;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_LT(seconds_since(start), 2.0);
}

// Catches a body cap that is not enforced (announced or streamed) or that cuts a body of exactly the cap.
TEST(HttpClient, BodyCapStopsTheTransfer) {
    HttpServer server;
    const std::uint64_t cap = 64 * 1024;
    server.serve_bytes("/exact", std::string(cap, 'a'), "text/plain");
    // One byte over the cap is the smallest body that must fail, and its announced length already
    // gives it away.
    server.serve_bytes("/over", std::string(cap + 1, 'a'), "text/plain");
    // Without an announced length the excess can only be found by counting the bytes as they
    // arrive.
    server.on("/over-chunked", Reply::bytes(std::string(cap + 1, 'a')).as_chunked());
    auto client = make_client();

    auto exact = client.get(Request(server.url("/exact")), cap);
    ASSERT_TRUE(exact) << exact.error().text;
    EXPECT_EQ(exact->body.size(), cap);
    for (const char* path : {"/over", "/over-chunked"}) {
        auto over = client.get(Request(server.url(path)), cap);
        ASSERT_FALSE(over) << path;
        EXPECT_EQ(over.error().kind, ErrorKind::TooLarge) << path;
        // Names the cap, 64 * 1024 = 65536, not the size of the body, which is unknown for the
        // chunked reply.
        EXPECT_EQ(over.error().text, "Antwort zu groß (mehr als 65536 Bytes)");
    }
    EXPECT_EQ(FEED_BODY_LIMIT, 128u * 1024 * 1024);
    EXPECT_EQ(DOCUMENT_BODY_LIMIT, 32u * 1024 * 1024);
}

// Catches a body that ends early being reported as complete.
TEST(HttpClient, BodyCutShortIsIncomplete) {
    HttpServer server;
    // The server announces 10,000 bytes and closes after 4,000; both numbers return in the error
    // text.
    server.on("/cut", Reply::bytes(std::string(10'000, 'x')).cut(4'000));
    auto client = make_client();
    auto result = client.get(Request(server.url("/cut")), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Incomplete);
    EXPECT_EQ(result.error().text, "Antwort unvollständig: 4000 von 10000 Bytes erhalten");
    EXPECT_TRUE(result.error().after_head());
}

// Catches curl's own additions to a request with a body (Expect: 100-continue, a form Content-Type).
TEST(HttpClient, PostSendsBodyWithoutExpectOrDefaultContentType) {
    HttpServer server;
    // Echoes method and body, so the answer itself shows what arrived.
    server.on("/echo", [](const testing::ReceivedRequest& r) { return Reply::bytes(r.method + ":" + r.body); });
    auto client = make_client();
    const std::string payload(5000, 'p');
    Request post(server.url("/echo"), {{"Content-Type", "application/json"}});
    post.method = Method::Post;
    post.body = payload;
    auto posted = client.get(post, DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(posted) << posted.error().text;
    EXPECT_EQ(posted->body, "POST:" + payload);
    Request del(server.url("/echo"));
    // No body is set, so nothing may follow the colon in the echo.
    del.method = Method::Delete;
    auto deleted = client.get(del, DOCUMENT_BODY_LIMIT);
    ASSERT_TRUE(deleted) << deleted.error().text;
    EXPECT_EQ(deleted->body, "DELETE:");

    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    // Content-Length is the only header added because of the body; Content-Type is here because
    // the caller gave it.
    EXPECT_EQ(header_names(received[0]),
              (std::set<std::string>{"host", "user-agent", "accept", "content-type", "content-length"}));
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    // The client has just sent a POST, so this also shows that neither its headers nor its body
    // carry over to the next request.
    EXPECT_EQ(header_names(received[1]), (std::set<std::string>{"host", "user-agent", "accept"}));
}

// Catches header injection through a caller's header value.
TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
    HttpServer server;
    server.serve_bytes("/x", "x", "text/plain");
    auto client = make_client();
    // A line break in a value would begin a second header line; a blank in a name and an empty
    // name are not valid header names either.
    const Headers bad[] = {{{"Range", "bytes=0-1\r\nX-Evil: 1"}}, {{"Bad Name", "v"}}, {{"", "v"}}};
    for (const auto& headers : bad) {
        auto result = client.get(Request(server.url("/x"), headers), DOCUMENT_BODY_LIMIT);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, ErrorKind::Request);
    }
    // The refusal comes before anything is sent, not from the server's answer.
    EXPECT_EQ(server.request_count("/x"), 0u);
}

// Catches TLS verification being off: a server with a certificate nobody vouches for is refused.
TEST(HttpClient, RefusesAnUntrustedCertificate) {
    testing::TempDir dir;
    const std::string key = (dir / "key.pem").string();
    const std::string cert = (dir / "cert.pem").string();
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                  "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                                  "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make_cert.c_str()), 0) << "openssl is needed for this test";
    httplib::SSLServer tls(cert.c_str(), key.c_str());
    ASSERT_TRUE(tls.is_valid());
    tls.Get("/feed.xml", [](const httplib::Request&, httplib::Response& res) { res.set_content("feed", "text/xml"); });
    // Binding before the thread starts makes the port known here.
    const int port = tls.bind_to_any_port("127.0.0.1");
    // `listen_after_bind` blocks until `stop`, so it needs its own thread. The loop below waits
    // until the server runs, because a `stop` that came earlier would have no effect and `join`
    // would then wait forever.
    std::thread serving([&] { tls.listen_after_bind(); });
    while (!tls.is_running()) std::this_thread::sleep_for(1ms);

    auto client = make_client();
    auto result = client.get(Request("https://127.0.0.1:" + std::to_string(port) + "/feed.xml"), DOCUMENT_BODY_LIMIT);
    // Stop and join come before the ASSERTs, which would otherwise return while the thread is
    // still joinable.
    tls.stop();
    serving.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Request);
    // `rfind` with position 0 can only match at the start, so this tests the prefix. The rest of
    // the text is left open.
    EXPECT_EQ(result.error().text.rfind("TLS-Fehler: ", 0), 0u) << result.error().text;
}

// Catches a wrong connection failure class (a refused connection is "no head", not a body error).
TEST(HttpClient, RefusedConnectionIsARequestError) {
    std::string address;
    {
        // Lives only for this block: once it is destroyed nothing listens on its port, and the
        // address is well formed but refused.
        HttpServer gone;
        address = gone.url("/x");
    }
    auto client = make_client();
    auto result = client.get(Request(address), DOCUMENT_BODY_LIMIT);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Request);
    EXPECT_EQ(result.error().text.rfind("Verbindung fehlgeschlagen: ", 0), 0u) << result.error().text;
}

// Catches wrong or missing standard reason phrases used in status texts.
TEST(HttpClient, StatusTextNamesCodeAndPhrase) {
    // 299 looks like a success but has no standard phrase, so the fallback must not depend on the
    // status being an error.
    const std::pair<long, const char*> cases[] = {
        {200, "200 OK"}, {404, "404 Not Found"}, {502, "502 Bad Gateway"}, {429, "429 Too Many Requests"},
        {299, "299 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

}  // namespace
}  // namespace tidelark::http_client
