// The built main window under Xvfb on a small library: the stored settings
// applied at start, the lists and the tree filled with their spoken rows,
// the position row and the announcements, and a screenshot for people to
// look at (saved, not compared).

#include "app/ui/main_window.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/i18n/i18n.h"
#include "app/ui/state/event_handlers.h"
#include "app/ui/testing/fakes.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/status_bar.h"
#include "app/ui/window/wx_view.h"
#include "core/db/reads.h"
#include "core/paths.h"
#include "testing/a11y_probe.h"
#include "testing/http_server.h"
#include "testing/library_fixture.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

class MainWindowTest : public tidelark::testing::LibraryTest {
protected:
    void SetUp() override {
        env.set("XDG_DATA_HOME", (dir / "data").string()).set("SDL_AUDIODRIVER", "dummy");
        LibraryTest::SetUp();
        testing::start_gui_session();
        exec("INSERT INTO podcasts (id, title, feed_url, last_updated) VALUES "
             "(1, 'Alpha Cast', 'https://a.example/feed', '2024-05-01T10:00:00Z'),"
             "(2, 'Beta Talk', 'https://b.example/feed', NULL);"
             "INSERT INTO episodes (id, podcast_id, title, audio_url, published, duration, last_position,"
             " is_favorite, in_inbox) VALUES "
             "(11, 1, 'First steps', 'https://a.example/1.mp3', '2024-05-03T10:00:00Z', 1000000, 429000, 1, 0),"
             "(12, 1, 'Second wind', 'https://a.example/2.mp3', '2024-04-03T10:00:00Z', 0, 0, 0, 1),"
             "(21, 2, 'Talk one', 'https://b.example/1.mp3', NULL, 0, 0, 0, 1);"
             "INSERT INTO queue (episode_id, position, sort_key) VALUES (11, 0, 'M');");
    }
    void TearDown() override {
        if (window.cell) {
            window.view->widgets().frame->Destroy();
            window = {};
        }
        testing::pump_events();
    }

    void build() {
        window = build_main_window_parts(std::move(*lib));
        lib.reset();
        // The tick's connectivity probe stays off the internet.
        ASSERT_TRUE(window.cell->enter([](UiState& s) { s.connectivity_check_urls.clear(); }));
        for (int i = 0; i < 10; ++i) testing::pump_events();
    }
    MainWidgets& widgets() { return window.view->widgets(); }
    template <class F>
    void with_state(F&& body) {
        ASSERT_TRUE(window.cell->enter(std::forward<F>(body)));
    }

    tidelark::testing::ScopedEnv env;
    BuiltWindow window;
};

// Stored volume and speed reach the sliders; the window opens on the library
// page with "ready"; the last played episode is selected and named in field 1.
TEST_F(MainWindowTest, StartsWithTheStoredSettings) {
    exec("INSERT INTO settings (key, value) VALUES ('volume', '73'), ('speed', '1.5'), ('language', 'en'),"
         " ('last_episode_id', '12'), ('player_episode_nav', 'False')");
    build();
    EXPECT_EQ(widgets().frame->GetTitle().utf8_string(), i18n::tr(i18n::ENGLISH, "app.title"));
    EXPECT_EQ(widgets().volume_slider->GetValue(), 73);
    EXPECT_EQ(widgets().speed_slider->GetValue(), 5);
    EXPECT_EQ(widgets().notebook->GetSelection(), 2);
    EXPECT_EQ(widgets().status_bar->GetStatusText(0).utf8_string(), i18n::tr(i18n::ENGLISH, "status.ready"));
    EXPECT_EQ(widgets().status_bar->GetStatusText(1).utf8_string(),
              i18n::tr(i18n::ENGLISH, "player.now_playing") + ": Second wind");
    EXPECT_TRUE(widgets().frame->IsShown());
    EXPECT_FALSE(widgets().preview.frame->IsShown());
    EXPECT_FALSE(widgets().pairing.frame->IsShown());
    with_state([](UiState& state) {
        ASSERT_TRUE(state.selection);
        EXPECT_EQ(state.selection->id, 12);
        EXPECT_TRUE(state.episode_nav_enabled) << "only exactly \"false\" turns it off";
        EXPECT_EQ(state.lang, i18n::ENGLISH);
        ASSERT_TRUE(state.tick_timer);
        EXPECT_TRUE(state.tick_timer->is_running());
        ASSERT_TRUE(state.poll_timer);
        EXPECT_FALSE(state.poll_timer->is_running());
    });
}

