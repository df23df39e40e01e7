// The built main window driven by real key presses (wxUIActionSimulator into
// Xvfb) on a real library: every accelerator reaches its command exactly
// once from wherever the keyboard is, the lists' and the position slider's
// own keys act as they should, keys the window does not own go on to the
// control, and keys typed into a modal dialog stay there. Catches a key bound
// twice (a command run two times), a key swallowed that the control needed, a
// control that takes a command's key for itself, and a handler bound to the
// wrong control. Each test runs on a display of its own, so no window of a
// parallel test can take the keyboard.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/ui/main_window.h"
#include "app/ui/state/dispatch.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/testing/fakes.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/shortcuts.h"
#include "app/ui/window/wx_view.h"
#include "core/db/reads.h"
#include "core/settings/settings.h"
#include "testing/http_server.h"
#include "testing/library_fixture.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;

// The window's state, recording each command id it reaches; it runs the
// command too unless the test turns that off.
class RecordingState : public UiState {
public:
    using UiState::UiState;
    void run_command(const MenuCommand& command) override {
        reached.push_back(command.id);
        if (run_commands) UiState::run_command(command);
    }
    std::vector<std::int32_t> reached;
    bool run_commands = true;
};

// A key combination as the simulator presses it.
struct Keys {
    int key = 0;
    int modifiers = wxMOD_NONE;
};

// The modal dialog on the screen: a mapped modal top-level window (the
// program's own dialogs and the toolkit's message boxes alike); null when
// none is shown.
GtkWindow* shown_modal_dialog() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_modal(window) && gtk_widget_get_mapped(GTK_WIDGET(window))) found = window;
    }
    g_list_free(windows);
    return found;
}

// Types into each modal dialog that a command opens while the test's key
// press is still being handled: once a dialog is on the screen, it moves the
// pointer over it (without a window manager the keyboard follows the
// pointer), presses `keys` and then Escape (unless `escape` is off: the keys
// answer it). A dialog still open ten seconds later is closed, and counted in
// `forced`.
class DialogTyping {
public:
    explicit DialogTyping(std::vector<Keys> keys = {}, bool escape = true) : keys_(std::move(keys)), escape_(escape) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { step(); });
        timer_.Start(50);
    }
    int shown = 0;    // dialogs that came on the screen
    int escaped = 0;  // dialogs the keys and Escape were pressed into
    int forced = 0;   // dialogs that did not close on Escape

private:
    void step() {
        GtkWindow* dialog = shown_modal_dialog();
        if (dialog == nullptr) {
            current_ = nullptr;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (dialog != current_) {
            current_ = dialog;
            ++shown;
            typed_ = false;
            shown_at_ = now;
            int x = 0;
            int y = 0;
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(dialog)), &x, &y);
            wxUIActionSimulator().MouseMove(x + gtk_widget_get_allocated_width(GTK_WIDGET(dialog)) / 2,
                                            y + gtk_widget_get_allocated_height(GTK_WIDGET(dialog)) / 2);
            return;
        }
        if (!typed_) {
            typed_ = true;
            ++escaped;
            for (const Keys& k : keys_) wxUIActionSimulator().Char(k.key, k.modifiers);
            if (escape_) wxUIActionSimulator().Char(WXK_ESCAPE);
            return;
        }
        if (now - shown_at_ > std::chrono::seconds(10)) {
            ++forced;
            shown_at_ = now;
            gtk_window_close(dialog);
        }
    }

    std::vector<Keys> keys_;
    bool escape_ = true;
    wxTimer timer_;
    GtkWindow* current_ = nullptr;
    bool typed_ = false;
    std::chrono::steady_clock::time_point shown_at_;
};

