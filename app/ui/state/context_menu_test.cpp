// The context menus: which entries an episode gets by its state and the page
// the menu opens on, the podcast menu, the labels with their accelerators,
// and when no menu opens at all.

#include "app/ui/state/context_menu.h"

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/testing/ui_fixture.h"

namespace tidelark::ui {
namespace {

using Keys = std::vector<std::string_view>;

// Catches an entry shown in the wrong state or view, and entries out of order.
TEST(ContextMenuEntries, EpisodeEntriesByStateAndView) {
    EpisodeMenuState plain;
    EpisodeMenuState queued_and_inbox;
    queued_and_inbox.queued = true;
    queued_and_inbox.in_inbox = true;
    EpisodeMenuState downloading;
    downloading.downloaded = true;
    downloading.download_running = true;
    downloading.favorite = true;
    downloading.played = true;
    EpisodeMenuState downloaded;
    downloaded.downloaded = true;
    EpisodeMenuState playing;
    playing.current = true;
    playing.has_chapters = true;
    playing.has_transcript = true;
    playing.queued = true;

    struct Case {
        const char* name;
        EpisodeMenuState item;
        bool player;
        MenuView view;
        Keys entries;
    };
    const Case cases[] = {
        {"queued, on the queue page", queued_and_inbox, true, MenuView::Queue,
         {"player.play", "detail.description", "episode.add_favorite", "episode.mark_played", "episode.download",
          "episode.remove_from_queue", "episode.remove_from_inbox", "queue.move_up", "queue.move_down",
          "queue.move_top", "queue.move_bottom", "queue.move_to"}},
        {"queued and in the inbox, on the library page", queued_and_inbox, true, MenuView::Library,
         {"player.play", "detail.description", "episode.add_favorite", "episode.mark_played", "episode.download",
          "episode.remove_from_queue", "episode.play_next", "episode.add_to_queue", "episode.remove_from_inbox"}},
        {"inbox page without the inbox flag", plain, true, MenuView::Inbox,
         {"player.play", "detail.description", "episode.add_favorite", "episode.mark_played", "episode.download",
          "episode.play_next", "episode.add_to_queue", "episode.remove_from_inbox"}},
        {"downloaded and downloading again", downloading, true, MenuView::Library,
         {"player.play", "detail.description", "episode.remove_favorite", "episode.mark_unplayed",
          "episode.cancel_download", "episode.play_next", "episode.add_to_queue"}},
        {"downloaded", downloaded, true, MenuView::Library,
         {"player.play", "detail.description", "episode.add_favorite", "episode.mark_played",
          "episode.delete_download", "episode.play_next", "episode.add_to_queue"}},
        {"playing with chapters and a transcript", playing, true, MenuView::Library,
         {"player.play", "detail.description", "episode.add_favorite", "episode.mark_played", "episode.download",
          "episode.remove_from_queue", "episode.play_next", "episode.add_to_queue", "transcript.show",
          "chapter.prev", "chapter.next"}},
        {"no player: no play, no chapters", playing, false, MenuView::Library,
         {"detail.description", "episode.add_favorite", "episode.mark_played", "episode.download",
          "episode.remove_from_queue", "episode.play_next", "episode.add_to_queue", "transcript.show"}},
        {"preview of an episode in the inbox", [] {
             EpisodeMenuState s;
             s.in_inbox = true;
             return s;
         }(), true, MenuView::Preview,
         {"player.play", "detail.description", "episode.add_favorite", "episode.mark_played", "episode.download",
          "episode.play_next", "episode.add_to_queue", "episode.remove_from_inbox"}},
    };
    for (const Case& c : cases) EXPECT_EQ(episode_menu_entries(c.item, c.player, c.view), c.entries) << c.name;
}

// Each item carries its command's id and accelerator, with the state's own
// wording; entries without an accelerator show their text alone.
TEST(ContextMenuEntries, ItemsCarryTheCommandTablesIdsAndAccelerators) {
    const auto items = context_menu_items(
        i18n::GERMAN, {"episode.add_favorite", "episode.mark_unplayed", "episode.delete_download", "chapter.prev",
                       "podcast.similar"});
    const std::vector<ContextMenuItem> expected{{6020, "Zu Favoriten hinzufügen\tF3"},
                                               {6021, "Als ungehört markieren\tF4"},
                                               {6054, "Download löschen"},
                                               {6026, "Vorheriges Kapitel\tAlt+Left"},
                                               {6063, "Ähnliche Podcasts"}};
    EXPECT_EQ(items, expected);
    const auto podcast = context_menu_items(i18n::ENGLISH, podcast_menu_entries());
    ASSERT_EQ(podcast.size(), 4u);
    EXPECT_EQ(podcast[0], (ContextMenuItem{6028, "Podcast settings…\tCtrl+Shift+P"}));
    EXPECT_EQ(podcast[1].id, 6051);
    EXPECT_EQ(podcast[3], (ContextMenuItem{6052, "Remove feed"}));
}

class ContextMenuTest : public testing::UiStateTest<> {
protected:
    Episode episode(std::int64_t id) {
        Episode e;
        e.id = id;
        e.podcast_id = 1;
        e.title = std::string("E").append(std::to_string(id));
        return e;
    }
    static std::vector<std::int32_t> ids(const std::optional<std::vector<ContextMenuItem>>& items) {
        std::vector<std::int32_t> out;
        if (items) {
            for (const auto& item : *items) out.push_back(item.id);
        }
        return out;
    }
};

// The state decides the entries: the queue, the player's episode and a
// running download are looked up by the stored id.
TEST_F(ContextMenuTest, MainMenuReadsTheSelectionsState) {
    state().selection = episode(5);
    state().selection->chapters_url = "https://p.example/5.json";
    state().queue_ids = {4, 5};
    state().current_episode = episode(5);
    EXPECT_EQ(ids(main_context_menu(*cell, Page::Library)),
              (std::vector<std::int32_t>{6010, 6055, 6020, 6021, 6022, 6024, 6029, 6023, 6026, 6027}));

    state().selection = episode(6);
    ASSERT_TRUE(state().downloads.register_download(episode(6)));
    EXPECT_EQ(ids(main_context_menu(*cell, Page::Inbox)),
              (std::vector<std::int32_t>{6010, 6055, 6020, 6021, 6048, 6029, 6023, 6059}));
}

// No menu on the Discover page, without a page, or while a command holds
// the state; an empty one without a selection; the podcast menu on the
// library page while the pane shows a podcast.
TEST_F(ContextMenuTest, WhenWhichMenuOpens) {
    EXPECT_FALSE(main_context_menu(*cell, Page::Discover));
    EXPECT_FALSE(main_context_menu(*cell, std::nullopt));
    const auto empty = main_context_menu(*cell, Page::Queue);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    state().selection = episode(5);
    state().detail_item.value = UiState::DetailItem::PodcastItem{1};
    EXPECT_EQ(ids(main_context_menu(*cell, Page::Library)), (std::vector<std::int32_t>{6028, 6051, 6063, 6052}));
    EXPECT_EQ(ids(main_context_menu(*cell, Page::Queue)).size(), 11u) << "the queue page still shows the episode";

    cell->enter([&](UiState&) {
        EXPECT_FALSE(main_context_menu(*cell, Page::Queue));
        EXPECT_FALSE(preview_context_menu(*cell, 0));
    });
}

// The preview's rows: an episode not stored yet has no queue, download or
// player state even when an id-less copy looks like the playing one.
TEST_F(ContextMenuTest, PreviewMenuOfTheSelectedRow) {
    EXPECT_FALSE(preview_context_menu(*cell, 0)) << "no preview shown";
    Podcast preview;
    preview.title = "P";
    Episode unstored;
    unstored.title = "New";
    unstored.in_inbox = true;
    unstored.chapters_url = "https://p.example/c.json";
    preview.episodes = {unstored, episode(9)};
    state().preview = preview;
    state().current_episode = episode(9);
    state().queue_ids = {9};

    EXPECT_EQ(ids(preview_context_menu(*cell, 0)),
              (std::vector<std::int32_t>{6010, 6055, 6020, 6021, 6022, 6029, 6023, 6059}));
    EXPECT_EQ(ids(preview_context_menu(*cell, 1)),
              (std::vector<std::int32_t>{6010, 6055, 6020, 6021, 6022, 6024, 6029, 6023}));
    EXPECT_FALSE(preview_context_menu(*cell, 2));
    EXPECT_FALSE(preview_context_menu(*cell, std::nullopt));
}

}  // namespace
}  // namespace tidelark::ui
