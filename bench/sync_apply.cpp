// Sync preparation, pulled changes and fetched feeds on the generated large
// library (1,000 subscribed podcasts × 100 episodes):
// - a refresh that brings all 1,000 feeds back unchanged (target under 1 s),
//   and the server's pointers to those 1,000 feeds stored after it,
// - a pulled page of 500 changes (target under 200 ms),
// - the replay of 5,000 deferred changes whose feed never arrives,
// - the bootstrap enqueue over the whole library,
// - a first import of 100 new feeds × 1,000 episodes.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/large_library.h"
#include "core/library/library.h"
#include "core/library/refresh.h"
#include "core/library/sync_apply.h"
#include "core/library/sync_prepare.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;

// Returns 1 so that main can report the failure and end with that exit code in a single statement.
int failed(const char* what, const Error& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.text.c_str());
    return 1;
}

// Every subscribed podcast as the feed job would bring it back unchanged.
Result<std::vector<ParsedFeed>> stored_feeds(db::Db& db) {
    // Built in two passes: the first makes one feed per subscribed podcast and notes its position
    // by row id, the second walks the episodes of the whole library and appends each to its feed.
    // This takes two queries instead of one per podcast.
    std::vector<ParsedFeed> feeds;
    std::map<std::int64_t, std::size_t> index;
    {
        // The order by id fixes the order of the feeds in the result. The surrounding block ends
        // this statement's life before the episodes are read.
        auto stmt = db.prepare_uncached(
            "SELECT id, feed_url, title, last_updated, description, image_url FROM podcasts WHERE subscribed = 1 "
            "ORDER BY id");
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            ParsedFeed f;
            f.feed_url = stmt->column_text(1);
            f.title = stmt->column_text(2);
            // Null columns leave the optional unset instead of turning into empty text, so that
            // the feed carries the same values as the row.
            if (!stmt->is_null(3)) f.last_updated = stmt->column_text(3);
            if (!stmt->is_null(4)) f.description = stmt->column_text(4);
            if (!stmt->is_null(5)) f.image_url = stmt->column_text(5);
            // Recorded before the push, while the size is still the position the new feed will
            // get.
            index[stmt->column_int64(0)] = feeds.size();
            feeds.push_back(std::move(f));
        }
    }
    auto stmt = db.prepare_uncached(
        "SELECT podcast_id, title, audio_url, description, published, duration, guid, transcript_url, chapters_url, "
        "image_url FROM episodes ORDER BY id");
    if (!stmt) return fail(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return feeds;
        auto at = index.find(stmt->column_int64(0));
        // Episodes of podcasts that are not subscribed have no entry in the index and are left
        // out.
        if (at == index.end()) continue;
        ParsedEpisode e;
        e.title = stmt->column_text(1);
        e.audio_url = stmt->column_text(2);
        auto opt = [&](int i) { return stmt->is_null(i) ? std::nullopt : std::optional<std::string>(stmt->column_text(i)); };
        e.description = opt(3);
        e.published = opt(4);
        e.duration = stmt->column_int64(5);
        e.guid = opt(6);
        e.transcript_url = opt(7);
        e.chapters_url = opt(8);
        e.image_url = opt(9);
        feeds[at->second].episodes.push_back(std::move(e));
    }
}

