// The main window's handlers without a display: which keys each control owns
// (and consumes even while the state is busy), the row lookup, the tree's
// podcast summary, the library search and filter, and the player row's
// sliders.

#include "app/ui/state/event_handlers.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/defs.h>

#include "app/ui/testing/ui_fixture.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

class EventHandlersTest : public testing::UiStateTest<> {
protected:
    // Runs `body` while the state is borrowed, as inside a modal dialog.
    template <class Body>
    void while_busy(Body body) {
        cell->enter([&](UiState&) { body(); });
    }
};

// Catches a key taken from the control that it needs for type-ahead and
// cursor movement, or an owned key leaking to the control.
TEST_F(EventHandlersTest, ListsOwnEnterAndDeleteAndTheirKeypadTwins) {
    state().queue_ids = {11, 12};
    state().inbox_ids = {21};
    struct Case {
        int key;
        bool owned;
    };
    const Case cases[] = {
        {WXK_RETURN, true},  {WXK_NUMPAD_ENTER, true}, {WXK_DELETE, true}, {WXK_NUMPAD_DELETE, true},
        {'a', false},        {WXK_UP, false},          {WXK_DOWN, false},  {WXK_HOME, false},
        {WXK_END, false},    {WXK_SPACE, false},       {WXK_F3, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(on_queue_key(*cell, c.key, 0), c.owned) << c.key;
        EXPECT_EQ(on_inbox_key(*cell, c.key, 0), c.owned) << c.key;
        // Without a selection an owned key is still consumed.
        EXPECT_EQ(on_queue_key(*cell, c.key, NO_ROW), c.owned) << c.key;
    }
    // The tree owns Delete (and the keypad's) only.
    for (const Case& c : cases) {
        const bool owned = c.key == WXK_DELETE || c.key == WXK_NUMPAD_DELETE;
        EXPECT_EQ(on_tree_key(*cell, c.key), owned) << c.key;
    }
}

// Owned keys are consumed while a dialog holds the state, and nothing happens.
TEST_F(EventHandlersTest, BusyStateDropsOwnedKeysButStillConsumesThem) {
    state().queue_ids = {11};
    tidelark::testing::LogCapture log("tidelark::ui");
    while_busy([&] {
        EXPECT_TRUE(on_queue_key(*cell, WXK_RETURN, 0));
        EXPECT_TRUE(on_tree_key(*cell, WXK_DELETE));
        EXPECT_FALSE(on_queue_key(*cell, 'x', 0));  // not owned: no state, no log line
        // The position slider passes its keys on while the state is busy.
        EXPECT_FALSE(on_position_key(*cell, WXK_LEFT));
    });
    EXPECT_TRUE(view->status_history.empty());
    std::size_t skipped = 0;
    for (const auto& line : log.lines()) {
        if (line == "DEBUG re-entrant UI event skipped while the state was borrowed") ++skipped;
    }
    EXPECT_EQ(skipped, 3u);
}

TEST_F(EventHandlersTest, SelectionFollowsTheRowsIdsOnly) {
    state().queue_ids = {11, std::nullopt, 13};
    state().inbox_ids = {21};
    on_queue_selection(*cell, 2);
    on_queue_selection(*cell, 1);  // a row without an episode
    on_queue_selection(*cell, 3);  // beyond the ids
    on_queue_selection(*cell, NO_ROW);
    on_inbox_selection(*cell, 0);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"select_episode(13)", "select_episode(21)"}));
}

TEST_F(EventHandlersTest, TreeDeleteWithoutAPodcastSaysHowToRemove) {
    state().detail_item.value = UiState::DetailItem::EpisodeItem{5};
    EXPECT_TRUE(on_tree_key(*cell, WXK_DELETE));
    EXPECT_EQ(view->status(StatusField::Announcement), "Select a podcast, not an episode, to remove");
}

Podcast podcast_record(std::int64_t id) {
    Podcast podcast;
    podcast.id = id;
    podcast.title = "Alpha Cast";
    podcast.feed_url = "https://a.example/feed";
    return podcast;
}

