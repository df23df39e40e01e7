// The library tree and the episode lists of the built main window, driven by
// real key presses (wxUIActionSimulator into a display of the test's own) on
// a real library: the tree's arrow keys open and close podcasts as a tree's
// do, Enter plays and never opens an edit box, the tree's rows carry the
// queue's words, and the row a page shows selected is the row the episode
// commands act on.

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>

#include "app/i18n/i18n.h"
#include "app/ui/main_window.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/wx_view.h"
#include "core/db/reads.h"
#include "testing/a11y_probe.h"
#include "testing/http_server.h"
#include "testing/library_fixture.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;

class LibraryKeysTest : public tidelark::testing::LibraryTest {
protected:
    void SetUp() override {
        env.set("XDG_DATA_HOME", (dir / "data").string()).set("SDL_AUDIODRIVER", "dummy");
        LibraryTest::SetUp();
        testing::start_gui_session_on_own_display();
        host.on("/feed.xml", [this](const tidelark::testing::ReceivedRequest&) {
            return tidelark::testing::Reply::bytes(feed(), "application/rss+xml");
        });
        exec("INSERT INTO podcasts (id, title, feed_url, last_updated) VALUES (1, 'Alpha Cast', '" +
             host.url("/feed.xml") +
             "', NULL);"
             "INSERT INTO episodes (id, podcast_id, guid, title, audio_url, published) VALUES "
             "(11, 1, 'a-1', 'First steps', 'http://127.0.0.1:9/1.mp3', '2024-01-01T00:00:00Z'),"
             "(12, 1, 'a-2', 'Second wind', 'http://127.0.0.1:9/2.mp3', '2024-01-02T00:00:00Z'),"
             "(13, 1, 'a-3', 'Night ferry', 'http://127.0.0.1:9/3.mp3', '2024-01-03T00:00:00Z');"
             "INSERT INTO queue (episode_id, position, sort_key) VALUES (11, 0, 'M');");
        window = build_main_window_parts(std::move(*lib));
        lib.reset();
        // The tick's connectivity probe stays off the internet.
        ASSERT_TRUE(window.cell->enter([](UiState& s) { s.connectivity_check_urls.clear(); }));
        wxFrame* frame = widgets().frame;
        frame->SetSize(800, 600);
        frame->Raise();
        settle();
        // Without a window manager the keyboard goes to the window under the pointer.
        wxUIActionSimulator().MouseMove(frame->GetScreenRect().GetPosition() + wxPoint(200, 200));
        settle();
    }
    void TearDown() override {
        if (window.cell) {
            widgets().frame->Destroy();
            window = {};
        }
        testing::pump_events();
    }

    std::string feed() const {
        std::string items;
        for (int k = 1; k <= episodes_in_feed; ++k) {
            const std::string n = std::to_string(k);
            items += "<item><title>Episode " + n + "</title><guid>a-" + n + "</guid><pubDate>0" + n +
                     " Jan 2024 00:00:00 GMT</pubDate><enclosure url=\"http://127.0.0.1:9/" + n +
                     ".mp3\" type=\"audio/mpeg\" length=\"1\"/></item>";
        }
        return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Alpha Cast</title>" + items +
               "</channel></rss>";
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
    LibraryTree& tree() { return window.view->tree(); }
    wxDataViewItem podcast_item() { return tree().podcast_items().at(1); }
    Episode episode(std::int64_t id) {
        Episode found;
        EXPECT_TRUE(window.cell->enter([&](UiState& s) { found = *db::episode(s.library.db, id).value(); }));
        return found;
    }
    std::optional<std::int64_t> selected_episode() {
        std::optional<std::int64_t> id;
        EXPECT_TRUE(window.cell->enter([&](UiState& s) {
            if (s.selection) id = s.selection->id;
        }));
        return id;
    }
    std::string word(const char* key) {
        std::string text;
        EXPECT_TRUE(window.cell->enter([&](UiState& s) { text = i18n::tr(s.lang, key); }));
        return text;
    }
    // The library page, the tree focused on the podcast's row, reached with
    // the keys as a user reaches it.
    void focus_podcast() {
        ASSERT_TRUE(window.cell->enter([](UiState& s) { s.view().select_page(Page::Library); }));
        widgets().tree->SetFocus();
        ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == widgets().tree; }));
        settle();
        press(WXK_HOME);
        press(WXK_DOWN);
        ASSERT_EQ(tree().selected(), ListItem::podcast(1));
    }
    // The widget that has GTK's keyboard focus in the main frame.
    GtkWidget* gtk_focus() { return gtk_window_get_focus(GTK_WINDOW(widgets().frame->GetHandle())); }

    tidelark::testing::ScopedEnv env;
    tidelark::testing::HttpServer host;
    int episodes_in_feed = 3;
    BuiltWindow window;
};