// 500 pulled changes: episode states, queue entries, subscriptions and preferences of stored things.
Result<std::vector<Change>> pulled_page(db::Db& db) {
    // Gives 400 changes, one per episode, taken from the highest ids down. The 50 podcasts further
    // below add two each, which makes the 500. The counts need a library of at least 400 episodes
    // and 50 podcasts.
    auto stmt = db.prepare_uncached(
        "SELECT p.feed_url, e.guid, e.audio_url FROM episodes e JOIN podcasts p ON p.id = e.podcast_id "
        "ORDER BY e.id DESC LIMIT 400");
    if (!stmt) return fail(stmt.error());
    std::vector<Change> changes;
    int n = 0;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        EpisodeRef ref{stmt->column_text(0),
                       stmt->is_null(1) ? std::nullopt : std::optional<std::string>(stmt->column_text(1)),
                       stmt->column_text(2)};
        // Every fourth episode becomes a queue entry, the others a state: 100 and 300. The test
        // sees n before the increment, the body after it, so the first row has n = 1 and the
        // fourth (3 % 4 == 3) gets the sort key "V4".
        if (n++ % 4 == 3) {
            QueueEntry q;
            q.episode = std::move(ref);
            q.sort_key = "V" + std::to_string(n);
            changes.emplace_back(std::move(q));
        } else {
            EpisodeState s;
            s.episode = std::move(ref);
            s.position_ms = 1000 * n;
            // Among the states n is never a multiple of 4, so only 2, 6, 10 and so on are even:
            // 100 of the 300 are marked as played.
            s.played = n % 2 == 0;
            changes.emplace_back(std::move(s));
        }
    }
    auto feeds = db.prepare_uncached("SELECT feed_url, title FROM podcasts ORDER BY id LIMIT 50");
    if (!feeds) return fail(feeds.error());
    for (;;) {
        auto row = feeds->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        Subscription sub;
        sub.feed_url = feeds->column_text(0);
        sub.title = feeds->column_text(1);
        // Copied, not moved, because the preferences below still read the feed address from it.
        changes.emplace_back(sub);
        PodcastPrefs prefs;
        prefs.feed_url = sub.feed_url;
        prefs.speed = 1.5;
        prefs.new_episode_target = "queue_end";
        prefs.auto_download = "never";
        prefs.download_retention = "last_5";
        changes.emplace_back(std::move(prefs));
    }
    return changes;
}

}  // namespace

