/*
 * Runs the chunk loop against a scripted server held in memory, so that a test sees both the
 * requests sent and the result built from the answers. Urls, ids, revisions and episode names all
 * follow from the index of a feed and the revision it is asked from, which lets expected values be
 * computed from the plan. The scripts decide per request what fails, pages on or counts as stale.
 * The last test leaves the loop out and checks the conversion of a single snapshot.
 */
#include "core/server/feeds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"

namespace tidelark::server::feeds {
namespace {

// Feed i starts at revision i, so cursors(3) asks from 0, 1 and 2, and a revision carried over to
// the wrong feed shows up in a comparison.
std::vector<FeedCursor> cursors(int n) {
    std::vector<FeedCursor> out;
    for (int i = 0; i < n; ++i) out.push_back({"https://f" + std::to_string(i) + ".example/feed", i});
    return out;
}

// The id follows from the url and the one episode from `rev`: revision 401 gives the episode
// "e401". An episode in the result thus tells which page it came from.
FeedSnapshot snapshot_for(const FeedCursor& c, std::int64_t rev, bool more = false) {
    FeedSnapshot s;
    s.feed_id = "id-" + c.url;
    s.url = c.url;
    s.title = "T " + c.url;
    s.rev = rev;
    s.more = more;
    WireEpisode e;
    e.episode_id = "e" + std::to_string(rev);
    e.audio_url = c.url + "/" + std::to_string(rev) + ".mp3";
    e.title = "E";
    s.episodes.push_back(e);
    return s;
}

// Records every request and answers by a script over (request number, request).
struct FakeServer {
    // The request number starts at 1, not 0.
    std::function<tl::expected<SnapshotResponse, std::string>(std::size_t, const SnapshotRequest&)> script;
    std::vector<SnapshotRequest> requests;

    // The returned function keeps a pointer to this object, so the FakeServer must outlive it and
    // must not be moved in between.
    SnapshotCall call() {
        return [this](const SnapshotRequest& r) {
            // Storing the request first makes the size the number of the current one, and it keeps
            // requests the script then fails in the count.
            requests.push_back(r);
            return script(requests.size(), r);
        };
    }
};

// Serves every requested feed at since + 1, complete.
tl::expected<SnapshotResponse, std::string> serve_all(std::size_t, const SnapshotRequest& r) {
    SnapshotResponse out;
    // A cursor at 7 comes back at revision 8. `more` keeps its default of false, so a chunk is
    // done after one request.
    for (const auto& c : r.feeds) out.feeds.push_back(snapshot_for(c, c.since + 1));
    return out;
}

std::vector<std::string> urls_of(const std::vector<FeedCursor>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.url);
    return out;
}

// Catches chunks of the wrong size or order, lost feeds, and pointers that do not follow the answers.
TEST(FetchSnapshots, FortyFiveFeedsGoAsTwentyTwentyAndFive) {
    FakeServer server{serve_all, {}};
    const auto plan = cursors(45);
    ServerFeeds out = fetch_snapshots(server.call(), plan);

    // 45 feeds split as 20 + 20 + 5; the last chunk is sent short rather than filled up or
    // dropped.
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.requests[0].feeds, std::vector<FeedCursor>(plan.begin(), plan.begin() + 20));
    EXPECT_EQ(server.requests[1].feeds, std::vector<FeedCursor>(plan.begin() + 20, plan.begin() + 40));
    EXPECT_EQ(server.requests[2].feeds, std::vector<FeedCursor>(plan.begin() + 40, plan.end()));
    ASSERT_EQ(out.feeds.size(), 45u);
    ASSERT_EQ(out.pointers.size(), 45u);
    for (std::size_t i = 0; i < 45; ++i) {
        EXPECT_EQ(out.feeds[i].feed_url, plan[i].url);
        // The pointer has to carry the revision of the answer, not that of the cursor: feed 44 is
        // asked from 44 and must end at 45.
        EXPECT_EQ(out.pointers[i], (FeedPointer{plan[i].url, "id-" + plan[i].url, plan[i].since + 1}));
    }
    EXPECT_TRUE(out.direct.empty());
    EXPECT_TRUE(out.stale.empty());
    // The same server is used again, so its three earlier requests are the baseline for the count
    // that follows.
    EXPECT_TRUE(fetch_snapshots(server.call(), {}).feeds.empty());
    EXPECT_EQ(server.requests.size(), 3u);  // an empty list sends nothing
}

