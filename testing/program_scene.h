#pragma once
// The scene of a test that drives the real program by keys: a private
// desktop (testing/desktop_session.h), a loopback feed host with one podcast
// whose episodes the test adds (audio, chapters, transcript, cover; held,
// slow or lost on demand), and the program itself (testing/program_driver.h),
// with the steps most scenarios share: subscribe by address, select a row of
// a list or the library tree, press a button of the settings.
//
//   class MyTest : public ProgramTest {};
//   TEST_F(MyTest, Something) {
//       start({{"TIDELARK_DB", db.string()}});
//       subscribe("Loopback Radio ✓ (3)");
//       ...
//   }
//
// Include it only from a test of the app test program (it starts
// the GUI program).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/settings/settings.h"
#include "testing/desktop_session.h"
#include "testing/http_server.h"
#include "testing/images.h"
#include "testing/orca_session.h"
#include "testing/program_driver.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tidelark::testing {


inline constexpr const char* PODCAST = "Loopback Radio";

// A 5 s MP3 made by ffmpeg, once per test.
inline std::string make_audio(const std::filesystem::path& folder) {
    const std::filesystem::path out = folder / "tone.mp3";
    const auto made = run_process({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                                      "-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-ac",
                                                      "1", "-ar", "22050", "-c:a", "libmp3lame", "-b:a", "32k",
                                                      out.string()});
    if (made.exit_code() != 0) throw std::runtime_error("ffmpeg: " + made.stderr_text);
    return read_file(out);
}

