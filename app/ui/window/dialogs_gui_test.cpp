// The window's own dialogs as a keyboard and screen-reader user meets them:
// the real main window under Xvfb, each dialog opened by its shortcut, its
// controls found by their translated names on the accessibility bus, and
// closed with Escape (nothing stored) or Enter (stored). Confirming another
// language relabels the main window, its menus and its accessible names at once.

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/notebook.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/i18n/i18n.h"
#include "app/ui/main_window.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/status_bar.h"
#include "app/ui/window/wx_view.h"
#include "core/db/podcasts.h"
#include "core/db/setting.h"
#include "testing/a11y_probe.h"
#include "testing/library_fixture.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;
using tidelark::testing::A11yNode;

// The modal dialog that is up, if any.
wxDialog* modal_dialog() {
    // wxTopLevelWindows lists frames as well as dialogs, so the cast drops the main window and
    // IsModal() drops dialogs that are merely shown. A null result is also how with_dialog learns
    // that a dialog has closed.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = wxDynamicCast(window, wxDialog);
        if (dialog != nullptr && dialog->IsModal()) return dialog;
    }
    return nullptr;
}

// Each test calls build() once with its language and then works on two sides: keys go through
// with_dialog and press as a user sends them, while stored values are read back through
// with_state, since the library belongs to the window from then on.
class DialogsGuiTest : public tidelark::testing::LibraryTest, public ::testing::WithParamInterface<std::uint8_t> {
protected:
    void SetUp() override {
        // Both variables are set before the library, the display session and the window start, so
        // that whatever reads them later sees the test's values. SDL's dummy driver lets audio
        // initialise on a machine without a sound device.
        env.set("XDG_DATA_HOME", (dir / "data").string()).set("SDL_AUDIODRIVER", "dummy");
        LibraryTest::SetUp();
        testing::start_gui_session_on_own_display();
        // PodcastSettings depends on this row: it selects id 1, expects "Alpha Cast" in the
        // dialog's title and reads the stored preferences from the first podcast in the state.
        exec("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'Alpha Cast', 'https://a.example/feed');"
             "INSERT INTO episodes (id, podcast_id, title, audio_url) VALUES (11, 1, 'One', 'https://a.example/1.mp3');");
        // A missing accessibility bus does not skip the tests. The flag only leaves out the blocks
        // that read the bus; the keyboard, focus and storage checks run either way.
        probe = tidelark::testing::a11y_probe_available(&probe_reason);
    }
    void TearDown() override {
        // The cell is null when a test ended before build() made the window, and then there is no
        // frame to destroy. The frame has to be reached through the view, so Destroy() comes
        // before the parts are dropped. wx deletes a top-level window later, from the event loop,
        // which is why events are pumped afterwards.
        if (window.cell) {
            window.view->widgets().frame->Destroy();
            window = {};
        }
        testing::pump_events();
    }

    void build(std::uint8_t lang) {
        // The window builder is given the library and no language, so the choice has to be in the
        // settings before the library is handed over.
        exec(std::string("INSERT INTO settings (key, value) VALUES ('language', '") +
             (lang == i18n::ENGLISH ? "en" : "de") + "')");
        // This empties the fixture's library holder, so build() can run only once in a test, and
        // later reads of the database go through the state.
        window = build_main_window_parts(std::move(*lib));
        lib.reset();
        wxFrame* frame = widgets().frame;
        frame->Raise();
        for (int i = 0; i < 10; ++i) testing::pump_events();
        // Simulated keys go to whatever holds the focus. The rounds of pumping before this let the
        // window come up, and those after it let the focus settle, so the first shortcut starts
        // from a known control.
        widgets().library_search_field->SetFocus();  // the window opens on the library page
        for (int i = 0; i < 10; ++i) testing::pump_events();
    }
    // Valid only after build(), because the view does not exist before it.
    MainWidgets& widgets() { return window.view->widgets(); }
    template <class F>
    void with_state(F&& body) {
        // A fatal assertion in a helper returns from the helper alone. If the state cannot be
        // entered, the failure is recorded but the calling test goes on.
        ASSERT_TRUE(window.cell->enter(std::forward<F>(body)));
    }

