// The whole program as a person uses it: the real binary on a private
// desktop (virtual display, D-Bus session, keyring, a notification service
// and a browser that only record), driven by keys alone, against a loopback
// feed host. Each step is checked three ways: the status sentence read from
// the accessibility bus as a screen reader reads it, the rows in the
// database, and what the servers, the notification service and the browser
// saw. A failed step leaves a screenshot, the program's log and the
// accessible tree behind (see ProgramDriver::save_artefacts).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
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
#include "testing/http_server.h"
#include "testing/images.h"
#include "testing/program_driver.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tidelark::testing::A11yNode;
using tidelark::testing::DesktopSession;
using tidelark::testing::HttpServer;
using tidelark::testing::ProgramDriver;
using tidelark::testing::query_rows;
using tidelark::testing::query_value;
using tidelark::testing::Reply;
using tidelark::testing::StatusFields;
using tidelark::testing::StepGuard;

constexpr const char* PODCAST = "Loopback Radio";

// A 5 s MP3 made by ffmpeg, once per test.
std::string make_audio(const fs::path& folder) {
    const fs::path out = folder / "tone.mp3";
    const auto made = tidelark::testing::run_process({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                                      "-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-ac",
                                                      "1", "-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k",
                                                      out.string()});
    if (made.exit_code() != 0) throw std::runtime_error("ffmpeg: " + made.stderr_text);
    return tidelark::testing::read_file(out);
}

// The loopback feed host: one podcast whose episodes the test adds, each
// with its own audio address (5 s of tone, trickling or gone on demand),
// chapters, a transcript and a cover; the feed can be held unanswered (a
// slow feed host); a second feed address is gone (404).
class FeedHost {
public:
    explicit FeedHost(const fs::path& scratch) : audio_(make_audio(scratch)) {
        server_.on("/feed.xml", [this](const tidelark::testing::ReceivedRequest&) {
            // A held feed answers only when released (or after a minute).
            tidelark::testing::poll_until([this] { return !hold_feed_; }, 60s);
            return Reply::bytes(feed(), "application/rss+xml");
        });
        server_.serve_status("/gone.xml", 404);
        // The connectivity probe's two addresses. While the probe is "down"
        // they keep silent past the probe's 5 s time-out, as an unreachable
        // host does.
        for (const char* path : {"/generate_204", "/cdn-cgi/trace"}) {
            server_.on(path, [this](const tidelark::testing::ReceivedRequest&) {
                if (probe_down_) {
                    silent_probes_ += 1;
                    last_silent_probe_ = std::chrono::steady_clock::now().time_since_epoch().count();
                    tidelark::testing::poll_until([this] { return !probe_down_; }, 8s);
                }
                return Reply::status_only(204);
            });
        }
        server_.serve_bytes("/chapters.json",
                            R"({"version":"1.2.0","chapters":[{"startTime":0,"title":"Start"},)"
                            R"({"startTime":2.5,"title":"Middle"}]})",
                            "application/json+chapters");
        server_.serve_bytes("/transcript.vtt", "WEBVTT\n\n00:00.000 --> 00:02.500\nHello.\n\n"
                                               "00:02.500 --> 00:05.000\nGoodbye.\n",
                            "text/vtt");
        server_.serve_bytes("/cover.png",
                            [] {
                                const auto png = tidelark::testing::encode_png(
                                    tidelark::testing::gradient_image(64, 64), tidelark::testing::PngKind::Rgb);
                                return std::string(png.begin(), png.end());
                            }(),
                            "image/png");
        set_episodes(3);
    }