// "false" switches episode navigation off, and a German setting gives German.
TEST_F(MainWindowTest, EpisodeNavigationOffAndGerman) {
    exec("INSERT INTO settings (key, value) VALUES ('player_episode_nav', 'false'), ('language', 'de')");
    build();
    with_state([](UiState& state) {
        EXPECT_FALSE(state.episode_nav_enabled);
        EXPECT_EQ(state.lang, i18n::GERMAN);
    });
    EXPECT_FALSE(widgets().previous_button->IsEnabled());
    with_state([&](UiState& state) { state.view().apply_language(i18n::ENGLISH); });
    EXPECT_EQ(widgets().queue_list->GetName().utf8_string(), i18n::tr(i18n::ENGLISH, "tab.queue"));
    EXPECT_FALSE(widgets().next_button->IsEnabled());
    EXPECT_EQ(widgets().status_bar->GetStatusText(0).utf8_string(), i18n::tr(i18n::GERMAN, "status.ready"));
}

// The lists and the tree hold the library's rows with their spoken words,
// and a screen reader reads them row by row, a row longer than the list
// (cut short on screen) in full.
TEST_F(MainWindowTest, ListsAndTreeShowTheLibrary) {
    const std::string long_title = "Talk one, " + std::string(40, 'x') + " and on " + std::string(300, 'y') + " end";
    exec("INSERT INTO settings (key, value) VALUES ('language', 'en');"
         "UPDATE episodes SET title = '" + long_title + "' WHERE id = 21");
    build();
    ASSERT_EQ(widgets().queue_list->GetCount(), 1u);
    const std::string queued = "○ ⭐ First steps — Alpha Cast (42 % listened) (03.05.2024)";
    EXPECT_EQ(widgets().queue_list->GetString(0).utf8_string(), queued);
    ASSERT_EQ(widgets().inbox_list->GetCount(), 2u);
    EXPECT_EQ(widgets().inbox_list->GetString(0).utf8_string(), "○ Second wind — Alpha Cast (03.04.2024)");
    const auto& tree = window.view->tree();
    EXPECT_EQ(widgets().tree->GetItemText(tree.podcast_items().at(1)).utf8_string(), "Alpha Cast  (01.05.2024) [2]");
    with_state([](UiState& state) {
        EXPECT_EQ(state.queue_ids, (std::vector<std::optional<std::int64_t>>{11}));
        EXPECT_EQ(state.inbox_ids, (std::vector<std::optional<std::int64_t>>{12, 21}));
        EXPECT_EQ(state.podcasts.size(), 2u);
    });

    with_state([&](UiState& state) {
        EXPECT_EQ(state.view().tree_episode_count(), 0u) << "episodes come with expansion";
        state.refresh_tree_episodes(1);
        EXPECT_EQ(state.view().tree_episode_count(), 2u);
    });
    widgets().tree->Expand(tree.podcast_items().at(1));
    for (int i = 0; i < 20; ++i) testing::pump_events();
    EXPECT_EQ(widgets().tree->GetItemText(tree.episode_items().at(11)).utf8_string(),
              "○ ⭐ First steps (42 % listened) (03.05.2024) — In queue");

    std::string reason;
    if (tidelark::testing::a11y_probe_available(&reason)) {
        const auto nodes = tidelark::testing::read_a11y_tree(getpid(), [] { testing::pump_events(); });
        EXPECT_EQ(tidelark::testing::child_names(nodes, "table", i18n::tr(i18n::ENGLISH, "tab.inbox"), "table cell"),
                  (std::vector<std::string>{"○ Second wind — Alpha Cast (03.04.2024)",
                                            "○ " + long_title + " — Beta Talk"}));
    }

    // A screenshot for people to look at.
    const char* folder = std::getenv("TIDELARK_SCREENSHOT_DIR");
    const std::string path = std::string(folder != nullptr ? folder : ".") + "/main_window.png";
    const wxRect rect = widgets().frame->GetScreenRect();
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), rect.x, rect.y, rect.width,
                                                     rect.height)) {
        EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
        g_object_unref(shot);
    }
}