    // Presses the key on the main window; once its modal dialog is up,
    // `inside` runs in the dialog's loop (and should end it with a key).
    // False when no dialog came up.
    bool with_dialog(int key, int modifiers, const std::function<void(wxDialog&)>& inside) {
        // A modal dialog runs an event loop of its own inside the call that opened it, so code
        // placed after the key press would not run until the dialog had closed. The timer keeps
        // firing in that inner loop and is what carries `inside` into the open dialog.
        bool ran = false;
        bool stuck = false;
        wxTimer timer;
        auto ran_at = std::chrono::steady_clock::now();
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxDialog* dialog = modal_dialog();
            if (dialog == nullptr) return;
            if (ran) {
                // A key that did not close the dialog must not hang the test.
                if (std::chrono::steady_clock::now() - ran_at > 10s) {
                    // While the dialog is up, the 15 second deadline below is not looked at,
                    // because control stays in the dialog's loop. This tick is what frees a test
                    // whose key did nothing, ten seconds after `inside` began, and it makes
                    // with_dialog return false.
                    stuck = true;
                    dialog->EndModal(wxID_CANCEL);
                }
                return;
            }
            // Set before `inside` is called, because `inside` pumps events itself: should another
            // tick arrive meanwhile, it takes the branch above and does not run the checks a
            // second time.
            ran = true;
            ran_at = std::chrono::steady_clock::now();
            // A dialog can already count as modal before its focus has settled, and the checks
            // look at the focus right away.
            for (int i = 0; i < 10; ++i) testing::pump_events();
            inside(*dialog);
        });
        timer.Start(50);
        wxUIActionSimulator keys;
        keys.Char(key, modifiers);
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        // Ends early once `inside` has run and no modal dialog is left. When the key opens
        // nothing, `ran` stays false and the full 15 seconds pass before the result is false.
        while (std::chrono::steady_clock::now() < deadline && !(ran && modal_dialog() == nullptr)) {
            testing::pump_events();
            std::this_thread::sleep_for(10ms);
        }
        timer.Stop();
        for (int i = 0; i < 5; ++i) testing::pump_events();
        EXPECT_FALSE(stuck) << "the dialog's key did not close it";
        return ran && !stuck && modal_dialog() == nullptr;
    }
    void press(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator keys;
        keys.Char(key, modifiers);
        testing::pump_events();
    }

    // The control of `dialog` that holds GTK's keyboard focus (wx's own
    // focus tracking lags behind for composite controls such as choices).
    static wxWindow* focused_control(wxDialog& dialog) {
        // GTK may give the focus to a widget inside a composite control, so a control also matches
        // when the focused widget lies below its handle. Every container around it matches too.
        // The walk visits parents before children and overwrites `best`, so for a choice on a
        // notebook page the dialog, notebook and page match first and the choice is what remains.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog.GetHandle()));
        if (focus == nullptr) return nullptr;
        wxWindow* best = nullptr;
        std::function<void(wxWindow*)> walk = [&](wxWindow* window) {
            GtkWidget* handle = window->GetHandle();
            if (handle != nullptr && (handle == focus || gtk_widget_is_ancestor(focus, handle))) best = window;
            for (wxWindow* child : window->GetChildren()) walk(child);
        };
        walk(&dialog);
        return best;
    }
    // Presses Tab until the focus is on `target`; the names of the controls
    // the focus passed on the way, `target` included.
    std::vector<std::string> tab_to(wxDialog& dialog, wxWindow* target) {
        std::vector<std::string> visited;
        // The starting control is not in the result, and a start on `target` gives an empty list.
        // The limit of 40 stops an endless walk when `target` is never reached. That is not
        // reported here, so a caller must check the list or the focus.
        for (int i = 0; i < 40 && focused_control(dialog) != target; ++i) {
            press(WXK_TAB);
            for (int k = 0; k < 3; ++k) testing::pump_events();
            if (wxWindow* focus = focused_control(dialog)) visited.push_back(focus->GetName().utf8_string());
        }
        return visited;
    }
    // The OK button of the dialog.
    static wxWindow* ok_button(wxDialog& dialog) { return dialog.FindWindow(wxID_OK); }

    std::vector<A11yNode> bus() {
        // The tree being read is this process's own, and GTK answers such requests from its main
        // loop. The callback keeps that loop turning during the read.
        return tidelark::testing::read_a11y_tree(getpid(), [] { testing::pump_events(); });
    }
    // Every (role, key) pair is on the bus under its name in `lang`.
    void expect_on_bus(const std::vector<A11yNode>& nodes, std::uint8_t lang,
                       const std::vector<std::pair<std::string, std::string>>& expected) {
        // The names arrive already translated; `lang` only labels the failure and is cast to int
        // because a uint8_t would print as a character. The check is not fatal, so one run lists
        // all missing controls.
        for (const auto& [role, name] : expected) {
            EXPECT_FALSE(tidelark::testing::find_nodes(nodes, role, name).empty())
                << role << " \"" << name << "\" (" << int(lang) << ")";
        }
    }
    std::optional<std::string> setting(const std::string& key) {
        std::optional<std::string> value;
        with_state([&](UiState& state) {
            auto read = db::setting(state.library.db, key);
            // A failed read leaves only the lambda. The caller then gets an empty value, so its
            // comparison with a language code fails as well.
            ASSERT_TRUE(read);
            value = *read;
        });
        return value;
    }
    std::string field0() { return widgets().status_bar->GetStatusText(0).utf8_string(); }

    tidelark::testing::ScopedEnv env;
    BuiltWindow window;
    bool probe = false;
    std::string probe_reason;
};

