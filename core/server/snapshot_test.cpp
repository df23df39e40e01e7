/*
 * Checks the snapshot request writer against exact bytes and the answer reader against whole
 * bodies, good and bad. The good bodies are compared with complete expected records, built in the
 * order in which the structs declare their members, so a new or moved member in snapshot.h means
 * that these lists must change too. The bad bodies sit in one table, each with a part of the error
 * text it must cause. The reader is tested through parse_snapshot_response, so the parse and the
 * decoding behind it are covered together.
 */
#include "core/server/snapshot.h"

#include <gtest/gtest.h>

#include <string>

namespace tidelark::wire {
namespace {

// Catches blanks, reordered keys, a quoted or missing revision, or a key the server does not expect.
TEST(SnapshotRequestBody, IsCompactWithUrlThenSince) {
    // No feeds still gives the "feeds" key with an empty list, not an empty object.
    EXPECT_EQ(snapshot_request_body({}), R"({"feeds":[]})");
    // The second address holds quotes, which must be escaped, and `?`, `&` and `=`, which must not
    // be. A negative revision is written as it stands, without a check of its range.
    EXPECT_EQ(snapshot_request_body({{{"https://a.example/feed", 0}, {"https://b.example/f?x=1&y=\"2\"", -7}}}),
              R"({"feeds":[{"url":"https://a.example/feed","since":0},)"
              R"({"url":"https://b.example/f?x=1&y=\"2\"","since":-7}]})");
    EXPECT_EQ(snapshot_request_body({{{"a\\b\n\x01ü", INT64_MAX}}}),
              R"({"feeds":[{"url":"a\\b\n\u0001ü","since":9223372036854775807}]})");
    // The same escapes as the push body; bytes that are not UTF-8 go out as they are.
    EXPECT_EQ(snapshot_request_body({{{std::string("\"\b\f\r\t\x00\x1f\x7f\xff", 9), 1}}}),
              std::string(R"({"feeds":[{"url":"\"\b\f\r\t\u0000\u001f)") + "\x7f\xff" + R"(","since":1}]})");
}

// The first feed and its first episode fill the optional members or set them to null; the second
// feed and second episode carry just the required ones, so that the defaults show. Unknown keys
// sit at feed and episode level, one with nested values, and the second chapter has its keys in
// the other order.
constexpr const char* FULL = R"({
  "feeds": [
    {"feed_id": "f1", "url": "https://a.example/feed", "title": " Titel ", "description": null,
     "last_updated": "Mon, 01 Jan 2024 00:00:00 +0000", "image_url": "https://a.example/i.png",
     "categories": ["News", "news"], "rev": 12, "stale_reason": "timeout", "more": true,
     "episodes": [
       {"episode_id": "e1", "guid": "g1", "audio_url": "https://a.example/1.mp3", "title": "Eins",
        "description": "<p>x</p>", "published": "2024-01-01T00:00:00Z", "duration_ms": 61000,
        "image_url": null, "transcript_url": "https://a.example/1.vtt", "chapters_url": "https://a.example/1.json",
        "chapters": [{"start_ms": -5, "title": "Intro", "url": "https://a.example/c", "image_url": null},
                     {"title": "Ende", "start_ms": 60000}],
        "rev": 3, "deleted": true, "extra": {"a": [1, {"b": null}]}},
       {"episode_id": "e2", "audio_url": "https://a.example/2.mp3", "title": "Zwei"}
     ]},
    {"feed_id": "f2", "url": "https://b.example/feed", "title": "B", "stale": true, "server_feed_id": "x"}
  ],
  "unknown": ["https://c.example/feed"]
}
)";