// Right opens a closed podcast (its episodes are read then), Right again
// steps to its first episode, Left goes from an episode back to its podcast
// and Left closes it: the arrow keys of a tree. Catches the GTK tree view's
// plain Left and Right, which only move between cells and do nothing a
// listener hears.
TEST_F(LibraryKeysTest, ArrowKeysOpenAndClosePodcasts) {
    focus_podcast();
    ASSERT_FALSE(widgets().tree->IsExpanded(podcast_item()));
    press(WXK_RIGHT);
    EXPECT_TRUE(widgets().tree->IsExpanded(podcast_item())) << "Right did not open the podcast";
    EXPECT_EQ(tree().episode_items().size(), 3u);
    press(WXK_RIGHT);
    EXPECT_EQ(tree().selected(), ListItem::episode(13)) << "Right did not step to the newest episode";
    EXPECT_EQ(selected_episode(), 13);
    press(WXK_DOWN);
    EXPECT_EQ(tree().selected(), ListItem::episode(12));
    press(WXK_LEFT);
    EXPECT_EQ(tree().selected(), ListItem::podcast(1)) << "Left did not go back to the podcast";
    EXPECT_TRUE(widgets().tree->IsExpanded(podcast_item()));
    press(WXK_LEFT);
    EXPECT_FALSE(widgets().tree->IsExpanded(podcast_item())) << "Left did not close the podcast";
    EXPECT_EQ(tree().selected(), ListItem::podcast(1));
    // Ctrl+Left stays the command key (back 15 s), not the tree's.
    press(WXK_RIGHT);
    press(WXK_LEFT, wxMOD_CONTROL);
    EXPECT_TRUE(widgets().tree->IsExpanded(podcast_item()));
}

// Enter on an episode reached with the arrow keys plays it; no row ever
// opens an edit box (GTK's text cell of the tree control is editable unless
// told otherwise, and then Enter edits the row and typed text is lost).
TEST_F(LibraryKeysTest, EnterPlaysAndNoRowIsEditable) {
    focus_podcast();
    press(WXK_RIGHT);
    press(WXK_RIGHT);
    press(WXK_LEFT);
    press(WXK_RIGHT);
    ASSERT_EQ(tree().selected(), ListItem::episode(13));
    std::uint64_t before = 0;
    ASSERT_TRUE(window.cell->enter([&](UiState& s) { before = s.playback_generation; }));
    press(WXK_RETURN);
    EXPECT_FALSE(GTK_IS_ENTRY(gtk_focus())) << "Enter opened an edit box";
    std::uint64_t after = 0;
    ASSERT_TRUE(pump_until([&] {
        EXPECT_TRUE(window.cell->enter([&](UiState& s) { after = s.playback_generation; }));
        return after != before;
    })) << "Enter did not play";
    EXPECT_EQ(selected_episode(), 13);

    // A click on the selected row's text, which starts editing an editable
    // cell, opens no edit box either.
    const wxRect row = widgets().tree->GetItemRect(tree().episode_items().at(13), widgets().tree->GetColumn(0));
    wxUIActionSimulator mouse;
    mouse.MouseMove(widgets().tree->ClientToScreen(row.GetPosition() + wxPoint(row.width / 2, row.height / 2)));
    settle();
    for (int click = 0; click < 2; ++click) {
        mouse.MouseClick();
        settle();
        std::this_thread::sleep_for(600ms);  // two clicks, not a double click
        settle();
    }
    EXPECT_FALSE(GTK_IS_ENTRY(gtk_focus())) << "a click opened an edit box on the row";
}