// F1: the help text is read-only, named, focused; Escape and Enter close it.
TEST_P(DialogsGuiTest, KeyboardHelp) {
    const std::uint8_t lang = GetParam();
    build(lang);
    const std::string title = i18n::tr(lang, "help.title");
    ASSERT_TRUE(with_dialog(WXK_F1, wxMOD_NONE, [&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle().utf8_string(), title);
        auto* text = wxDynamicCast(wxWindow::FindWindowByName(wxString::FromUTF8(title), &dialog), wxTextCtrl);
        // This returns from the lambda before any closing key is sent. The dialog then stays up
        // until with_dialog's ten second limit ends it, and the test stops at the outer assertion.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(wxWindow::FindFocus(), text) << "a screen reader starts reading at the first line";
        EXPECT_EQ(text->GetLineText(0).utf8_string(), i18n::tr(lang, "menu.file"));
        if (probe) {
            const auto nodes = bus();
            const auto found = tidelark::testing::find_nodes(nodes, "text", title);
            ASSERT_FALSE(found.empty());
            EXPECT_FALSE(found[0].has_state("editable"));
        }
        press(WXK_ESCAPE);
    }));
    // Opening the help again also shows that the first dialog left the main window able to take
    // its shortcut.
    ASSERT_TRUE(with_dialog(WXK_F1, wxMOD_NONE, [&](wxDialog&) { press(WXK_RETURN); }));
}