class KeyboardTest : public tidelark::testing::LibraryTest {
protected:
    void SetUp() override {
        env.set("XDG_DATA_HOME", (dir / "data").string()).set("SDL_AUDIODRIVER", "dummy");
        LibraryTest::SetUp();
        testing::start_gui_session_on_own_display();
        host.on("/feed.xml", tidelark::testing::Reply::bytes(
                                 "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Alpha Cast</title>"
                                 "<item><title>First steps</title><guid>a-1</guid>"
                                 "<enclosure url=\"http://127.0.0.1:9/1.mp3\" type=\"audio/mpeg\" length=\"1\"/>"
                                 "</item></channel></rss>",
                                 "application/rss+xml"));
        exec("INSERT INTO podcasts (id, title, feed_url, last_updated) VALUES (1, 'Alpha Cast', '" +
             host.url("/feed.xml") +
             "', NULL);"
             "INSERT INTO episodes (id, podcast_id, guid, title, audio_url, duration) VALUES "
             "(11, 1, 'a-1', 'First steps', 'http://127.0.0.1:9/1.mp3', 1000000),"
             "(12, 1, 'a-2', 'Second wind', 'http://127.0.0.1:9/2.mp3', 0),"
             "(13, 1, 'a-3', 'Short note', 'http://127.0.0.1:9/3.mp3', 8000),"
             "(14, 1, 'a-4', 'Long talk', 'http://127.0.0.1:9/4.mp3', 2700000);"
             "INSERT INTO queue (episode_id, position, sort_key) VALUES (11, 0, 'M'), (12, 1, 'N');");
        ASSERT_TRUE(settings::set_confirm_queue_delete(db(), false));
        window = build_main_window_parts(std::move(*lib), [this](Library library, UiPorts ports,
                                                                 std::unique_ptr<AudioPlayer> player,
                                                                 std::uint8_t lang) {
            auto state = std::make_unique<RecordingState>(std::move(library), std::move(ports), std::move(player), lang);
            recorder = state.get();
            return state;
        });
        lib.reset();
        // The tick's connectivity probe stays off the internet; without a
        // network it would take the queue's streams away.
        ASSERT_TRUE(window.cell->enter([](UiState& s) { s.connectivity_check_urls.clear(); }));
        wxFrame* frame = window.view->widgets().frame;
        frame->SetSize(800, 600);
        frame->Raise();
        settle();
        // Without a window manager the keyboard goes to the window under the pointer.
        wxUIActionSimulator().MouseMove(frame->GetScreenRect().GetPosition() + wxPoint(200, 200));
        settle();
    }
    void TearDown() override {
        if (window.cell) {
            window.view->widgets().frame->Destroy();
            window = {};
        }
        testing::pump_events();
    }

    static void settle() { testing::settle_events(); }
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        return testing::pump_events_until(done, limit);
    }
    void press(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator().Char(key, modifiers);
        settle();
    }
    MainWidgets& widgets() { return window.view->widgets(); }
    Episode episode(std::int64_t id) {
        Episode found;
        EXPECT_TRUE(window.cell->enter([&](UiState& s) { found = *db::episode(s.library.db, id).value(); }));
        return found;
    }
    std::size_t queued() {
        std::size_t n = 0;
        EXPECT_TRUE(window.cell->enter([&](UiState& s) { n = s.queue_ids.size(); }));
        return n;
    }

    // Puts a scripted player in place of the real one and loads the episode
    // `id` into it, with the slider following it; the player knows the
    // duration `player_duration_ms` (0: none).
    testing::FakeAudioPlayer* load_episode(std::int64_t id, std::uint64_t player_duration_ms,
                                           std::uint64_t position_ms = 0) {
        auto fake = std::make_unique<testing::FakeAudioPlayer>();
        testing::FakeAudioPlayer* player = fake.get();
        player->sink = true;
        player->shared()->sample_rate = 44100;
        player->shared()->duration_ms = player_duration_ms;
        player->set_position_ms(position_ms);
        EXPECT_TRUE(window.cell->enter([&](UiState& s) {
            s.player = std::move(fake);
            s.current_episode = *db::episode(s.library.db, id).value();
            s.update_position_label();
        }));
        widgets().position_slider->Enable();
        settle();
        return player;
    }
    // The positions the player was asked to seek to, in order.
    static std::vector<std::uint64_t> seeks(const testing::FakeAudioPlayer& player) {
        std::vector<std::uint64_t> targets;
        for (const std::string& call : player.calls) {
            if (call.rfind("seek_to(", 0) == 0) targets.push_back(std::stoull(call.substr(8)));
        }
        return targets;
    }

    tidelark::testing::ScopedEnv env;
    tidelark::testing::HttpServer host;
    BuiltWindow window;
    RecordingState* recorder = nullptr;  // owned by the window's state cell
};

