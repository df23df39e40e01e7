// The queue and inbox commands on a real library: what moves, what is said,
// which row ends up selected, and what the player is told.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/commands/command_test.h"
#include "core/settings/settings.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class QueueCommandsTest : public testing::CommandTest {
protected:
    // Five episodes A..E queued in that order.
    void queue_five() {
        const auto show = add_podcast();
        for (const char* t : {"A", "B", "C", "D", "E"}) ids.push_back(add_episode(show, t));
        queue(ids);
    }
    void select_row(std::size_t row) { view->queue_selection = row; }
    std::string moved_to(std::size_t i, std::size_t n) {
        return i18n::tr(state().lang, "queue.moved_to", {{"i", i}, {"n", n}});
    }
    std::vector<std::int64_t> ids;
};

// Catches the player's row being taken over by a move, and the wrong reason
// given for a move that cannot happen.
TEST_F(QueueCommandsTest, MovesByOnePlaceRespectTheHeadAndTheEnds) {
    queue_five();
    const auto [a, b, c, d, e] = std::tuple{ids[0], ids[1], ids[2], ids[3], ids[4]};
    play(a);

    select_row(1);
    state().move_queue_entry(-1);
    EXPECT_EQ(said(), state().tr("queue.head_is_the_player"));
    EXPECT_THAT(queue_order(), ElementsAre(a, b, c, d, e));

    select_row(0);
    state().move_queue_entry(-1);
    EXPECT_EQ(said(), state().tr("queue.move_end"));
    select_row(4);
    state().move_queue_entry(+1);
    EXPECT_EQ(said(), state().tr("queue.move_end"));

    select_row(2);
    state().move_queue_entry(-1);
    EXPECT_THAT(queue_order(), ElementsAre(a, c, b, d, e));
    EXPECT_EQ(said(), moved_to(2, 5));
    EXPECT_EQ(view->queue_selection, 1u);
    EXPECT_EQ(view->calls.back(), "select_queue_row(1, reveal)");
    EXPECT_THAT(state().heads, ElementsAre("keep"));
}

// Without a queue row selected, or with a row beyond the last refill, the
// move commands do nothing.
TEST_F(QueueCommandsTest, NoSelectedRowDoesNothing) {
    queue_five();
    view->calls.clear();
    state().move_queue_entry(+1);
    state().move_queue_entry_to_end(1);
    state().move_queue_entry_to();
    select_row(5);
    state().move_queue_entry(-1);
    EXPECT_THAT(view->calls, IsEmpty());
    EXPECT_THAT(dialogs->asked, IsEmpty());
    EXPECT_EQ(said(), "");
}