// The window reads the podcasts alone at start and a podcast's episodes only
// when something needs them; the counts, a search, a list selection, a change
// of an episode and a reload after new episodes all still show and find the
// episodes of podcasts that were never expanded.
TEST_F(MainWindowTest, EpisodesOfCollapsedPodcastsAreReadWhenNeeded) {
    exec("INSERT INTO settings (key, value) VALUES ('language', 'en')");
    build();
    wxDataViewTreeCtrl* ctrl = widgets().tree;
    const auto& tree = window.view->tree();
    const auto children = [&](const wxDataViewItem& parent) {
        std::vector<std::string> texts;
        for (int i = 0; i < ctrl->GetChildCount(parent); ++i) {
            texts.push_back(ctrl->GetItemText(ctrl->GetNthChild(parent, static_cast<unsigned>(i))).utf8_string());
        }
        return texts;
    };
    const auto unread = [&] {
        std::set<std::int64_t> ids;
        with_state([&](UiState& state) {
            for (const auto& [id, counts] : state.unread_episodes) ids.insert(id);
        });
        return ids;
    };
    const auto fill = [&](std::uint8_t filter, std::string search) {
        with_state([&](UiState& state) {
            state.library_filter = filter;
            state.library_search = std::move(search);
            state.fill_library_tree();
        });
    };

    EXPECT_EQ(unread(), (std::set<std::int64_t>{1, 2}));
    with_state([](UiState& state) {
        for (const Podcast& podcast : state.podcasts) EXPECT_TRUE(podcast.episodes.empty()) << podcast.title;
    });
    EXPECT_EQ(children(tree.root()), (std::vector<std::string>{"Alpha Cast  (01.05.2024) [2]", "Beta Talk [1]"}));
    fill(1, "");  // favourites, counted without reading
    EXPECT_EQ(children(tree.root()), (std::vector<std::string>{"Alpha Cast  (01.05.2024) [1]"}));
    EXPECT_EQ(unread(), (std::set<std::int64_t>{1, 2}));

    // A search finds an episode of a podcast never expanded, and choosing it
    // reads that podcast only.
    fill(0, "talk");
    EXPECT_EQ(children(tree.root()), (std::vector<std::string>{"○ Talk one — Beta Talk"}));
    on_tree_selection(*window.cell, ListItem::episode(21));
    with_state([](UiState& state) {
        ASSERT_TRUE(state.selection);
        EXPECT_EQ(state.selection->id, 21);
    });
    EXPECT_EQ(unread(), (std::set<std::int64_t>{1}));
    // A queue row of an unread podcast is found too.
    on_queue_selection(*window.cell, 0);
    with_state([](UiState& state) {
        ASSERT_TRUE(state.selection);
        EXPECT_EQ(state.selection->id, 11);
        EXPECT_TRUE(state.unread_episodes.empty());
    });

    // New episodes of a collapsed podcast (as a refresh stores them) show in
    // its count after the reload and as items on its expansion.
    fill(0, "");
    with_state([](UiState& state) {
        ASSERT_TRUE(state.library.db.execute_batch(
            "INSERT INTO episodes (id, podcast_id, title, audio_url, published) VALUES "
            "(22, 2, 'New talk', 'https://b.example/2.mp3', '2024-06-01T10:00:00Z')"));
        state.reload_views();
    });
    EXPECT_EQ(children(tree.root()), (std::vector<std::string>{"Alpha Cast  (01.05.2024) [2]", "Beta Talk [2]"}));
    // The chosen episode has no item in podcast mode: its podcast's item is
    // selected, which reads that podcast (only).
    EXPECT_EQ(ctrl->GetSelection(), tree.podcast_items().at(2));
    EXPECT_EQ(unread(), (std::set<std::int64_t>{1}));
    with_state([](UiState& state) { state.refresh_tree_episodes(2); });
    EXPECT_EQ(children(tree.podcast_items().at(2)),
              (std::vector<std::string>{"○ New talk (01.06.2024)", "○ Talk one"}));
    // Expanded, it stays so through a reload (which rebuilds: the rows of the
    // last rebuild did not hold its episodes); a second reload that changed
    // nothing only rewrites texts (a rebuild would write the root's text).
    ctrl->Expand(tree.podcast_items().at(2));
    for (int i = 0; i < 5; ++i) testing::pump_events();
    with_state([](UiState& state) { state.reload_views(); });
    ctrl->SetItemText(tree.root(), "not rebuilt");
    with_state([](UiState& state) { state.reload_views(); });
    EXPECT_EQ(ctrl->GetItemText(tree.root()).utf8_string(), "not rebuilt");
    EXPECT_EQ(children(tree.podcast_items().at(2)),
              (std::vector<std::string>{"○ New talk (01.06.2024)", "○ Talk one"}));

    // A stored change to an episode of an unread podcast reaches its count.
    with_state([](UiState& state) {
        ASSERT_TRUE(state.library.db.execute_batch("UPDATE episodes SET is_favorite = 1 WHERE id = 12"));
        auto changed = db::episode(state.library.db, 12);
        ASSERT_TRUE(changed && *changed);
        state.replace_item(**changed);
    });
    fill(1, "");
    EXPECT_EQ(children(tree.root()), (std::vector<std::string>{"Alpha Cast  (01.05.2024) [2]"}));
}