// Catches a field read into the wrong member, a lost optional, or unknown keys breaking the record.
TEST(ParseSnapshotResponse, ReadsEveryFieldOfAllFourRecords) {
    auto r = parse_snapshot_response(FULL);
    // Ends the test on a refusal, since the lines below read through `r` and that needs a value.
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->feeds.size(), 2u);
    const FeedSnapshot& a = r->feeds[0];
    EXPECT_EQ(a.feed_id, "f1");
    EXPECT_EQ(a.url, "https://a.example/feed");
    EXPECT_EQ(a.title, " Titel ");  // texts stay exactly as received
    // The body has an explicit null here, which must come out like an absent member.
    EXPECT_EQ(a.description, std::nullopt);
    EXPECT_EQ(a.last_updated, "Mon, 01 Jan 2024 00:00:00 +0000");
    EXPECT_EQ(a.image_url, "https://a.example/i.png");
    // Two names that differ only in case both stay, in the order sent.
    EXPECT_EQ(a.categories, (std::vector<std::string>{"News", "news"}));
    EXPECT_EQ(a.rev, 12);
    EXPECT_EQ(a.stale_reason, "timeout");
    EXPECT_TRUE(a.more);
    ASSERT_EQ(a.episodes.size(), 2u);
    const WireEpisode& e1 = a.episodes[0];
    // The whole record is compared at once, so a member read into the wrong field fails even if
    // both have the same type. The negative chapter start of -5 passes, as the reader checks the
    // type and the 64-bit range but not the meaning.
    EXPECT_EQ(e1, (WireEpisode{"e1", "g1", "https://a.example/1.mp3", "Eins", "<p>x</p>", "2024-01-01T00:00:00Z",
                               61000, std::nullopt, "https://a.example/1.vtt", "https://a.example/1.json",
                               {{-5, "Intro", "https://a.example/c", std::nullopt}, {60000, "Ende", {}, {}}}, 3,
                               true}));
    // Only the three required members were sent: the optionals stay empty, the duration and the
    // revision 0, the flag false.
    EXPECT_EQ(a.episodes[1], (WireEpisode{"e2", {}, "https://a.example/2.mp3", "Zwei", {}, {}, 0, {}, {}, {}, {}, 0,
                                          false}));
    // "stale" and "server_feed_id" are unknown keys and leave no trace; in particular "stale" does
    // not fill `stale_reason`.
    EXPECT_EQ(r->feeds[1], (FeedSnapshot{"f2", "https://b.example/feed", "B", {}, {}, {}, {}, 0, {}, {}, false}));
    EXPECT_EQ(r->unknown, (std::vector<std::string>{"https://c.example/feed"}));
}

