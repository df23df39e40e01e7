// The whole program as a person uses it: the real binary on a private
// desktop (virtual display, D-Bus session, keyring, a notification service
// and a browser that only record), driven by keys alone, against a loopback
// feed host. Each step is checked three ways: the status sentence read from
// the accessibility bus as a screen reader reads it, the rows in the
// database, and what the servers, the notification service and the browser
// saw. A failed step leaves a screenshot, the program's log and the
// accessible tree behind (see ProgramDriver::save_artefacts).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/library/library.h"
#include "core/secrets/secrets.h"
#include "core/server/sync_protocol.h"
#include "core/settings/settings.h"
#include "testing/desktop_session.h"
#include "testing/fake_sync_server.h"
#include "testing/program_driver.h"
#include "testing/program_scene.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tidelark::testing::A11yNode;
using tidelark::testing::DesktopSession;
using tidelark::testing::FeedHost;
using tidelark::testing::page_selected;
using tidelark::testing::ProgramDriver;
using tidelark::testing::query_rows;
using tidelark::testing::query_value;
using tidelark::testing::rows_of;
using tidelark::testing::starts_with;
using tidelark::testing::StatusFields;
using tidelark::testing::StepGuard;

class ProgramE2eTest : public tidelark::testing::ProgramTest {};

