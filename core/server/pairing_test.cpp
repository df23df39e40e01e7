/*
 * Checks the pairing messages without a network: the exact bytes of both request bodies, which
 * start answers can be read, and the outcome for each error code tried. Start answers take the
 * path through the strict parser and then the decoder, while poll answers are built by hand and
 * given straight to poll_outcome.
 */
#include "core/server/pairing.h"

#include <gtest/gtest.h>

#include "core/strict_json.h"

namespace tidelark::server::auth {
namespace {

// Both stages are needed for the table below: a nlohmann::json object holds a key only once, so a
// member given twice has to be refused by the parser, before the decoder sees the value.
tl::expected<PairingStart, std::string> read_pairing_start(std::string_view body) {
    auto value = strict_json::parse(body);
    if (!value) return tl::unexpected(value.error().text);
    return decode_pairing_start(*value);
}

TEST(PairingWire, BodiesAreCompactWithMembersInOrder) {
    // The inner quotation marks must be escaped, while the umlaut stays as UTF-8 because the body
    // is not forced to ASCII.
    EXPECT_EQ(pairing_start_body({"Küche \"1\"", "desktop"}),
              R"({"protocol":2,"device":{"name":"Küche \"1\"","platform":"desktop"}})");
    EXPECT_EQ(pairing_token_body("dc-1"), R"({"device_code":"dc-1"})");
    // A host name that is not UTF-8 must not stop the pairing.
    EXPECT_EQ(pairing_start_body({"a\xFF", "desktop"}),
              "{\"protocol\":2,\"device\":{\"name\":\"a\xEF\xBF\xBD\",\"platform\":\"desktop\"}}");
}

// Catches a start answer accepted with a member missing, a duplicate, or a
// number that does not fit 32 bits; and extra members refused.
TEST(PairingWire, StartAnswersAsATable) {
    // Four of the five members, without braces, so that a case can append its own "expires_in_s"
    // and anything after it.
    const std::string members =
        R"("device_code":"d","user_code":"U-1","verification_url":"https://x/pair","interval_s":5)";
    struct Case {
        const char* name;
        std::string body;
        bool readable;
    };
    // 4294967296 is 2^32, the first value that no longer fits the field.
    const Case cases[] = {
        {"complete", "{" + members + R"(,"expires_in_s":600})", true},
        {"extra members", "{" + members + R"(,"expires_in_s":600,"qr":null,"x":[1]})", true},
        {"no verification_url",
         R"({"device_code":"d","user_code":"U","interval_s":5,"expires_in_s":600})", false},
        {"expires twice", "{" + members + R"(,"expires_in_s":600,"expires_in_s":1})", false},
        {"negative interval", R"({"device_code":"d","user_code":"U","verification_url":"v","interval_s":-1,"expires_in_s":1})",
         false},
        {"expires past 32 bits", "{" + members + R"(,"expires_in_s":4294967296})", false},
        {"expires null", "{" + members + R"(,"expires_in_s":null})", false},
        {"code as number", R"({"device_code":1,"user_code":"U","verification_url":"v","interval_s":1,"expires_in_s":1})",
         false},
        {"not JSON", "Bad Gateway", false},
    };
    for (const Case& c : cases) EXPECT_EQ(read_pairing_start(c.body).has_value(), c.readable) << c.name;

    // The accepted extremes: empty texts, an interval of 0 and 4294967295, the largest 32-bit
    // value. None of them is refused for its content.
    const auto start = read_pairing_start(R"({"device_code":"","user_code":"","verification_url":"",)"
                                          R"("interval_s":0,"expires_in_s":4294967295})");
    // An assertion rather than an expectation, because the next line dereferences the result.
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(*start, (PairingStart{"", "", "", 0, 4294967295u}));
}

// Catches a code mapped to the wrong outcome: a pending poll ending the
// pairing, a "slow_down" without a value not waiting 5 s, NotFound not read as
// expired, a network failure retried.
TEST(PairingWire, PollOutcomesAsATable) {
    using P = PairingPoll;
    // Every error carries the same message, so a `Failed` outcome can be compared by its text.
    auto error = [](ErrorCode code, std::optional<std::uint32_t> retry = std::nullopt) {
        return ApiResult<TokenSet>(tl::unexpected(ApiError{code, "message of the server", retry}));
    };
    const TokenSet tokens{"a", "r", 10, "acct", "dev", 2, 1};
    struct Case {
        const char* name;
        ApiResult<TokenSet> answer;
        PairingPoll expected;
    };
    // A wait counts only for "slow down": 9 and 0 are taken as given and a missing one becomes 5,
    // whereas the 30 of the rate limited case is dropped and the pairing ends.
    const Case cases[] = {
        {"tokens", tokens, {P::Authorized{tokens}}},
        {"pending", error(ErrorCode::AuthorizationPending), {P::Pending{}}},
        {"slow down with a value", error(ErrorCode::SlowDown, 9), {P::Backoff{9}}},
        {"slow down with 0", error(ErrorCode::SlowDown, 0), {P::Backoff{0}}},
        {"slow down without a value", error(ErrorCode::SlowDown), {P::Backoff{5}}},
        {"expired", error(ErrorCode::PairingExpired), {P::Expired{}}},
        {"not found", error(ErrorCode::NotFound), {P::Expired{}}},
        {"denied", error(ErrorCode::PairingDenied), {P::Denied{}}},
        {"unavailable", error(ErrorCode::Unavailable), {P::Failed{"message of the server"}}},
        {"rate limited", error(ErrorCode::RateLimited, 30), {P::Failed{"message of the server"}}},
        {"unauthorized", error(ErrorCode::Unauthorized), {P::Failed{"message of the server"}}},
        {"other", error(ErrorCode::Other), {P::Failed{"message of the server"}}},
    };
    // poll_outcome takes its argument by value, so the answer of the const case is copied and the
    // move inside leaves the table untouched.
    for (const Case& c : cases) EXPECT_EQ(poll_outcome(c.answer), c.expected) << c.name;
}

}  // namespace
}  // namespace tidelark::server::auth