// The position row follows the loaded episode (its stored duration while the
// player knows none) and reads the placeholder without a player;
// announcements go to field 0 and errors take the prefix.
TEST_F(MainWindowTest, PositionAndAnnouncements) {
    exec("INSERT INTO settings (key, value) VALUES ('language', 'en')");
    build();
    with_state([&](UiState& state) {
        state.announce_position();
        EXPECT_EQ(widgets().status_bar->GetStatusText(0).utf8_string(), i18n::tr(i18n::ENGLISH, "status.ready"))
            << "nothing to announce without an episode";
        Episode episode = state.podcast_with_episodes(1)->episodes[0];
        episode.duration = 61'000;
        state.current_episode = episode;
        if (state.player) {
            state.update_position_label();
            EXPECT_EQ(widgets().position_label->GetLabel().utf8_string(), "0:00 / 1:01");
            EXPECT_EQ(widgets().position_slider->GetMax(), 61) << "the stored duration while the player has none";
            EXPECT_EQ(widgets().position_slider->GetName().utf8_string(),
                      i18n::tr(i18n::ENGLISH, "player.position") + ": 0:00 / 1:01");
            state.announce_position();
            EXPECT_EQ(widgets().status_bar->GetStatusText(0).utf8_string(),
                      i18n::tr(i18n::ENGLISH, "player.position") + ": 0:00 / 1:01");
        }
        state.player.reset();
        state.update_position_label();
        EXPECT_EQ(widgets().position_label->GetLabel().utf8_string(), "–:–– / –:––");
        EXPECT_EQ(widgets().position_slider->GetValue(), 0);
        state.announce_error_ref("");
        EXPECT_EQ(widgets().status_bar->GetStatusText(0).utf8_string(), i18n::tr(i18n::ENGLISH, "error.prefix") + ": ");
    });
}