// Steps 1 to 6 and 12 of a user's first session, in English, on a
// database named by TIDELARK_DB.
TEST_F(ProgramE2eTest, FirstSessionByKeyboardInEnglish) {
    const fs::path db = desktop_->root() / "library" / "tidelark.db";
    {
        // What a user would have chosen before: English, and the sync
        // server's address (used by the steps that sign in).
        auto library = tidelark::library::open_at(db);
        ASSERT_TRUE(library);
        ASSERT_TRUE(tidelark::settings::set_language(library->db, tidelark::Language::English));
    }
    const tidelark::testing::EnvChanges env{
        {"TIDELARK_DB", db.string()},
        {"TIDELARK_LOG", "debug"},
        {"SDL_AUDIODRIVER", "disk"},
        {"SDL_DISKAUDIOFILE", (desktop_->root() / "audio-out.raw").string()},
        {"LANG", "en_US.UTF-8"},
    };
    ASSERT_NO_THROW(start(env));
    auto& program = *program_;
    const std::string feed_url = host_->url("/feed.xml");

    {
        StepGuard step(program, "1-subscribe");
        ASSERT_NO_FATAL_FAILURE(subscribe("Subscribe failed", "/gone.xml"));
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM podcasts"), "0");
        ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM podcasts WHERE feed_url = '" + feed_url + "' AND subscribed = 1"),
                  "1");
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM episodes"), "3");
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM sync_outbox WHERE entity = 'subscription' AND entity_key = '" +
                                      feed_url + "'"),
                  "1")
            << "the subscription waits in the outbox";
    }
    {
        StepGuard step(program, "2-refresh");
        host_->set_episodes(6);
        program.key("ctrl+r");
        ASSERT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "3 new episodes"; },
                                        "the refresh"));
        const auto nodes = program.tree();
        EXPECT_TRUE(page_selected(nodes, "Inbox"));
        EXPECT_EQ(rows_of(nodes, "table", "Inbox").size(), 3u);
        ASSERT_TRUE(tidelark::testing::poll_until([&] { return !desktop_->notifications().empty(); }, 10s))
            << "no notification";
        const auto notes = desktop_->notifications();
        ASSERT_EQ(notes.size(), 1u);
        const std::string& body = notes.front().body;
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 2) << body;
        for (int k = 4; k <= 6; ++k) EXPECT_NE(body.find(FeedHost::title(k)), std::string::npos) << body;
        EXPECT_GT(std::stoll(query_value(db, "SELECT value FROM settings WHERE key = 'last_refresh_at'").value_or("0")),
                  0);
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM episodes WHERE in_inbox = 1"), "3");
    }
    std::string playing;
    {
        StepGuard step(program, "3-play-from-inbox");
        program.key("ctrl+2");
        ASSERT_TRUE(program.move_focus_to("table", "Inbox")) << "the inbox list never got the focus";
        ASSERT_TRUE(select_row_containing("table", "Inbox", FeedHost::title(6)));
        program.key("Return");
        const auto shown = program.wait_status(
            [](const StatusFields& f) { return starts_with(f.announcement, "Play: "); }, "the playback start");
        ASSERT_TRUE(shown);
        playing = shown->announcement.substr(std::string("Play: ").size());
        EXPECT_EQ(playing, FeedHost::title(6));
        const std::string id =
            query_value(db, "SELECT id FROM episodes WHERE title = '" + playing + "'").value_or("-1");
        EXPECT_EQ(query_value(db, "SELECT episode_id FROM queue ORDER BY sort_key LIMIT 1"), id)
            << "the queue's head is the episode playing";
        std::int64_t first = 0;
        ASSERT_TRUE(tidelark::testing::poll_until(
            [&] {
                first = std::stoll(
                    query_value(db, "SELECT last_position FROM episodes WHERE id = " + id).value_or("0"));
                return first > 0;
            },
            10s))
            << "no position stored";
        EXPECT_TRUE(tidelark::testing::poll_until(
            [&] {
                return std::stoll(query_value(db, "SELECT last_position FROM episodes WHERE id = " + id)
                                      .value_or("0")) > first;
            },
            5s))
            << "the stored position does not grow";
        program.key("ctrl+j");
        EXPECT_TRUE(program.wait_status(
            [](const StatusFields& f) {
                return starts_with(f.announcement, "Position: 0:0") && f.announcement.find("/") != std::string::npos;
            },
            "the position spoken"));
        program.key("ctrl+space");
        EXPECT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "Pause"; }, "the pause"));
        EXPECT_GT(fs::file_size(desktop_->root() / "audio-out.raw"), 0u) << "no audio reached the output";
    }
    {
        StepGuard step(program, "4-favourite-and-played");
        program.key("F3");
        EXPECT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "Favorite"; },
                                        "the favourite"));
        EXPECT_EQ(query_value(db, "SELECT is_favorite FROM episodes WHERE title = '" + playing + "'"), "1");
        program.key("F4");
        EXPECT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "Queue empty"; },
                                        "the end of the queue"));
        EXPECT_EQ(query_value(db, "SELECT is_played FROM episodes WHERE title = '" + playing + "'"), "1");
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM queue"), "0");
    }
    {
        // The new episodes were downloaded by the podcast's default rule;
        // an older one is downloaded by hand from the library tree.
        StepGuard step(program, "5-download");
        EXPECT_TRUE(tidelark::testing::poll_until(
            [&] {
                return query_value(db, "SELECT group_concat(title, ',') FROM (SELECT title FROM episodes "
                                       "WHERE downloaded = 1 ORDER BY title)") == "Episode 4,Episode 5";
            },
            20s))
            << "the new episodes are downloaded automatically, the played one's file is deleted";
        host_->slow_audio(2);
        ASSERT_NO_FATAL_FAILURE(select_in_library("Library", FeedHost::title(2)));
        program.key("ctrl+d");
        EXPECT_TRUE(program.wait_status(
            [](const StatusFields& f) {
                return starts_with(f.progress, "Download ") && f.progress.find("%: " + FeedHost::title(2)) !=
                                                                   std::string::npos;
            },
            "the download's progress"));
        ASSERT_TRUE(program.wait_status(
            [](const StatusFields& f) { return f.progress == "Download ✓ " + FeedHost::title(2); },
            "the finished download"));
        const auto row = query_rows(db, "SELECT downloaded, download_path, download_manual FROM episodes "
                                        "WHERE title = '" + FeedHost::title(2) + "'");
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0], "1");
        EXPECT_EQ(row[0][2], "1");
        const fs::path file = row[0][1];
        EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(file.extension(), ".mp3");
        EXPECT_EQ(fs::file_size(file), host_->audio_size());
        for (const auto& entry : fs::recursive_directory_iterator(file.parent_path())) {
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
        }
    }
    {
        StepGuard step(program, "6-queue-move");
        auto queued = [&](int k) {
            return tidelark::testing::poll_until(
                [&] {
                    return query_value(db, "SELECT count(*) FROM queue q JOIN episodes e ON e.id = q.episode_id "
                                           "WHERE e.title = '" +
                                               FeedHost::title(k) + "'") == "1";
                },
                10s);
        };
        // The episode just downloaded, then the two left in the inbox.
        program.key("ctrl+e");
        ASSERT_TRUE(queued(2));
        program.key("ctrl+2");
        ASSERT_TRUE(program.move_focus_to("table", "Inbox"));
        ASSERT_TRUE(select_row_containing("table", "Inbox", FeedHost::title(5)));
        program.key("ctrl+e");
        ASSERT_TRUE(queued(5));
        // Episode 5 left the inbox; the row now selected is episode 4's, and
        // that is the one the next command acts on.
        ASSERT_TRUE(select_row_containing("table", "Inbox", FeedHost::title(4), false));
        program.key("ctrl+e");
        ASSERT_TRUE(queued(4));
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM queue"), "3");

        program.key("ctrl+1");
        ASSERT_TRUE(program.move_focus_to("table", "Queue"));
        ASSERT_TRUE(select_row_containing("table", "Queue", FeedHost::title(4)));
        program.key("ctrl+shift+Up");
        EXPECT_TRUE(program.wait_status(
            [](const StatusFields& f) { return f.announcement == "Moved to position 2 of 3"; }, "the move"));
        const auto order = query_rows(db, "SELECT e.title FROM queue q JOIN episodes e ON e.id = q.episode_id "
                                          "ORDER BY q.sort_key");
        ASSERT_EQ(order.size(), 3u);
        EXPECT_EQ(order[0][0], FeedHost::title(2));
        EXPECT_EQ(order[1][0], FeedHost::title(4));
        EXPECT_EQ(order[2][0], FeedHost::title(5));
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM sync_outbox WHERE entity = 'queue' AND op = 'upsert'"), "3")
            << "every queue entry waits in the outbox";
    }
    {
        StepGuard step(program, "12-quit-and-restart");
        const auto library_before = query_rows(db, "SELECT title, is_played, is_favorite, last_position, downloaded "
                                                   "FROM episodes ORDER BY id");
        const auto queue_before = query_rows(db, "SELECT episode_id FROM queue ORDER BY sort_key");
        program.key("ctrl+q");
        const auto ended = program.wait_exit();
        ASSERT_TRUE(ended) << "the program did not end after ctrl+q";
        EXPECT_EQ(ended->exit_code(), 0);

        ASSERT_NO_THROW(start(env));
        EXPECT_TRUE(program_->wait_status([](const StatusFields& f) { return f.announcement == "Ready"; },
                                          "the second start"));
        EXPECT_EQ(query_rows(db, "SELECT title, is_played, is_favorite, last_position, downloaded FROM episodes "
                                 "ORDER BY id"),
                  library_before);
        EXPECT_EQ(query_rows(db, "SELECT episode_id FROM queue ORDER BY sort_key"), queue_before);
        const auto queue_rows = rows_of(program_->tree(), "table", "Queue");
        ASSERT_EQ(queue_rows.size(), 3u);
        EXPECT_NE(queue_rows[0].find(FeedHost::title(2)), std::string::npos) << queue_rows[0];
        program_->key("ctrl+q");
        const auto second = program_->wait_exit();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->exit_code(), 0);
    }
}