// Catches an unbounded paging loop, and a feed cut off by the bound that is then fetched directly as well.
TEST(FetchSnapshots, AFeedThatAlwaysHasMoreStopsAtExactlyFortyRequests) {
    const auto plan = cursors(3);
    FakeServer server{[&](std::size_t, const SnapshotRequest& r) -> tl::expected<SnapshotResponse, std::string> {
                          SnapshotResponse out;
                          // All three feeds move on by 10, but only plan[1] reports `more`, so it
                          // alone belongs in the next request.
                          for (const auto& c : r.feeds) out.feeds.push_back(snapshot_for(c, c.since + 10, c.url == plan[1].url));
                          return out;
                      },
                      {}};
    ServerFeeds out = fetch_snapshots(server.call(), plan);

    // The three feeds share one chunk, so this is the bound SNAPSHOT_MAX_REQUESTS itself, with the
    // first request counted in.
    ASSERT_EQ(server.requests.size(), 40u);
    EXPECT_EQ(server.requests[0].feeds, plan);
    // plan[1] starts at 1 and gains 10 per page: index 1 asks from 11, index 39 from 391.
    for (std::size_t k = 1; k < 40; ++k) {
        // Each follow-up asks only the paging feed, from the revision of its last page.
        EXPECT_EQ(server.requests[k].feeds, (std::vector<FeedCursor>{{plan[1].url, 1 + 10 * static_cast<std::int64_t>(k)}}));
    }
    // Three snapshots from the first request plus one from each of the 39 follow-ups make 42.
    // Pages of the same feed are kept as separate entries, not merged.
    ASSERT_EQ(out.feeds.size(), 42u);
    ASSERT_EQ(out.pointers.size(), 42u);
    // Forty pages of 10 on top of the starting revision 1 give 401. The last pointer must hold it,
    // so that the newest page wins when pointers are applied in order.
    EXPECT_EQ(out.pointers.back(), (FeedPointer{plan[1].url, "id-" + plan[1].url, 401}));
    EXPECT_EQ(out.feeds.back().episodes.front().server_episode_id, "e401");
    EXPECT_TRUE(out.direct.empty());
}

