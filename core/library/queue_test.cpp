#include "core/library/queue.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/db/outbox.h"
#include "core/db/queue.h"
#include "core/library/playback.h"
#include "core/library/test_library.h"
#include "core/server/sync_protocol.h"
#include "core/settings/settings.h"

using namespace tidelark;
using Ids = std::vector<std::int64_t>;

namespace tidelark {
// Readable failures: "Play(3)" rather than bytes.
void PrintTo(const HeadAction& action, std::ostream* os) {
    struct Printer {
        std::ostream* os;
        void operator()(const HeadAction::Keep&) const { *os << "Keep"; }
        void operator()(const HeadAction::Play& p) const { *os << "Play(" << p.episode_id << ")"; }
        void operator()(const HeadAction::Empty&) const { *os << "Empty"; }
        void operator()(const HeadAction::TogglePause&) const { *os << "TogglePause"; }
        void operator()(const HeadAction::OfflineBlocked& b) const { *os << "OfflineBlocked(" << b.episode_id << ")"; }
    };
    std::visit(Printer{os}, action.value);
}
}  // namespace tidelark

namespace {

const HeadAction KEEP{HeadAction::Keep{}};
const HeadAction EMPTY{HeadAction::Empty{}};
HeadAction play(std::int64_t id) { return {HeadAction::Play{id}}; }
HeadAction blocked(std::int64_t id) { return {HeadAction::OfflineBlocked{id}}; }

enum class Cmd { Move, MoveTo, Position, Remove, PlayNext, PlayNow, Skip, HeadCheck, InboxOn, InboxOff, ClearInbox };

// One command of a script and what must hold after it.
struct Step {
    Cmd cmd;
    std::int64_t episode = 0;  // the episode the command names (1-based fixture index)
    std::int64_t arg = 0;      // step of Move, target of MoveTo
    std::optional<std::int64_t> current;
    std::optional<HeadAction> want;  // absent: the operation reports no move
    Ids queue;                       // queue order afterwards
    std::int64_t number = 0;         // MoveTo/Position: the 1-based position; ClearInbox: the count
};

struct Script {
    const char* name;
    Ids queue;            // queue at the start
    Ids inbox;            // episodes in the inbox at the start
    bool online = true;
    std::vector<Step> steps;
    Ids history;          // playback history at the end
    Ids queue_deletes;    // episodes with a queue delete in the outbox at the end
    Ids state_changes;    // episodes with an episode-state change in the outbox at the end
    std::optional<std::int64_t> resume;  // setting last_episode_id at the end
};

class QueueOps : public tidelark::testing::EpisodeLibraryTest {
protected:
    void SetUp() override {
        EpisodeLibraryTest::SetUp();
        if (HasFatalFailure()) return;
        const auto podcast = add_podcast();
        for (int i = 1; i <= 6; ++i) {
            tidelark::testing::EpisodeRow row;
            row.guid = "g" + std::to_string(i);
            ids.push_back(add_episode(podcast, row));
        }
        // Episode 6 has its file on disk: it can play offline.
        const auto file = downloads() / "six.mp3";
        touch(file);
        exec("UPDATE episodes SET downloaded = 1, download_path = '" + file.string() + "' WHERE id = " +
             std::to_string(ids[5]));
    }

    std::int64_t id(std::int64_t n) const { return ids.at(static_cast<std::size_t>(n - 1)); }
    Ids ids_of(const Ids& ns) const {
        Ids out;
        for (auto n : ns) out.push_back(id(n));
        return out;
    }
    std::optional<std::int64_t> id_of(std::optional<std::int64_t> n) const {
        if (!n) return std::nullopt;
        return id(*n);
    }
    HeadAction mapped(const HeadAction& a) const {
        if (auto* p = std::get_if<HeadAction::Play>(&a.value)) return play(id(p->episode_id));
        if (auto* b = std::get_if<HeadAction::OfflineBlocked>(&a.value)) return blocked(id(b->episode_id));
        return a;
    }

    Ids queue_ids() {
        auto q = db::queue(db());
        EXPECT_TRUE(q);
        Ids out;
        for (const auto& e : *q) out.push_back(*e.id);
        return out;
    }