// Three sentences in German: the program takes its language from LANG
// (no TIDELARK_DB, so the system language counts and the library lies in
// the data folder).
TEST_F(ProgramE2eTest, SentencesInGerman) {
    const tidelark::testing::EnvChanges env{
        {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt},
        {"LC_MESSAGES", std::nullopt}, {"TIDELARK_DB", std::nullopt}, {"SDL_AUDIODRIVER", "dummy"},
    };
    ASSERT_NO_THROW(start(env));
    auto& program = *program_;
    const fs::path db = desktop_->data_home() / "TideLark" / "tidelark.db";
    {
        StepGuard step(program, "de-refresh");
        ASSERT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "Bereit"; }, "Bereit"));
        ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
        host_->set_episodes(6);
        program.key("ctrl+r");
        ASSERT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "3 neue Episoden"; },
                                        "the refresh"));
        EXPECT_TRUE(page_selected(program.tree(), "Eingang"));
        ASSERT_TRUE(tidelark::testing::poll_until([&] { return desktop_->notifications().size() == 1; }, 10s));
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM episodes WHERE in_inbox = 1"), "3");
    }
    {
        StepGuard step(program, "de-play");
        program.key("ctrl+2");
        ASSERT_TRUE(program.move_focus_to("table", "Eingang"));
        ASSERT_TRUE(select_row_containing("table", "Eingang", FeedHost::title(5)));
        program.key("Return");
        EXPECT_TRUE(program.wait_status(
            [](const StatusFields& f) { return f.announcement == "Wiedergabe: " + FeedHost::title(5); },
            "the playback start"));
        program.key("ctrl+space");
        EXPECT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "Pause"; }, "Pause"));
    }
    {
        StepGuard step(program, "de-error");
        host_->lose_audio(1);
        ASSERT_NO_FATAL_FAILURE(select_in_library("Bibliothek", FeedHost::title(1)));
        program.key("ctrl+d");
        const auto shown = program.wait_status(
            [](const StatusFields& f) { return starts_with(f.announcement, "Fehler: "); }, "the failed download");
        ASSERT_TRUE(shown);
        EXPECT_NE(shown->announcement.find("404"), std::string::npos) << shown->announcement;
        EXPECT_EQ(query_value(db, "SELECT downloaded FROM episodes WHERE title = '" + FeedHost::title(1) + "'"), "0");
    }
    program.key("ctrl+q");
    const auto ended = program.wait_exit();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->exit_code(), 0);
}