// The tree's episode rows say "in queue" and "playing" as the queue's rows
// do, on the screen and to a screen reader, and drop the words when they no
// longer hold: the episode that played before keeps no "playing".
TEST_F(LibraryKeysTest, TreeRowsCarryTheQueuesWords) {
    focus_podcast();
    press(WXK_RIGHT);
    ASSERT_EQ(tree().episode_items().size(), 3u);
    const auto text = [&](std::int64_t id) {
        return widgets().tree->GetItemText(tree().episode_items().at(id)).utf8_string();
    };
    const std::string queued = " — " + word("a11y.queued");
    const std::string playing = " — " + word("a11y.playing");
    EXPECT_NE(text(11).find(queued), std::string::npos) << text(11);

    const auto start = [&](std::int64_t id) {
        ASSERT_TRUE(window.cell->enter([&](UiState& s) {
            s.play_episode(*db::episode(s.library.db, id).value(), {});
        }));
        settle();
    };
    start(13);
    EXPECT_NE(text(13).find(queued + playing), std::string::npos) << text(13);
    start(12);
    EXPECT_NE(text(12).find(queued + playing), std::string::npos) << text(12);
    EXPECT_EQ(text(13).find(playing), std::string::npos) << "the episode played before still says so: " << text(13);

    // What the screen reader reads of the rows: the same words.
    std::string reason;
    if (!tidelark::testing::a11y_probe_available(&reason)) GTEST_SKIP() << reason;
    const auto cells = [&] {
        return tidelark::testing::child_names(
            tidelark::testing::read_a11y_tree(getpid(), [] { testing::pump_events(); }), "tree table",
            widgets().tree->GetName().utf8_string(), "table cell");
    };
    const auto contains = [](const std::vector<std::string>& all, const std::string& wanted) {
        return std::find(all.begin(), all.end(), wanted) != all.end();
    };
    EXPECT_TRUE(contains(cells(), text(12))) << text(12);
    start(11);
    const auto now = cells();
    EXPECT_TRUE(contains(now, text(11))) << text(11);
    EXPECT_TRUE(contains(now, text(12))) << "the bus still reads the old row, not " << text(12);
}

// Ctrl+1, Home, F3: the queue's one row, selected since it started, is
// what F3 marks, not the episode last selected in the tree.
TEST_F(LibraryKeysTest, CommandsActOnTheRowOfThePageMovedTo) {
    focus_podcast();
    press(WXK_RIGHT);
    press(WXK_RIGHT);
    ASSERT_EQ(selected_episode(), 13);
    ASSERT_TRUE(window.cell->enter([](UiState& s) { s.view().select_queue_row(0, true); }));
    settle();
    press('1', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return wxWindow::FindFocus() == widgets().queue_list; }))
        << "Ctrl+1 did not go to the queue";
    press(WXK_HOME);
    press(WXK_F3);
    ASSERT_TRUE(pump_until([&] { return episode(11).is_favorite || episode(13).is_favorite; }))
        << "F3 marked nothing";
    settle();
    EXPECT_TRUE(episode(11).is_favorite) << "F3 did not act on the queue's row";
    EXPECT_FALSE(episode(13).is_favorite) << "F3 acted on the episode last selected in the tree";
}

// A refresh with a new episode moves to the inbox, whose first row the list
// shows selected: F3 marks that row's episode at once.
TEST_F(LibraryKeysTest, RefreshThatMovesToTheInboxSelectsItsRow) {
    focus_podcast();
    episodes_in_feed = 4;
    press('R', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([&] { return widgets().notebook->GetSelection() == static_cast<int>(Page::Inbox); }, 15s))
        << "the refresh did not move to the inbox";
    ASSERT_TRUE(pump_until([&] { return widgets().inbox_list->GetSelection() == 0; }))
        << "the inbox shows no selected row";
    std::optional<std::int64_t> first;
    ASSERT_TRUE(window.cell->enter([&](UiState& s) { first = s.inbox_ids.at(0); }));
    ASSERT_TRUE(first);
    EXPECT_EQ(selected_episode(), first);
    press(WXK_F3);
    EXPECT_TRUE(pump_until([&] { return episode(*first).is_favorite; })) << "F3 did not mark the inbox's row";
}

}  // namespace
}  // namespace tidelark::ui