    // Runs one step; returns the head action (absent for "no move").
    std::optional<HeadAction> run(const Step& s) {
        const auto current = id_of(s.current);
        const auto episode = s.episode > 0 ? id(s.episode) : 0;
        auto must = [](auto r) {
            EXPECT_TRUE(r) << (r ? "" : r.error().text);
            return *std::move(r);
        };
        switch (s.cmd) {
        case Cmd::Move:
            return must(library::queue_move(*lib, episode, static_cast<std::int32_t>(s.arg), current));
        case Cmd::MoveTo: {
            auto moved = must(library::queue_move_to(*lib, episode, static_cast<std::uint32_t>(s.arg), current));
            if (!moved) return std::nullopt;
            EXPECT_EQ(moved->position, s.number);
            EXPECT_EQ(moved->length, s.queue.size());
            return moved->head_action;
        }
        case Cmd::Position: {
            auto pos = must(library::queue_position(*lib, episode));
            EXPECT_EQ(pos.queued, s.number > 0);
            EXPECT_EQ(pos.position.value_or(0), s.number);
            EXPECT_EQ(pos.length, s.queue.size());
            return KEEP;
        }
        case Cmd::Remove: return must(library::remove_from_queue(*lib, episode, current));
        case Cmd::PlayNext: return must(library::play_next(*lib, episode, current));
        case Cmd::PlayNow: return must(library::queue_add(*lib, episode));
        case Cmd::Skip: return must(library::skip_to_adjacent(*lib, current));
        case Cmd::HeadCheck: return must(library::queue_head_action(*lib, current));
        case Cmd::InboxOn:
        case Cmd::InboxOff: {
            auto update = must(library::set_inbox(*lib, episode, s.cmd == Cmd::InboxOn, current));
            EXPECT_EQ(update.episode.in_inbox, s.cmd == Cmd::InboxOn);
            return update.head_action;
        }
        case Cmd::ClearInbox:
            EXPECT_EQ(must(library::clear_inbox(*lib)), s.number);
            return KEEP;
        }
        return std::nullopt;
    }

    // The outbox must agree with the queue table after every step: an upsert
    // carries the episode's present sort key, a delete names an episode that
    // is not queued. Returns the episodes with queue deletes and state changes.
    std::pair<std::set<std::int64_t>, std::set<std::int64_t>> check_outbox() {
        std::map<std::string, std::int64_t> by_key;
        for (auto e : ids) {
            auto ref = db::episode_ref(db(), e);
            by_key[db::episode_entity_key(**ref)] = e;
        }
        std::map<std::int64_t, std::string> keys;
        auto stmt = db().prepare_uncached("SELECT episode_id, sort_key FROM queue");
        while (*stmt->step()) keys[stmt->column_int64(0)] = stmt->column_text(1);

        std::set<std::int64_t> deletes, states;
        auto rows = db::outbox_rows(db(), 1000);
        EXPECT_TRUE(rows);
        for (const auto& row : *rows) {
            const auto episode = by_key.at(row.entity_key);
            if (row.entity == "episode_state") {
                states.insert(episode);
                continue;
            }
            EXPECT_EQ(row.entity, "queue");
            auto change = sync_protocol::parse_change(row.payload.value_or(""));
            EXPECT_TRUE(change && std::holds_alternative<QueueEntry>(*change));
            const auto& entry = std::get<QueueEntry>(*change);
            if (row.op == "delete") {
                EXPECT_TRUE(entry.deleted);
                EXPECT_FALSE(keys.contains(episode)) << "queued episode " << episode << " has a queue delete";
                deletes.insert(episode);
            } else {
                EXPECT_EQ(row.op, "upsert");
                EXPECT_TRUE(keys.contains(episode)) << "upsert of unqueued episode " << episode;
                EXPECT_EQ(entry.sort_key, keys[episode]) << "stale key in the outbox for " << episode;
            }
        }
        return {deletes, states};
    }