// Nothing is lost when the program is killed (SIGKILL) in the middle of a
// refresh and of a download: the next start opens the library with every
// committed row, the outbox still holds every change not sent, and no
// partial download lies under a final name. The library is in the data
// folder, so the start-time clean-up of downloads runs as for a user.
TEST_F(ProgramE2eTest, KilledMidRefreshAndMidDownloadLosesNothing) {
    const tidelark::testing::EnvChanges env{
        {"LANG", "en_US.UTF-8"}, {"LANGUAGE", std::nullopt}, {"LC_ALL", std::nullopt},
        {"LC_MESSAGES", std::nullopt}, {"TIDELARK_DB", std::nullopt}, {"SDL_AUDIODRIVER", "dummy"},
    };
    const fs::path db = desktop_->data_home() / "TideLark" / "tidelark.db";
    const fs::path downloads = desktop_->home() / "TideLark";
    const std::string library_sql = "SELECT title, is_played, is_favorite, downloaded, download_path FROM episodes "
                                    "ORDER BY id";
    const std::string outbox_sql = "SELECT entity, entity_key, op, payload FROM sync_outbox ORDER BY seq";
    ASSERT_NO_THROW(start(env));
    {
        StepGuard step(*program_, "kill-setup");
        ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
        ASSERT_NO_FATAL_FAILURE(select_in_library("Library", FeedHost::title(3)));
        program_->key("F3");
        ASSERT_TRUE(program_->wait_status([](const StatusFields& f) { return f.announcement == "Favorite"; },
                                          "the favourite"));
    }
    {
        StepGuard step(*program_, "kill-mid-refresh");
        const auto library_before = query_rows(db, library_sql);
        const auto outbox_before = query_rows(db, outbox_sql);
        ASSERT_EQ(outbox_before.size(), 2u) << "the subscription and the favourite wait to be sent";
        host_->set_episodes(6);
        host_->hold_feed(true);
        const std::size_t asked = host_->server().request_count("/feed.xml");
        program_->key("ctrl+r");
        ASSERT_TRUE(tidelark::testing::poll_until(
            [&] { return host_->server().request_count("/feed.xml") > asked; }, 20s))
            << "the refresh never asked for the feed";
        program_->kill_hard();
        host_->hold_feed(false);

        ASSERT_NO_THROW(start(env));
        EXPECT_TRUE(program_->wait_status([](const StatusFields& f) { return f.announcement == "Ready"; },
                                          "the start after the kill"));
        EXPECT_EQ(query_rows(db, library_sql), library_before);
        EXPECT_EQ(query_rows(db, outbox_sql), outbox_before);
        EXPECT_EQ(query_value(db, "PRAGMA integrity_check"), "ok");
    }
    {
        StepGuard step(*program_, "kill-mid-download");
        host_->set_slow_rate(1000);  // the file takes about 20 s
        host_->slow_audio(1);
        ASSERT_NO_FATAL_FAILURE(select_in_library("Library", FeedHost::title(1)));
        const auto library_before = query_rows(db, library_sql);
        const auto outbox_before = query_rows(db, outbox_sql);
        program_->key("ctrl+d");
        auto partial_files = [&] {
            std::vector<fs::path> found;
            std::error_code ec;
            for (auto it = fs::recursive_directory_iterator(downloads, ec); !ec && it != fs::end(it);
                 it.increment(ec)) {
                if (it->path().extension() == ".part" && fs::file_size(it->path(), ec) > 0) found.push_back(it->path());
            }
            return found;
        };
        ASSERT_TRUE(tidelark::testing::poll_until([&] { return !partial_files().empty(); }, 20s))
            << "the download never wrote its partial file";
        program_->kill_hard();

        ASSERT_NO_THROW(start(env));
        EXPECT_TRUE(program_->wait_status([](const StatusFields& f) { return f.announcement == "Ready"; },
                                          "the start after the kill"));
        EXPECT_EQ(query_rows(db, library_sql), library_before);
        EXPECT_EQ(query_rows(db, outbox_sql), outbox_before);
        EXPECT_EQ(query_value(db, "PRAGMA integrity_check"), "ok");
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(downloads, ec); !ec && it != fs::end(it); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            EXPECT_FALSE(name.rfind(FeedHost::title(1), 0) == 0 && it->path().extension() == ".mp3")
                << "a partial download under its final name: " << it->path();
        }
        program_->key("ctrl+q");
        ASSERT_TRUE(program_->wait_exit());
    }
}