// F3 and F4 are menu accelerators: pressed once with an episode selected in
// the tree, each changes the mark exactly once (a double binding would set and
// clear it again).
TEST_F(KeyboardTest, FavouriteAndPlayedKeysActOnceOnTheSelectedEpisode) {
    ASSERT_TRUE(window.cell->enter([](UiState& s) { s.view().select_episode(s, 11); }));
    widgets().tree->SetFocus();
    settle();
    press(WXK_F3);
    ASSERT_TRUE(pump_until([&] { return episode(11).is_favorite; })) << "F3 did not mark the favourite";
    press(WXK_F4);
    ASSERT_TRUE(pump_until([&] { return episode(11).is_played; })) << "F4 did not mark the episode played";
    settle();
    EXPECT_TRUE(episode(11).is_favorite);
    EXPECT_TRUE(episode(11).is_played);
}

// Ctrl+R refreshes the one subscribed feed: the host sees exactly one fetch.
TEST_F(KeyboardTest, CtrlRRefreshesExactlyOnce) {
    widgets().tree->SetFocus();
    settle();
    press('R', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return host.request_count("/feed.xml") >= 1; })) << "Ctrl+R fetched nothing";
    bool idle = false;
    ASSERT_TRUE(pump_until([&] {
        EXPECT_TRUE(window.cell->enter([&](UiState& s) { idle = !s.feed_or_sync_busy; }));
        return idle;
    })) << "the refresh did not end";
    settle();
    EXPECT_EQ(host.request_count("/feed.xml"), 1u);
}

// Delete in the queue list removes the selected row (the question is off).
TEST_F(KeyboardTest, DeleteInTheQueueListRemovesTheSelectedRow) {
    ASSERT_TRUE(window.cell->enter([](UiState& s) { s.view().select_page(Page::Queue); }));
    ASSERT_TRUE(pump_until([&] { return widgets().queue_list->GetCount() == 2u; }));
    widgets().queue_list->SetSelection(1);
    widgets().queue_list->SetFocus();
    settle();
    press(WXK_DELETE);
    ASSERT_TRUE(pump_until([&] { return queued() == 1u; })) << "Delete removed nothing";
    ASSERT_TRUE(window.cell->enter([](UiState& s) { EXPECT_EQ(*s.queue_ids.at(0), 11); }));
}

// With the question on, Delete in the queue list asks first; Yes, chosen by
// its key, removes the selected row, and only that one.
TEST_F(KeyboardTest, DeleteInTheQueueListAsksAndRemovesOnYes) {
    ASSERT_TRUE(window.cell->enter([](UiState& s) {
        ASSERT_TRUE(settings::set_confirm_queue_delete(s.library.db, true));
        s.view().select_page(Page::Queue);
    }));
    ASSERT_TRUE(pump_until([&] { return widgets().queue_list->GetCount() == 2u; }));
    widgets().queue_list->SetSelection(1);
    widgets().queue_list->SetFocus();
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == widgets().queue_list; }));
    DialogTyping typing({{'Y', wxMOD_ALT}}, false);
    press(WXK_DELETE);
    ASSERT_TRUE(pump_until([&] { return typing.escaped > 0 && shown_modal_dialog() == nullptr; }, 15s))
        << "no question came and went";
    EXPECT_EQ(typing.shown, 1);
    EXPECT_EQ(typing.forced, 0) << "Alt+Y did not answer the question";
    ASSERT_TRUE(pump_until([&] { return queued() == 1u; })) << "Yes removed nothing";
    ASSERT_TRUE(window.cell->enter([](UiState& s) { EXPECT_EQ(*s.queue_ids.at(0), 11); }));
}

// Enter in the queue list starts the selected row's episode; a letter is not
// the list's and leaves the queue alone.
TEST_F(KeyboardTest, EnterInTheQueueListPlaysTheSelectedRow) {
    ASSERT_TRUE(window.cell->enter([](UiState& s) { s.view().select_page(Page::Queue); }));
    ASSERT_TRUE(pump_until([&] { return widgets().queue_list->GetCount() == 2u; }));
    widgets().queue_list->SetSelection(1);
    widgets().queue_list->SetFocus();
    settle();
    std::uint64_t before = 0;
    ASSERT_TRUE(window.cell->enter([&](UiState& s) { before = s.playback_generation; }));
    press('s');
    EXPECT_EQ(queued(), 2u);
    press(WXK_RETURN);
    std::optional<std::int64_t> started;
    ASSERT_TRUE(pump_until([&] {
        EXPECT_TRUE(window.cell->enter([&](UiState& s) {
            if (s.playback_generation != before && s.selection) started = s.selection->id;
        }));
        return started.has_value();
    })) << "Enter started nothing";
    EXPECT_EQ(started, 12);
}