// One artwork job per change of the cover address; none twice shows the
// placeholder once; a picture arrives in the 48 × 48 cover, scaled down with
// its aspect ratio kept; one that cannot become a bitmap is logged.
TEST_F(MainWindowTest, CoverJobsFollowTheAddress) {
    build();
    with_state([&](UiState& state) {
        auto spawner = std::make_unique<testing::FakeJobSpawner>();
        testing::FakeJobSpawner* jobs = spawner.get();
        state.ports.jobs = std::move(spawner);
        state.show_now_playing("https://a.example/cover.png");
        state.show_now_playing("https://a.example/cover.png");
        EXPECT_EQ(jobs->count("artwork"), 1u);
        ASSERT_TRUE(state.poll_timer);
        EXPECT_TRUE(state.poll_timer->is_running()) << "the answer comes through the pump";
        state.show_now_playing("https://a.example/other.png");
        EXPECT_EQ(jobs->count("artwork"), 2u);
        state.show_now_playing(std::nullopt);
        state.show_now_playing(std::nullopt);
        EXPECT_EQ(jobs->count("artwork"), 2u);
        EXPECT_FALSE(state.artwork_url);
        jobs->drop_all();
    });
    const std::vector<std::array<std::uint32_t, 4>> sizes = {
        {96, 96, 48, 48}, {96, 49, 48, 25}, {30, 20, 30, 20}, {20, 100, 10, 48}, {4000, 1, 48, 1}};
    for (const auto& [w, h, shown_w, shown_h] : sizes) {
        const Thumbnail red{std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0xff), w, h};
        EXPECT_TRUE(window.view->show_cover(red));
        const wxBitmap shown = widgets().artwork_bitmap->GetBitmap();
        EXPECT_EQ(shown.GetWidth(), static_cast<int>(shown_w)) << w << "x" << h;
        EXPECT_EQ(shown.GetHeight(), static_cast<int>(shown_h)) << w << "x" << h;
    }
    tidelark::testing::LogCapture log("tidelark::ui");
    with_state([&](UiState& state) {
        state.artwork_url = "https://a.example/broken.png";
        state.on_message(UiMessage::ArtworkLoaded{"https://a.example/broken.png", Thumbnail{{1, 2, 3}, 5, 5}});
    });
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARN Cover https://a.example/broken.png konnte nicht in eine Bitmap umgesetzt werden"}));
}

// The preview's rows carry the queued and playing words only for stored
// episodes; subscribe stays possible until the podcast is subscribed. The
// discover selection gives its result, none beyond the results.
TEST_F(MainWindowTest, PreviewRowsAndDiscoverSelection) {
    exec("INSERT INTO settings (key, value) VALUES ('language', 'en')");
    build();
    with_state([&](UiState& state) {
        Podcast preview;
        preview.title = "Gamma";
        preview.subscribed = true;
        Episode stored = state.podcast_with_episodes(1)->episodes[0];  // episode 11, queued
        Episode unstored;
        unstored.title = "Fresh";
        preview.episodes = {stored, unstored};
        state.preview = preview;
        widgets().preview.episodes->Append(wxArrayString(2, std::vector<wxString>{"", ""}.data()));
        state.current_episode = unstored;  // no id: never "playing"
        state.refresh_row_texts();
        EXPECT_EQ(widgets().preview.episodes->GetString(0).utf8_string(),
                  "○ ⭐ First steps (42 % listened) (03.05.2024) — In queue");
        EXPECT_EQ(widgets().preview.episodes->GetString(1).utf8_string(), "○ Fresh");
        EXPECT_TRUE(widgets().preview.subscribe_button->IsEnabled()) << "not stored yet";
        state.preview->id = 1;
        state.refresh_row_texts();
        EXPECT_FALSE(widgets().preview.subscribe_button->IsEnabled());

        DirectoryFeed feed;
        feed.title = "Delta";
        state.discover_results = {feed};
        widgets().discover_results_list->Append(wxArrayString(2, std::vector<wxString>{"a", "b"}.data()));
        EXPECT_FALSE(state.selected_discover_result());
        widgets().discover_results_list->SetSelection(0);
        ASSERT_TRUE(state.selected_discover_result());
        EXPECT_EQ(state.selected_discover_result()->title, "Delta");
        widgets().discover_results_list->SetSelection(1);
        EXPECT_FALSE(state.selected_discover_result()) << "beyond the results";
    });
}