TEST_F(EventHandlersTest, PodcastSummaryTexts) {
    Podcast podcast = podcast_record(1);
    for (int i = 0; i < 12; ++i) {
        Episode episode;
        episode.is_played = i >= 3;
        podcast.episodes.push_back(episode);
    }
    podcast.preferences.intro_skip_ms = 90'000;
    EXPECT_EQ(podcast_summary(1, podcast), "https://a.example/feed\n\n12 episodes, 3 unplayed\n\nIntro/outro: 1:30 / 0:00");

    Podcast plain = podcast_record(2);
    plain.description = "<p> First  <b>part</b> </p><p>   </p><ul><li>Second</li></ul>";
    plain.preferences.speed = 1.5;
    EXPECT_EQ(podcast_summary(1, plain),
              "First part\n\nSecond\n\nhttps://a.example/feed\n\n0 episodes, 0 unplayed\n\n"
              "Speed for this podcast: 1.5\u00d7");
    plain.description.reset();
    plain.preferences.speed = 2.0;
    EXPECT_EQ(podcast_summary(0, plain),
              "https://a.example/feed\n\n0 Episoden, 0 ungehört\n\nGeschwindigkeit für diesen Podcast: 2\u00d7");
}

// A podcast whose episodes are not read yet is summed up from its counts,
// and moving onto it reads none of them.
TEST_F(EventHandlersTest, TreeSelectionOfAnUnreadPodcastUsesItsCounts) {
    state().podcasts = {podcast_record(1)};
    state().unread_episodes[1] = db::EpisodeCounts{.all = 12, .favorites = 1, .played = 9, .downloaded = 2};
    on_tree_selection(*cell, ListItem::podcast(1));
    ASSERT_EQ(view->description_pages.size(), 1u);
    EXPECT_EQ(view->description_pages[0].body, "https://a.example/feed\n\n12 episodes, 3 unplayed");
    EXPECT_TRUE(state().unread_episodes.contains(1));
}

TEST_F(EventHandlersTest, TreeSelectionOfAPodcastShowsItsSummary) {
    state().podcasts = {podcast_record(1)};
    on_tree_selection(*cell, ListItem::podcast(1));
    EXPECT_EQ(state().selected_podcast_id, 1);
    EXPECT_EQ(state().tree_selection, ListItem::podcast(1));
    ASSERT_EQ(view->description_pages.size(), 1u);
    EXPECT_EQ(view->description_pages[0].title, "Alpha Cast");
    EXPECT_EQ(view->description_pages[0].body, "https://a.example/feed\n\n0 episodes, 0 unplayed");

    // A podcast the window has not loaded only records the selection.
    on_tree_selection(*cell, ListItem::podcast(9));
    EXPECT_EQ(state().selected_podcast_id, 9);
    EXPECT_EQ(view->description_pages.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<UiState::DetailItem::PodcastItem>(state().detail_item.value));

    on_tree_selection(*cell, ListItem::episode(4));
    on_tree_expanding(*cell, ListItem::podcast(1));
    on_tree_expanding(*cell, ListItem::episode(4));
    EXPECT_EQ(view->calls, (std::vector<std::string>{"show_description_page(Alpha Cast)", "select_episode(4)",
                                                     "refresh_tree_episodes 1"}));
}

TEST_F(EventHandlersTest, LibrarySearchAndFilter) {
    view->tree_episodes = 4;
    on_library_search(*cell, "  talk ");
    EXPECT_EQ(state().library_search, "  talk ");
    EXPECT_EQ(view->status(StatusField::Announcement), "4 hits");
    on_library_search(*cell, "   ");
    EXPECT_EQ(view->status(StatusField::Announcement), "Search cleared");
    EXPECT_EQ(view->count("fill_library_tree"), 2u);

    for (const auto& [index, filter] : {std::pair{3, 3}, std::pair{-1, 0}, std::pair{5, 0}, std::pair{4, 4}}) {
        on_filter_choice(*cell, index);
        EXPECT_EQ(state().library_filter, filter) << index;
    }
    EXPECT_TRUE(view->status(StatusField::Announcement) == "Search cleared");  // the filter says nothing
}

