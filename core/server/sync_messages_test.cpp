/*
 * Pins the exact text of the sync messages: what a push body and pull path look like, and what the
 * answer readers accept or refuse. The write side compares whole strings, with the change writer's
 * own output serving as the reference for nested changes. The read side feeds literal bodies to
 * the parsers and checks either the resulting struct or the refusal, in many tables down to its
 * wording and column. The last tests join both sides, since changes written by the change writer
 * are set into a page and must be read back equal. The tests share no state; small helpers build
 * the bodies and turn a failed write into a test failure.
 */
#include "core/server/sync_messages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Records are built with brace lists that leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tidelark {
namespace {

using sync_protocol::pull_path;
using sync_protocol::serialize_change;
using sync_protocol::write_push_request;
using wire::parse_change_set;
using wire::parse_push_ack;

// Yields an empty string on failure, so the caller's comparison fails as well instead of reading a
// value that is not there. The error text is only evaluated when the expectation fails, which
// matters because a successful result holds no error.
std::string write(const PushRequest& request) {
    auto body = write_push_request(request);
    EXPECT_TRUE(body) << body.error().text;
    return body ? *body : std::string();
}

// The reference form of a change: the text the change writer makes. Expected bodies built from it
// follow that writer, so they do not need to repeat its member order.
std::string change_text(const Change& c) {
    auto text = serialize_change(c);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

// The smallest useful change. Both empty optionals are left out of the text, while `deleted`,
// `rev` 0 and `changed_at` 7 are written although two of them hold their defaults.
Change subscription(std::string feed) { return Subscription{std::move(feed), std::nullopt, std::nullopt, false, 0, 7}; }

// Catches whitespace, members out of order, a change written as a string, or a
// change that differs from the outbox form (guid or title written as null).
TEST(SyncMessagesTest, PushBodyIsCompactAndCarriesChangesAsTheOutboxWritesThem) {
    // Without a guid, so the episode object must hold just `feed_url` and `audio_url`, with no
    // `"guid":null` between them.
    const EpisodeRef no_guid{"https://f/feed", std::nullopt, "https://f/a.mp3"};
    PushRequest request;
    // Mixes a quote and a newline, which must be escaped, with a slash and a non-ASCII letter,
    // which must pass through as they are.
    request.device_id = "dev \"1\"\n/ä";
    request.since = 0;
    // The second id has a negative number after the colon and must come out as given. Its state
    // has a position of 1500 and an empty optional after it, so the text goes straight from
    // `position_ms` to `played`; the members not listed here appear with their defaults.
    request.changes = {{"dev:1", subscription("https://p/feed")},
                       {"dev:-2", EpisodeState{no_guid, 1500, std::nullopt, true}}};
    const std::string body = write(request);

    // Spelled out in full rather than built from the writer, so a change in member order or
    // spacing shows up here even if both writers were altered together.
    EXPECT_EQ(body,
              "{\"protocol\":2,\"device_id\":\"dev \\\"1\\\"\\n/ä\",\"since\":0,\"changes\":["
              "{\"mutation_id\":\"dev:1\",\"change\":"
              "{\"entity\":\"subscription\",\"feed_url\":\"https://p/feed\",\"deleted\":false,\"rev\":0,"
              "\"changed_at\":7}},"
              "{\"mutation_id\":\"dev:-2\",\"change\":"
              "{\"entity\":\"episode_state\",\"episode\":{\"feed_url\":\"https://f/feed\","
              "\"audio_url\":\"https://f/a.mp3\"},\"position_ms\":1500,\"played\":true,\"deleted\":false,"
              "\"rev\":0,\"changed_at\":0}}]}");
    for (const auto& m : request.changes) {
        // The text must follow the colon directly, which rules out a quoted string, and the
        // closing brace right after it shows that `change` is the last member of its element.
        EXPECT_NE(body.find("\"change\":" + change_text(m.change) + "}"), std::string::npos);
    }
}

// Catches a push that drops `since` or `changes` when they are zero or empty,
// and a cursor written without its sign.
TEST(SyncMessagesTest, PushBodyKeepsZeroCursorEmptyListAndNegativeNumbers) {
    PushRequest empty;
    empty.device_id = "d";
    // `protocol` is never set here: the 2 comes from the default of the struct, which is the
    // protocol constant.
    EXPECT_EQ(write(empty), R"({"protocol":2,"device_id":"d","since":0,"changes":[]})");
    // The lowest 64-bit value has to be written as a subtraction, because 9223372036854775808 does
    // not fit a signed 64-bit literal and the minus would be applied only afterwards. A writer
    // that negates the number before printing its digits would overflow on it.
    empty.since = -9223372036854775807LL - 1;
    EXPECT_EQ(write(empty), R"({"protocol":2,"device_id":"d","since":-9223372036854775808,"changes":[]})");

    PushRequest bad;
    // The byte 0xff occurs nowhere in UTF-8, so this text cannot be valid whatever stands around
    // it.
    bad.device_id = std::string("\xff", 1);
    EXPECT_FALSE(write_push_request(bad));
}

// Catches a text escaped otherwise than the change writer escapes it: the five
// short escapes, lowercase \u00xx for the other control characters, DEL and
// non-ASCII as they are; and a text that is not UTF-8 written instead of refused.
TEST(SyncMessagesTest, PushBodyTextEscapes) {
    PushRequest request;
    // The explicit length of 13 is needed because the text holds a NUL, at which a plain literal
    // would end. Adjust the count when adding or removing a byte; the letter at the end takes two.
    request.device_id = std::string("\"\\/\b\f\n\r\t\x00\x1f\x7f\xc3\xa4", 13);
    request.changes = {{"m\x01", subscription("u")}};
    EXPECT_EQ(write(request), "{\"protocol\":2,\"device_id\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\x7f\xc3\xa4\","
                              "\"since\":0,\"changes\":[{\"mutation_id\":\"m\\u0001\",\"change\":" +
                                  change_text(subscription("u")) + "}]}");
    // A lead byte with its continuation byte missing. The device id is still valid at this point,
    // so the error must name the mutation id.
    request.changes = {{"m\xc3", subscription("u")}};
    auto refused = write_push_request(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Push nicht schreibbar: Mutations-ID ist kein UTF-8");
    // The bad mutation id stays in place, so both texts are now invalid. Getting the device error
    // shows that the device id is checked first, in the order of the body.
    request.device_id = "\xc3";
    refused = write_push_request(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Push nicht schreibbar: Geräte-ID ist kein UTF-8");
}

// Catches a query whose parameters are reordered, or a limit that is not the batch size.
TEST(SyncMessagesTest, PullPathTable) {
    // The cursor is the only part that varies. It is printed as a plain decimal, without grouping
    // for large values and with its sign for negative ones.
    EXPECT_EQ(pull_path(0), "/v1/sync?protocol=2&since=0&limit=500");
    EXPECT_EQ(pull_path(1234567890123), "/v1/sync?protocol=2&since=1234567890123&limit=500");
    EXPECT_EQ(pull_path(-3), "/v1/sync?protocol=2&since=-3&limit=500");
}

// Catches defaults given where the answer must be refused, refusals where a
// default is due, a reader that is lenient about types, nulls or duplicates,
// and a refusal worded or placed otherwise (it is shown as "Antwort unlesbar: {e}").
TEST(SyncMessagesTest, PushAckReaderTable) {
    struct Case {
        // The body is given whole, braces and surrounding whitespace included, so that columns can
        // be counted from its first byte.
        std::string body;
        std::string error;  // empty: readable
    };
    // The three required members without braces, 47 characters long, so cases can append members.
    // With the opening brace a further comma lands on column 49, and with both braces the text
    // ends at column 49, which puts a second object at column 50.
    const std::string head = R"("protocol":2,"min_supported_protocol":1,"rev":5)";
    // A value of the wrong type is placed at its first character, as `12.0` at column 48, but an
    // integer that does not fit is placed just behind its last digit: 19 digits from column 48
    // give 67. Version numbers are read without being compared, so a minimum of 99 is readable.
    // Skipped members are still checked for UTF-8, and a `rev` nested in one is no duplicate. The
    // 2000 brackets fail on the type of the first, before depth counts.
    const std::vector<Case> cases = {
        {"{" + head + "}", ""},
        {" \t\r\n{" + head + "}\n ", ""},
        {R"({"protocol":3,"min_supported_protocol":99,"rev":-1})", ""},
        {R"({"protocol":4294967295,"min_supported_protocol":0,"rev":9223372036854775807})", ""},
        {"{" + head + R"(,"x":{"y":[1,2.5,null,"z",{"rev":"no"}]},"acked":[],"rejected":[]})", ""},
        {R"({"protocol":2,"min_supported_protocol":1,"acked":[]})", "missing field `rev`"},
        {R"({"min_supported_protocol":1,"rev":5})", "missing field `protocol`"},
        {R"({"protocol":2,"rev":5})", "missing field `min_supported_protocol`"},
        {"{" + head + R"(,"rev":6})", "duplicate field `rev` at line 1 column 56"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":12.0})",
         "invalid type: floating point `12.0`, expected i64 at line 1 column 48"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":1e3})",
         "invalid type: floating point `1e3`, expected i64 at line 1 column 48"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":"5"})", "invalid type: string, expected i64 at line 1 column 48"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":null})", "invalid type: null, expected i64 at line 1 column 48"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 67"},
        {R"({"protocol":-1,"min_supported_protocol":1,"rev":5})",
         "invalid value: integer `-1`, expected u32 at line 1 column 15"},
        {R"({"protocol":4294967296,"min_supported_protocol":1,"rev":5})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 23"},
        {"{" + head + R"(,"acked":null})", "invalid type: null, expected a sequence at line 1 column 58"},
        {"{" + head + R"(,"rejected":{}})", "invalid type: map, expected a sequence at line 1 column 61"},
        {"{" + head + "} x", "trailing characters at line 1 column 51"},
        {"{" + head + "}{}", "trailing characters at line 1 column 50"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
        {"[2,1,5]", "invalid type: sequence, expected a map at line 1 column 1"},
        {"{" + head + ",}", "key must be a string at line 1 column 50"},
        {"{" + head + ",\"s\":\"\xff\"}", "invalid unicode code point at line 1 column 55"},
        {std::string(2000, '[') + std::string(2000, ']'), "invalid type: sequence, expected a map at line 1 column 1"},
    };
    for (const auto& c : cases) {
        // A readable answer is mapped to the empty string, so one comparison covers both outcomes
        // and a wrong refusal shows its text. Only the start of the body is printed, as one case
        // is 4000 characters long.
        auto ack = parse_push_ack(c.body);
        EXPECT_EQ(ack ? std::string() : ack.error(), c.error) << c.body.substr(0, 80);
    }
    auto minimal = parse_push_ack("{" + head + "}");
    ASSERT_TRUE(minimal);
    // Missing `acked` and `rejected` lists read as empty, whereas the three numbers have no
    // default.
    EXPECT_EQ(*minimal, (PushAck{2, 1, 5, {}, {}}));
}

// Catches the two readers of sync JSON (the answers' and the stored changes')
// wording or placing a refusal of malformed text otherwise than they do: the
// messages are part of the format. Where the two differ, each keeps its own.
TEST(SyncMessagesTest, MalformedTextRefusalsOfBothReaders) {
    // One text with the refusal of each reader side by side, so a difference between them is
    // visible in a single row.
    struct Case {
        std::string text;
        std::string answer;  // parse_push_ack
        std::string stored;  // parse_change
    };
    // Columns count bytes, not letters: after a key with a two-byte letter, `tru` starts at column
    // 7. For a misspelt word the answer reader names its start (6 in `{"a":tru}`), the stored
    // reader the character that does not fit (9). The answer reader skips `1e400` without needing
    // its value and goes on to the missing field, while the stored reader refuses the number.
    // Column 134 is the 129th of the 200 brackets. In the last row a missing field is reported
    // ahead of the extra brace.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1", "EOF while parsing a value at line 2 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":1,})", "key must be a string at line 1 column 8", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2", "key must be a string at line 1 column 2"},
        {"{'a':1}", "key must be a string at line 1 column 2", "key must be a string at line 1 column 2"},
        {R"({"a":[1,]})", "expected value at line 1 column 9", "trailing comma at line 1 column 9"},
        {R"({"a":[1 2]})", "expected `,` or `]` at line 1 column 9", "expected `,` or `]` at line 1 column 9"},
        {R"({"a":[)", "EOF while parsing a list at line 1 column 6", "EOF while parsing a list at line 1 column 6"},
        {R"({"a":tru})", "expected value at line 1 column 6", "expected ident at line 1 column 9"},
        {R"({"a":nul)", "expected value at line 1 column 6", "EOF while parsing a value at line 1 column 8"},
        {R"({"a":truex})", "expected `,` or `}` at line 1 column 10", "expected `,` or `}` at line 1 column 10"},
        {"{\n  \"a\": tru\n}", "expected value at line 2 column 8", "expected ident at line 3 column 0"},
        {"{\"\xc3\xa4\":tru}", "expected value at line 1 column 7", "expected ident at line 1 column 10"},
        {R"({"a":-})", "expected value at line 1 column 7", "invalid number at line 1 column 7"},
        {R"({"a":-)", "expected value at line 1 column 6", "EOF while parsing a value at line 1 column 6"},
        {R"({"a":01})", "expected `,` or `}` at line 1 column 7", "expected `,` or `}` at line 1 column 7"},
        {R"({"a":1.})", "invalid number at line 1 column 8", "invalid number at line 1 column 8"},
        {R"({"a":1.)", "invalid number at line 1 column 7", "EOF while parsing a value at line 1 column 7"},
        {R"({"a":1e})", "invalid number at line 1 column 8", "invalid number at line 1 column 8"},
        {R"({"a":1e+)", "invalid number at line 1 column 8", "EOF while parsing a value at line 1 column 8"},
        {R"({"a":.5})", "expected value at line 1 column 6", "expected value at line 1 column 6"},
        {R"({"a":+1})", "expected value at line 1 column 6", "expected value at line 1 column 6"},
        {R"({"a":1e400})", "missing field `protocol`", "number out of range at line 1 column 10"},
        {R"({"a":"x)", "EOF while parsing a string at line 1 column 7", "EOF while parsing a string at line 1 column 7"},
        {"{\"a\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
        {R"({"a":"\x"})", "invalid escape at line 1 column 9", "invalid escape at line 1 column 8"},
        {R"({"a":"\)", "EOF while parsing a string at line 1 column 7", "EOF while parsing a string at line 1 column 7"},
        {R"({"a":"\u12G4"})", "invalid escape at line 1 column 11", "invalid escape at line 1 column 11"},
        {R"({"a":"\u12)", "EOF while parsing a string at line 1 column 10", "EOF while parsing a string at line 1 column 10"},
        {R"({"a":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13",
         "lone leading surrogate in hex escape at line 1 column 12"},
        {R"({"a":"\ud800"})", "unexpected end of hex escape at line 1 column 13",
         "unexpected end of hex escape at line 1 column 13"},
        {R"({"a":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19",
         "lone leading surrogate in hex escape at line 1 column 18"},
        {R"({"a":"\ud800\u00)", "EOF while parsing a string at line 1 column 16",
         "EOF while parsing a string at line 1 column 16"},
        {"{\"a\":\"\xff\"}", "invalid unicode code point at line 1 column 7", "invalid unicode code point at line 1 column 7"},
        {"{\"a\":\"\xc3\"}", "invalid unicode code point at line 1 column 7", "invalid unicode code point at line 1 column 7"},
        {R"({"a":)" + std::string(200, '['), "recursion limit exceeded at line 1 column 134",
         "recursion limit exceeded at line 1 column 134"},
        {"\xEF\xBB\xBF{}", "invalid type: number, expected a map at line 1 column 1", "expected value at line 1 column 1"},
        {R"({"a":1}})", "missing field `protocol`", "missing field `entity` at line 1 column 7"},
    };
    // Both readers get the identical text. None of the rows is readable for either, so an empty
    // result here is a failure.
    for (const auto& c : cases) {
        const auto answer = parse_push_ack(c.text);
        EXPECT_EQ(answer ? std::string() : answer.error(), c.answer) << c.text;
        const auto stored = sync_protocol::parse_change(c.text);
        EXPECT_EQ(stored ? std::string() : stored.error().text, c.stored) << c.text;
    }
}

// Catches acknowledgement elements read leniently: one bad element must refuse
// the whole answer, and a missing mutation id must read as empty.
TEST(SyncMessagesTest, AcknowledgementElements) {
    // Left open after a comma: each tail supplies one list and the closing brace of the answer.
    const std::string head = R"({"protocol":2,"min_supported_protocol":1,"rev":5,)";
    // Also covers an unknown member inside an element and members in another order. Codes are
    // matched by exact case: `conflict` is known, while `Conflict` reads as `Other` without
    // refusing the answer.
    auto ack = parse_push_ack(head + R"("acked":[{"mutation_id":"d:1","entity":"queue","entity_key":"k","x":1},)" +
                              R"({"entity_key":"k2","entity":"subscription"}],)" +
                              R"("rejected":[{"mutation_id":"d:2","entity":"e","entity_key":"k3","code":"conflict",)" +
                              R"("message":"nein"},{"entity":"e","entity_key":"k4","code":"Conflict","message":"m"}]})");
    // Stops the test on failure, because the lines below access the value directly.
    ASSERT_TRUE(ack) << ack.error();
    EXPECT_EQ(ack->acked, (std::vector<AckedKey>{{"d:1", "queue", "k"}, {"", "subscription", "k2"}}));
    EXPECT_EQ(ack->rejected,
              (std::vector<Rejection>{{"d:2", "e", "k3", ErrorCode::Conflict, "nein"},
                                      {"", "e", "k4", ErrorCode::Other, "m"}}));

    // A missing mutation id is allowed, but a null one is not, and an unknown code is allowed, but
    // a missing or null one is not. In the first tail a good element precedes the bad one and must
    // not be delivered by itself.
    const std::vector<std::string> refused = {
        R"("acked":[{"mutation_id":"d:1","entity":"queue","entity_key":"k"},{"mutation_id":"d:2","entity":"queue"}]})",
        R"("acked":[{"mutation_id":null,"entity":"queue","entity_key":"k"}]})",
        R"("acked":[{"entity":"queue","entity":"queue","entity_key":"k"}]})",
        R"("acked":["d:1"]})",
        R"("rejected":[{"mutation_id":"d:2","entity":"e","entity_key":"k","message":"m"}]})",
        R"("rejected":[{"mutation_id":"d:2","entity":"e","entity_key":"k","code":null,"message":"m"}]})",
        R"("rejected":[{"mutation_id":"d:2","entity":"e","entity_key":"k","code":"conflict"}]})",
    };
    for (const auto& tail : refused) EXPECT_FALSE(parse_push_ack(head + tail)) << tail;
}

// Takes raw JSON on both sides: the changes are joined as they are, and `more` is a whole member,
// or several, so callers can pass wrong types or stray text. `rev` 42 and `current_rev` 50 differ
// so that mixing them up is noticed.
std::string page_body(const std::vector<std::string>& changes, const std::string& more) {
    std::string body = R"({"protocol":2,"min_supported_protocol":1,"rev":42,"current_rev":50,"changes":[)";
    for (std::size_t k = 0; k < changes.size(); ++k) body += (k ? "," : "") + changes[k];
    return body + "]," + more + "}";
}

// Catches a page that defaults where it must refuse, or that delivers part of
// a page when one change in it cannot be read.
TEST(SyncMessagesTest, ChangeSetReaderIsStrictAndWhole) {
    auto minimal = parse_change_set(R"({"protocol":2,"min_supported_protocol":1,"rev":7})");
    ASSERT_TRUE(minimal) << minimal.error();
    // The flag for a carried `current_rev` is left at its default in this list, so the comparison
    // also demands that it stays false when the answer has none.
    EXPECT_EQ(*minimal, (ChangeSet{2, 1, 7, 0, {}, false}));

    std::vector<Change> expected;
    std::vector<std::string> texts;
    // As many changes as the limit in the pull path, so a full page is read. Each feed has its own
    // number, which lets the comparison notice a lost, repeated or misplaced change.
    for (int k = 0; k < 500; ++k) {
        expected.push_back(subscription("https://p/" + std::to_string(k)));
        texts.push_back(change_text(expected.back()));
    }
    auto full = parse_change_set(page_body(texts, R"("more":true)"));
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->changes, expected);
    EXPECT_TRUE(full->more);
    EXPECT_EQ(full->rev, 42);
    EXPECT_EQ(full->current_rev, 50);

    auto broken = texts;
    // In the middle, with 250 readable changes before it and 249 after, so a reader that keeps
    // what it has read so far would be caught.
    broken[250] = R"({"entity":"bookmark","feed_url":"u"})";
    auto refused = parse_change_set(page_body(broken, R"("more":true)"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("unknown variant `bookmark`"), std::string::npos) << refused.error();

    // An unreadable change is named by its index; its own position counts within the change.
    const std::vector<std::pair<std::string, std::string>> bad_pages = {
        {page_body({R"({"entity":"subscription"})"}, R"("more":false)"), "change 0: missing field `feed_url`"},
        {page_body({texts[0], R"({"entity":"subscription","feed_url":"u","rev":1.5})"}, R"("more":false)"),
         "change 1: invalid type: floating point `1.5`, expected i64"},
        {page_body({texts[0], R"({"entity":"bookmark"})"}, R"("more":false)"),
         "change 1: unknown variant `bookmark`, expected one of `subscription`, `episode_state`, `queue`, "
         "`podcast_prefs` at line 1 column 20"},
        {page_body({R"("{\"entity\":\"subscription\",\"feed_url\":\"u\"}")"}, R"("more":false)"),
         "change 0: invalid type: string \"{\"entity\":\"subscription\",\"feed_url\":\"u\"}\", expected internally "
         "tagged enum Change at line 1 column 50"},
        // The change is read before what follows it.
        {page_body({R"({"entity":"queue"} x)"}, R"("more":false)"), "change 0: missing field `episode`"},
        {page_body({R"({"entity":"queue","episode":{"feed_url":"f","audio_url":"a"}} x)"}, R"("more":false)"),
         "expected `,` or `]` at line 1 column 141"},
        {page_body({}, R"("more":null)"), "invalid type: null, expected a boolean at line 1 column 88"},
        {page_body({}, R"("more":"true")"), "invalid type: string, expected a boolean at line 1 column 88"},
        {page_body({}, R"("more":true} x)"), "trailing characters at line 1 column 94"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":7,"changes":null})",
         "invalid type: null, expected a sequence at line 1 column 60"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":7,"current_rev":null})",
         "invalid type: null, expected i64 at line 1 column 64"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":12.0,"changes":[]})",
         "invalid type: floating point `12.0`, expected i64 at line 1 column 48"},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":7,"changes":[],"changes":[]})",
         "duplicate field `changes` at line 1 column 73"},
    };
    // For errors outside a change, columns count over the whole body. The opening up to the
    // bracket of `changes` takes 78 characters, so on an empty page the value of `more` starts at
    // column 88. Inside a change counting starts anew: the `bookmark` string ends at column 20 of
    // its own object, although another change stands before it.
    for (const auto& [body, error] : bad_pages) {
        auto page = parse_change_set(body);
        EXPECT_EQ(page ? std::string() : page.error(), error) << body;
    }

    // An empty page that announces more is not treated as a contradiction; the reader passes both
    // facts on. The unknown member comes last and holds a null, which is harmless there because it
    // is skipped.
    auto empty = parse_change_set(page_body({}, R"("more":true,"extra":[{"a":null}])"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->changes.empty());
    EXPECT_TRUE(empty->more);
}

// Catches a reader that refuses the changes the writer makes: every kind, with
// escapes and non-ASCII text, comes back equal.
TEST(SyncMessagesTest, PulledChangesReadBackEqual) {
    // The guid contains a quote, so the escaping of the nested episode object is tested too, in
    // both kinds that carry an episode.
    const EpisodeRef ref{"https://f/\u00e4", "g\"1", "https://f/a.mp3"};
    // Equality is exact, and 1.25 has an exact binary form, so this value does not depend on how
    // the writer rounds.
    PodcastPrefs prefs{"https://f/\u00e4", 1.25, "inbox", "never", "last_3", 1000, -2, false, {"speed"}, false, 3, 9};
    // One of each of the four kinds the reader names in its refusal of an unknown one; a new kind
    // belongs here as well. Fields are set to values other than their defaults where possible,
    // since a dropped member would otherwise read back equal.
    const std::vector<Change> changes = {
        Subscription{"https://f/\u00e4", "T\t\x01", "srv-1", true, 12, 34},
        EpisodeState{ref, 10, 20, false, true, false, "2024-01-01 10:00:00", false, 1, 2},
        QueueEntry{ref, "a0V", false, 5, 6},
        prefs,
    };
    std::vector<std::string> texts;
    for (const auto& c : changes) texts.push_back(change_text(c));
    auto page = parse_change_set(page_body(texts, R"("more":false)"));
    ASSERT_TRUE(page) << page.error();
    // Compares kind, content and order together, so a change read as another kind fails even if
    // its fields look alike.
    EXPECT_EQ(page->changes, changes);
}

}  // namespace
}  // namespace tidelark