// The failure cases of the chunk loop, as scripts: which requests fail and what must be left for direct fetching.
TEST(FetchSnapshots, FailedRequestsLeaveExactlyTheirFeedsForDirectFetching) {
    const auto plan = cursors(45);
    struct Case {
        std::string name;
        std::function<tl::expected<SnapshotResponse, std::string>(std::size_t, const SnapshotRequest&)> script;
        // Expected number of requests, follow-ups and failed ones included.
        std::size_t requests;
        std::vector<std::string> direct;
        // Expected number of snapshots, and of pointers too, as there is one per snapshot.
        std::size_t feeds;
        std::size_t failures;  // info lines
    };
    // The urls of the half-open range from a to b: chunk(0, 20) is feeds 0 to 19, the first
    // request. The casts are there because iterator offsets are signed.
    const auto chunk = [&](std::size_t a, std::size_t b) {
        return urls_of(std::vector<FeedCursor>(plan.begin() + static_cast<std::ptrdiff_t>(a),
                                               plan.begin() + static_cast<std::ptrdiff_t>(b)));
    };
    std::vector<Case> cases;
    // The failure costs the 20 feeds of its own chunk only; the other two requests still bring 25.
    cases.push_back({"first chunk fails, the others succeed",
                     [](std::size_t n, const SnapshotRequest& r) -> tl::expected<SnapshotResponse, std::string> {
                         if (n == 1) return tl::unexpected(std::string("Server nicht erreichbar: weg"));
                         return serve_all(n, r);
                     },
                     3, chunk(0, 20), 25, 1});
    // Three requests for three chunks: a failed one is not sent again, and each failure is logged
    // separately.
    cases.push_back({"every request fails",
                     [](std::size_t, const SnapshotRequest&) -> tl::expected<SnapshotResponse, std::string> {
                         return tl::unexpected(std::string("Antwort unlesbar: x"));
                     },
                     3, chunk(0, 45), 0, 3});
    // Request 1 answers all 20 with two still having more; their follow-up (request 2) fails.
    cases.push_back({"a follow-up page fails",
                     [&](std::size_t n, const SnapshotRequest& r) -> tl::expected<SnapshotResponse, std::string> {
                         // Request 2 is the follow-up for feeds 4 and 9, so the second and third
                         // chunk become requests 3 and 4. The first pages of both feeds were
                         // already received and stay in the result, which is why 45 snapshots are
                         // expected although two feeds are also left for direct fetching.
                         if (n == 2) return tl::unexpected(std::string("Server antwortete mit 500"));
                         SnapshotResponse out;
                         for (const auto& c : r.feeds)
                             out.feeds.push_back(snapshot_for(c, c.since + 1, n == 1 && (c.url == plan[4].url || c.url == plan[9].url)));
                         return out;
                     },
                     4, {plan[4].url, plan[9].url}, 45, 1});
    // The failed first chunk puts feeds 0 to 19 in the list before the second answer adds its two
    // unknown ones. Of 45 feeds, 20 fail and 2 are unknown, which leaves 23.
    cases.push_back({"unknown addresses come after those collected before them",
                     [&](std::size_t n, const SnapshotRequest& r) -> tl::expected<SnapshotResponse, std::string> {
                         if (n == 1) return tl::unexpected(std::string("x"));
                         SnapshotResponse out;
                         for (const auto& c : r.feeds) {
                             if (c.url == plan[30].url || c.url == plan[25].url) continue;
                             out.feeds.push_back(snapshot_for(c, 1));
                         }
                         // Feed 30 is named before feed 25, against the order of the plan, so the
                         // check shows that the order of the answer is kept.
                         if (n == 2) out.unknown = {plan[30].url, plan[25].url};
                         return out;
                     },
                     3, [&] { auto d = chunk(0, 20); d.push_back(plan[30].url); d.push_back(plan[25].url); return d; }(),
                     23, 1});
    for (const auto& c : cases) {
        // Set up inside the loop and ahead of the fetch, so that it catches the lines of this
        // case.
        testing::LogCapture log("tidelark_core::server::feeds");
        FakeServer server{c.script, {}};
        ServerFeeds out = fetch_snapshots(server.call(), plan);
        EXPECT_EQ(server.requests.size(), c.requests) << c.name;
        EXPECT_EQ(out.direct, c.direct) << c.name;
        EXPECT_EQ(out.feeds.size(), c.feeds) << c.name;
        EXPECT_EQ(out.pointers.size(), c.feeds) << c.name;
        std::size_t failures = 0;
        for (const auto& line : log.lines()) {
            // rfind with position 0 only looks at the start of the line, so this is a prefix test;
            // the text after the colon differs from script to script.
            if (line.rfind("INFO Feed-Abruf über den Server fehlgeschlagen: ", 0) == 0) ++failures;
        }
        EXPECT_EQ(failures, c.failures) << c.name;
    }
}