// Pruning the cover-art folder runs at start.
TEST_F(MainWindowTest, PrunesTheArtworkFolderAtStart) {
    std::filesystem::create_directories(paths::artwork_dir());
    const auto old_file = paths::artwork_dir() / "0123456789abcdef";
    std::ofstream(old_file) << "x";
    std::filesystem::last_write_time(
        old_file, std::chrono::file_clock::now() - std::chrono::hours(24 * 61));
    build();
    for (int i = 0; i < 200 && std::filesystem::exists(old_file); ++i) {
        testing::pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(old_file));
}

// A damaged library is reported, not shown as empty: with a page of the
// index the episode counts read overwritten, a reload keeps every list and
// the tree as they were, logs the cause at error level and announces it.
TEST_F(MainWindowTest, ADamagedLibraryKeepsTheViewsAndSaysWhy) {
    exec("INSERT INTO settings (key, value) VALUES ('language', 'en')");
    build();
    wxDataViewTreeCtrl* ctrl = widgets().tree;
    const auto& tree = window.view->tree();
    const auto shown = [&] {
        std::vector<std::string> texts;
        for (int i = 0; i < ctrl->GetChildCount(tree.root()); ++i) {
            texts.push_back(ctrl->GetItemText(ctrl->GetNthChild(tree.root(), static_cast<unsigned>(i))).utf8_string());
        }
        for (wxListBox* list : {widgets().queue_list, widgets().inbox_list}) {
            for (unsigned i = 0; i < list->GetCount(); ++i) texts.push_back(list->GetString(i).utf8_string());
        }
        return texts;
    };
    const auto before = shown();
    ASSERT_EQ(before.size(), 5u);

    with_state([&](UiState& state) {
        // The index's root page, overwritten in the file with random bytes
        // once everything is checkpointed into it; the connection then forgets
        // the pages it holds, as a later start would not have them.
        db::Db& db = state.library.db;
        ASSERT_TRUE(db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
        auto page = db.prepare_uncached("SELECT rootpage FROM sqlite_schema WHERE name = 'idx_episodes_is_played'");
        ASSERT_TRUE(page && *page->step());
        const std::int64_t root = page->column_int64(0);
        auto size = db.prepare_uncached("PRAGMA page_size");
        ASSERT_TRUE(size && *size->step());
        const std::int64_t page_size = size->column_int64(0);
        std::mt19937 random(43);
        std::string noise(static_cast<std::size_t>(page_size), '\0');
        for (char& c : noise) c = static_cast<char>(random());
        std::fstream file(dir / "library.db", std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((root - 1) * page_size);
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
        file.close();
        ASSERT_TRUE(db.execute_batch("PRAGMA shrink_memory"));
    });

    tidelark::testing::LogCapture log("tidelark::ui");
    with_state([](UiState& state) { state.reload_views(); });
    for (int i = 0; i < 5; ++i) testing::pump_events();
    EXPECT_EQ(shown(), before);
    with_state([](UiState& state) { EXPECT_EQ(state.podcasts.size(), 2u); });
    EXPECT_EQ(widgets().status_bar->GetStatusText(0).utf8_string(), "Error: database disk image is malformed");
    EXPECT_THAT(log.lines(), ::testing::Contains("ERROR Bibliothek nicht lesbar: database disk image is malformed"));
}

// Catches a refill of a very long inbox on the window's thread: a manual
// refresh whose feeds bring 40,000 new episodes (with descriptions, as real
// feeds have) ends with the whole inbox listed, newest first; from the start
// to the last row a timer on the window's loop is never more than 150 ms
// late. (The sentence is the feed tests'; here the chapter probe of the
// selected new episode speaks after it.)
TEST_F(MainWindowTest, ALongInboxAfterARefreshComesInWithoutHoldingTheWindow) {
    constexpr int FEEDS = 40;
    constexpr int EPISODES = 1000;
    tidelark::testing::HttpServer host;
    const std::string words(900, 'w');
    for (int f = 0; f < FEEDS; ++f) {
        std::string items;
        for (int e = 0; e < EPISODES; ++e) {
            const std::string n = std::to_string(f) + "-" + std::to_string(e);
            // Day e of 1000 days from 2021 on: feed order is oldest first.
            const int day = e % 28 + 1;
            const int month = (e / 28) % 12 + 1;
            const int year = 2021 + e / (28 * 12);
            items += fmt::format(
                "<item><title>Episode {}</title><guid>g{}</guid><description>{} {}</description>"
                "<pubDate>{:02d} {} {} 10:{:02d}:00 GMT</pubDate>"
                "<enclosure url=\"http://127.0.0.1:9/{}.mp3\" type=\"audio/mpeg\" length=\"1\"/></item>",
                n, n, words, n, day,
                std::array{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}[month - 1],
                year, f, n);
        }
        const std::string path = "/f" + std::to_string(f) + ".xml";
        host.on(path, tidelark::testing::Reply::bytes("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Feed " +
                                                          std::to_string(f) + "</title>" + items + "</channel></rss>",
                                                      "application/rss+xml"));
        exec(fmt::format("INSERT INTO podcasts (title, feed_url) VALUES ('Feed {}', '{}')", f, host.url(path)));
    }
    // Only the new episodes: nothing selected at start that could load chapters and speak.
    // No desktop notification: without a notification service wx shows a window of its own.
    exec("DELETE FROM queue; DELETE FROM episodes;"
         "INSERT INTO settings (key, value) VALUES ('language', 'en'), ('notify_new_episodes', 'false')");
    build();
    with_state([](UiState& state) {
        RefreshPlan plan;
        for (const Podcast& podcast : state.podcasts) {
            if (podcast.feed_url.starts_with("http://127.0.0.1")) plan.direct_feeds.push_back(podcast.feed_url);
        }
        state.start_feed_refresh(std::move(plan), FeedJobMode{FeedJobMode::Refresh{.automatic = false}});
    });

    // A timer on the window's loop, every 50 ms: how late it comes is how
    // long the loop could not answer a key or a screen reader.
    using Clock = std::chrono::steady_clock;
    constexpr auto PERIOD = std::chrono::milliseconds(50);
    Clock::duration latest{0};
    auto last = Clock::now();
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const auto now = Clock::now();
        latest = std::max(latest, now - last - PERIOD);
        last = now;
    });
    probe.Start(static_cast<int>(PERIOD.count()));
    const auto busy = [&] {
        bool running = false;
        with_state([&](UiState& state) { running = state.feed_or_sync_busy || !state.pending_messages.empty(); });
        return running || window.view->inbox_list().filling();
    };
    const auto deadline = Clock::now() + std::chrono::minutes(3);
    while (busy() && Clock::now() < deadline) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    probe.Stop();
    ASSERT_FALSE(busy());
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(latest).count(), 150);
    wxListBox* inbox = widgets().inbox_list;
    ASSERT_EQ(inbox->GetCount(), static_cast<unsigned>(FEEDS * EPISODES));
    with_state([&](UiState& state) { EXPECT_EQ(state.inbox_ids.size(), inbox->GetCount()); });
    EXPECT_THAT(inbox->GetString(0).utf8_string(), ::testing::StartsWith("○ Episode 39-999 — Feed 39 ("));
    EXPECT_THAT(inbox->GetString(inbox->GetCount() - 1).utf8_string(), ::testing::StartsWith("○ Episode 0-0 — Feed 0 ("));
}

}  // namespace
}  // namespace tidelark::ui