// Ctrl+Shift+P on the selected podcast: every control named on the bus;
// Escape stores nothing, Enter stores what the controls show.
TEST_P(DialogsGuiTest, PodcastSettings) {
    const std::uint8_t lang = GetParam();
    build(lang);
    with_state([](UiState& state) { state.selected_podcast_id = 1; });
    const auto tr = [lang](std::string_view key) { return i18n::tr(lang, key); };
    const std::string intro = tr("podcast.intro_skip");
    ASSERT_TRUE(with_dialog('P', wxMOD_CONTROL | wxMOD_SHIFT, [&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle().utf8_string(), "Alpha Cast \u2013 " + tr("podcast.settings"));
        if (probe) {
            expect_on_bus(bus(), lang,
                          {{"combo box", tr("podcast.speed")},
                           {"combo box", tr("podcast.new_target")},
                           {"combo box", tr("podcast.download_when")},
                           {"combo box", tr("podcast.download_keep")},
                           {"check box", tr("podcast.notify_new_episodes")},
                           {"slider", intro + " \u2013 " + tr("podcast.skip_minutes")},
                           {"slider", intro + " \u2013 " + tr("podcast.skip_seconds")},
                           {"slider", tr("podcast.outro_skip") + " \u2013 " + tr("podcast.skip_minutes")},
                           {"push button", tr("ok")},
                           {"push button", tr("cancel")}});
        }
        auto* speed = wxDynamicCast(wxWindow::FindWindowByName(wxString::FromUTF8(tr("podcast.speed")), &dialog),
                                    wxChoice);
        ASSERT_NE(speed, nullptr);
        // Something has to be changed before Escape, or the check that nothing was stored would
        // pass without proving anything.
        speed->SetSelection(1);
        press(WXK_ESCAPE);
    }));
    // No value means the podcast has no speed of its own, which the dialog shows as row 0 when it
    // opens again; row 1 is stored below as 1.0.
    with_state([](UiState& state) { EXPECT_EQ(state.podcasts.at(0).preferences.speed, std::nullopt); });

    ASSERT_TRUE(with_dialog('P', wxMOD_CONTROL | wxMOD_SHIFT, [&](wxDialog& dialog) {
        auto* speed = wxDynamicCast(wxWindow::FindWindowByName(wxString::FromUTF8(tr("podcast.speed")), &dialog),
                                    wxChoice);
        auto* minutes = wxDynamicCast(
            wxWindow::FindWindowByName(wxString::FromUTF8(intro + " \u2013 " + tr("podcast.skip_minutes")), &dialog),
            wxSlider);
        ASSERT_NE(speed, nullptr);
        ASSERT_NE(minutes, nullptr);
        EXPECT_EQ(speed->GetSelection(), 0) << "Cancel stored nothing";
        speed->SetSelection(1);
        // With the seconds slider left at 0, 2 minutes must come back as 2 * 60 * 1000 = 120,000
        // ms.
        minutes->SetValue(2);
        // The keyboard walks the controls in their order, then confirms on OK.
        speed->SetFocus();
        testing::pump_events();
        const std::vector<std::string> order = tab_to(dialog, ok_button(dialog));
        const std::string outro = tr("podcast.outro_skip");
        // The speed choice is missing because the walk starts on it. The last entry, "button", is
        // the name wx gives a button by default; the bus checks above find the same button by its
        // translated label.
        EXPECT_EQ(order, (std::vector<std::string>{tr("podcast.new_target"), tr("podcast.download_when"),
                                                    tr("podcast.download_keep"), tr("podcast.notify_new_episodes"),
                                                    intro + " \u2013 " + tr("podcast.skip_minutes"),
                                                    intro + " \u2013 " + tr("podcast.skip_seconds"),
                                                    outro + " \u2013 " + tr("podcast.skip_minutes"),
                                                    outro + " \u2013 " + tr("podcast.skip_seconds"), "button"}));
        press(WXK_RETURN);
    }));
    with_state([](UiState& state) {
        EXPECT_EQ(state.podcasts.at(0).preferences.speed, std::optional<double>(1.0));
        EXPECT_EQ(state.podcasts.at(0).preferences.intro_skip_ms, 120'000);
    });
    EXPECT_EQ(field0(), tr("podcast.settings") + " \u2713");
}