// A device signed in before (its tokens in the keyring, the account in the
// settings) against the stateful fake sync server: a sync by hand, a change
// from another device that the revision watch brings in by itself, and a
// SIGKILL while a sync waits for the server, which loses no change.
TEST_F(ProgramE2eTest, SyncedDeviceByKeyboard) {
    tidelark::testing::FakeSyncServer server;
    const tidelark::TokenSet pair = server.create_account("acct-1", "dev-1");
    const fs::path db = desktop_->root() / "library" / "tidelark.db";
    {
        auto library = tidelark::library::open_at(db);
        ASSERT_TRUE(library);
        ASSERT_TRUE(tidelark::settings::set_language(library->db, tidelark::Language::English));
        ASSERT_TRUE(tidelark::db::write_setting(library->db, tidelark::library::KEY_SERVER_URL, server.base_url()));
        ASSERT_TRUE(tidelark::library::store_sign_in(library->db, pair));
    }
    const tidelark::testing::EnvChanges env{{"TIDELARK_DB", db.string()}, {"SDL_AUDIODRIVER", "dummy"}};
    ASSERT_NO_THROW(start(env));
    auto& program = *program_;
    const std::string feed_url = host_->url("/feed.xml");
    {
        StepGuard step(program, "sync-by-hand");
        // A signed-in program syncs by itself at the start, and a feed job
        // is refused while a sync runs; once its revision watch waits on
        // the server, that sync is over.
        ASSERT_TRUE(tidelark::testing::poll_until([&] { return server.watches_held() > 0; }, 30s))
            << "no revision watch after the start's sync";
        ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
        program.key("ctrl+shift+s");
        ASSERT_TRUE(program.wait_status(
            [](const StatusFields& f) {
                return starts_with(f.announcement, "Sync: ") && f.announcement.find(" sent, ") != std::string::npos;
            },
            "the sync's counts"));
        EXPECT_TRUE(tidelark::testing::poll_until(
            [&] { return query_value(db, "SELECT count(*) FROM sync_outbox") == "0"; }, 10s))
            << "the outbox is sent";
        bool subscribed = false;
        for (const auto& change : server.changes("acct-1")) {
            if (const auto* sub = std::get_if<tidelark::Subscription>(&change)) subscribed |= sub->feed_url == feed_url;
        }
        EXPECT_TRUE(subscribed) << "the server holds the subscription";
        std::size_t pushes = 0;
        for (const auto& request : server.requests()) {
            if (request.path != "/v1/sync") continue;
            ++pushes;
            EXPECT_EQ(request.bearer(), pair.access_token) << request.method << " " << request.path;
        }
        EXPECT_GT(pushes, 0u);
        const auto kept = tidelark::secrets::read_server_tokens("acct-1");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->access, pair.access_token);
        EXPECT_EQ(kept->refresh, pair.refresh_token);
    }
    {
        StepGuard step(program, "watch");
        // Another device marks episode 2 a favourite while the program's
        // revision watch waits on the server; the watch hears of it and
        // the program syncs without being asked, and without a word: a
        // sync nobody asked for shows neither its stages nor its counts.
        ASSERT_NO_THROW(program.record_announcements());
        const std::size_t before = program.announcements().size();
        ASSERT_TRUE(tidelark::testing::poll_until([&] { return server.watches_held() > 0; }, 30s))
            << "no revision watch waits on the server";
        const std::string progress_before = program.status().progress;
        tidelark::EpisodeState state;
        state.episode = {feed_url, "loopback-2", host_->url("/audio/2.mp3")};
        state.favorite = true;
        state.changed_at = 1'800'000'000;
        server.add_change("acct-1", state);
        EXPECT_TRUE(tidelark::testing::poll_until(
            [&] {
                return query_value(db, "SELECT is_favorite FROM episodes WHERE title = '" + FeedHost::title(2) + "'") ==
                       "1";
            },
            30s))
            << "the watch did not bring the other device's change";
        // A sentence spoken now comes after anything the sync said.
        ASSERT_NO_FATAL_FAILURE(select_in_library("Library", FeedHost::title(3)));
        program.key("F3");
        const auto marker = program.wait_announcement([](const std::string& s) { return s == "Favorite"; },
                                                      "the favourite", before);
        ASSERT_TRUE(marker);
        const auto heard = program.announcements();
        for (std::size_t i = before; i < *marker; ++i) {
            EXPECT_EQ(heard[i].find("Sync"), std::string::npos) << "the watch's sync spoke: " << heard[i];
        }
        // Nor did it show its stages: field 1 still holds what the sync by
        // hand left there (its last stage; a stage of this sync, which
        // applied a change, would read differently).
        EXPECT_EQ(program.status().progress, progress_before);
    }
    {
        StepGuard step(program, "kill-mid-sync");
        // The favourite of episode 3 (set above) waits in the outbox.
        const std::string outbox_sql = "SELECT entity, entity_key, op, payload FROM sync_outbox ORDER BY seq";
        const auto outbox_before = query_rows(db, outbox_sql);
        ASSERT_EQ(outbox_before.size(), 1u);
        const std::string library_sql = "SELECT title, is_played, is_favorite, downloaded FROM episodes ORDER BY id";
        const auto library_before = query_rows(db, library_sql);
        // The push reaches the server and gets no answer.
        server.script("POST", "/v1/sync", tidelark::testing::SyncReply::json("{}").with_delay(60s));
        const std::size_t pushed = server.count("POST", "/v1/sync");
        program.key("ctrl+shift+s");
        ASSERT_TRUE(tidelark::testing::poll_until([&] { return server.count("POST", "/v1/sync") > pushed; }, 20s))
            << "the sync never pushed";
        program.kill_hard();
        server.unscript("POST", "/v1/sync");
        server.release_stalls();

        ASSERT_NO_THROW(start(env));
        EXPECT_TRUE(program_->wait_status([](const StatusFields& f) { return !f.announcement.empty(); },
                                          "the start after the kill"));
        EXPECT_EQ(query_rows(db, library_sql), library_before);
        EXPECT_EQ(query_value(db, "PRAGMA integrity_check"), "ok");
        // Unsent when killed: still in the outbox, or since then sent by
        // the restarted program and held by the server.
        const auto outbox_after = query_rows(db, outbox_sql);
        if (!outbox_after.empty()) {
            EXPECT_EQ(outbox_after, outbox_before);
        } else {
            bool favourite = false;
            for (const auto& change : server.changes("acct-1")) {
                if (const auto* st = std::get_if<tidelark::EpisodeState>(&change)) {
                    favourite |= st->episode.guid == std::optional<std::string>("loopback-3") && st->favorite == true;
                }
            }
            EXPECT_TRUE(favourite) << "the favourite was lost";
        }
        program_->key("ctrl+q");
        ASSERT_TRUE(program_->wait_exit());
    }
}

