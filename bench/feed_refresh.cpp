// A refresh of the generated large library (1,000 subscribed podcasts × 100
// episodes) through the feed job with a linked account: 900 feeds come as
// server snapshots from the loopback fake sync server (45 requests of 20),
// the server lists the other 100 as unknown, and those are fetched directly
// from a loopback feed host, about 1 MB each, four at a time. The result is
// then applied with `apply_refresh_result`, as the window's result handler
// does. Prints the wall time of the job, of the apply and of both, and the
// peak resident memory of the process (the servers' copies included).
//
// The snapshots are those of an ordinary periodic refresh: each carries the
// podcast's metadata and its five newest episodes (four already stored, one
// new). The 100 direct feeds are new documents for their podcasts (their
// episodes are all new). Everything runs inside one transaction that is
// rolled back, so the generated library can be reused by the next run.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/jobs/feed_job.h"
#include "bench/support/feed_generator.h"
#include "bench/support/large_library.h"
#include "core/db/db.h"
#include "core/library/library.h"
#include "core/library/refresh.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;

constexpr std::size_t SERVER_FEEDS = 900;
constexpr std::size_t FEED_BYTES = 1'000'000;
constexpr int NEWEST = 5;

int failed(const char* what, const std::string& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.c_str());
    return 1;
}

// The snapshot of every podcast: metadata and its newest stored episodes, plus one new one.
Result<std::map<std::string, nlohmann::json>> snapshots(db::Db& db) {
    std::map<std::string, nlohmann::json> out;
    auto podcasts = db.prepare_uncached("SELECT id, feed_url, title, description FROM podcasts ORDER BY id");
    if (!podcasts) return fail(podcasts.error());
    auto episodes = db.prepare_uncached(
        "SELECT title, audio_url, description, published, duration, guid FROM episodes WHERE podcast_id = ?1 "
        "ORDER BY published DESC, id DESC LIMIT ?2");
    if (!episodes) return fail(episodes.error());
    for (;;) {
        auto row = podcasts->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const std::int64_t id = podcasts->column_int64(0);
        const std::string url = podcasts->column_text(1);
        nlohmann::json snap = {{"feed_id", "srv-" + std::to_string(id)},
                               {"url", url},
                               {"title", podcasts->column_text(2)},
                               {"rev", 2},
                               {"episodes", nlohmann::json::array()}};
        if (!podcasts->is_null(3)) snap["description"] = podcasts->column_text(3);
        snap["episodes"].push_back({{"episode_id", "new-" + std::to_string(id)},
                                    {"guid", "new-" + std::to_string(id)},
                                    {"audio_url", url + "/new.mp3"},
                                    {"title", "Neue Folge"},
                                    {"description", std::string(3000, 'n')},
                                    {"published", "2026-12-17T08:00:00Z"},
                                    {"duration_ms", 1800000}});
        (void)episodes->reset();
        episodes->bind_all(id, std::int64_t{NEWEST - 1});
        for (;;) {
            auto e = episodes->step();
            if (!e) return fail(e.error());
            if (!*e) break;
            nlohmann::json w = {{"episode_id", "e-" + episodes->column_text(1)},
                                {"audio_url", episodes->column_text(1)},
                                {"title", episodes->column_text(0)},
                                {"duration_ms", episodes->column_int64(4)}};
            if (!episodes->is_null(2)) w["description"] = episodes->column_text(2);
            if (!episodes->is_null(3)) w["published"] = episodes->column_text(3);
            if (!episodes->is_null(5)) w["guid"] = episodes->column_text(5);
            snap["episodes"].push_back(std::move(w));
        }
        out.emplace(url, std::move(snap));
    }
    return out;
}

}  // namespace