// The loopback feed host: one podcast whose episodes the test adds, each
// with its own audio address (5 s of tone, trickling or gone on demand),
// chapters, a transcript and a cover; the feed can be held unanswered (a
// slow feed host); a second feed address is gone (404).
class FeedHost {
public:
    explicit FeedHost(const std::filesystem::path& scratch) : audio_(make_audio(scratch)) {
        server_.on("/feed.xml", [this](const ReceivedRequest&) {
            // A held feed answers only when released (or after a minute).
            poll_until([this] { return !hold_feed_; }, std::chrono::seconds(60));
            return Reply::bytes(feed(), "application/rss+xml");
        });
        server_.serve_status("/gone.xml", 404);
        // The connectivity probe's two addresses. While the probe is "down"
        // they keep silent past the probe's 5 s time-out, as an unreachable
        // host does.
        for (const char* path : {"/generate_204", "/cdn-cgi/trace"}) {
            server_.on(path, [this](const ReceivedRequest&) {
                if (probe_down_) {
                    silent_probes_ += 1;
                    last_silent_probe_ = std::chrono::steady_clock::now().time_since_epoch().count();
                    poll_until([this] { return !probe_down_; }, std::chrono::seconds(8));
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
                                const auto png = encode_png(
                                    gradient_image(64, 64), PngKind::Rgb);
                                return std::string(png.begin(), png.end());
                            }(),
                            "image/png");
        set_episodes(3);
    }

    // Episodes 1..n are in the feed from now on, newest (n) first.
    void set_episodes(int n) {
        for (int k = 1; k <= n; ++k) {
            const std::string path = "/audio/" + std::to_string(k) + ".mp3";
            server_.on(path, [this, path](const ReceivedRequest&) {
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

inline bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The names of the rows (table cells) below the list of that role and name.
inline std::vector<std::string> rows_of(const std::vector<A11yNode>& nodes, const std::string& role,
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
inline std::string selected_row(const std::vector<A11yNode>& nodes, const std::string& role, const std::string& list) {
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

inline bool page_selected(const std::vector<A11yNode>& nodes, const std::string& page) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const A11yNode& n) {
        return n.role == "page tab" && n.name == page && n.has_state("selected");
    });
}

class ProgramTest : public ::testing::Test {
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

    std::filesystem::path log_file() const { return desktop_->data_home() / "TideLark" / "tidelark-desktop.log"; }

    // Starts the program and waits until it can be used. Its connectivity
    // probe asks the feed host (TIDELARK_PROBE_URLS): the machine running
    // the tests may have no way to the public addresses.
    void start(const EnvChanges& env) {
        EnvChanges all{{"TIDELARK_PROBE_URLS", host_->probe_urls()}};
        for (const auto& [name, value] : env) all[name] = value;
        program_ = std::make_unique<ProgramDriver>(program_binary(), *desktop_, all, log_file());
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
            const bool there = poll_until(
                [&] { return selected_row(program_->tree(), role, list).find(title) != std::string::npos; }, std::chrono::milliseconds(600));
            if (there) return true;
            program_->key("Down");
        }
        return false;
    }

    // Subscribes to the feed host's feed with Ctrl+L and the address typed
    // into the dialog; waits for the sentence `done`.
    void subscribe(const std::string& done, const std::string& path = "/feed.xml") {
        program_->key("ctrl+l");
        ASSERT_TRUE(poll_until(
            [&] { return program_->focused_window() != program_->main_window(); }, std::chrono::seconds(10)))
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

// A ProgramTest with Orca listening from before the program starts: the
// oracle is what Orca says (see testing/orca_session.h). Name the test suite
// Orca… so that it runs under the Orca tests' resource lock.
//
//   class OrcaPlayerTest : public OrcaProgramTest {};
//   TEST_F(OrcaPlayerTest, …) {
//       start_with_orca(tidelark::Language::German);
//       const std::size_t from = orca_->count();
//       program_->key("F4");
//       expect_heard(from, {"Gespielt", "Warteschlange leer"}, "F4 on the episode playing");
//   }
class OrcaProgramTest : public ProgramTest {
protected:
    void SetUp() override {
        std::string reason;
        if (!OrcaSession::available(&reason)) GTEST_SKIP() << reason;
        ProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        orca_ = std::make_unique<OrcaSession>(*desktop_);
    }

    void TearDown() override {
        program_.reset();
        orca_.reset();
        ProgramTest::TearDown();
    }

    // The program's library in this test.
    std::filesystem::path database() const { return desktop_->root() / "library" / "tidelark.db"; }

    // Starts the program in `language` (chosen in its settings before) on
    // database(), with `env` on top, and waits until Orca has read the
    // window and fallen quiet.
    void start_with_orca(tidelark::Language language, const EnvChanges& env = {}) {
        {
            auto library = tidelark::library::open_at(database());
            ASSERT_TRUE(library);
            ASSERT_TRUE(tidelark::settings::set_language(library->db, language));
        }
        EnvChanges all{
            {"LANG", language == tidelark::Language::German ? "de_DE.UTF-8" : "en_US.UTF-8"},
            {"LANGUAGE", std::nullopt},
            {"LC_ALL", std::nullopt},
            {"LC_MESSAGES", std::nullopt},
            {"TIDELARK_DB", database().string()},
            {"SDL_AUDIODRIVER", "dummy"},
        };
        for (const auto& [name, value] : env) all[name] = value;
        start(all);
        orca_->wait_quiet();
    }

    // Waits until Orca has said the last of `sentences` (from the `from`th
    // utterance on) and has fallen quiet, then expects to have heard each of
    // them exactly once, in this order. `what` names the step.
    void expect_heard(std::size_t from, const std::vector<std::string>& sentences, const std::string& what) {
        ASSERT_FALSE(sentences.empty());
        EXPECT_TRUE(orca_->wait_for(sentences.back(), from)) << what << ": never heard \"" << sentences.back()
                                                             << "\"\n" << orca_->transcript(from);
        orca_->wait_quiet();
        EXPECT_EQ(orca_->said(from, sentences), sentences) << what << "\n" << orca_->transcript(from);
    }

    // Gives the focus to the window on top, as a window manager does when a
    // window opens or closes, until Orca says something that contains `text`.
    std::optional<std::size_t> focus_until_heard(const std::string& text, std::size_t from) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            program_->focus_top_window();
            if (const auto heard = orca_->wait_for(text, from, std::chrono::milliseconds(500))) return heard;
        }
        return std::nullopt;
    }

    std::unique_ptr<OrcaSession> orca_;
};

}  // namespace tidelark::testing
