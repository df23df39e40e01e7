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

std::string write(const PushRequest& request) {
    auto body = write_push_request(request);
    EXPECT_TRUE(body) << body.error().text;
    return body ? *body : std::string();
}

std::string change_text(const Change& c) {
    auto text = serialize_change(c);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

Change subscription(std::string feed) { return Subscription{std::move(feed), std::nullopt, std::nullopt, false, 0, 7}; }

// Catches whitespace, members out of order, a change written as a string, or a
// change that differs from the outbox form (guid or title written as null).
TEST(SyncMessagesTest, PushBodyIsCompactAndCarriesChangesAsTheOutboxWritesThem) {
    const EpisodeRef no_guid{"https://f/feed", std::nullopt, "https://f/a.mp3"};
    PushRequest request;
    request.device_id = "dev \"1\"\n/ä";
    request.since = 0;
    request.changes = {{"dev:1", subscription("https://p/feed")},
                       {"dev:-2", EpisodeState{no_guid, 1500, std::nullopt, true}}};
    const std::string body = write(request);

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
        EXPECT_NE(body.find("\"change\":" + change_text(m.change) + "}"), std::string::npos);
    }
}

// Catches a push that drops `since` or `changes` when they are zero or empty,
// and a cursor written without its sign.
TEST(SyncMessagesTest, PushBodyKeepsZeroCursorEmptyListAndNegativeNumbers) {
    PushRequest empty;
    empty.device_id = "d";
    EXPECT_EQ(write(empty), R"({"protocol":2,"device_id":"d","since":0,"changes":[]})");
    empty.since = -9223372036854775807LL - 1;
    EXPECT_EQ(write(empty), R"({"protocol":2,"device_id":"d","since":-9223372036854775808,"changes":[]})");

    PushRequest bad;
    bad.device_id = std::string("\xff", 1);
    EXPECT_FALSE(write_push_request(bad));
}

// Catches a query whose parameters are reordered, or a limit that is not the batch size.
TEST(SyncMessagesTest, PullPathTable) {
    EXPECT_EQ(pull_path(0), "/v1/sync?protocol=2&since=0&limit=500");
    EXPECT_EQ(pull_path(1234567890123), "/v1/sync?protocol=2&since=1234567890123&limit=500");
    EXPECT_EQ(pull_path(-3), "/v1/sync?protocol=2&since=-3&limit=500");
}

// Catches defaults given where the answer must be refused, refusals where a
// default is due, and a reader that is lenient about types, nulls or duplicates.
TEST(SyncMessagesTest, PushAckReaderTable) {
    struct Case {
        std::string body;
        bool readable;
    };
    const std::string head = R"("protocol":2,"min_supported_protocol":1,"rev":5)";
    const std::vector<Case> cases = {
        {"{" + head + "}", true},
        {" \t\r\n{" + head + "}\n ", true},
        {R"({"protocol":3,"min_supported_protocol":99,"rev":-1})", true},
        {R"({"protocol":4294967295,"min_supported_protocol":0,"rev":9223372036854775807})", true},
        {"{" + head + R"(,"x":{"y":[1,2.5,null,"z",{"rev":"no"}]},"acked":[],"rejected":[]})", true},
        {R"({"protocol":2,"min_supported_protocol":1,"acked":[]})", false},  // no rev
        {R"({"min_supported_protocol":1,"rev":5})", false},
        {R"({"protocol":2,"rev":5})", false},
        {"{" + head + R"(,"rev":6})", false},  // duplicate
        {R"({"protocol":2,"min_supported_protocol":1,"rev":12.0})", false},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":1e3})", false},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":"5"})", false},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":null})", false},
        {R"({"protocol":2,"min_supported_protocol":1,"rev":9223372036854775808})", false},
        {R"({"protocol":-1,"min_supported_protocol":1,"rev":5})", false},
        {R"({"protocol":4294967296,"min_supported_protocol":1,"rev":5})", false},
        {"{" + head + R"(,"acked":null})", false},
        {"{" + head + R"(,"rejected":{}})", false},
        {"{" + head + "} x", false},
        {"{" + head + "}{}", false},
        {"", false},
        {"  ", false},
        {"[2,1,5]", false},
        {"{" + head + ",}", false},
        {"{" + head + ",\"s\":\"\xff\"}", false},
        {std::string(2000, '[') + std::string(2000, ']'), false},
    };
    for (const auto& c : cases) {
        auto ack = parse_push_ack(c.body);
        EXPECT_EQ(bool(ack), c.readable) << c.body << (ack ? "" : " -> " + ack.error());
    }
    auto minimal = parse_push_ack("{" + head + "}");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (PushAck{2, 1, 5, {}, {}}));
}