// Home on the position slider with nothing loaded is not the window's: the
// slider itself moves to its start.
TEST_F(KeyboardTest, HomeWithNothingLoadedGoesToTheSlider) {
    wxSlider* slider = widgets().position_slider;
    slider->Enable();
    slider->SetValue(slider->GetMax() / 2);
    slider->SetFocus();
    settle();
    press(WXK_HOME);
    EXPECT_TRUE(pump_until([&] { return slider->GetValue() == slider->GetMin(); }))
        << "the slider stayed at " << slider->GetValue();
}

// End on the position slider seeks ten seconds before the end, to the start
// of an episode shorter than that; the duration is the player's when it
// knows one, else the stored one.
TEST_F(KeyboardTest, EndOnThePositionSliderSeeksTenSecondsBeforeTheEnd) {
    struct Case {
        const char* what;
        std::int64_t episode;
        std::uint64_t player_duration_ms;
        std::uint64_t target_ms;
    };
    const Case cases[] = {
        {"an 8 s episode goes to its start", 13, 0, 0},
        {"a 45 min episode goes to 44:50", 14, 0, 2'690'000},
        {"the player's 45 min win over the stored 8 s", 13, 2'700'000, 2'690'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FakeAudioPlayer* player = load_episode(c.episode, c.player_duration_ms);
        widgets().position_slider->SetFocus();
        settle();
        press(WXK_END);
        ASSERT_TRUE(pump_until([&] { return !seeks(*player).empty(); })) << "End did not seek";
        settle();
        EXPECT_EQ(seeks(*player), std::vector<std::uint64_t>{c.target_ms});
    }
}

// Up and Down are the slider's own: the thumb moves one second and the
// slider's event seeks there.
TEST_F(KeyboardTest, UpAndDownOnThePositionSliderSeekThroughTheSlider) {
    testing::FakeAudioPlayer* player = load_episode(14, 0, 600'000);
    wxSlider* slider = widgets().position_slider;
    ASSERT_EQ(slider->GetMax(), 2700);
    ASSERT_EQ(slider->GetValue(), 600);
    slider->SetFocus();
    settle();
    std::vector<int> moves;
    for (const int key : {WXK_UP, WXK_DOWN}) {
        const int before = slider->GetValue();
        player->calls.clear();
        press(key);
        ASSERT_TRUE(pump_until([&] { return !seeks(*player).empty(); })) << "key " << key << " did not seek";
        settle();
        const int after = slider->GetValue();
        EXPECT_EQ(std::abs(after - before), 1) << "key " << key;
        EXPECT_EQ(seeks(*player), std::vector<std::uint64_t>{static_cast<std::uint64_t>(after) * 1000u});
        moves.push_back(after - before);
    }
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], -moves[1]) << "Up and Down moved the same way";
}