// Dragging the volume sets the player at every step but leaves one value to
// store for the tick.
TEST_F(EventHandlersTest, VolumeDragStoresTheLastValueOnce) {
    for (int v = 10; v <= 80; v += 10) on_volume_slider(*cell, v);
    EXPECT_EQ(player->calls.size(), 8u);
    EXPECT_EQ(player->volume, 80);
    EXPECT_EQ(state().pending_volume, 80);
}

TEST_F(EventHandlersTest, SpeedSliderSetsAndAnnouncesTheStep) {
    const std::pair<int, std::string> cases[] = {{5, "Speed: 1.5\u00d7"}, {15, "Speed: 2.5\u00d7"},
                                                 {16, "Speed: 3\u00d7"},   {17, "Speed: 1\u00d7"},
                                                 {-1, "Speed: 1\u00d7"},   {0, "Speed: 1\u00d7"}};
    for (const auto& [index, text] : cases) {
        on_speed_slider(*cell, index);
        EXPECT_EQ(view->status(StatusField::Announcement), text) << index;
    }
    on_speed_slider(*cell, 16);
    EXPECT_FLOAT_EQ(player->speed(), 3.0f);
}

// Moving to a page whose list or tree shows a selected row makes that row
// what the episode commands act on: a screen reader speaks it there, and no
// selection event comes with the move. Catches F3 after Ctrl+1 changing the
// episode last selected in the tree instead of the queue's row.
TEST_F(EventHandlersTest, MovingToAPageFollowsTheRowItShowsSelected) {
    state().podcasts = {podcast_record(1)};
    struct Case {
        const char* name;
        std::int32_t command;  // Ctrl+1 .. Ctrl+4
        ListItem shown;        // what the page shows selected
        bool already_selected; // that episode is the selection and on the pane
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"queue row", 6030, ListItem::episode(11), false, {"select_page(0)", "select_episode(11)"}},
        {"inbox row", 6031, ListItem::episode(21), false, {"select_page(1)", "select_episode(21)"}},
        {"tree episode", 6032, ListItem::episode(13), false, {"select_page(2)", "select_episode(13)"}},
        {"tree podcast", 6032, ListItem::podcast(1), false, {"select_page(2)", "show_description_page(Alpha Cast)"}},
        {"row already the selection", 6030, ListItem::episode(11), true, {"select_page(0)"}},
        {"no selected row", 6031, ListItem{}, false, {"select_page(1)"}},
        {"discover", 6033, ListItem{}, false, {"select_page(3)"}},
    };
    for (const Case& c : cases) {
        view->calls.clear();
        view->page_row = c.shown;
        Episode last;
        last.id = c.already_selected ? c.shown.id : 7;  // 7: the episode last selected in the tree
        state().selection = last;
        state().detail_item.value = UiState::DetailItem::EpisodeItem{*last.id};
        state().on_menu(c.command);
        EXPECT_EQ(view->calls, c.calls) << c.name;
    }
    EXPECT_EQ(state().selected_podcast_id, 1);
}

TEST_F(EventHandlersTest, EndKeyTarget) {
    EXPECT_EQ(end_key_target(state()), std::nullopt);  // nothing known: passed on
    EXPECT_FALSE(on_position_key(*cell, WXK_END));
    EXPECT_FALSE(on_position_key(*cell, WXK_HOME));  // nothing loaded: passed on

    Episode episode;
    episode.id = 1;
    episode.duration = 8'000;
    state().current_episode = episode;
    EXPECT_EQ(end_key_target(state()), 0u);
    state().current_episode->duration = 45 * 60'000;
    EXPECT_EQ(end_key_target(state()), 44u * 60'000 + 50'000);
    // The player's own duration wins when it knows one.
    player->shared()->duration_ms = 20 * 60'000;
    EXPECT_EQ(end_key_target(state()), 19u * 60'000 + 50'000);

    for (const int key : {WXK_END, WXK_HOME, WXK_LEFT, WXK_RIGHT, WXK_PAGEUP, WXK_PAGEDOWN}) {
        EXPECT_TRUE(on_position_key(*cell, key)) << key;
    }
    for (const int key : {int{WXK_UP}, int{WXK_DOWN}, int{WXK_NUMPAD_END}, int{'a'}}) EXPECT_FALSE(on_position_key(*cell, key)) << key;
}

}  // namespace
}  // namespace tidelark::ui
