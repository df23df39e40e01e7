// The player following the library after a sync: the queue head and the
// stored position of the loaded episode.

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/playback_fixture.h"
#include "core/db/queue.h"

namespace tidelark::ui::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

// A downloaded episode.
EpisodeSpec local(const char* title, std::int64_t last_position = 0) {
    EpisodeSpec spec;
    spec.title = title;
    spec.local_file = true;
    spec.last_position = last_position;
    return spec;
}

class QueueReconcileTest : public PlaybackTest {
protected:
    // Episodes a and b of one podcast, both downloaded; a is loaded in the
    // player at 61 s, paused unless `sounding`.
    void load_a(bool sounding) {
        const std::int64_t podcast = add_podcast();
        a = add_episode(podcast, local("A"));
        b = add_episode(podcast, local("B", 5000));
        state().current_episode = stored(a);
        player->sink = true;
        player->paused = !sounding;
        player->set_position_ms(61000);
    }
    void queue(const std::vector<std::int64_t>& ids) {
        sql("DELETE FROM queue");
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) ASSERT_TRUE(db::queue_push_front(library().db, *it));
    }
    void store_position(std::int64_t id, std::int64_t ms, bool played = false) {
        sql("UPDATE episodes SET last_position = " + std::to_string(ms) + ", is_played = " + (played ? "1" : "0") +
            " WHERE id = " + std::to_string(id));
    }
    bool seeked() const {
        for (const auto& call : player->calls) {
            if (call.rfind("seek_to", 0) == 0) return true;
        }
        return false;
    }

    std::int64_t a = 0;
    std::int64_t b = 0;
};

TEST_F(QueueReconcileTest, PausedEpisodeAdoptsAPositionTwoSecondsAway) {
    // Catches a player that jumps at the small drift of a save (1.9 s), that
    // misses a real move elsewhere (2.0 s, either way), or that rewinds an
    // episode another device finished.
    struct Case {
        const char* name;
        std::int64_t stored;
        bool played;
        bool adopted;
    };
    const std::vector<Case> cases = {
        {"1.9 s ahead", 62900, false, false},
        {"2.0 s ahead", 63000, false, true},
        {"1.9 s behind", 59100, false, false},
        {"2.0 s behind", 59000, false, true},
        {"played elsewhere", 63000, true, false},
        {"far ahead", 1800000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build_state();
        prepare();
        load_a(false);
        queue({a, b});
        store_position(a, c.stored, c.played);
        state().reconcile_queue();
        ASSERT_TRUE(state().current_episode);
        EXPECT_EQ(state().current_episode->id, a);
        if (c.adopted) {
            EXPECT_THAT(player->calls, Contains("seek_to(" + std::to_string(c.stored) + ")"));
            EXPECT_EQ(player->position_ms(), static_cast<std::uint64_t>(c.stored));
            EXPECT_EQ(state().current_episode->last_position, c.stored);
            EXPECT_THAT(view->calls, Contains("replace_item(" + std::to_string(a) + ")"));
        } else {
            EXPECT_FALSE(seeked());
            EXPECT_EQ(player->position_ms(), 61000u);
        }
        EXPECT_THAT(view->calls, Not(Contains("show_now_playing(none)")));
    }
}

TEST_F(QueueReconcileTest, SoundingEpisodeKeepsItsOwnPosition) {
    // Playback writes its position every second; the stored one is older.
    load_a(true);
    queue({a, b});
    store_position(a, 300000);
    state().reconcile_queue();
    EXPECT_FALSE(seeked());
    EXPECT_EQ(state().current_episode->id, a);
}

TEST_F(QueueReconcileTest, PausedPlayerLetsGoOfAnEpisodeNoLongerFirst) {
    // Another device put b first: a paused player must not start b on its own.
    load_a(false);
    queue({b, a});
    state().reconcile_queue();
    EXPECT_FALSE(state().current_episode);
    EXPECT_THAT(player->calls, Contains("stop"));
    EXPECT_FALSE(player->sink);
    EXPECT_THAT(view->calls, Contains("show_now_playing(none)"));
    for (const auto& call : player->calls) EXPECT_EQ(call.rfind("play_file", 0), std::string::npos) << call;
    EXPECT_EQ(said(), "");
}

TEST_F(QueueReconcileTest, SoundingPlayerStartsTheNewHead) {
    load_a(true);
    queue({b, a});
    state().reconcile_queue();
    ASSERT_TRUE(state().current_episode);
    EXPECT_EQ(state().current_episode->id, b);
    // b starts where it was left.
    bool started_b = false;
    for (const auto& call : player->calls) {
        if (call.rfind("play_file(", 0) == 0 && call.find(", 5000)") != std::string::npos) started_b = true;
    }
    EXPECT_TRUE(started_b) << ::testing::PrintToString(player->calls);
}

TEST_F(QueueReconcileTest, EmptiedQueueStopsTheLoadedEpisode) {
    load_a(true);
    queue({});
    state().reconcile_queue();
    EXPECT_FALSE(state().current_episode);
    EXPECT_EQ(said(), "Queue empty");
}

TEST_F(QueueReconcileTest, NothingLoadedComparesNothing) {
    const std::int64_t podcast = add_podcast();
    a = add_episode(podcast, local("A", 90000));
    queue({a});
    state().reconcile_queue();
    EXPECT_FALSE(state().current_episode);
    EXPECT_THAT(player->calls, IsEmpty());
    EXPECT_EQ(view->count("update_episode_nav"), 1u);
}

TEST_F(QueueReconcileTest, WithoutAudioOutputTheChangedHeadIsDropped) {
    with_player = false;
    build_state();
    prepare();
    const std::int64_t podcast = add_podcast();
    a = add_episode(podcast, local("A"));
    b = add_episode(podcast, local("B"));
    state().current_episode = stored(a);
    queue({b, a});
    state().reconcile_queue();
    EXPECT_FALSE(state().current_episode);
    EXPECT_EQ(said(), "");
}

}  // namespace
}  // namespace tidelark::ui::testing