// Every accelerator of the command table, pressed once while the keyboard is
// in each kind of control of the main window, runs exactly its own command
// once; the previous-episode key, whose menu item is disabled (nothing to go
// back to), runs nothing, and the next-episode key runs. In a text field the
// word and line moves (Ctrl+Left/Right/Home/End, with Shift to select) stay
// with the field. The commands are only
// recorded here (what each does is tested on its own), so no dialog opens and
// the focus stays put. A key that should run nothing is followed by a marker
// key (Ctrl+J): once the marker has arrived, the key before it has had every
// chance to run.
TEST_F(KeyboardTest, EveryAcceleratorRunsItsCommandOnceFromEachControl) {
    recorder->run_commands = false;
    ASSERT_TRUE(window.cell->enter([](UiState& s) {
        s.current_episode = *db::episode(s.library.db, 11).value();
        s.view().update_episode_nav(s);
        s.view().select_episode(s, 11);
    }));
    settle();
    const wxMenuBar* menu = widgets().frame->GetMenuBar();
    ASSERT_FALSE(menu->IsEnabled(6064)) << "nothing to go back to, yet previous is enabled";
    ASSERT_TRUE(menu->IsEnabled(6065)) << "the queue has a next episode, yet next is disabled";
    constexpr std::int32_t MARKER = 6062;  // Ctrl+J

    struct Place {
        const char* name;
        Page page;
        wxWindow* control;
        bool text_field = false;
    };
    MainWidgets& w = widgets();
    const Place places[] = {
        {"queue list", Page::Queue, w.queue_list},         {"library tree", Page::Library, w.tree},
        {"filter choice", Page::Library, w.filter_choice}, {"notebook", Page::Queue, w.notebook},
        {"position slider", Page::Queue, w.position_slider}, {"volume slider", Page::Queue, w.volume_slider},
        {"play button", Page::Queue, w.play_button},       {"search field", Page::Library, w.library_search_field, true},
    };
    int pressed = 0;
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_NE(place.control, nullptr);
        ASSERT_TRUE(window.cell->enter([&](UiState& s) { s.view().select_page(place.page); }));
        place.control->Enable();
        place.control->SetFocus();
        ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == place.control; })) << "no focus";
        for (const Shortcut& row : SHORTCUTS) {
            if (row.id == 0 || row.accelerator.empty()) continue;
            wxAcceleratorEntry entry;
            ASSERT_TRUE(entry.FromString(wxString::FromUTF8(std::string(row.accelerator)))) << row.accelerator;
            const int modifiers = entry.GetFlags() & (wxACCEL_ALT | wxACCEL_CTRL | wxACCEL_SHIFT);
            const int key = entry.GetKeyCode();
            const bool editing = place.text_field && (modifiers & wxACCEL_CTRL) != 0 &&
                                 (key == WXK_LEFT || key == WXK_RIGHT || key == WXK_HOME || key == WXK_END);
            const bool enabled = menu->IsEnabled(row.id) && !editing;
            recorder->reached.clear();
            wxUIActionSimulator().Char(entry.GetKeyCode(), modifiers);
            ++pressed;
            if (enabled) {
                EXPECT_TRUE(pump_until([&] { return !recorder->reached.empty(); }, 2s)) << row.accelerator << " ran nothing";
                settle();
                EXPECT_EQ(recorder->reached, std::vector<std::int32_t>{row.id}) << row.accelerator;
            } else {
                wxUIActionSimulator().Char('J', wxMOD_CONTROL);
                EXPECT_TRUE(pump_until([&] { return !recorder->reached.empty(); }, 2s)) << "the marker never arrived";
                settle();
                EXPECT_EQ(recorder->reached, std::vector<std::int32_t>{MARKER}) << row.accelerator;
            }
            if (wxWindow::FindFocus() != place.control) {
                ADD_FAILURE() << row.accelerator << " took the focus away";
                place.control->SetFocus();
                settle();
            }
        }
    }
    EXPECT_EQ(pressed, 8 * 41);
}