// Runs the stages one after another on the same database, so their order is part of what is
// measured: each stage meets what the earlier ones stored. The import comes last because it adds
// 100,000 episodes, which would otherwise weigh on the other figures. Each stage prepares its
// input before starting its stopwatch and reads the time before checking the result. The first
// failure ends the program with exit code 1.
int main() {
    // Declared before the library, so it is destroyed after it, once the database is no longer in
    // use.
    testing::TempDir dir;
    auto generated = bench::generate_large_library(dir.path());
    if (!generated) return failed("large library", generated.error());
    auto opened = library::open_at(generated->database);
    if (!opened) return failed("open", opened.error());
    Library& lib = *opened;

    {
        // Reading the feeds back is not part of the figure; only applying them is.
        auto feeds = stored_feeds(lib.db);
        if (!feeds) return failed("feeds", feeds.error());
        bench::Stopwatch watch;
        auto applied = library::apply_refresh_result(lib, *feeds, true);
        const double ms = watch.ms();
        if (!applied) return failed("refresh", applied.error());
        // A new episode would mean that a feed did not match its stored rows, and a missing feed
        // that less work was done. Either way the figure would not stand for an unchanged refresh,
        // so none is printed.
        if (!applied->new_episodes.empty() || applied->feeds_applied != feeds->size()) {
            std::fprintf(stderr, "refresh: %zu new episodes, %llu feeds applied\n", applied->new_episodes.size(),
                         static_cast<unsigned long long>(applied->feeds_applied));
            return 1;
        }
        bench::print_figure("refresh_unchanged_1000_feeds", ms, "ms");

        // Reuses the feeds of the refresh, giving each a distinct id made from its position:
        // "srv-0" up to "srv-999" for the default library.
        std::vector<FeedPointer> pointers;
        for (std::size_t i = 0; i < feeds->size(); ++i) {
            pointers.push_back({(*feeds)[i].feed_url, "srv-" + std::to_string(i), 7});
        }
        bench::Stopwatch store_watch;
        library::store_server_feed_ids(lib, pointers);
        bench::print_figure("store_feed_pointers_1000", store_watch.ms(), "ms");
    }

    {
        auto page = pulled_page(lib.db);
        if (!page) return failed("page", page.error());
        SyncOutcome outcome;
        outcome.pulled = std::move(*page);
        outcome.cursor = 1;
        bench::Stopwatch watch;
        auto applied = library::apply_push_result(lib, "bench", outcome);
        const double ms = watch.ms();
        if (!applied) return failed("pulled page", applied.error());
        // All changes name stored podcasts and episodes, so a deferred one or a warning means the
        // page was not applied in full and the time would be too flattering.
        if (applied->deferred != 0 || !applied->warnings.empty()) {
            std::fprintf(stderr, "pulled page: %llu deferred, %zu warnings\n",
                         static_cast<unsigned long long>(applied->deferred), applied->warnings.size());
            return 1;
        }
        bench::print_figure("pulled_page_500_changes", ms, "ms");
    }

    {
        // All 5,000 states name a feed the library does not hold and differ only in their guid.
        // Applying them once, untimed, parks them as deferred; the timed replay then has to try
        // each and defer it again. The table is emptied afterwards so that the later stages do not
        // carry these rows.
        std::vector<Change> unresolvable;
        for (int i = 0; i < 5000; ++i) {
            EpisodeState s;
            s.episode = {"https://never.example/feed", "g" + std::to_string(i), "https://never.example/a.mp3"};
            s.played = true;
            unresolvable.emplace_back(std::move(s));
        }
        auto deferred = library::apply_changes(lib, unresolvable);
        // Covers two cases: a failed call passes on its own error, while a call that succeeded
        // with another number reports "count".
        if (!deferred || deferred->deferred != 5000) return failed("defer", deferred ? Error::message("count") : deferred.error());
        bench::Stopwatch watch;
        auto replayed = library::replay_deferred(lib);
        const double ms = watch.ms();
        if (!replayed) return failed("replay", replayed.error());
        // Anything less than the full number would mean that some changes were resolved or
        // dropped, which is not the case being timed.
        if (replayed->deferred != 5000) {
            std::fprintf(stderr, "replay deferred %llu\n", static_cast<unsigned long long>(replayed->deferred));
            return 1;
        }
        bench::print_figure("replay_5000_unresolvable", ms, "ms");
        (void)lib.db.execute_batch("DELETE FROM sync_deferred");
    }

    {
        // Prints the number of changes beside the time, since the time means little without the
        // amount of work behind it.
        bench::Stopwatch watch;
        auto count = db::enqueue_library(lib.db);
        const double ms = watch.ms();
        if (!count) return failed("bootstrap", count.error());
        bench::print_figure("bootstrap_enqueue", ms, "ms");
        bench::print_figure("bootstrap_changes", static_cast<double>(*count), "changes");
    }

    {
        // Builds all 100,000 episodes in memory before the clock starts. The descriptions alone
        // come to about 205 million bytes.
        std::vector<ParsedFeed> feeds;
        for (int f = 0; f < 100; ++f) {
            ParsedFeed feed;
            feed.feed_url = "https://import.example/" + std::to_string(f) + "/feed.xml";
            feed.title = "Import " + std::to_string(f);
            feed.description = "Ein importierter Podcast";
            for (int e = 0; e < 1000; ++e) {
                ParsedEpisode ep;
                ep.title = "Folge " + std::to_string(e);
                // The feed and episode numbers together keep each audio address and guid distinct
                // across the import: episode 17 of feed 3 has the guid "import-3-17".
                ep.audio_url = feed.feed_url + "/" + std::to_string(e) + ".mp3";
                ep.guid = "import-" + std::to_string(f) + "-" + std::to_string(e);
                ep.description = std::string(2048, 'x');
                ep.published = "2024-01-01T00:00:00+00:00";
                ep.duration = 1'800'000;
                feed.episodes.push_back(std::move(ep));
            }
            feeds.push_back(std::move(feed));
        }
        bench::Stopwatch watch;
        auto applied = library::apply_refresh_result(lib, feeds, false);
        const double ms = watch.ms();
        if (!applied) return failed("import", applied.error());
        bench::print_figure("first_import_100x1000", ms, "ms");
    }
    return 0;
}