    Ids ids;
};

// Sequences of queue commands as the window sends them; each step pins the
// returned action and the queue order, each script the history, the resume
// point and the outbox. A fault in any operation's head rule, floor rule or
// outbox writing breaks the step where it first shows.
TEST_F(QueueOps, Scripts) {
    using C = Cmd;
    const std::int64_t END = QUEUE_POSITION_END;
    const Script scripts[] = {
        {"nothing moves in front of the playing head",
         {1, 2, 3, 4},
         {},
         true,
         {
             {C::Move, 2, -1, 1, std::nullopt, {1, 2, 3, 4}},   // second entry held behind the head
             {C::Move, 1, -1, 1, std::nullopt, {1, 2, 3, 4}},   // the head itself is already first
             {C::Move, 4, +1, 1, std::nullopt, {1, 2, 3, 4}},   // last entry cannot go down
             {C::MoveTo, 3, 1, 1, KEEP, {1, 3, 2, 4}, 2},       // "to the top" stops at position 2
             {C::MoveTo, 3, 2, 1, KEEP, {1, 3, 2, 4}, 2},       // already there: position, no write
             {C::Move, 1, +1, 1, play(3), {3, 1, 2, 4}},        // the current one may leave the head
             {C::MoveTo, 4, 0, 3, KEEP, {3, 4, 1, 2}, 2},       // position 0 counts as 1
             {C::MoveTo, 1, END, 3, KEEP, {3, 4, 2, 1}, 4},     // beyond the end is the end
             {C::Position, 2, 0, std::nullopt, KEEP, {3, 4, 2, 1}, 3},
             {C::Position, 5, 0, std::nullopt, KEEP, {3, 4, 2, 1}, 0},
             {C::Move, 2, 0, 3, std::nullopt, {3, 4, 2, 1}},  // step 0 moves nothing
         },
         {},
         {},
         {},
         std::nullopt},
        {"without a current episode the head may be displaced",
         {1, 2, 3},
         {},
         true,
         {
             {C::Move, 2, -1, std::nullopt, KEEP, {2, 1, 3}},
             {C::MoveTo, 3, 1, std::nullopt, KEEP, {3, 2, 1}, 1},
             {C::Move, 1, -1, 3, KEEP, {3, 1, 2}},  // the last entry goes up one
         },
         {},
         {},
         {},
         std::nullopt},
        {"a lone entry behind another current episode stays put",
         {1},
         {},
         true,
         {
             {C::Move, 1, -1, 2, std::nullopt, {1}},  // the floor of 1 must not reach past the end
             {C::Move, 1, 0, 2, std::nullopt, {1}},
             {C::MoveTo, 1, 1, 2, play(1), {1}, 1},
         },
         {},
         {},
         {},
         std::nullopt},
        {"skipping walks the queue, records the history and ends empty",
         {1, 2, 3},
         {},
         true,
         {
             {C::Skip, 0, 0, std::nullopt, KEEP, {1, 2, 3}},  // nothing playing: nothing to skip
             {C::Skip, 0, 0, 1, play(2), {2, 3}},
             {C::Skip, 0, 0, 2, play(3), {3}},
             {C::Skip, 0, 0, 3, KEEP, {3}},  // no next episode
             {C::Remove, 3, 0, 3, EMPTY, {}},
             {C::Remove, 4, 0, 3, EMPTY, {}},  // not queued: still the head check
             {C::HeadCheck, 0, 0, std::nullopt, KEEP, {}},
         },
         {1, 2},
         {1, 2, 3},
         {},
         3},
        {"play next goes behind the head, play now to the front",
         {},
         {},
         true,
         {
             {C::PlayNext, 1, 0, std::nullopt, KEEP, {1}},  // empty queue: to the front
             {C::HeadCheck, 0, 0, 5, play(1), {1}},
             {C::PlayNext, 3, 0, 1, KEEP, {1, 3}},
             {C::PlayNext, 4, 0, 1, KEEP, {1, 4, 3}},
             {C::PlayNext, 1, 0, 1, KEEP, {1, 4, 3}},  // the head itself stays at the front
             {C::PlayNow, 2, 0, std::nullopt, play(2), {2, 1, 4, 3}},
             {C::PlayNow, 3, 0, std::nullopt, play(3), {3, 2, 1, 4}},  // a queued one moves up
             {C::Remove, 2, 0, 3, KEEP, {3, 1, 4}},
         },
         {},
         {2},
         {},
         3},
        {"inbox and queue exclude each other",
         {1, 2},
         {5, 6},
         true,
         {
             {C::InboxOn, 1, 0, 1, play(2), {2}},  // the playing head went back to the inbox
             {C::InboxOff, 5, 0, 2, KEEP, {2}},
             {C::ClearInbox, 0, 0, 2, KEEP, {2}, 2},  // episodes 1 and 6
             {C::ClearInbox, 0, 0, 2, KEEP, {2}, 0},  // empty inbox: nothing written
         },
         {},
         {1},
         {1, 5, 6},
         std::nullopt},
        {"offline, only a head with a local file may start",
         {1, 2},
         {},
         false,
         {
             {C::Remove, 1, 0, 1, blocked(2), {2}},
             {C::PlayNow, 6, 0, std::nullopt, play(6), {6, 2}},
             {C::HeadCheck, 0, 0, 1, play(6), {6, 2}},
             {C::PlayNow, 3, 0, std::nullopt, blocked(3), {3, 6, 2}},
             {C::HeadCheck, 0, 0, 6, blocked(3), {3, 6, 2}},
         },
         {},
         {1},
         {},
         3},
    };

    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        exec("DELETE FROM queue; UPDATE episodes SET in_inbox = 0; DELETE FROM settings WHERE key = "
             "'last_episode_id'");
        lib->history->episode_ids.clear();
        lib->online = true;
        for (auto n : script.queue) ASSERT_TRUE(db::queue_push_back(db(), id(n)));
        for (auto n : script.inbox) exec("UPDATE episodes SET in_inbox = 1 WHERE id = " + std::to_string(id(n)));
        exec("DELETE FROM sync_outbox");
        lib->online = script.online;

        int index = 0;
        for (const auto& step : script.steps) {
            SCOPED_TRACE("step " + std::to_string(++index));
            auto got = run(step);
            if (HasFatalFailure()) return;
            if (step.want) {
                ASSERT_TRUE(got.has_value()) << "no action where one was expected";
                EXPECT_EQ(*got, mapped(*step.want));
            } else {
                EXPECT_FALSE(got.has_value());
            }
            EXPECT_EQ(queue_ids(), ids_of(step.queue));
            check_outbox();
        }
        EXPECT_EQ(lib->history->episode_ids, ids_of(script.history));
        auto [deletes, states] = check_outbox();
        const auto want_deletes = ids_of(script.queue_deletes);
        const auto want_states = ids_of(script.state_changes);
        EXPECT_EQ(deletes, std::set<std::int64_t>(want_deletes.begin(), want_deletes.end()));
        EXPECT_EQ(states, std::set<std::int64_t>(want_states.begin(), want_states.end()));
        EXPECT_EQ(*settings::last_episode_id(db()), id_of(script.resume));
    }
}