// Every body that breaks a rule must fail the whole answer; each row names the fault it would let through.
TEST(ParseSnapshotResponse, RejectsTheWholeAnswerForOneBadRecord) {
    const std::string ok_feed = R"({"feed_id":"f","url":"u","title":"t"})";
    const std::string ok_episode = R"({"episode_id":"e","audio_url":"a","title":"t"})";
    // Puts a good feed before the broken one. The fault then lies in feeds[1], which proves that
    // the index in the path is counted and that the good feed does not save the answer. `extra`
    // begins with its own comma.
    auto with_feed = [&](const std::string& extra) {
        return R"({"feeds":[)" + ok_feed + R"(,{"feed_id":"f","url":"u","title":"t")" + extra + "}]}";
    };
    // The same one level down: the broken episode follows a good one, so its faults are reported
    // under "feeds[1].episodes[1]".
    auto with_episode = [&](const std::string& extra) {
        return with_feed(R"(,"episodes":[)" + ok_episode + R"(,{"episode_id":"e","audio_url":"a","title":"t")" +
                         extra + "}]");
    };
    struct Case {
        std::string body;
        // An empty part is found in any text, so such a row demands only that the body is refused,
        // not how the error reads.
        std::string error_part;
    };
    // Rows built with with_feed already hold feed_id, url and title. Adding one of these again
    // therefore tests the duplicate rule, and a missing or null title needs a body of its own. The
    // number rows sit just outside the limits: 9223372036854775808 is one above the signed range
    // and -9223372036854775809 one below it. The last rows break the syntax under the unknown key
    // "x", which shows that a skipped value must still be valid JSON.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {R"({"unknown":[]})", R"("feeds" fehlt)"},
        {R"({"feeds":null})", R"("feeds" ist keine Liste)"},
        {R"({"feeds":[],"unknown":null})", R"("unknown" ist keine Liste)"},
        {R"({"feeds":[],"unknown":[1]})", R"("unknown[0]" ist kein Text)"},
        {R"({"feeds":[],"feeds":[]})", "doppelt"},
        {R"({"feeds":[]} x)", ""},
        {R"({"feeds":[]}{})", ""},
        {R"([[]])", "kein JSON-Objekt"},
        {R"({"feeds":[],})", ""},
        {R"({"feeds":[1]})", R"("feeds[0]" ist kein JSON-Objekt)"},
        {R"({"feeds":[{"url":"u","title":"t"}]})", R"("feeds[0].feed_id" fehlt)"},
        {R"({"feeds":[{"feed_id":"f","title":"t"}]})", R"("feeds[0].url" fehlt)"},
        {with_feed(R"(,"title":"x")"), "doppelt"},
        {R"({"feeds":[{"feed_id":"f","url":"u"}]})", R"("feeds[0].title" fehlt)"},
        {with_feed(R"(,"url":"u")"), "doppelt"},
        {with_feed(R"(,"episodes":null)"), R"("feeds[1].episodes" ist keine Liste)"},
        {with_feed(R"(,"categories":null)"), R"("feeds[1].categories" ist keine Liste)"},
        {with_feed(R"(,"categories":["a",null])"), R"("feeds[1].categories[1]" ist kein Text)"},
        {with_feed(R"(,"rev":7.0)"), R"("feeds[1].rev" ist keine ganze Zahl)"},
        {with_feed(R"(,"rev":7e0)"), R"("feeds[1].rev" ist keine ganze Zahl)"},
        {with_feed(R"(,"rev":"7")"), R"("feeds[1].rev" ist keine ganze Zahl)"},
        {with_feed(R"(,"rev":null)"), R"("feeds[1].rev" ist keine ganze Zahl)"},
        {with_feed(R"(,"rev":9223372036854775808)"), R"("feeds[1].rev" ist keine ganze Zahl)"},
        {with_feed(R"(,"rev":-9223372036854775809)"), R"("feeds[1].rev" ist keine ganze Zahl)"},
        {with_feed(R"(,"more":null)"), R"("feeds[1].more" ist kein Wahrheitswert)"},
        {with_feed(R"(,"more":1)"), R"("feeds[1].more" ist kein Wahrheitswert)"},
        {with_feed(R"(,"more":"true")"), R"("feeds[1].more" ist kein Wahrheitswert)"},
        {with_feed(R"(,"title":null)"), "doppelt"},
        {R"({"feeds":[{"feed_id":"f","url":"u","title":null}]})", R"("feeds[0].title" ist kein Text)"},
        {with_feed(R"(,"description":5)"), R"("feeds[1].description" ist kein Text)"},
        {with_episode(R"(,"chapters":null)"), R"("feeds[1].episodes[1].chapters" ist keine Liste)"},
        {with_episode(R"(,"duration_ms":1.5)"), R"("feeds[1].episodes[1].duration_ms" ist keine ganze Zahl)"},
        {with_episode(R"(,"deleted":null)"), R"("feeds[1].episodes[1].deleted" ist kein Wahrheitswert)"},
        {with_episode(R"(,"guid":1)"), R"("feeds[1].episodes[1].guid" ist kein Text)"},
        {with_episode(R"(,"chapters":[{"title":"x"}])"), R"("feeds[1].episodes[1].chapters[0].start_ms" fehlt)"},
        {with_episode(R"(,"chapters":[{"start_ms":1}])"), R"("feeds[1].episodes[1].chapters[0].title" fehlt)"},
        {with_episode(R"(,"chapters":[{"start_ms":1,"title":"x","start_ms":2}])"), "doppelt"},
        {with_episode(R"(,"chapters":[{"start_ms":18446744073709551616,"title":"x"}])"), "keine ganze Zahl"},
        {R"({"feeds":[{"feed_id":"f","url":"u","title":"t","episodes":[{"audio_url":"a","title":"t"}]}]})",
         R"("feeds[0].episodes[0].episode_id" fehlt)"},
        {R"({"feeds":[{"feed_id":"f","url":"\ud800","title":"t"}]})", ""},
        {"{\"feeds\":[{\"feed_id\":\"f\",\"url\":\"\xC3\",\"title\":\"t\"}]}", ""},
        {"{\"feeds\":[{\"feed_id\":\"f\",\"url\":\"a\tb\",\"title\":\"t\"}]}", ""},
        {R"({"feeds":[],"x":[1,2)", ""},
        {R"({"feeds":[],"x":tru})", ""},
    };
    for (const auto& c : cases) {
        auto r = parse_snapshot_response(c.body);
        // Must end the test, since the next line calls error(), which is valid only when there is
        // no value.
        ASSERT_FALSE(r) << c.body;
        // Looks for a part of the text, so the wording around it may change without touching the
        // table.
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.body << " -> " << r.error();
    }
}