// Ctrl+,: the controls of all five pages named on the bus; Escape changes
// nothing; Enter with the other language chosen switches the window.
TEST_P(DialogsGuiTest, SettingsAndTheLanguageSwitch) {
    const std::uint8_t lang = GetParam();
    const std::uint8_t other = lang == i18n::GERMAN ? i18n::ENGLISH : i18n::GERMAN;
    build(lang);
    const auto tr = [lang](std::string_view key) { return i18n::tr(lang, key); };
    ASSERT_TRUE(with_dialog(',', wxMOD_CONTROL, [&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle().utf8_string(), tr("settings.title"));
        if (probe) {
            // The bus is read once and no page is turned, so controls on pages behind the front
            // one must be exposed as well.
            expect_on_bus(bus(), lang,
                          {{"page tab", tr("settings.section.general")},
                           {"page tab", tr("settings.section.accounts")},
                           {"combo box", tr("settings.language")},
                           {"combo box", tr("settings.episode_limit")},
                           {"check box", tr("settings.confirm_delete")},
                           {"slider", tr("settings.default_speed")},
                           {"check box", tr("settings.episode_nav")},
                           {"combo box", tr("settings.move_feedback")},
                           {"combo box", tr("settings.auto_refresh")},
                           {"combo box", tr("settings.auto_sync")},
                           {"check box", tr("settings.notify_new")},
                           {"text", tr("settings.download_folder")},
                           {"push button", tr("settings.delete_all_downloads")},
                           {"combo box", tr("settings.delete_downloaded")},
                           {"check box", tr("settings.keep_manual_downloads")},
                           {"push button", tr("account.sign_in")},
                           {"push button", tr("account.sign_out")},
                           {"push button", tr("account.delete_account")},
                           {"push button", tr("legal.privacy")},
                           {"push button", tr("legal.imprint")},
                           {"push button", tr("ok")},
                           {"push button", tr("cancel")}});
        }
        auto* language =
            wxDynamicCast(wxWindow::FindWindowByName(wxString::FromUTF8(tr("settings.language")), &dialog), wxChoice);
        ASSERT_NE(language, nullptr);
        // Row 1 is German and row 2 English, so the German run picks 2 and the English run picks
        // 1.
        language->SetSelection(other == i18n::ENGLISH ? 2 : 1);
        press(WXK_ESCAPE);
    }));
    EXPECT_EQ(setting("language"), lang == i18n::ENGLISH ? "en" : "de");

    ASSERT_TRUE(with_dialog(',', wxMOD_CONTROL, [&](wxDialog& dialog) {
        auto* language =
            wxDynamicCast(wxWindow::FindWindowByName(wxString::FromUTF8(tr("settings.language")), &dialog), wxChoice);
        ASSERT_NE(language, nullptr);
        language->SetSelection(other == i18n::ENGLISH ? 2 : 1);
        // On the general page the confirmation box follows the language
        // choice, then the episode limit; then the dialog's buttons.
        language->SetFocus();
        testing::pump_events();
        const std::vector<std::string> order = tab_to(dialog, ok_button(dialog));
        // The two entries read next must exist, and a walk that began on the OK button would have
        // returned an empty list.
        ASSERT_GE(order.size(), 2u);
        EXPECT_EQ(order[0], tr("settings.confirm_delete"));
        EXPECT_EQ(order[1], tr("settings.episode_limit"));
        // tab_to may have given up on the way, and Enter on another control would not confirm the
        // dialog.
        ASSERT_EQ(focused_control(dialog), ok_button(dialog));
        press(WXK_RETURN);
    }));
    EXPECT_EQ(setting("language"), other == i18n::ENGLISH ? "en" : "de");
    const auto tr_other = [other](std::string_view key) { return i18n::tr(other, key); };
    EXPECT_EQ(field0(), tr_other("settings.language_restart"));
    with_state([&](UiState& state) { EXPECT_EQ(state.lang, other); });
    wxMenuBar* menus = widgets().frame->GetMenuBar();
    ASSERT_NE(menus, nullptr);
    EXPECT_EQ(menus->GetMenuLabelText(0).utf8_string(), tr_other("menu.file"));
    EXPECT_EQ(widgets().play_button->GetLabel().utf8_string(), tr_other("player.play"));
    // The list's accessible name changes at once although the caption of a notebook page keeps the
    // old language, so the two must be compared with different translators.
    EXPECT_EQ(widgets().queue_list->GetName().utf8_string(), tr_other("tab.queue"));
    EXPECT_EQ(widgets().notebook->GetPageText(1).utf8_string(), tr("tab.inbox")) << "captions follow at restart";
    if (probe) {
        for (int i = 0; i < 10; ++i) testing::pump_events();
        expect_on_bus(bus(), other,
                      {{"table", tr_other("tab.queue")},
                       {"combo box", tr_other("library.filter")},
                       {"slider", tr_other("player.volume")},
                       {"push button", tr_other("player.play")},
                       {"menu", tr_other("menu.file")}});
    }
    // The new menus work: F1 opens the help in the new language.
    ASSERT_TRUE(with_dialog(WXK_F1, wxMOD_NONE, [&](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle().utf8_string(), tr_other("help.title"));
        press(WXK_ESCAPE);
    }));
}

// Running both values also covers the language switch in both directions, German to English and
// English to German.
INSTANTIATE_TEST_SUITE_P(BothLanguages, DialogsGuiTest, ::testing::Values(i18n::GERMAN, i18n::ENGLISH));

}  // namespace
}  // namespace tidelark::ui