// Catches stale notices that are lost or that keep their feed out of the result.
TEST(FetchSnapshots, StaleSnapshotsAreUsedAndCollected) {
    const auto plan = cursors(3);
    FakeServer server{[&](std::size_t, const SnapshotRequest& r) -> tl::expected<SnapshotResponse, std::string> {
                          SnapshotResponse out;
                          for (const auto& c : r.feeds) {
                              out.feeds.push_back(snapshot_for(c, 5));
                              // The middle feed stays fresh and each reason contains its own url,
                              // so a notice for the wrong feed or with another feed's reason is
                              // noticed.
                              if (c.url != plan[1].url) out.feeds.back().stale_reason = "alt " + c.url;
                          }
                          return out;
                      },
                      {}};
    ServerFeeds out = fetch_snapshots(server.call(), plan);
    EXPECT_EQ(out.feeds.size(), 3u);
    EXPECT_EQ(out.stale, (std::vector<StaleNotice>{{plan[0].url, "alt " + plan[0].url}, {plan[2].url, "alt " + plan[2].url}}));
}

// Catches a field dropped, trimmed or filled in by the conversion, or an episode left out for being deleted.
TEST(WireFeedToParsed, CopiesEveryFieldAndKeepsAbsentFieldsAbsent) {
    // The values are awkward on purpose: spaces around the title, markup in a description, a date
    // that is no date and a chapter that starts at -5 must all arrive unchanged.
    FeedSnapshot s;
    s.feed_id = "fid";
    s.url = "https://a.example/feed";
    s.title = "  Titel ";
    s.description = "Beschreibung";
    s.last_updated = "gestern";
    // Twenty entries in just two spellings that differ by case: removing duplicates, folding case
    // or cutting the list short would each change it.
    for (int i = 0; i < 20; ++i) s.categories.push_back(i % 2 ? "News" : "news");
    s.rev = 9;
    s.more = true;
    s.stale_reason = "alt";
    WireEpisode full{"e1", "g1", "https://a.example/1.mp3", "Eins", "<b>d</b>", "Mon, 1 Jan 2024", 61000,
                     "https://a.example/1.png", "https://a.example/1.vtt", "https://a.example/1.json",
                     {{-5, "Intro", "https://a.example/c", "https://a.example/c.png"}, {7, "B", {}, {}}}, 4, true};
    // Only three members are set. The rest must come out as absent, like the untouched members of
    // `e2` below, and not as empty texts.
    WireEpisode bare;
    bare.episode_id = "e2";
    bare.audio_url = "https://a.example/2.mp3";
    bare.title = "Zwei";
    s.episodes = {full, bare};

    // `rev`, `more` and `stale_reason` are set above but have no place in this record; the loop
    // reports them through pointers, follow-up requests and notices.
    ParsedFeed expected;
    expected.feed_url = "https://a.example/feed";
    expected.title = "  Titel ";
    expected.description = "Beschreibung";
    expected.last_updated = "gestern";
    expected.categories = s.categories;
    expected.server_feed_id = "fid";
    ParsedEpisode e1;
    e1.title = "Eins";
    e1.audio_url = "https://a.example/1.mp3";
    e1.description = "<b>d</b>";
    e1.published = "Mon, 1 Jan 2024";
    e1.duration = 61000;
    e1.guid = "g1";
    e1.transcript_url = "https://a.example/1.vtt";
    e1.chapters_url = "https://a.example/1.json";
    e1.image_url = "https://a.example/1.png";
    e1.server_episode_id = "e1";
    e1.chapters = {{-5, "Intro", "https://a.example/c", "https://a.example/c.png"}, {7, "B", {}, {}}};
    ParsedEpisode e2;
    e2.title = "Zwei";
    e2.audio_url = "https://a.example/2.mp3";
    e2.server_episode_id = "e2";
    expected.episodes = {e1, e2};

    // A named object selects the copying overload, which the next line confirms by looking at `s`
    // again. The temporary after that selects the overload that takes the texts over, and both
    // must give the same record.
    EXPECT_EQ(wire_feed_to_parsed(s), expected);
    EXPECT_EQ(s.title, "  Titel ");  // read only
    EXPECT_EQ(wire_feed_to_parsed(FeedSnapshot(s)), expected);
    EXPECT_EQ(wire_feed_to_parsed(s).categories.size(), 20u);
}

}  // namespace
}  // namespace tidelark::server::feeds