// The probe addresses fall silent: the program counts as offline, so an
// episode that is not downloaded does not play and new episodes are not
// downloaded; when they answer again the waiting downloads start.
TEST_F(ProgramE2eTest, OfflineDownloadsWaitUntilTheProbeAnswersAgain) {
    const fs::path db = desktop_->root() / "library" / "tidelark.db";
    {
        auto library = tidelark::library::open_at(db);
        ASSERT_TRUE(library);
        ASSERT_TRUE(tidelark::settings::set_language(library->db, tidelark::Language::English));
    }
    ASSERT_NO_THROW(start({{"TIDELARK_DB", db.string()}, {"SDL_AUDIODRIVER", "dummy"}}));
    auto& program = *program_;
    StepGuard step(program, "offline");
    ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
    host_->set_probe_down(true);
    // The next probe (every 30 s) asks both addresses in turn and gets no
    // answer. Its verdict is due one time-out (5 s) after the second
    // address was asked, and the tick takes it in within a second; the
    // wait ends a little after that, measured from the second request.
    ASSERT_TRUE(tidelark::testing::poll_until([&] { return host_->silent_probes() >= 2; }, 45s))
        << "no probe asked both addresses";
    ASSERT_TRUE(tidelark::testing::poll_until(
        [&] { return std::chrono::steady_clock::now() - host_->last_silent_probe() > 8s; }, 10s));
    host_->set_episodes(6);
    program.key("ctrl+r");
    ASSERT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "3 new episodes"; },
                                    "the refresh"));
    program.key("ctrl+2");
    ASSERT_TRUE(program.move_focus_to("table", "Inbox"));
    ASSERT_TRUE(select_row_containing("table", "Inbox", FeedHost::title(6)));
    program.key("Return");
    EXPECT_TRUE(program.wait_status(
        [](const StatusFields& f) { return f.announcement == "Offline: not downloaded: " + FeedHost::title(6); },
        "the blocked start", 20s));
    EXPECT_EQ(query_value(db, "SELECT count(*) FROM episodes WHERE downloaded = 1"), "0");
    for (int k = 4; k <= 6; ++k) {
        EXPECT_EQ(host_->server().request_count("/audio/" + std::to_string(k) + ".mp3"), 0u)
            << "a download started while offline";
    }

    host_->set_probe_down(false);
    EXPECT_TRUE(tidelark::testing::poll_until(
        [&] { return query_value(db, "SELECT count(*) FROM episodes WHERE downloaded = 1") == "3"; }, 60s))
        << "the waiting downloads did not start when the probe answered again";
    program.key("ctrl+q");
    ASSERT_TRUE(program.wait_exit());
}