int main() {
    testing::TempDir dir;
    auto generated = bench::generate_large_library(dir.path());
    if (!generated) return failed("large library", generated.error().text);
    auto opened = library::open_at(generated->database);
    if (!opened) return failed("open", opened.error().text);
    Library& lib = *opened;

    auto memory = std::make_shared<secrets::MemoryStore>();
    secrets::install_store(memory);
    testing::FakeSyncServer server;
    const TokenSet pair = server.create_account("bench", "dev");
    testing::HttpServer host;

    auto cursors = db::subscribed_feed_cursors(lib.db);
    if (!cursors) return failed("cursors", cursors.error().text);
    if (cursors->size() < SERVER_FEEDS + 100) return failed("cursors", "zu wenige Podcasts");

    auto prepared = snapshots(lib.db);
    if (!prepared) return failed("snapshots", prepared.error().text);
    // The last 100 podcasts move to the loopback feed host (undone with the
    // transaction); the server does not know their new addresses.
    for (std::size_t i = SERVER_FEEDS; i < cursors->size(); ++i) prepared->erase((*cursors)[i].url);
    if (auto begun = lib.db.execute_batch("BEGIN"); !begun) return failed("begin", begun.error().text);
    {
        auto move = lib.db.prepare_uncached("UPDATE podcasts SET feed_url = ?2 WHERE feed_url = ?1");
        if (!move) return failed("move", move.error().text);
        for (std::size_t i = SERVER_FEEDS; i < cursors->size(); ++i) {
            const std::string path = "/feeds/" + std::to_string(i) + ".xml";
            host.serve_bytes(path, bench::generate_podcast_feed(400, FEED_BYTES), "application/rss+xml");
            (void)move->reset();
            move->bind_all((*cursors)[i].url, host.url(path));
            if (auto done = move->step(); !done) return failed("move", done.error().text);
            (*cursors)[i].url = host.url(path);
        }
    }

    auto served = std::make_shared<std::map<std::string, nlohmann::json>>(std::move(*prepared));
    server.script("POST", "/v1/feeds/snapshot", [served](const testing::LoggedRequest& r) {
        nlohmann::json out = {{"feeds", nlohmann::json::array()}, {"unknown", nlohmann::json::array()}};
        const nlohmann::json body = r.json();
        for (const auto& c : body.at("feeds")) {
            auto at = served->find(c["url"].get<std::string>());
            if (at == served->end()) {
                out["unknown"].push_back(c["url"]);
            } else {
                out["feeds"].push_back(at->second);
            }
        }
        return testing::SyncReply::json(out.dump());
    });

    RefreshPlan plan{{}, ServerRefresh{server.base_url(), "bench", {pair.access_token, pair.refresh_token}, *cursors}};
    bench::reset_peak_memory();
    bench::Stopwatch total;
    auto result = ui::collect_feeds(std::move(plan), {FeedJobMode::Refresh{false}});
    const double job_ms = total.ms();
    if (result.failed != 0 || result.feeds.size() != cursors->size() || result.server_feeds.size() != SERVER_FEEDS) {
        std::fprintf(stderr, "job: %zu feeds, %zu pointers, %llu failed\n", result.feeds.size(),
                     result.server_feeds.size(), static_cast<unsigned long long>(result.failed));
        return 1;
    }
    bench::Stopwatch apply;
    auto applied = library::apply_refresh_result(lib, result.feeds, true);
    if (!applied) return failed("apply", applied.error().text);
    library::store_server_feed_ids(lib, result.server_feeds);
    const double apply_ms = apply.ms();
    const double total_ms = total.ms();
    (void)lib.db.execute_batch("ROLLBACK");

    bench::print_figure("feed_job_900_snapshots_100_direct", job_ms, "ms");
    bench::print_figure("apply_refresh_1000_feeds", apply_ms, "ms");
    bench::print_figure("refresh_total", total_ms, "ms");
    bench::print_figure("new_episodes", static_cast<double>(applied->new_episodes.size()), "episodes");
    bench::print_figure("peak_memory", static_cast<double>(bench::peak_memory_bytes()) / (1024.0 * 1024.0), "MB");
    return 0;
}
