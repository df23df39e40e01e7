// The two side windows of the built main window on a private desktop (own
// display, session bus, unlocked keyring and a browser stand-in that records
// what it is asked to open): the sign-in window driven through a whole device
// pairing against the fake sync server, and the Discover preview window.
// Catches tokens of a finished pairing that do not reach the keyring, a
// window that is destroyed instead of hidden, and an address from the server
// that reaches the browser although it is not a web address.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include "app/i18n/i18n.h"
#include "app/ui/main_window.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/status_bar.h"
#include "app/ui/window/wx_view.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/secrets/secrets.h"
#include "testing/a11y_probe.h"
#include "testing/desktop_session.h"
#include "testing/fake_sync_server.h"
#include "testing/library_fixture.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;
using tidelark::testing::DesktopSession;
using tidelark::testing::FakeSyncServer;

class SideWindowTest : public tidelark::testing::LibraryTest {
protected:
    void SetUp() override {
        std::string reason;
        if (!DesktopSession::available(&reason)) GTEST_SKIP() << reason;
        desktop = std::make_unique<DesktopSession>();
        // Everything of this process on the private desktop: the window, the
        // keyring the library writes to, the browser the window starts.
        for (const auto& [name, value] : desktop->env()) env.set(name, value);
        env.set("SDL_AUDIODRIVER", "dummy").set("TIDELARK_PROBE_URLS", server.base_url() + "/probe");
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(db::write_setting(db(), library::KEY_SERVER_URL, server.base_url()));
        ASSERT_TRUE(db::write_setting(db(), "language", "en"));
        testing::start_gui_session();
        window = build_main_window_parts(std::move(*lib));
        lib.reset();
        for (int i = 0; i < 10; ++i) testing::pump_events();
    }
    void TearDown() override {
        if (window.cell) {
            window.view->widgets().frame->Destroy();
            window = {};
            testing::pump_events();
        }
        desktop.reset();
    }

    PairingWidgets& sign_in() { return window.view->widgets().pairing; }
    std::string status(AccessibleStatusBar* bar) { return bar->GetStatusText(0).utf8_string(); }
    void press(wxButton* button) {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
        testing::pump_events();
    }
    // Runs the window's events until `ready` holds, at most `limit`.
    template <class Ready>
    bool pump_until(Ready ready, std::chrono::milliseconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until) return false;
            testing::pump_events();
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    tidelark::testing::ScopedEnv env;
    std::unique_ptr<DesktopSession> desktop;
    FakeSyncServer server;
    BuiltWindow window;
};

// A whole pairing as a screen reader user meets it: the window's controls by
// their names on the bus, the server's code shown, its address given to the
// browser, the code selected when copied, the window hidden on close while
// the pairing goes on. Once approved, "Signed in." is spoken before the new
// account's first sync starts ("Syncing…") and ends ("Sync: …"); the sync
// replaces the sentence at once, so the order is read from what the bus
// announced, not from the field at the end. The tokens are in the keyring.
TEST_F(SideWindowTest, APairingIsAnnouncedSignedInBeforeItsFirstSync) {
    std::string reason;
    if (!tidelark::testing::a11y_probe_available(&reason)) GTEST_SKIP() << reason;
    const auto en = [](const char* key) { return i18n::tr(i18n::ENGLISH, key); };
    ASSERT_TRUE(window.cell->enter([](UiState& s) { s.start_sign_in(); }));
    EXPECT_TRUE(sign_in().frame->IsShown());
    EXPECT_EQ(status(sign_in().status_bar), en("account.pairing_waiting"));

    ASSERT_TRUE(pump_until([&] { return !sign_in().code_field->GetValue().empty(); })) << "no code shown";
    ASSERT_EQ(server.pairings().size(), 1u);
    const std::string code = server.pairings()[0].user_code;
    EXPECT_EQ(sign_in().code_field->GetValue().utf8_string(), code);
    EXPECT_EQ(status(sign_in().status_bar), en("account.pairing_waiting"));

    const auto nodes = tidelark::testing::read_a11y_tree(getpid(), [] { testing::pump_events(); });
    const auto frames = tidelark::testing::find_nodes(nodes, "frame", en("account.pairing_title"));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].has_state("showing"));
    const auto code_fields = tidelark::testing::find_nodes(nodes, "text", en("account.pairing_code"));
    ASSERT_EQ(code_fields.size(), 1u);
    EXPECT_EQ(code_fields[0].text, code);
    for (const char* key : {"account.pairing_open_browser", "account.pairing_copy"}) {
        EXPECT_EQ(tidelark::testing::find_nodes(nodes, "push button", en(key)).size(), 1u) << key;
    }
    EXPECT_EQ(tidelark::testing::child_names(nodes, "status bar", "signin_status", "label"),
              std::vector<std::string>{en("account.pairing_waiting")});

    press(sign_in().open_browser_button);
    EXPECT_TRUE(pump_until([&] { return !desktop->opened_links().empty(); }, 5s));
    EXPECT_EQ(desktop->opened_links(), std::vector<std::string>{"http://127.0.0.1/pair"});
    press(sign_in().copy_button);
    long from = 0, to = 0;
    sign_in().code_field->GetSelection(&from, &to);
    EXPECT_EQ(to - from, static_cast<long>(sign_in().code_field->GetValue().length())) << "the code is selected";
    EXPECT_EQ(window.view->widgets().status_bar->GetStatusText(1).utf8_string(), en("account.pairing_copy"));

    // Closing only hides: the pairing goes on and its result still arrives.
    sign_in().frame->Close();
    testing::pump_events();
    EXPECT_FALSE(sign_in().frame->IsShown());

    const auto events = tidelark::testing::collect_a11y_events(
        getpid(), [&] { server.approve_pairing(code, "acct-7"); }, [] { testing::pump_events(); }, 8s);
    std::vector<std::string> spoken;
    for (const auto& event : events) {
        if (event.type == "object:state-changed:showing" && event.detail == 1 && event.role == "notification") {
            spoken.push_back(event.name);
        }
    }
    const std::string synced = window.view->widgets().status_bar->GetStatusText(0).utf8_string();
    EXPECT_TRUE(synced.starts_with("Sync: ")) << synced;
    EXPECT_EQ(spoken, (std::vector<std::string>{en("account.pairing_done"), en("server.sync.running"), synced}));
    EXPECT_EQ(status(sign_in().status_bar), en("account.pairing_done"));
    EXPECT_FALSE(sign_in().frame->IsShown());

    const auto stored = secrets::read_server_tokens("acct-7");
    ASSERT_TRUE(stored) << stored.error().text;
    ASSERT_TRUE(stored->access && stored->refresh);
    EXPECT_EQ(server.account_of(*stored->access), "acct-7");
    EXPECT_FALSE(stored->refresh->empty());
    EXPECT_GE(server.count("GET", "/v1/sync"), 1u) << "the new account's first sync pulled";
}