// The links of an episode's description, from the links list beside the
// description text (the form the test run gives the detail pane): an https
// address goes to the browser, a mailto address is refused.
TEST_F(ProgramE2eTest, DescriptionLinksGoToTheBrowserOnly) {
    const fs::path db = desktop_->root() / "library" / "tidelark.db";
    {
        auto library = tidelark::library::open_at(db);
        ASSERT_TRUE(library);
        ASSERT_TRUE(tidelark::settings::set_language(library->db, tidelark::Language::English));
    }
    ASSERT_NO_THROW(start({{"TIDELARK_DB", db.string()}, {"SDL_AUDIODRIVER", "dummy"}, {"TIDELARK_NO_WEBVIEW", "1"}}));
    auto& program = *program_;
    StepGuard step(program, "11-links");
    ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
    ASSERT_NO_FATAL_FAILURE(select_in_library("Library", FeedHost::title(2)));
    program.key("F6");
    ASSERT_TRUE(program.move_focus_to("table", "Links")) << "the links list never got the focus";
    ASSERT_TRUE(select_row_containing("table", "Links", "the notes"));
    program.key("Return");
    EXPECT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "Open link"; },
                                    "the opened link"));
    EXPECT_TRUE(tidelark::testing::poll_until([&] { return !desktop_->opened_links().empty(); }, 10s))
        << "the browser was never asked";
    EXPECT_EQ(desktop_->opened_links(), std::vector<std::string>{"https://example.org/notes/2"});

    ASSERT_TRUE(select_row_containing("table", "Links", "write to us", false));
    program.key("Return");
    EXPECT_TRUE(program.wait_status(
        [](const StatusFields& f) { return f.announcement == "Error: This link cannot be opened"; },
        "the refused link"));
    EXPECT_EQ(desktop_->opened_links().size(), 1u) << "a mailto address reached the browser";
    program.key("ctrl+q");
    ASSERT_TRUE(program.wait_exit());
}

