/*
 * Pins the JSON form of changes from both sides: exact text from the writer, exact messages from
 * the reader, and records that survive a round trip. Small helpers unwrap a result and record a
 * failure when it went the other way. Soft checks let a loop go on to its next case, while hard
 * ones guard a value about to be unwrapped.
 */
#include "core/server/sync_protocol.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

// Records are built with brace lists that leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tidelark {
namespace {

using sync_protocol::parse_change;
using sync_protocol::serialize_change;

// The guid is the varying part: none, empty and set are different names for an episode, while both
// addresses stay fixed so that expected texts can be spelled out.
EpisodeRef eref(std::optional<std::string> guid) { return {"https://f.example/feed", std::move(guid), "https://f.example/a.mp3"}; }

// Records a failure and goes on with an empty text, so a loop still runs its other cases. The
// streamed message is evaluated on failure alone, when there is an error to ask for.
std::string write(const Change& c) {
    auto r = serialize_change(c);
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : std::string();
}

// The reverse of `write`: an accepted text is the failure, and the empty string returned then
// matches none of the expected messages.
std::string read_error(std::string_view text) {
    auto r = parse_change(text);
    EXPECT_FALSE(r) << text;
    return r ? std::string() : r.error().text;
}

// Catches members written out of order, absent optionals written as null, or a missing tag.
TEST(SyncProtocolTest, WriterEmitsExactCompactText) {
    struct Case {
        Change change;
        std::string json;
    };
    // Values other than the defaults in each member but `deleted` expose a swapped or dropped one;
    // -2 shows that skips are written without a range check.
    PodcastPrefs prefs{"https://p/", 1.25, "inbox", "never", "last_3", 1000, -2, false,
                       {"speed", "deleted"}, false, 3, 1700000000};
    // The opposite case: empty texts are still written, the empty `changed` is left out, and NaN
    // becomes null.
    PodcastPrefs bare;
    bare.feed_url = "u";
    bare.speed = std::numeric_limits<double>::quiet_NaN();
    // Non-ASCII text stays as UTF-8, while the control character comes out as an escape. An empty
    // guid is written as "", a missing one leaves no member.
    const std::vector<Case> cases = {
        {Subscription{"https://p/feed", std::nullopt, std::nullopt, false, 0, 5},
         R"({"entity":"subscription","feed_url":"https://p/feed","deleted":false,"rev":0,"changed_at":5})"},
        {Subscription{"u", "T \"x\"\n\x01/ä", "s1", true, -1, 0},
         "{\"entity\":\"subscription\",\"feed_url\":\"u\",\"title\":\"T \\\"x\\\"\\n\\u0001/ä\","
         "\"server_feed_id\":\"s1\",\"deleted\":true,\"rev\":-1,\"changed_at\":0}"},
        {EpisodeState{eref(std::nullopt)},
         R"({"entity":"episode_state","episode":{"feed_url":"https://f.example/feed","audio_url":"https://f.example/a.mp3"},"deleted":false,"rev":0,"changed_at":0})"},
        {EpisodeState{eref(""), 10, 20, true, false, true, "2024-01-01 10:00:00", false, 0, 9},
         R"({"entity":"episode_state","episode":{"feed_url":"https://f.example/feed","guid":"","audio_url":"https://f.example/a.mp3"},"position_ms":10,"duration_ms":20,"played":true,"favorite":false,"in_inbox":true,"last_played":"2024-01-01 10:00:00","deleted":false,"rev":0,"changed_at":9})"},
        {QueueEntry{eref("g"), "a0", false, 0, 1},
         R"({"entity":"queue","episode":{"feed_url":"https://f.example/feed","guid":"g","audio_url":"https://f.example/a.mp3"},"sort_key":"a0","deleted":false,"rev":0,"changed_at":1})"},
        {prefs,
         R"({"entity":"podcast_prefs","feed_url":"https://p/","speed":1.25,"new_episode_target":"inbox","auto_download":"never","download_retention":"last_3","intro_skip_ms":1000,"outro_skip_ms":-2,"notify_new_episodes":false,"changed":["speed","deleted"],"deleted":false,"rev":3,"changed_at":1700000000})"},
        {bare,
         R"({"entity":"podcast_prefs","feed_url":"u","speed":null,"new_episode_target":"","auto_download":"","download_retention":"","intro_skip_ms":0,"outro_skip_ms":0,"notify_new_episodes":true,"deleted":false,"rev":0,"changed_at":0})"},
    };
    for (const auto& c : cases) EXPECT_EQ(write(c.change), c.json);
}

// Catches float formatting that loses the fraction or an exponent-free form (1 instead of 1.0).
TEST(SyncProtocolTest, SpeedFormsAndAbsence) {
    struct Case {
        std::optional<double> speed;
        std::string expect;  // the speed member, or "" when absent
    };
    // 0.8 has no exact double, so its short form shows that the shortest text that reads back is
    // chosen. The comma in the patterns keeps `1.0` from matching a longer number such as 1.05.
    const std::vector<Case> cases = {{1.0, "\"speed\":1.0,"}, {0.8, "\"speed\":0.8,"}, {1.25, "\"speed\":1.25,"},
                                     {std::numeric_limits<double>::infinity(), "\"speed\":null,"},
                                     {std::nullopt, ""}};
    for (const auto& c : cases) {
        PodcastPrefs p;
        p.feed_url = "u";
        p.speed = c.speed;
        const auto text = write(p);
        if (c.expect.empty()) {
            EXPECT_EQ(text.find("speed"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find(c.expect), std::string::npos) << text;
        }
    }
}

// Catches any member the writer emits but the reader mis-reads (all four kinds, every member set).
TEST(SyncProtocolTest, RoundTripAllKinds) {
    // Covers the largest 64-bit integer, which a detour through a double would round, a guid with
    // U+001F, a quote and a backslash, which need escaping, and texts that are present but empty.
    // A member written but not read would come back at its default and break the comparison.
    const std::vector<Change> changes = {
        Subscription{"https://p/feed", "Titel", "srv-1", true, 7, 1700000001},
        Subscription{"https://p/feed", "", std::nullopt, false, 0, 0},
        EpisodeState{eref("g\x1f\"\\"), -5, std::numeric_limits<std::int64_t>::max(), false, true, false, "x", true,
                     std::numeric_limits<std::int64_t>::min(), 3},
        EpisodeState{eref(std::nullopt)},
        QueueEntry{eref(""), "", true, 1, 2},
        PodcastPrefs{"https://p/", 2.5, "queue_end", "both", "queue_only", 15000, 30000, false,
                     {"speed", "new_episode_target", "auto_download", "download_retention", "intro_skip_ms",
                      "outro_skip_ms", "deleted", "notify_new_episodes"},
                     false, 4, 5},
        PodcastPrefs{"https://p/", std::nullopt, "", "", "", 0, 0, true, {}, false, 0, 0},
    };
    for (const auto& c : changes) {
        const auto text = write(c);
        auto back = parse_change(text);
        ASSERT_TRUE(back) << text << ": " << back.error().text;
        EXPECT_EQ(*back, c) << text;
    }
}

// Catches a non-finite speed that does not come back as none.
TEST(SyncProtocolTest, NonFiniteSpeedReadsBackAsNone) {
    PodcastPrefs p;
    p.feed_url = "u";
    p.speed = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal even to itself, so this case cannot sit in the round-trip table. It is
    // written as null, and null reads as none.
    auto back = parse_change(write(p));
    ASSERT_TRUE(back);
    EXPECT_FALSE(std::get<PodcastPrefs>(*back).speed);
}

// Catches defaults, member order, skipping of unknown members and null handling on read.
TEST(SyncProtocolTest, ReaderAcceptsLenientForms) {
    {
        // The tag comes last, so the members before it must be set aside, and the integer `2` must
        // be taken as 2.0. What the text leaves out keeps the record's defaults, hence
        // `notify_new_episodes` is true.
        auto c = parse_change(R"({"feed_url":"u","speed":2,"entity":"podcast_prefs"})");
        ASSERT_TRUE(c) << c.error().text;
        const auto& p = std::get<PodcastPrefs>(*c);
        EXPECT_EQ(p.speed, 2.0);
        EXPECT_TRUE(p.notify_new_episodes);
        EXPECT_TRUE(p.changed.empty());
        EXPECT_EQ(p.rev, 0);
    }
    {
        // Unknown members stand at both levels, with nested lists and objects that must be parsed
        // whole to find their end. White space after the object is accepted.
        auto c = parse_change(
            "{\"episode\":{\"id\":[1,{}],\"feed_url\":\"f\",\"audio_url\":\"a\",\"extra\":null},"
            "\"entity\":\"queue\",\"extra\":{\"x\":[true]},\"rev\":-1}  \r\n\t");
        ASSERT_TRUE(c) << c.error().text;
        const auto& q = std::get<QueueEntry>(*c);
        EXPECT_EQ(q.sort_key, "");
        EXPECT_EQ(q.rev, -1);
        EXPECT_FALSE(q.episode.guid);
    }
    {
        auto c = parse_change(R"({"entity":"episode_state","played":null,"episode":{"feed_url":"f","audio_url":"a"}})");
        ASSERT_TRUE(c) << c.error().text;
        const auto& e = std::get<EpisodeState>(*c);
        EXPECT_FALSE(e.played);
        EXPECT_FALSE(e.position_ms);
    }
    {
        // The escape for ä becomes two bytes, the surrogate pair one character of four bytes, and
        // the escaped slash a plain one.
        auto c = parse_change(R"({"entity":"subscription","feed_url":"a\u00e4\ud83d\ude00\/"})");
        ASSERT_TRUE(c) << c.error().text;
        EXPECT_EQ(std::get<Subscription>(*c).feed_url, "aä\xf0\x9f\x98\x80/");
    }
}

// Catches wrong or reworded refusals; the messages are part of the format.
TEST(SyncProtocolTest, ReaderRefusalsCarryExactMessages) {
    const std::string ep = R"("episode":{"feed_url":"f","audio_url":"a"})";
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and mostly point at the last character read: in the first case column
    // 17 is the quote that closes `Queue`, and for the duplicate `entity` column 27 is the colon
    // after the second name. Trailing characters are placed on the first of them. Messages without
    // a position come from the field rules, which run once the object has been read.
    const std::vector<Case> cases = {
        {R"({"entity":"Queue"})",
         "unknown variant `Queue`, expected one of `subscription`, `episode_state`, `queue`, `podcast_prefs` at line 1 column 17"},
        {R"({"entity":""})",
         "unknown variant ``, expected one of `subscription`, `episode_state`, `queue`, `podcast_prefs` at line 1 column 12"},
        {R"({"entity":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 11"},
        {R"({"entity":"queue","entity":"queue"})", "duplicate field `entity` at line 1 column 27"},
        {R"({"feed_url":"u"})", "missing field `entity` at line 1 column 16"},
        {R"("queue")", "invalid type: string \"queue\", expected internally tagged enum Change at line 1 column 7"},
        {"null", "invalid type: null, expected internally tagged enum Change at line 1 column 4"},
        {R"({"entity":"subscription"})", "missing field `feed_url`"},
        {R"({"entity":"queue",)" + ep + "," + ep + "}", "duplicate field `episode`"},
        {R"({"entity":"queue","episode":{"feed_url":"f"}})", "missing field `audio_url`"},
        {R"({"entity":"queue","episode":"x"})", "invalid type: string \"x\", expected struct EpisodeRef"},
        {R"({"entity":"queue",)" + ep + R"(,"rev":1.0})", "invalid type: floating point `1.0`, expected i64"},
        {R"({"entity":"queue",)" + ep + R"(,"rev":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"entity":"queue",)" + ep + R"(,"rev":1e400})", "number out of range at line 1 column 72"},
        {R"({"entity":"queue",)" + ep + R"(,"deleted":null})", "invalid type: null, expected a boolean"},
        {R"({"entity":"queue",)" + ep + R"(,"sort_key":5})", "invalid type: integer `5`, expected a string"},
        {R"({"entity":"podcast_prefs","feed_url":"u","changed":"speed"})",
         "invalid type: string \"speed\", expected a sequence"},
        {R"({"entity":"podcast_prefs","feed_url":"u","changed":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"entity":"podcast_prefs","feed_url":"u","speed":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"entity":"subscription","feed_url":"u"} x)", "trailing characters at line 1 column 42"},
        {"{\"entity\":\"subscription\",\"feed_url\":\"u\"}\n\n{}", "trailing characters at line 3 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

// Catches malformed JSON being accepted (or crashing) instead of refused with a position.
TEST(SyncProtocolTest, MalformedJsonIsRefusedWithPosition) {
    // `[1,]` is refused for its comma before its being a list matters. The 200 brackets exceed the
    // depth limit of 128 and are refused there, before the text runs out. In `01` the number ends
    // after the zero, and the `1` is the refused character.
    const std::vector<std::string> texts = {"",       "{",          R"({"entity")",     R"({"entity":"queue",})",
                                            "{\"a\":\"\x01\"}", "{\"a\":\"\xff\"}", R"({"a":"\ud800"})", "[1,]",
                                            "{'a':1}", std::string(200, '['), "{\"a\":01}", "{\"a\":-}"};
    for (const auto& t : texts) {
        const auto m = read_error(t);
        // Checks for a position, not for the wording. Messages of the field rules carry none, so a
        // text that got as far as those rules would fail here.
        EXPECT_NE(m.find(" at line "), std::string::npos) << t << " -> " << m;
    }
}

// Catches rows with no or unreadable payload breaking or reordering the result.
TEST(SyncProtocolTest, ParsePayloadsSkipsUnreadableRows) {
    const Change a = Subscription{"a", "A"};
    const Change b = QueueEntry{eref("g"), "k"};
    // The two unusable rows, one without payload and one that is not JSON, stand between the good
    // ones, so stopping at the first bad row would lose `b`.
    std::vector<OutboxRow> rows = {
        {"subscription", "a", "upsert", write(a), 1, 1},
        {"queue", "x", "upsert", std::nullopt, 1, 2},
        {"queue", "y", "upsert", "not json", 1, 3},
        {"queue", "z", "upsert", write(b), 1, 4},
    };
    const auto changes = sync_protocol::parse_payloads(rows);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], a);
    EXPECT_EQ(changes[1], b);
}

// Catches an entity key built from the wrong parts (empty guid must still win over the audio address).
TEST(SyncProtocolTest, EntityAndKey) {
    EXPECT_EQ(sync_protocol::entity(QueueEntry{}), "queue");
    EXPECT_EQ(sync_protocol::entity_key(Subscription{"f"}), "f");
    EXPECT_EQ(sync_protocol::entity_key(PodcastPrefs{"f"}), "f");
    EXPECT_EQ(sync_protocol::entity_key(EpisodeState{eref(std::nullopt)}),
              std::string("https://f.example/feed\x1fhttps://f.example/a.mp3"));
    // The empty guid leaves the separator as the last character; falling back on the audio
    // address, as in the case above, would file the episode under another name.
    EXPECT_EQ(sync_protocol::entity_key(QueueEntry{eref("")}), std::string("https://f.example/feed\x1f"));
    EXPECT_EQ(sync_protocol::entity_key(QueueEntry{eref("g")}), std::string("https://f.example/feed\x1fg"));
}

// Catches a writer that crashes or emits broken JSON for text that is not UTF-8.
TEST(SyncProtocolTest, InvalidUtf8IsAWriterError) {
    // The byte 0xFF does not occur in UTF-8. The strict dump throws on it, and the caller must get
    // that as an error of kind `Json`, not as an exception.
    auto r = serialize_change(Subscription{"\xff"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Json);
}

}  // namespace
}  // namespace tidelark