    // Episodes 1..n are in the feed from now on, newest (n) first.
    void set_episodes(int n) {
        for (int k = 1; k <= n; ++k) {
            const std::string path = "/audio/" + std::to_string(k) + ".mp3";
            server_.on(path, [this, path](const tidelark::testing::ReceivedRequest&) {
                Reply reply = Reply::bytes(audio_, "audio/mpeg");
                if (is_slow_audio(path)) reply.throttle(slow_rate_);
                return reply;
            });
        }
        count_ = n;
    }
    // Downloads of this episode's audio trickle (about 4 s for the file).
    void slow_audio(int k) {
        std::lock_guard lock(mutex_);
        slow_audio_.insert("/audio/" + std::to_string(k) + ".mp3");
    }
    // This episode's audio address answers 404 from now on.
    void lose_audio(int k) { server_.serve_status("/audio/" + std::to_string(k) + ".mp3", 404); }
    // While held, requests for /feed.xml get no answer.
    void hold_feed(bool hold) { hold_feed_ = hold; }
    // The probe addresses stop answering (true) or answer again.
    void set_probe_down(bool down) { probe_down_ = down; }
    // Requests the silent probe addresses got, and when the last one came.
    int silent_probes() const { return silent_probes_; }
    std::chrono::steady_clock::time_point last_silent_probe() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_silent_probe_));
    }
    // The program's probe addresses: this host's, never the public ones.
    std::string probe_urls() const { return url("/generate_204") + " " + url("/cdn-cgi/trace"); }
    // Bytes per second of the slow audio (5000: about 4 s for the file).
    void set_slow_rate(std::size_t rate) { slow_rate_ = rate; }

    static std::string title(int k) { return "Episode " + std::to_string(k); }
    std::string url(const std::string& path) const { return server_.url(path); }
    HttpServer& server() { return server_; }
    std::size_t audio_size() const { return audio_.size(); }

private:
    bool is_slow_audio(const std::string& path) {
        std::lock_guard lock(mutex_);
        return slow_audio_.count(path) > 0;
    }

    std::string feed() const {
        std::string items;
        for (int k = count_; k >= 1; --k) {
            const std::string day = (k < 10 ? "0" : "") + std::to_string(k);
            items += "<item><title>" + title(k) + "</title><guid>loopback-" + std::to_string(k) +
                     "</guid><pubDate>" + "Thu, " + day + " Jan 2026 10:00:00 +0000</pubDate>" +
                     "<description><![CDATA[<p>Notes of episode " + std::to_string(k) +
                     ": <a href=\"https://example.org/notes/" + std::to_string(k) +
                     "\">the notes</a>, <a href=\"mailto:host@example.org\">write to us</a>.</p>]]></description>" +
                     "<enclosure url=\"" + server_.url("/audio/" + std::to_string(k) + ".mp3") + "\" length=\"" +
                     std::to_string(audio_.size()) + "\" type=\"audio/mpeg\"/>" +
                     "<itunes:duration>5</itunes:duration>" + "<podcast:chapters url=\"" +
                     server_.url("/chapters.json") + "\" type=\"application/json+chapters\"/>" +
                     "<podcast:transcript url=\"" + server_.url("/transcript.vtt") + "\" type=\"text/vtt\"/>" +
                     "</item>";
        }
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
               "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\"><channel><title>" +
               std::string(PODCAST) +
               "</title><link>https://example.org/</link><description>Served by the test.</description>"
               "<itunes:image href=\"" +
               server_.url("/cover.png") + "\"/>" + items + "</channel></rss>";
    }

    std::string audio_;
    HttpServer server_;
    std::atomic<int> count_{0};
    std::atomic<bool> hold_feed_{false};
    std::atomic<bool> probe_down_{false};
    std::atomic<int> silent_probes_{0};
    std::atomic<std::chrono::steady_clock::duration::rep> last_silent_probe_{0};
    std::atomic<std::size_t> slow_rate_{5000};
    std::mutex mutex_;
    std::set<std::string> slow_audio_;
};

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The names of the rows (table cells) below the list of that role and name.
std::vector<std::string> rows_of(const std::vector<A11yNode>& nodes, const std::string& role,
                                 const std::string& list) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].role != role || nodes[i].name != list) continue;
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) {
            if (nodes[j].role == "table cell" && !nodes[j].name.empty()) rows.push_back(nodes[j].name);
        }
        break;
    }
    return rows;
}

// The name of the selected row of that list; empty when none.
std::string selected_row(const std::vector<A11yNode>& nodes, const std::string& role, const std::string& list) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].role != role || nodes[i].name != list) continue;
        for (std::size_t j = i + 1; j < nodes.size() && nodes[j].depth > nodes[i].depth; ++j) {
            if (nodes[j].role == "table cell" && nodes[j].has_state("selected") && !nodes[j].name.empty()) {
                return nodes[j].name;
            }
        }
    }
    return {};
}