// Signing in from the settings by pairing with the fake sync server, then
// deleting the account again, all by keys.
TEST_F(ProgramE2eTest, SignInAndDeleteTheAccountFromTheSettings) {
    tidelark::testing::FakeSyncServer server;
    server.set_pairing_timing(1, 600);
    server.approve_pairings_after(1, "acct-1");
    const fs::path db = desktop_->root() / "library" / "tidelark.db";
    {
        auto library = tidelark::library::open_at(db);
        ASSERT_TRUE(library);
        ASSERT_TRUE(tidelark::settings::set_language(library->db, tidelark::Language::English));
        ASSERT_TRUE(tidelark::db::write_setting(library->db, tidelark::library::KEY_SERVER_URL, server.base_url()));
    }
    ASSERT_NO_THROW(start({{"TIDELARK_DB", db.string()}, {"SDL_AUDIODRIVER", "dummy"}}));
    auto& program = *program_;
    {
        StepGuard step(program, "7-sign-in");
        ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
        // The first sync follows the sign-in at once: the status bar
        // shows "Signed in." only for a moment, a screen reader hears both.
        ASSERT_NO_THROW(program.record_announcements());
        const std::size_t before = program.announcements().size();
        ASSERT_NO_FATAL_FAILURE(press_account_button("Sign in…"));
        const auto signed_in = program.wait_announcement([](const std::string& s) { return s == "Signed in."; },
                                                         "the sign-in", before, 45s);
        ASSERT_TRUE(signed_in);
        ASSERT_TRUE(program.wait_announcement([](const std::string& s) { return starts_with(s, "Sync: 1 sent, "); },
                                              "the sync's counts", *signed_in + 1, 45s));
        const auto kept = tidelark::secrets::read_server_tokens("acct-1");
        ASSERT_TRUE(kept);
        ASSERT_TRUE(kept->access && kept->refresh) << "the keyring holds both tokens";
        EXPECT_EQ(server.account_of(*kept->access), "acct-1");
        std::size_t pushes = 0;
        for (const auto& request : server.requests()) {
            if (request.method != "POST" || request.path != "/v1/sync") continue;
            ++pushes;
            EXPECT_EQ(request.bearer(), kept->access);
        }
        EXPECT_GT(pushes, 0u);
        EXPECT_EQ(query_value(db, "SELECT value FROM settings WHERE key = 'server_account_id'"), "acct-1");
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM sync_outbox"), "0");
    }
    {
        StepGuard step(program, "10-delete-account");
        // The server refuses the deletion's token as run out: the deletion
        // renews it once and asks again. Only the deletion is refused, so
        // the revision watch running meanwhile cannot renew the token first.
        server.clear_log();
        server.script_once("DELETE", "/v1/account", tidelark::testing::SyncReply::error(401, "token_expired", "Das Zugangs-Token ist abgelaufen"));
        ASSERT_NO_FATAL_FAILURE(press_account_button("Delete account…"));
        ASSERT_NO_FATAL_FAILURE(answer("Yes"));
        ASSERT_TRUE(program.wait_status([](const StatusFields& f) { return f.announcement == "Not signed in"; },
                                        "the deletion", 30s));
        EXPECT_EQ(server.count("DELETE", "/v1/account"), 2u);
        EXPECT_EQ(server.count("POST", "/v1/auth/refresh"), 1u);
        EXPECT_FALSE(server.account_exists("acct-1"));
        const auto kept = tidelark::secrets::read_server_tokens("acct-1");
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->access);
        EXPECT_FALSE(kept->refresh);
        EXPECT_EQ(query_value(db, "SELECT count(*) FROM sync_outbox"), "0");
        EXPECT_EQ(query_value(db, "SELECT coalesce(max(value), '') FROM settings WHERE key = 'server_account_id'"), "");
    }
    program.key("ctrl+q");
    ASSERT_TRUE(program.wait_exit());
}

}  // namespace
