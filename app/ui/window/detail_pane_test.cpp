// The detail pane as a user meets it under Xvfb, in both forms: the real web
// view (WebKitGTK) with its script bridge, and the text fallback that
// TIDELARK_NO_WEBVIEW forces. The window around it is wired as the program
// wires it (menu bar accelerators, the frame's menu handler, the pane's
// events); the state records the commands it reaches, and a fake browser the
// addresses it is given. Each test runs on a display of its own: on the
// display parallel tests share, their windows take the keyboard focus.

#include "app/ui/window/detail_pane.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include "app/i18n/i18n.h"
#include "app/ui/state/detail_pane.h"
#include "app/ui/state/dispatch.h"
#include "app/ui/testing/fakes.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/testing/ui_fixture.h"
#include "app/ui/window/event_wiring.h"
#include "app/ui/window/main_widgets.h"
#include "app/ui/window/menu_bar.h"
#include "app/ui/window/status_bar.h"
#include "app/ui/window/wx_view.h"
#include "testing/a11y_probe.h"
#include "testing/library_fixture.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;

using testing::RecordingState;

Episode linked_episode() {
    Episode episode;
    episode.title = "Tides";
    episode.description =
        "<p>Read <a href=\"https://a.example/notes?x=1&amp;y=2\">the show notes</a> first.</p>"
        "<p>Write <a href=\"mailto:host@a.example\">to the host</a>.</p>";
    return episode;
}

class DetailPaneWindowTest : public tidelark::testing::LibraryTest {
protected:
    void build(bool web_view) {
        env.set(NO_WEBVIEW_ENV, web_view ? std::nullopt : std::optional<std::string>("1"));
        testing::start_gui_session_on_own_display();
        DetailControl detail;
        w = create_main_widgets(i18n::ENGLISH, 50, 0, [&](wxPanel* panel, wxBoxSizer* sizer) {
            detail = DetailControl::create(panel, sizer, i18n::ENGLISH);
            return detail.window();
        });
        build_menu_bar(*w.frame, i18n::ENGLISH);
        auto v = std::make_unique<WxView>(w, std::move(detail));
        view = v.get();
        auto b = std::make_unique<testing::FakeBrowser>();
        browser = b.get();
        UiPorts ports{std::move(v),
                      std::make_unique<testing::FakeDialogs>(),
                      std::make_unique<testing::FakeNotifier>(),
                      std::move(b),
                      std::make_unique<testing::FakeClipboard>(),
                      std::make_unique<testing::FakeClock>(),
                      std::make_unique<testing::FakeJobSpawner>()};
        auto s = std::make_unique<RecordingState>(std::move(*lib), std::move(ports), nullptr, i18n::ENGLISH);
        lib.reset();
        state = s.get();
        cell = std::make_shared<StateCell>(std::move(s));
        bind_events(cell, *view);
        if (wxWebView* web = view->detail().web_view()) {
            web->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& event) {
                loaded.push_back(std::string(event.GetURL().utf8_str()));
                event.Skip();
            });
        }
        w.frame->Show();
        w.frame->Raise();
        pump_for(300ms);
    }
    void TearDown() override {
        if (w.frame != nullptr) w.frame->Destroy();
        testing::pump_events();
        cell.reset();
    }

    void pump_for(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            testing::pump_events();
            wxMilliSleep(5);
        }
    }
    // Pumps until `done` holds; false after `limit`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            testing::pump_events();
            wxMilliSleep(5);
        }
        return true;
    }
    void show(const Episode& episode) {
        cell->enter([&](UiState& s) { s.build_detail_content(episode); });
    }
    // Shows the episode in the web view and waits until the page has loaded.
    void show_and_wait(const Episode& episode) {
        const std::size_t before = loaded.size();
        show(episode);
        ASSERT_TRUE(pump_until([&] { return loaded.size() > before; })) << "the page never loaded";
        pump_for(200ms);
    }
    // The page takes keys only while its window is the active one; no window
    // manager makes it so under Xvfb.
    void activate() {
        gtk_window_present(GTK_WINDOW(w.frame->GetHandle()));
        pump_for(100ms);
    }
    void focus_page() {
        activate();
        view->detail().focus();
        pump_for(200ms);
    }
    void press(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator keys;
        keys.Char(key, modifiers);
        pump_for(100ms);
    }
    // Presses the keys in the page until `done` holds, at most three times;
    // `prepare` runs before each try (a fresh page, another notebook page).
    bool keys_in_page(const std::vector<std::pair<int, int>>& keys, const std::function<bool()>& done,
                      const std::function<void()>& prepare = [] {}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            prepare();
            focus_page();
            for (const auto& [key, modifiers] : keys) press(key, modifiers);
            if (pump_until(done, 4s)) return true;
        }
        return false;
    }
    std::string status() const { return std::string(w.status_bar->GetStatusText(0).utf8_str()); }

    tidelark::testing::ScopedEnv env;
    MainWidgets w;
    WxView* view = nullptr;
    RecordingState* state = nullptr;
    testing::FakeBrowser* browser = nullptr;
    SharedState cell;
    std::vector<std::string> loaded;
};