// Catches acknowledgement elements read leniently: one bad element must refuse
// the whole answer, and a missing mutation id must read as empty.
TEST(SyncMessagesTest, AcknowledgementElements) {
    const std::string head = R"({"protocol":2,"min_supported_protocol":1,"rev":5,)";
    auto ack = parse_push_ack(head + R"("acked":[{"mutation_id":"d:1","entity":"queue","entity_key":"k","x":1},)" +
                              R"({"entity_key":"k2","entity":"subscription"}],)" +
                              R"("rejected":[{"mutation_id":"d:2","entity":"e","entity_key":"k3","code":"conflict",)" +
                              R"("message":"nein"},{"entity":"e","entity_key":"k4","code":"Conflict","message":"m"}]})");
    ASSERT_TRUE(ack) << ack.error();
    EXPECT_EQ(ack->acked, (std::vector<AckedKey>{{"d:1", "queue", "k"}, {"", "subscription", "k2"}}));
    EXPECT_EQ(ack->rejected,
              (std::vector<Rejection>{{"d:2", "e", "k3", ErrorCode::Conflict, "nein"},
                                      {"", "e", "k4", ErrorCode::Other, "m"}}));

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
    EXPECT_EQ(*minimal, (ChangeSet{2, 1, 7, 0, {}, false}));

    std::vector<Change> expected;
    std::vector<std::string> texts;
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
    broken[250] = R"({"entity":"bookmark","feed_url":"u"})";
    auto refused = parse_change_set(page_body(broken, R"("more":true)"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("unknown variant `bookmark`"), std::string::npos) << refused.error();

    const std::vector<std::string> bad_pages = {
        page_body({R"({"entity":"subscription"})"}, R"("more":false)"),  // missing feed_url
        page_body({R"({"entity":"subscription","feed_url":"u","rev":1.5})"}, R"("more":false)"),
        page_body({R"("{\"entity\":\"subscription\",\"feed_url\":\"u\"}")"}, R"("more":false)"),
        page_body({}, R"("more":null)"),
        page_body({}, R"("more":"true")"),
        R"({"protocol":2,"min_supported_protocol":1,"rev":7,"changes":null})",
        R"({"protocol":2,"min_supported_protocol":1,"rev":7,"current_rev":null})",
        R"({"protocol":2,"min_supported_protocol":1,"rev":12.0,"changes":[]})",
        R"({"protocol":2,"min_supported_protocol":1,"rev":7,"changes":[],"changes":[]})",
    };
    for (const auto& body : bad_pages) EXPECT_FALSE(parse_change_set(body)) << body;

    auto empty = parse_change_set(page_body({}, R"("more":true,"extra":[{"a":null}])"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->changes.empty());
    EXPECT_TRUE(empty->more);
}

// Catches a reader that refuses the changes the writer makes: every kind, with
// escapes and non-ASCII text, comes back equal.
TEST(SyncMessagesTest, PulledChangesReadBackEqual) {
    const EpisodeRef ref{"https://f/\u00e4", "g\"1", "https://f/a.mp3"};
    PodcastPrefs prefs{"https://f/\u00e4", 1.25, "inbox", "never", "last_3", 1000, -2, false, {"speed"}, false, 3, 9};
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
    EXPECT_EQ(page->changes, changes);
}

}  // namespace
}  // namespace tidelark
