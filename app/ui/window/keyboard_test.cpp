// The built main window driven by real key presses (wxUIActionSimulator into
// Xvfb) on a real library: the accelerators reach their command exactly
// once, the lists' own keys act on the selected row, and keys the window does
// not own go on to the control. Catches a key bound twice (a command run two
// times), a key swallowed that the control needed, and a handler bound to the
// wrong control. Each test runs on a display of its own, so no window of a
// parallel test can take the keyboard.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/uiaction.h>

#include "app/ui/main_window.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/wx_view.h"
#include "core/db/reads.h"
#include "core/settings/settings.h"
#include "testing/http_server.h"
#include "testing/library_fixture.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;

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
             "(12, 1, 'a-2', 'Second wind', 'http://127.0.0.1:9/2.mp3', 0);"
             "INSERT INTO queue (episode_id, position, sort_key) VALUES (11, 0, 'M'), (12, 1, 'N');");
        ASSERT_TRUE(settings::set_confirm_queue_delete(db(), false));
        window = build_main_window_parts(std::move(*lib));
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

    static void settle() {
        for (int i = 0; i < 10; ++i) testing::pump_events();
    }
    // Pumps events until `done` holds, for at most five seconds.
    template <class Done>
    bool pump_until(Done done) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            testing::pump_events();
            std::this_thread::sleep_for(10ms);
        }
        return true;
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

    tidelark::testing::ScopedEnv env;
    tidelark::testing::HttpServer host;
    BuiltWindow window;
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

}  // namespace
}  // namespace tidelark::ui