// Links open outside the pane, by keyboard as a reader uses them: the
// browser gets the address exactly as written, a mail address is refused.
TEST_F(DetailPaneWindowTest, LinkActivationInThePage) {
    build(true);
    ASSERT_TRUE(view->detail().is_web_view()) << "no web engine here";
    int shown = 0;
    // Each try starts on a new page, so the first Tab reaches its first link.
    const auto fresh_page = [&] {
        Episode episode = linked_episode();
        episode.title += std::to_string(++shown);
        show_and_wait(episode);
    };
    EXPECT_TRUE(keys_in_page({{WXK_TAB, wxMOD_NONE}, {WXK_RETURN, wxMOD_NONE}},
                             [&] { return !browser->opened.empty(); }, fresh_page));
    pump_for(300ms);
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://a.example/notes?x=1&y=2"});
    EXPECT_EQ(status(), "Open link");

    // Our documents make only http and https links; a page that had another
    // link still could not open it.
    const auto mail_page = [&] {
        DetailContent mail;
        mail.html = description_html::document(
            "en", std::string("Mail ").append(std::to_string(++shown)), "<p><a href=\"mailto:host@a.example\">to the host</a></p>",
            detail_palette(false));
        const std::size_t before = loaded.size();
        view->detail().set_content(mail);
        ASSERT_TRUE(pump_until([&] { return loaded.size() > before; }));
    };
    EXPECT_TRUE(keys_in_page({{WXK_TAB, wxMOD_NONE}, {WXK_RETURN, wxMOD_NONE}},
                             [&] { return status() != "Open link"; }, mail_page));
    EXPECT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(status(), "Error: This link cannot be opened");
    EXPECT_EQ(std::string(view->detail().web_view()->GetCurrentURL().utf8_str()).rfind("https:", 0),
              std::string::npos)
        << "the pane stays on its page";
}

// The window's shortcuts work from inside the page, each exactly once (not
// once by the bridge and again by the menu's accelerator); Escape and F6
// leave the page for the list of the current notebook page.
TEST_F(DetailPaneWindowTest, KeysInThePage) {
    build(true);
    ASSERT_TRUE(view->detail().is_web_view()) << "no web engine here";
    show_and_wait(linked_episode());
    EXPECT_TRUE(keys_in_page({{'R', wxMOD_CONTROL}}, [&] { return !state->reached.empty(); }));
    focus_page();
    press('R');
    pump_for(500ms);
    EXPECT_EQ(state->reached, std::vector<std::string>{"start_refresh"}) << "a plain letter stays with the page";

    EXPECT_TRUE(keys_in_page({{WXK_ESCAPE, wxMOD_NONE}}, [&] { return wxWindow::FindFocus() == w.queue_list; },
                             [&] { w.notebook->SetSelection(static_cast<int>(Page::Queue)); }));
    EXPECT_TRUE(keys_in_page({{WXK_F6, wxMOD_NONE}}, [&] { return wxWindow::FindFocus() == w.inbox_list; },
                             [&] { w.notebook->SetSelection(static_cast<int>(Page::Inbox)); }));
    pump_for(300ms);
    EXPECT_EQ(state->reached.size(), 1u) << "F6 in the page leaves it; it is no command there";
}