// A move reads the order by position, not by id: a queue built by front
// inserts must move the entry the user sees, and write new keys for it.
TEST_F(QueueOps, MoveFollowsPositionsNotIds) {
    for (auto n : {1, 2, 3}) ASSERT_TRUE(db::queue_push_front(db(), id(n)));  // order 3, 2, 1
    exec("DELETE FROM sync_outbox");
    auto moved = library::queue_move(*lib, id(1), -1, std::nullopt);
    ASSERT_TRUE(moved && moved->has_value());
    EXPECT_EQ(queue_ids(), ids_of({3, 1, 2}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox WHERE entity = 'queue' AND op = 'upsert'"), 1);
    check_outbox();
}

// Play-next marks the episode for automatic download when its podcast asks
// for that on queueing; an unknown episode is refused with the library text.
TEST_F(QueueOps, PlayNextMarksDownloadAndPlayNowRefusesUnknown) {
    tidelark::testing::PodcastRow row;
    row.auto_download = "queue_added";
    const auto podcast = add_podcast(row);
    const auto episode = add_episode(podcast);
    ASSERT_TRUE(library::play_next(*lib, episode, std::nullopt));
    EXPECT_EQ(scalar("SELECT auto_download_pending FROM episodes WHERE id = " + std::to_string(episode)), 1);

    auto unknown = library::queue_add(*lib, 4242);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(queue_ids() == Ids{episode}) << "a failed play-now left a queue row";
}

// The failing lookup of a local file counts as found: offline, a head whose
// podcast row vanished is still handed to the player rather than blocked.
TEST_F(QueueOps, OfflineLookupFailureCountsAsFound) {
    ASSERT_TRUE(db::queue_push_back(db(), id(1)));
    exec("PRAGMA foreign_keys = OFF; UPDATE episodes SET podcast_id = 999 WHERE id = " + std::to_string(id(1)) +
         "; PRAGMA foreign_keys = ON");
    lib->online = false;
    auto action = library::queue_head_action(*lib, id(2));
    ASSERT_TRUE(action);
    EXPECT_EQ(*action, play(id(1)));
}

// An episode whose mark cannot be written stops the clearing with its cause;
// the episodes listed before it (newest first) are out of the inbox, itself
// and the ones after it stay in.
TEST_F(QueueOps, ClearingTheInboxStopsAtTheFirstEpisodeThatCannotBeWritten) {
    exec("UPDATE episodes SET in_inbox = 1, published = '2024-01-0' || id WHERE id <= " + std::to_string(id(4)));
    exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF in_inbox ON episodes WHEN old.id = " + std::to_string(id(2)) +
         " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto cleared = library::clear_inbox(*lib);
    ASSERT_FALSE(cleared);
    EXPECT_NE(cleared.error().text.find("refused"), std::string::npos) << cleared.error().text;
    const auto in_inbox = [&](std::int64_t n) {
        return scalar("SELECT in_inbox FROM episodes WHERE id = " + std::to_string(id(n)));
    };
    EXPECT_EQ(in_inbox(4), 0);
    EXPECT_EQ(in_inbox(3), 0);
    EXPECT_EQ(in_inbox(2), 1);
    EXPECT_EQ(in_inbox(1), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_outbox WHERE entity = 'episode_state'"), 2);
}

}  // namespace
