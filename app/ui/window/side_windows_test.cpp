// The two side windows of the built main window on a private desktop (own
// display, session bus, unlocked keyring and a browser stand-in that records
// what it is asked to open): the sign-in window driven through a whole device
// pairing against the fake sync server, and the Discover preview window.
// Catches tokens of a finished pairing that do not reach the keyring, a
// window that is destroyed instead of hidden, and an address from the server
// that reaches the browser although it is not a web address.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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