// Navigations the page did not get from a click are stopped and their
// address goes to the link opener; about: addresses load. The same page
// shown twice is loaded once.
TEST_F(DetailPaneWindowTest, NavigationsAndReloads) {
    build(true);
    wxWebView* web = view->detail().web_view();
    ASSERT_NE(web, nullptr) << "no web engine here";
    show_and_wait(linked_episode());
    const std::size_t loads = loaded.size();
    show(linked_episode());
    pump_for(500ms);
    EXPECT_EQ(loaded.size(), loads);
    EXPECT_EQ(view->detail().page_loads(), 1u);

    web->LoadURL("https://elsewhere.example/page");
    pump_for(500ms);
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://elsewhere.example/page"});
    EXPECT_EQ(loaded.size(), loads);

    web->LoadURL("about:blank");
    EXPECT_TRUE(pump_until([&] { return loaded.size() > loads; }));
    EXPECT_EQ(browser->opened.size(), 1u);

    Episode other = linked_episode();
    other.title = "Other";
    show_and_wait(other);
    EXPECT_EQ(view->detail().page_loads(), 2u);
}

// A screen reader reads the page: its heading, its paragraphs and its links.
TEST_F(DetailPaneWindowTest, ScreenReaderReadsThePage) {
    std::string reason;
    if (!tidelark::testing::a11y_probe_available(&reason)) GTEST_SKIP() << reason;
    build(true);
    ASSERT_TRUE(view->detail().is_web_view()) << "no web engine here";
    show_and_wait(linked_episode());
    const auto nodes = tidelark::testing::read_a11y_tree(getpid(), [] { testing::pump_events(); });
    EXPECT_FALSE(tidelark::testing::find_nodes(nodes, "link", "the show notes").empty());
    bool heading = false;
    bool paragraph = false;
    for (const auto& node : nodes) {
        if (node.role == "heading" && (node.name == "Tides" || node.text == "Tides")) heading = true;
        if (node.text.find("Write to the host.") != std::string::npos) paragraph = true;
    }
    EXPECT_TRUE(heading);
    EXPECT_TRUE(paragraph);
}

// The fallback shows the same page: its text, the links in a list whose
// Enter and double click open the row's address.
TEST_F(DetailPaneWindowTest, TextFallbackShowsTheSameLinksAndTexts) {
    build(false);
    DetailControl& detail = view->detail();
    ASSERT_FALSE(detail.is_web_view());
    ASSERT_NE(detail.text_field(), nullptr);
    EXPECT_EQ(detail.text_field()->GetValue().utf8_string(), "No episode selected");
    EXPECT_EQ(detail.text_field()->GetName().utf8_string(), "Episode description");
    EXPECT_EQ(detail.link_list()->GetName().utf8_string(), "Links");

    show(linked_episode());
    EXPECT_EQ(detail.text_field()->GetValue().utf8_string(), "Tides\n\nRead  first.\nWrite .\n");
    ASSERT_EQ(detail.link_list()->GetCount(), 2u);
    EXPECT_EQ(detail.link_list()->GetString(0).utf8_string(), "the show notes");
    EXPECT_EQ(detail.link_list()->GetString(1).utf8_string(), "to the host");

    EXPECT_FALSE(detail.link_at(wxNOT_FOUND));
    EXPECT_FALSE(detail.link_at(2));
    activate();
    detail.link_list()->SetFocus();
    detail.link_list()->SetSelection(0);
    press(WXK_RETURN);
    EXPECT_TRUE(pump_until([&] { return !browser->opened.empty(); }));
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://a.example/notes?x=1&y=2"});
    detail.link_list()->SetSelection(1);
    wxCommandEvent dclick(wxEVT_LISTBOX_DCLICK, detail.link_list()->GetId());
    dclick.SetEventObject(detail.link_list());
    detail.link_list()->GetEventHandler()->ProcessEvent(dclick);
    EXPECT_EQ(status(), "Error: This link cannot be opened");
    EXPECT_EQ(browser->opened.size(), 1u);

    cell->enter([](UiState& s) { s.focus_detail(); });
    pump_for(100ms);
    EXPECT_EQ(wxWindow::FindFocus(), detail.text_field());
}

}  // namespace
}  // namespace tidelark::ui
