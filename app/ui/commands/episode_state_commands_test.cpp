// F3 and F4 on a real library: the spoken word, the rows refreshed, and what
// the player is told to do when the episode in it is marked played.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/command_test.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EpisodeStateCommandsTest : public testing::CommandTest {};

// Catches a command that acts on a podcast selection or on nothing.
TEST_F(EpisodeStateCommandsTest, WithoutAnEpisodeNothingHappens) {
    state().toggle_favorite();
    state().toggle_played();
    Episode unstored;  // an episode of a previewed feed has no id
    state().selection = unstored;
    state().toggle_favorite();
    state().toggle_played();
    EXPECT_THAT(view->calls, IsEmpty());
    EXPECT_EQ(said(), "");
}

// Catches a sentence that does not follow the stored flag, and a selection
// left with the old flag (the second toggle would then not flip back).
TEST_F(EpisodeStateCommandsTest, FavouriteTwiceSpeaksOnThenOff) {
    const auto a = add_episode(add_podcast(), "A");
    select(a);
    state().toggle_favorite();
    EXPECT_EQ(said(), state().tr("a11y.favorite"));
    EXPECT_TRUE(stored(a).is_favorite);
    EXPECT_TRUE(state().selection->is_favorite);
    state().toggle_favorite();
    EXPECT_EQ(said(), state().tr("a11y.favorite") + ": " + state().tr("a11y.no"));
    EXPECT_FALSE(stored(a).is_favorite);
    EXPECT_THAT(view->calls, ElementsAre("replace_item(" + std::to_string(a) + ")",
                                         "refresh_lists_for(" + std::to_string(a) + ")",
                                         "replace_item(" + std::to_string(a) + ")",
                                         "refresh_lists_for(" + std::to_string(a) + ")"));
}

// Catches a played mark that leaves the playing episode at the head, or a
// follow-up that is not handed to the player.
TEST_F(EpisodeStateCommandsTest, MarkingThePlayingEpisodePlayedMovesOnOrEmpties) {
    const auto show = add_podcast();
    const auto a = add_episode(show, "A");
    const auto b = add_episode(show, "B");
    const auto c = add_episode(show, "C");
    queue({a, b, c});

    // A queued episode that is not in the player: out of the queue, player kept.
    play(a);
    select(c);
    state().toggle_played();
    EXPECT_EQ(said(), state().tr("a11y.played"));
    EXPECT_THAT(queue_order(), ElementsAre(a, b));
    EXPECT_THAT(state().heads, ElementsAre("keep"));

    select(a);
    state().toggle_played();
    EXPECT_THAT(queue_order(), ElementsAre(b));
    EXPECT_THAT(state().heads, ElementsAre("keep", "play " + std::to_string(b)));
    EXPECT_EQ(view->count("refresh_queue_list"), 3u);  // the set-up's and one per command
    EXPECT_EQ(view->count("refresh_inbox_list"), 2u);

    play(b);
    select(b);
    state().toggle_played();
    EXPECT_THAT(queue_order(), IsEmpty());
    EXPECT_EQ(state().heads.back(), "empty");
}

// Catches an unplayed mark that keeps the old position or puts the episode
// back into the queue or the inbox.
TEST_F(EpisodeStateCommandsTest, MarkingUnplayedResetsThePosition) {
    const auto a = add_episode(add_podcast(), "A");
    sql("UPDATE episodes SET is_played = 1, last_position = 125000 WHERE id = " + std::to_string(a));
    select(a);
    state().toggle_played();
    EXPECT_EQ(said(), state().tr("a11y.unplayed"));
    const Episode e = stored(a);
    EXPECT_FALSE(e.is_played);
    EXPECT_EQ(e.last_position, 0);
    EXPECT_FALSE(e.in_inbox);
    EXPECT_THAT(queue_order(), IsEmpty());
    EXPECT_EQ(state().selection->last_position, 0);
    EXPECT_THAT(state().heads, ElementsAre("keep"));
}

// Catches a failure reported as success, or views refreshed after it.
TEST_F(EpisodeStateCommandsTest, AVanishedEpisodeIsAnnouncedAsAnError) {
    const auto a = add_episode(add_podcast(), "A");
    select(a);
    sql("DELETE FROM episodes WHERE id = " + std::to_string(a));
    state().toggle_played();
    EXPECT_THAT(said(), ::testing::StartsWith(state().tr("error.prefix") + ": "));
    EXPECT_THAT(view->calls, IsEmpty());
    EXPECT_THAT(state().heads, IsEmpty());
}

}  // namespace
}  // namespace tidelark::ui