// While a modal dialog that a key opened is on the screen, the main window's
// keys typed into it (commands, list keys, the dialog's own opening key)
// reach nothing of the main window: no command runs, no row moves, no page
// turns, and the window is still there afterwards. Escape closes the dialog.
// Once for the program's own dialog (F1, the keyboard help) and once for the
// toolkit's message box (Delete in the queue asks first).
TEST_F(KeyboardTest, KeysTypedIntoADialogStayThere) {
    const std::vector<Keys> typed = {
        {WXK_F3},           {WXK_F4},     {'R', wxMOD_CONTROL},         {'E', wxMOD_CONTROL},
        {WXK_DOWN, wxMOD_CONTROL | wxMOD_SHIFT},                          {'2', wxMOD_CONTROL},
        {WXK_DELETE},       {WXK_DOWN},   {WXK_F1},                     {'Q', wxMOD_CONTROL},
    };
    struct Case {
        const char* what;
        Keys opener;
        std::vector<std::int32_t> commands;  // what the opening key itself ran
    };
    const Case cases[] = {
        {"keyboard help", {WXK_F1}, {6050}},
        {"question before removing a queue row", {WXK_DELETE}, {}},
    };
    ASSERT_TRUE(window.cell->enter([](UiState& s) {
        ASSERT_TRUE(settings::set_confirm_queue_delete(s.library.db, true));
        s.view().select_page(Page::Queue);
    }));
    ASSERT_TRUE(pump_until([&] { return widgets().queue_list->GetCount() == 2u; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        widgets().queue_list->SetSelection(0);
        widgets().queue_list->SetFocus();
        ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == widgets().queue_list; }));
        wxUIActionSimulator().MouseMove(widgets().frame->GetScreenRect().GetPosition() + wxPoint(200, 200));
        settle();
        recorder->reached.clear();
        {
            DialogTyping typing(typed);
            press(c.opener.key, c.opener.modifiers);
            ASSERT_TRUE(pump_until([&] { return typing.escaped > 0 && shown_modal_dialog() == nullptr; }, 15s))
                << "no dialog came and went";
            EXPECT_EQ(typing.shown, 1);
            EXPECT_EQ(typing.forced, 0) << "Escape did not close the dialog";
        }
        settle();
        EXPECT_EQ(recorder->reached, c.commands);
        EXPECT_EQ(host.request_count("/feed.xml"), 0u);
        EXPECT_FALSE(episode(11).is_favorite);
        EXPECT_FALSE(episode(11).is_played);
        ASSERT_TRUE(window.cell->enter([](UiState& s) {
            ASSERT_EQ(s.queue_ids.size(), 2u);
            EXPECT_EQ(*s.queue_ids[0], 11);
            EXPECT_EQ(*s.queue_ids[1], 12);
        }));
        EXPECT_EQ(widgets().queue_list->GetSelection(), 0);
        EXPECT_EQ(widgets().notebook->GetSelection(), 0) << "the page turned";
        EXPECT_TRUE(widgets().frame->IsShown());
    }
}

// The keys that open a dialog, pressed with their commands running: each
// opens its dialog exactly once (a key bound twice would open a second one
// after the first closed), Escape closes it, and cancelling changes nothing.
// A marker key (Ctrl+J) follows, so a late second run would show.
TEST_F(KeyboardTest, KeysThatOpenADialogOpenItOnce) {
    constexpr std::int32_t MARKER = 6062;
    const std::pair<Keys, std::int32_t> openers[] = {
        {{WXK_F1}, 6050},
        {{'L', wxMOD_CONTROL}, 6001},
        {{'O', wxMOD_CONTROL}, 6002},
        {{',', wxMOD_CONTROL}, 6003},
        {{'P', wxMOD_CONTROL | wxMOD_SHIFT}, 6028},
        {{WXK_F2}, 6051},
    };
    ASSERT_TRUE(window.cell->enter([](UiState& s) {
        s.view().select_page(Page::Library);
        s.view().select_episode(s, 11);
    }));
    widgets().tree->SetFocus();
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == widgets().tree; }));
    for (const auto& [keys, id] : openers) {
        SCOPED_TRACE(id);
        wxUIActionSimulator().MouseMove(widgets().frame->GetScreenRect().GetPosition() + wxPoint(200, 200));
        settle();
        recorder->reached.clear();
        {
            DialogTyping typing;
            press(keys.key, keys.modifiers);
            ASSERT_TRUE(pump_until([&] { return typing.escaped > 0 && shown_modal_dialog() == nullptr; }, 15s))
                << "no dialog came and went";
            press('J', wxMOD_CONTROL);
            ASSERT_TRUE(pump_until([&] { return !recorder->reached.empty() && recorder->reached.back() == MARKER; }))
                << "the marker never arrived";
            settle();
            EXPECT_EQ(typing.shown, 1);
            EXPECT_EQ(typing.forced, 0) << "Escape did not close the dialog";
        }
        EXPECT_EQ(recorder->reached, (std::vector<std::int32_t>{id, MARKER}));
    }
    EXPECT_EQ(host.request_count("/feed.xml"), 0u);
    ASSERT_TRUE(window.cell->enter([](UiState& s) {
        ASSERT_EQ(s.podcasts.size(), 1u);
        EXPECT_EQ(s.podcasts[0].title, "Alpha Cast");
    }));
}

}  // namespace
}  // namespace tidelark::ui