// Catches defaults that differ from the record's table and white space that is refused.
TEST(ParseSnapshotResponse, AcceptsAbsentOptionalsNullTextsAndTrailingWhiteSpace) {
    struct Case {
        std::string body;
        SnapshotResponse expected;
    };
    // The rows cover a list of unknown addresses placed before the feeds, empty lists, and null
    // for optional texts. One row has empty required texts: required means present, not filled.
    // Its unknown "num" has a fraction and an exponent, which are refused only where an integer is
    // read. The last row is the lowest signed 64-bit revision.
    const Case cases[] = {
        {R"({"feeds":[]})", {}},
        {" \t\r\n{\"feeds\" : [ ] } \n\r\t ", {}},
        {R"({"unknown":["a","b"],"feeds":[]})", {{}, {"a", "b"}}},
        {R"({"feeds":[{"feed_id":"f","url":"u","title":"t","episodes":[],"categories":[],"image_url":null,)"
         R"("stale_reason":null,"more":false,"rev":-3}]})",
         {{{"f", "u", "t", {}, {}, {}, {}, -3, {}, {}, false}}, {}}},
        {R"({"feeds":[{"feed_id":"","url":"","title":"","x":{"y":[{"z":{}}]},"z":[[],{}],"n":null,"b":false,)"
         R"("s":"\u00fc\uD83D\uDE00","num":-1.5e+10}]})",
         {{{"", "", "", {}, {}, {}, {}, 0, {}, {}, false}}, {}}},
        {R"({"feeds":[{"feed_id":"f","url":"u","title":"t","rev":-9223372036854775808}]})",
         {{{"f", "u", "t", {}, {}, {}, {}, INT64_MIN, {}, {}, false}}, {}}},
    };
    for (const auto& c : cases) {
        auto r = parse_snapshot_response(c.body);
        ASSERT_TRUE(r) << c.body << " -> " << r.error();
        EXPECT_EQ(*r, c.expected) << c.body;
    }
}

// Catches escapes decoded wrongly: texts reach the library byte for byte.
TEST(ParseSnapshotResponse, DecodesEscapes) {
    auto r = parse_snapshot_response(
        R"({"feeds":[{"feed_id":"f","url":"u","title":"a\"b\\c\/d\b\f\n\r\t\u0041\u00e9\ud83d\ude00"}]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->feeds[0].title, "a\"b\\c/d\b\f\n\r\tAé😀");
}

}  // namespace
}  // namespace tidelark::wire