// An address that is not a web address is refused before any browser starts.
TEST_F(SideWindowTest, AFileAddressIsNotOpened) {
    ASSERT_TRUE(window.cell->enter([](UiState& s) {
        s.view().show_sign_in_window();
        s.sign_in_url = "file:///etc/passwd";
    }));
    press(sign_in().open_browser_button);
    std::this_thread::sleep_for(300ms);  // what a started browser would need to record
    testing::pump_events();
    EXPECT_TRUE(desktop->opened_links().empty());
    EXPECT_EQ(window.view->widgets().status_bar->GetStatusText(0).utf8_string(),
              i18n::tr(i18n::ENGLISH, "error.prefix") + ": " + i18n::tr(i18n::ENGLISH, "detail.link_refused"));
}

// The preview shows the feed with its rows and the focus on them; the title
// bar's close button hides the window and forgets the preview, after which
// its subscribe button does nothing.
TEST_F(SideWindowTest, PreviewWindowShowsTheFeedAndClosingHidesIt) {
    PreviewWidgets& preview = window.view->widgets().preview;
    ParsedFeed feed;
    feed.feed_url = "https://a.example/feed";
    feed.title = "Alpha";
    feed.description = "<p>Über <b>Kaffee</b></p>";
    for (const char* title : {"One", "Two"}) {
        ParsedEpisode episode;
        episode.title = title;
        episode.audio_url = std::string("https://a.example/") + title + ".mp3";
        feed.episodes.push_back(episode);
    }
    ASSERT_TRUE(window.cell->enter([&](UiState& s) { s.show_preview(feed.feed_url, feed); }));
    testing::pump_events();
    EXPECT_TRUE(preview.frame->IsShown());
    EXPECT_EQ(preview.frame->GetTitle().utf8_string(), "Alpha");
    EXPECT_EQ(preview.description->GetValue().utf8_string(), "Über Kaffee");
    ASSERT_EQ(preview.episodes->GetCount(), 2u);
    EXPECT_NE(preview.episodes->GetString(1).utf8_string().find("Two"), std::string::npos);
    EXPECT_EQ(status(preview.status_bar), i18n::tr(i18n::ENGLISH, "discover.preview_ready"));

    preview.frame->Close();
    testing::pump_events();
    EXPECT_FALSE(preview.frame->IsShown());
    ASSERT_TRUE(window.cell->enter([](UiState& s) {
        EXPECT_FALSE(s.preview);
        EXPECT_EQ(s.preview_feed_url, "");
    }));
    const std::string before = window.view->widgets().status_bar->GetStatusText(0).utf8_string();
    press(preview.subscribe_button);
    EXPECT_EQ(window.view->widgets().status_bar->GetStatusText(0).utf8_string(), before);

    // Shown again on the next preview: the window was hidden, not destroyed.
    ASSERT_TRUE(window.cell->enter([&](UiState& s) { s.show_preview(feed.feed_url, feed); }));
    testing::pump_events();
    EXPECT_TRUE(preview.frame->IsShown());
}

}  // namespace
}  // namespace tidelark::ui