// Catches a lax number reader (signs, letters, blanks inside, overflow) and a
// target that ignores the player's row.
TEST_F(QueueCommandsTest, TypedPositions) {
    struct Case {
        const char* typed;
        bool playing;                   // A is in the player
        std::vector<std::size_t> want;  // the queue afterwards, as indexes into A..E
    };
    const std::vector<Case> cases = {
        {"0", false, {3, 0, 1, 2, 4}},  {"0", true, {0, 3, 1, 2, 4}},      {"+3", false, {0, 1, 3, 2, 4}},
        {" 3 ", false, {0, 1, 3, 2, 4}}, {"99", false, {0, 1, 2, 4, 3}},    {"-1", false, {0, 1, 2, 3, 4}},
        {"3a", false, {0, 1, 2, 3, 4}}, {"", false, {0, 1, 2, 3, 4}},      {"+", false, {0, 1, 2, 3, 4}},
        {"4294967296", false, {0, 1, 2, 3, 4}}, {"4294967295", false, {0, 1, 2, 4, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"" + (c.playing ? " while A plays" : ""));
        rebuild();
        ids.clear();
        queue_five();
        if (c.playing) play(ids[0]);
        select_row(3);  // D
        dialogs->text_answers.push_back(std::string(c.typed));
        state().move_queue_entry_to();
        ASSERT_THAT(dialogs->asked,
                    ElementsAre("text_entry: " + i18n::tr(state().lang, "queue.position", {{"i", 4}, {"n", 5}})));
        std::vector<std::int64_t> want;
        for (const auto i : c.want) want.push_back(ids[i]);
        EXPECT_EQ(queue_order(), want);
        const bool moved = c.want != std::vector<std::size_t>{0, 1, 2, 3, 4};
        EXPECT_EQ(said().empty(), !moved) << said();
    }
}

// Catches a move to the place the entry already has being announced, and a
// cancelled dialog moving anything.
TEST_F(QueueCommandsTest, MoveToItsOwnPlaceOrCancelledSaysNothing) {
    queue_five();
    select_row(2);
    state().move_queue_entry_to_end(3);
    EXPECT_EQ(said(), "");
    state().move_queue_entry_to();  // no answer scripted: cancelled
    EXPECT_EQ(said(), "");
    state().move_queue_entry_to_end(-1);
    EXPECT_THAT(queue_order(), ElementsAre(ids[0], ids[1], ids[3], ids[4], ids[2]));
    EXPECT_EQ(said(), moved_to(5, 5));
}

// Catches speech despite the setting, and a selection skipped with it.
TEST_F(QueueCommandsTest, MoveFeedbackFollowsTheSetting) {
    queue_five();
    ASSERT_TRUE(settings::set_queue_move_feedback(library().db, settings::QueueMoveFeedback::Haptic));
    select_row(0);
    state().move_queue_entry(+1);
    EXPECT_EQ(said(), "");
    EXPECT_EQ(view->calls.back(), "select_queue_row(1, reveal)");
    sql("UPDATE settings SET value = 'loud' WHERE key = 'queue_move_feedback'");
    state().move_queue_entry(+1);
    EXPECT_EQ(said(), moved_to(3, 5));
}

// Catches the selection landing outside the list after removing its last
// row, and a question skipped by a setting that is not exactly "false".
TEST_F(QueueCommandsTest, RemovingAsksThenSelectsTheRowThatTookItsPlace) {
    queue_five();
    dialogs->confirm_answers = {false};
    state().remove_from_queue(ids[4]);
    EXPECT_THAT(queue_order(), ElementsAre(ids[0], ids[1], ids[2], ids[3], ids[4]));

    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('confirm_queue_delete', ' false')");
    dialogs->confirm_answers = {true};
    state().remove_from_queue(ids[4]);
    EXPECT_EQ(dialogs->asked.size(), 2u);
    EXPECT_THAT(queue_order(), ElementsAre(ids[0], ids[1], ids[2], ids[3]));
    EXPECT_EQ(view->calls.back(), "select_queue_row(3)");
    EXPECT_EQ(said(), state().tr("episode.remove_from_queue"));

    ASSERT_TRUE(settings::set_confirm_queue_delete(library().db, false));
    state().remove_from_queue(ids[1]);
    EXPECT_EQ(dialogs->asked.size(), 2u);
    EXPECT_EQ(view->calls.back(), "select_queue_row(1)");
    EXPECT_THAT(state().heads, ElementsAre("keep", "keep"));
}

// Catches removing the playing episode without the player moving on.
TEST_F(QueueCommandsTest, RemovingThePlayingEpisodeMovesThePlayerOn) {
    queue_five();
    play(ids[0]);
    ASSERT_TRUE(settings::set_confirm_queue_delete(library().db, false));
    state().remove_from_queue(ids[0]);
    EXPECT_THAT(state().heads, ElementsAre("play " + std::to_string(ids[1])));
}

// Catches the add commands putting the episode in the wrong place, not
// asking for the automatic download, or not handing on the follow-up.
TEST_F(QueueCommandsTest, AddToTheEndAndPlayNext) {
    const auto show = add_podcast("Show", "queue_added");
    const auto a = add_episode(show, "A");
    const auto b = add_episode(show, "B");
    const auto c = add_episode(show, "C");
    sql("UPDATE episodes SET in_inbox = 1 WHERE id = " + std::to_string(c));
    queue({a, b});

    select(c);
    state().enqueue_selected(false);
    EXPECT_THAT(queue_order(), ElementsAre(a, b, c));
    EXPECT_EQ(said(), state().tr("episode.add_to_queue"));
    EXPECT_FALSE(stored(c).in_inbox);
    EXPECT_TRUE(stored(c).auto_download_pending);
    // The automatic download is due now: it waits in the scheduler.
    ASSERT_EQ(state().downloads.queued().size(), 1u);
    EXPECT_EQ(state().downloads.queued().front().episode_id, c);

    select(a);
    state().enqueue_selected(false);  // already queued: to the end
    EXPECT_THAT(queue_order(), ElementsAre(b, c, a));

    play(b);
    select(a);
    state().enqueue_selected(true);
    EXPECT_THAT(queue_order(), ElementsAre(b, a, c));
    EXPECT_EQ(said(), state().tr("episode.play_next"));
    EXPECT_THAT(state().heads, ElementsAre("keep", "keep", "keep"));
}

// With an empty queue and an episode in the player, play next puts the
// episode at position one and the player switches to it.
TEST_F(QueueCommandsTest, PlayNextIntoAnEmptyQueueSwitchesThePlayer) {
    const auto show = add_podcast();
    const auto a = add_episode(show, "A");
    const auto b = add_episode(show, "B");
    play(a);
    select(b);
    state().enqueue_selected(true);
    EXPECT_THAT(queue_order(), ElementsAre(b));
    EXPECT_THAT(state().heads, ElementsAre("play " + std::to_string(b)));
}

// Catches a question before an empty inbox, a count taken from the rows
// instead of the library, and an inbox removal of an episode not in it.
TEST_F(QueueCommandsTest, InboxRemoveAndClear) {
    state().clear_inbox();
    EXPECT_THAT(dialogs->asked, IsEmpty());
    EXPECT_EQ(said(), state().tr("inbox.empty"));

    const auto show = add_podcast();
    const auto a = add_episode(show, "A");
    const auto b = add_episode(show, "B");
    const auto c = add_episode(show, "C");
    sql("UPDATE episodes SET in_inbox = 1");
    state().refresh_inbox_list();
    ASSERT_EQ(state().inbox_ids.size(), 3u);

    select(c);
    state().remove_from_inbox();
    EXPECT_FALSE(stored(c).in_inbox);
    EXPECT_EQ(said(), state().tr("episode.remove_from_inbox"));
    EXPECT_EQ(state().inbox_ids.size(), 2u);
    const std::string after_removal = view->calls.back();
    EXPECT_THAT(after_removal, ::testing::StartsWith("select_inbox_row("));

    view->calls.clear();
    select(c);
    state().remove_from_inbox();  // no longer in the inbox
    EXPECT_THAT(view->calls, IsEmpty());

    // One more inbox episode than the rows show: the library's count is said.
    const auto d = add_episode(show, "D");
    sql("UPDATE episodes SET in_inbox = 1 WHERE id = " + std::to_string(d));
    dialogs->confirm_answers = {true};
    state().clear_inbox();
    EXPECT_THAT(dialogs->asked, ElementsAre("confirm: " + i18n::tr(state().lang, "inbox.clear_confirm", {{"n", 2}})));
    EXPECT_EQ(said(), i18n::tr(state().lang, "inbox.cleared", {{"n", 3}}));
    EXPECT_FALSE(stored(a).in_inbox);
    EXPECT_FALSE(stored(b).in_inbox);
    EXPECT_TRUE(state().inbox_ids.empty());
}

}  // namespace
}  // namespace tidelark::ui
