#include "core/library/finish.h"

#include <gtest/gtest.h>

#include <string>

#include "core/db/outbox.h"
#include "core/db/queue.h"
#include "core/library/playback.h"
#include "core/library/test_library.h"
#include "core/server/sync_protocol.h"
#include "core/settings/settings.h"

using namespace tidelark;

namespace {

class FinishEpisode : public tidelark::testing::EpisodeLibraryTest {
protected:
    Episode read(std::int64_t id) {
        auto e = library::episode_or_not_found(*lib, id);
        EXPECT_TRUE(e) << (e ? "" : e.error().text);
        return e ? *e : Episode{};
    }
    std::int64_t outbox_count(const std::string& entity) {
        return scalar("SELECT COUNT(*) FROM sync_outbox WHERE entity = '" + entity + "'");
    }
    EpisodeState state_change() {
        auto rows = db::outbox_rows(db(), 10);
        EXPECT_TRUE(rows && rows->size() == 1);
        auto change = sync_protocol::parse_change(rows->at(0).payload.value_or(""));
        EXPECT_TRUE(change && std::holds_alternative<EpisodeState>(*change));
        return std::get<EpisodeState>(*change);
    }
};

// The threshold is the start of the outro but never before half the episode;
// a rounding or max/min slip moves it for every episode.
TEST_F(FinishEpisode, ThresholdTable) {
    struct Case {
        std::int64_t duration, outro, want;
    };
    const Case cases[] = {
        {3'600'000, 30'000, 3'570'000},  // the outro's start
        {3'600'000, 0, 3'600'000},       // no outro: the end
        {100'000, 90'000, 50'000},       // a long outro: half the length
        {100'000, 200'000, 50'000},      // an outro longer than the episode
        {100'001, 90'000, 50'000},       // half rounds down
        {100'000, -5'000, 100'000},      // a negative outro counts as none
    };
    for (const auto& c : cases) {
        EXPECT_EQ(library::finish_threshold_ms(c.duration, c.outro), c.want)
            << "duration " << c.duration << ", outro " << c.outro;
    }
}

// Saving positions: what is stored and when the save finishes the episode.
// Catches a threshold off by one, a zero position or duration overwriting
// the stored one, and a stored duration not being used.
TEST_F(FinishEpisode, SavePositionTable) {
    struct Case {
        const char* name;
        std::int64_t outro;
        std::int64_t stored_position, stored_duration;
        std::int64_t position, duration;
        bool finished;
        std::int64_t want_position, want_duration;
    };
    const Case cases[] = {
        {"zero save keeps what is stored", 0, 12'000, 60'000, 0, 0, false, 12'000, 60'000},
        {"reaching the outro finishes", 30'000, 0, 0, 3'570'000, 3'600'000, true, 0, 3'600'000},
        {"just before the outro stores", 30'000, 0, 0, 3'569'999, 3'600'000, false, 3'569'999, 3'600'000},
        {"long outro: half the length finishes", 90'000, 0, 0, 50'000, 100'000, true, 0, 100'000},
        {"outro beyond the end: half the length", 200'000, 0, 0, 49'999, 100'000, false, 49'999, 100'000},
        {"unknown player duration uses the stored one", 0, 0, 100'000, 100'000, 0, true, 0, 100'000},
        {"stored duration, below the end", 0, 0, 100'000, 99'999, 0, false, 99'999, 100'000},
        {"no duration anywhere never finishes", 0, 0, 0, 5'000'000, 0, false, 5'000'000, 0},
        {"start of playback never finishes", 10, 0, 1, 0, 1, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tidelark::testing::PodcastRow p;
        const auto podcast = add_podcast(p);
        exec("UPDATE podcasts SET outro_skip_ms = " + std::to_string(c.outro) + " WHERE id = " +
             std::to_string(podcast));
        tidelark::testing::EpisodeRow e;
        e.last_position = c.stored_position;
        e.duration = c.stored_duration;
        const auto id = add_episode(podcast, e);
        ASSERT_TRUE(db::queue_push_back(db(), id));

        auto saved = library::save_position(*lib, id, c.position, c.duration, id);
        ASSERT_TRUE(saved) << saved.error().text;
        EXPECT_EQ(saved->episode.is_played, c.finished);
        EXPECT_EQ(saved->episode.last_position, c.want_position);
        EXPECT_EQ(saved->episode.duration, c.want_duration);
        EXPECT_EQ(saved->episode, read(id)) << "the returned record is not what is stored";
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM queue WHERE episode_id = " + std::to_string(id)), c.finished ? 0 : 1);
        exec("DELETE FROM queue");
    }
}

// Finishing the playing episode: played once, out of the inbox and the
// queue, onto the history, no longer the resume point, its download deleted
// by the policy, and the next entry handed to the player.
TEST_F(FinishEpisode, FinishingThePlayingEpisode) {
    const auto podcast = add_podcast();
    const auto file = downloads() / "one.mp3";
    touch(file);
    tidelark::testing::EpisodeRow row;
    row.last_position = 1234;
    row.downloaded = true;
    row.download_path = file.string();
    const auto playing = add_episode(podcast, row);
    const auto next = add_episode(podcast);
    exec("UPDATE episodes SET in_inbox = 1 WHERE id = " + std::to_string(playing));
    ASSERT_TRUE(db::queue_push_back(db(), playing));
    ASSERT_TRUE(db::queue_push_back(db(), next));
    ASSERT_TRUE(settings::set_last_episode_id(db(), playing));
    ASSERT_TRUE(settings::set_download_delete_policy(db(), settings::DownloadDeletePolicy::AfterPlayed));

    auto done = library::finish_episode(*lib, playing, playing);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->head_action, HeadAction{HeadAction::Play{next}});
    EXPECT_TRUE(done->episode.is_played);
    EXPECT_FALSE(done->episode.in_inbox);
    EXPECT_EQ(done->episode.play_count, 1);
    EXPECT_TRUE(done->episode.last_played.has_value());
    EXPECT_EQ(done->episode.last_position, 0);
    EXPECT_FALSE(done->episode.downloaded) << "the policy did not run after the played mark";
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(lib->history->episode_ids, std::vector<std::int64_t>{playing});
    EXPECT_EQ(*settings::last_episode_id(db()), std::nullopt);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM queue"), 1);
}

// Finishing again keeps the count and the time of the first play but still
// clears the position and the queue entry; with another episode current the
// history stays untouched.
TEST_F(FinishEpisode, FinishingAPlayedEpisodeAgain) {
    const auto podcast = add_podcast();
    const auto id = add_episode(podcast);
    const auto other = add_episode(podcast);
    exec("UPDATE episodes SET is_played = 1, play_count = 3, last_played = '2020-01-01T00:00:00+00:00', "
         "last_position = 900 WHERE id = " + std::to_string(id));
    ASSERT_TRUE(db::queue_push_back(db(), other));
    ASSERT_TRUE(db::queue_push_back(db(), id));

    for (std::optional<std::int64_t> current : {std::optional<std::int64_t>{}, std::optional{other}}) {
        auto done = library::finish_episode(*lib, id, current);
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(done->episode.play_count, 3);
        EXPECT_EQ(done->episode.last_played, "2020-01-01T00:00:00+00:00");
        EXPECT_EQ(done->episode.last_position, 0);
        EXPECT_EQ(done->head_action, HeadAction{HeadAction::Keep{}});
    }
    EXPECT_TRUE(lib->history->episode_ids.empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM queue WHERE episode_id = " + std::to_string(id)), 0);
}

// Unplayed clears the flag and the position only; the favourite mark goes to
// the outbox without touching sync_dirty, a position change sets it.
TEST_F(FinishEpisode, MarksAndTheirSyncTrail) {
    const auto podcast = add_podcast();
    tidelark::testing::EpisodeRow row;
    row.guid = "g";
    const auto id = add_episode(podcast, row);
    exec("UPDATE episodes SET is_played = 1, play_count = 2, last_played = '2021-05-05T10:00:00+00:00', "
         "last_position = 700, in_inbox = 1, sync_dirty = 0 WHERE id = " + std::to_string(id));
    ASSERT_TRUE(db::queue_push_back(db(), id));
    exec("UPDATE episodes SET in_inbox = 1; DELETE FROM sync_outbox");

    auto favourite = library::set_favorite(*lib, id, true);
    ASSERT_TRUE(favourite) << favourite.error().text;
    EXPECT_TRUE(read(id).is_favorite);
    EXPECT_EQ(scalar("SELECT sync_dirty FROM episodes WHERE id = " + std::to_string(id)), 0);
    auto change = state_change();
    EXPECT_EQ(change.favorite, true);
    EXPECT_FALSE(change.played.has_value()) << "an unchanged field was sent";

    auto unplayed = library::set_played(*lib, id, false, id);
    ASSERT_TRUE(unplayed) << unplayed.error().text;
    EXPECT_EQ(unplayed->head_action, HeadAction{HeadAction::Keep{}});
    const Episode stored = read(id);
    EXPECT_FALSE(stored.is_played);
    EXPECT_EQ(stored.last_position, 0);
    EXPECT_EQ(stored.play_count, 2);
    EXPECT_EQ(stored.last_played, "2021-05-05T10:00:00+00:00");
    EXPECT_TRUE(stored.in_inbox);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM queue"), 1) << "unplayed must not touch the queue";
    EXPECT_EQ(scalar("SELECT sync_dirty FROM episodes WHERE id = " + std::to_string(id)), 1);
    change = state_change();  // one row, merged
    EXPECT_EQ(change.favorite, true);
    EXPECT_EQ(change.played, false);
    EXPECT_EQ(change.position_ms, 0);
}

// A position save whose outbox write fails stores nothing: a position the
// server would never hear of must not stay behind.
TEST_F(FinishEpisode, PositionSaveIsAllOrNothing) {
    tidelark::testing::EpisodeRow row;
    row.last_position = 5'000;
    const auto id = add_episode(add_podcast(), row);
    exec("CREATE TEMP TRIGGER refuse_outbox BEFORE INSERT ON sync_outbox BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto saved = library::save_position(*lib, id, 9'000, 60'000, id);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(db().autocommit());
    EXPECT_EQ(read(id).last_position, 5'000);
    EXPECT_EQ(read(id).duration, 0);
}

// An unknown id is refused with the library's text and nothing is written.
TEST_F(FinishEpisode, UnknownEpisode) {
    auto finished = library::finish_episode(*lib, 99, 99);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().text, "Episode 99 nicht gefunden");
    auto saved = library::save_position(*lib, 99, 1000, 2000, 99);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text, "Episode 99 nicht gefunden");
    EXPECT_TRUE(lib->history->episode_ids.empty());
}

}  // namespace