bool page_selected(const std::vector<A11yNode>& nodes, const std::string& page) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const A11yNode& n) {
        return n.role == "page tab" && n.name == page && n.has_state("selected");
    });
}

class ProgramE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!DesktopSession::available(&reason)) GTEST_SKIP() << reason;
        desktop_ = std::make_unique<DesktopSession>();
        host_ = std::make_unique<FeedHost>(desktop_->root());
    }

    void TearDown() override {
        // The program before the servers it talks to, the desktop last.
        program_.reset();
        host_.reset();
        desktop_.reset();
    }

    fs::path log_file() const { return desktop_->data_home() / "TideLark" / "tidelark-desktop.log"; }

    // Starts the program and waits until it can be used. Its connectivity
    // probe asks the feed host (TIDELARK_PROBE_URLS): the machine running
    // the tests may have no way to the public addresses.
    void start(const tidelark::testing::EnvChanges& env) {
        tidelark::testing::EnvChanges all{{"TIDELARK_PROBE_URLS", host_->probe_urls()}};
        for (const auto& [name, value] : env) all[name] = value;
        program_ = std::make_unique<ProgramDriver>(TIDELARK_BINARY, *desktop_, all, log_file());
        program_->wait_ready();
    }

    // Selects the row of a list whose name contains `title`, moving with
    // the arrow keys; the list must have the focus. A list tells the program
    // of a selection only when it changes, so from the top (`from_top`) the
    // walk starts at the last row and comes back to the first.
    bool select_row_containing(const std::string& role, const std::string& list, const std::string& title,
                               bool from_top = true) {
        if (from_top) {
            program_->key("End");
            program_->key("Home");
        }
        for (int i = 0; i < 20; ++i) {
            const bool there = tidelark::testing::poll_until(
                [&] { return selected_row(program_->tree(), role, list).find(title) != std::string::npos; }, 600ms);
            if (there) return true;
            program_->key("Down");
        }
        return false;
    }

    // Subscribes to the feed host's feed with Ctrl+L and the address typed
    // into the dialog; waits for the sentence `done`.
    void subscribe(const std::string& done, const std::string& path = "/feed.xml") {
        program_->key("ctrl+l");
        ASSERT_TRUE(tidelark::testing::poll_until(
            [&] { return program_->focused_window() != program_->main_window(); }, 10s))
            << "no dialog took the focus";
        program_->type(host_->url(path));
        program_->key("Return");
        ASSERT_TRUE(program_->wait_status([&](const StatusFields& f) { return f.announcement == done; },
                                          "the subscription"));
    }

    // Selects an episode in the library tree (named `tree`): the podcast's
    // item is opened with "plus" and the episode's row selected.
    void select_in_library(const std::string& tree, const std::string& title) {
        program_->key("ctrl+3");
        ASSERT_TRUE(program_->move_focus_to("tree table", tree)) << "the library tree never got the focus";
        ASSERT_TRUE(select_row_containing("tree table", tree, PODCAST));
        program_->key("plus");
        ASSERT_TRUE(select_row_containing("tree table", tree, title, false));
    }

    // Opens the settings (Ctrl+,), goes to the accounts page and presses
    // the button of that name there.
    void press_account_button(const std::string& button) {
        program_->key("ctrl+comma");
        ASSERT_TRUE(program_->wait_tree(
            [](const std::vector<A11yNode>& nodes) {
                return std::any_of(nodes.begin(), nodes.end(), [](const A11yNode& n) {
                    return n.role == "page tab" && n.name == "Accounts";
                });
            },
            "the settings dialog"));
        for (int i = 0; i < 4; ++i) program_->key("ctrl+Next");
        ASSERT_TRUE(program_->wait_tree(
            [](const std::vector<A11yNode>& nodes) { return page_selected(nodes, "Accounts"); }, "the accounts page"));
        ASSERT_TRUE(program_->move_focus_to("push button", button)) << "the button never got the focus: " << button;
        program_->key("space");
    }

    // Answers the question that is open with the button of that name.
    void answer(const std::string& button) {
        ASSERT_TRUE(program_->move_focus_to("push button", button)) << "no question with " << button;
        program_->key("space");
    }

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<FeedHost> host_;
    std::unique_ptr<ProgramDriver> program_;
};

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
