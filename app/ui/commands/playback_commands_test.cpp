// The playback commands, starting playback and the sleep timer, headless:
// a real library in a temporary file, a scripted player, recorded view calls
// and jobs kept until the test runs them (streams from the loopback server).

// Specs name only the fields a case cares about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/playback_fixture.h"
#include "core/db/queue.h"
#include "core/db/setting.h"
#include "core/library/playback.h"
#include "testing/audio_fixtures.h"
#include "testing/http_server.h"

namespace tidelark::ui {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using namespace std::chrono_literals;
using testing::EpisodeSpec;
using testing::PodcastSpec;

// Runs the playback commands against a real library and checks what they leave behind: the
// announced text, the calls recorded by the player and the view, and the rows in the database. A
// test writes podcasts and episodes first, calls a command on state(), and then moves the clock,
// calls tick() or runs the held jobs by hand, so no result depends on real time. Local files are
// loaded as soon as play_now returns. Streams need spawner->run_all() and then drain_messages()
// before their result reaches the state.
class PlaybackCommands : public testing::PlaybackTest {
protected:
    // Plays a local episode through play-now; the fake player then has a sink.
    std::int64_t play_local(std::int64_t podcast, EpisodeSpec spec = {}) {
        // Set here whatever the spec says, because a local file starts within play_now and the
        // check below can look at current_episode at once. The episode is newly added, so play_now
        // cannot take it for the loaded one and toggle pause.
        spec.local_file = true;
        const std::int64_t id = add_episode(podcast, spec);
        state().play_now(id);
        EXPECT_TRUE(state().current_episode && state().current_episode->id == id) << said();
        return id;
    }
};

TEST_F(PlaybackCommands, PlayNowStartsALocalFileAndOnTheLoadedEpisodeTogglesPause) {
    const auto show = add_podcast();
    const auto id = play_local(show, {.title = "Eins"});
    EXPECT_EQ(said(), "Play: Eins");
    EXPECT_THAT(player->calls, Contains(::testing::StartsWith("play_file(")));
    EXPECT_TRUE(state().completion_pending);
    auto queue = db::queue(library().db);
    ASSERT_TRUE(queue);
    // The id is put in the queue twice on this path, by queue_add in play_now and by
    // queue_push_front in play_episode. One entry shows that the second call does not duplicate
    // it.
    ASSERT_EQ(queue->size(), 1u);
    EXPECT_EQ((*queue)[0].id, id);

    state().play_now(id);  // the loaded episode: pause, no restart
    EXPECT_EQ(said(), "Pause");
    EXPECT_TRUE(player->paused);
    state().play_now(id);
    EXPECT_EQ(said(), "Play");
    EXPECT_FALSE(player->paused);
    // Counts over the whole test: both toggles above must have left the single play_file call from
    // the first start.
    EXPECT_EQ(std::count_if(player->calls.begin(), player->calls.end(),
                            [](const std::string& c) { return c.starts_with("play_file("); }),
              1);
}

// The old selection has to be in place before play_now. With the view's hook gone, selection still
// holds the old episode when play_queue_head compares ids, and only its own read from the database
// can bring in the wanted one.
TEST_F(PlaybackCommands, AnEpisodeTheViewHasNotLoadedStillStartsItselfNotTheOldSelection) {
    const auto show = add_podcast();
    const auto old = add_episode(show, {.title = "Alt", .local_file = true});
    const auto wanted = add_episode(show, {.title = "Neu", .local_file = true});
    view->on_select_episode = nullptr;  // the view finds no row for it
    select(old);
    state().play_now(wanted);
    ASSERT_TRUE(state().current_episode);
    EXPECT_EQ(state().current_episode->id, wanted);
    EXPECT_EQ(said(), "Play: Neu");
}

// A selection can be missing altogether or be present without an id. Both count as nothing to
// play, since queue, position and settings all work with the stored id.
TEST_F(PlaybackCommands, PlayWithoutAStoredSelectionSaysNoEpisode) {
    state().play();
    EXPECT_EQ(said(), "No episode selected");
    Episode preview;  // an episode of a previewed feed: no id
    preview.title = "P";
    state().selection = preview;
    state().play();
    EXPECT_EQ(said(), "No episode selected");
}

// The recorded call ends with the start position in milliseconds. With last_position 0 the
// podcast's 30000 is used; in the second podcast, which has no intro skip, the saved 42000 is.
TEST_F(PlaybackCommands, IntroSkipIsTheStartWhenNoPositionIsSaved) {
    const auto show = add_podcast({.intro_skip_ms = 30'000});
    play_local(show);
    EXPECT_THAT(player->calls, Contains(::testing::EndsWith(", 30000)")));
    const auto resumed = add_podcast();
    play_local(resumed, {.last_position = 42'000});
    EXPECT_THAT(player->calls, Contains(::testing::EndsWith(", 42000)")));
}

TEST_F(PlaybackCommands, APodcastSpeedMovesTheSliderAndTheNextEpisodeKeepsTheSlider) {
    const auto fast = add_podcast({.title = "Fast", .speed = 1.5});
    const auto plain = add_podcast({.title = "Plain"});
    // play_episode looks for the podcast's speed in the lists held by the state, not in the
    // database, so the new rows have to be read in before the first start.
    state().reload_views();
    view->speed_slider = 2;  // 1.2
    play_local(fast);
    // Index 5 is the step for 1.5. The podcast's own speed replaced index 2, and the plain podcast
    // below, having no speed, plays at whatever the slider shows and so keeps 1.5.
    EXPECT_EQ(view->speed_slider, 5);
    EXPECT_FLOAT_EQ(player->speed(), 1.5f);
    play_local(plain);
    EXPECT_EQ(view->speed_slider, 5);
    EXPECT_FLOAT_EQ(player->speed(), 1.5f);
    // From index 0 one step up gives index 1, which is 1.1. The next plain episode must take that
    // and not the 1.5 of the earlier podcast.
    view->speed_slider = 0;
    state().step_speed(+1);
    play_local(plain);
    EXPECT_FLOAT_EQ(player->speed(), 1.1f);
}

// The local episode is playing first, so the test also shows that a blocked start ends what was
// running: the sink, the loaded episode and the pending completion are all gone, and no job was
// started for the stream.
TEST_F(PlaybackCommands, OfflineWithoutADownloadStopsAndNamesTheEpisode) {
    const auto show = add_podcast();
    play_local(show);
    const auto remote = add_episode(show, {.title = "T"});
    state().library.online = false;
    state().play_now(remote);
    EXPECT_EQ(said(), "Offline: not downloaded: T");
    EXPECT_FALSE(state().current_episode);
    EXPECT_FALSE(player->sink);
    EXPECT_FALSE(state().completion_pending);
    EXPECT_THAT(spawner->spawned, Not(Contains("open_stream")));
}

TEST_F(PlaybackCommands, WithoutAnAudioDeviceNothingStarts) {
    // The flag is set before build_state, which makes the state anew without a player. The view's
    // hooks and the download folder then have to be set again by prepare().
    with_player = false;
    build_state();
    prepare();
    const auto show = add_podcast();
    const auto id = add_episode(show, {.local_file = true});
    state().play_now(id);
    EXPECT_EQ(said(), "Audio device unavailable");
    EXPECT_FALSE(state().current_episode);
}

// Streams come from the loopback server and open in the real job.
class StreamStart : public PlaybackCommands {
protected:
    // The base set-up comes first, as it builds the state the tests use. Both paths serve the same
    // sound; only the addresses differ, so that two episodes can be told apart.
    void SetUp() override {
        PlaybackCommands::SetUp();
        const auto samples = tidelark::testing::tone(44100 * 2, 2, 44100, 0.1f, 0.2f, 440.0f);
        const auto wav = tidelark::testing::wav_bytes(samples, 2, 44100);
        server.serve_bytes("/a.wav", std::string(wav.begin(), wav.end()), "audio/wav");
        server.serve_bytes("/b.wav", std::string(wav.begin(), wav.end()), "audio/wav");
    }
    tidelark::testing::HttpServer server;
};

// The first opening is not cancelled; it runs to its end and reports like the second. What keeps A
// from playing is that B's start advanced the playback generation in between.
TEST_F(StreamStart, ALaterStartDropsTheEarlierOpening) {
    const auto show = add_podcast();
    const auto a = add_episode(show, {.title = "A", .audio_url = server.url("/a.wav")});
    const auto b = add_episode(show, {.title = "B", .audio_url = server.url("/b.wav")});
    state().play_now(a);
    EXPECT_EQ(said(), "Play\u2026 A");
    EXPECT_TRUE(state().opening);
    EXPECT_TRUE(poll_timer->running);
    state().play_now(b);
    // Both jobs are still held at this point, which makes the overlap certain and independent of
    // thread timing.
    EXPECT_EQ(spawner->count("open_stream"), 2u);

    spawner->run_all();  // both openings report
    // The jobs only post messages. The state changes when these are drained, and of the two
    // results just B's may reach the player, hence the single start_source below.
    state().drain_messages();
    ASSERT_TRUE(state().current_episode);
    EXPECT_EQ(state().current_episode->id, b);
    EXPECT_EQ(said(), "Play: B");
    EXPECT_EQ(std::count(player->calls.begin(), player->calls.end(), "start_source"), 1);
    EXPECT_FALSE(state().opening);
    EXPECT_EQ(view->status(StatusField::Progress), "");
    EXPECT_FALSE(poll_timer->running);
}

// The local start goes through start_playback too, which clears opening and advances the
// generation before it plays the file. The stream's later report therefore belongs to an outdated
// start.
TEST_F(StreamStart, ALocalFileDuringAnOpeningPlaysAtOnceAndTheStreamIsDropped) {
    const auto show = add_podcast();
    const auto stream = add_episode(show, {.title = "S", .audio_url = server.url("/a.wav")});
    state().play_now(stream);
    ASSERT_TRUE(state().opening);
    const auto local = add_episode(show, {.title = "L", .local_file = true});
    state().play_now(local);
    EXPECT_FALSE(state().opening);
    EXPECT_EQ(state().current_episode->id, local);

    // Clears the buffering calls made while the stream was opening, so that the count after the
    // tick covers the tick alone.
    view->calls.clear();
    state().tick();  // no buffering text any more
    EXPECT_EQ(view->count("show_buffering"), 0u);
    spawner->run_all();
    state().drain_messages();
    EXPECT_EQ(state().current_episode->id, local);
    EXPECT_EQ(std::count(player->calls.begin(), player->calls.end(), "start_source"), 0);
}

// The opening fails in the job, so the error arrives as a message. on_playback_opened returns
// before it touches the player or current_episode, and the local episode stays loaded.
TEST_F(StreamStart, AFailedOpeningIsAnnouncedAndThePreviousEpisodeStays) {
    server.serve_status("/gone.mp3", 404);
    const auto show = add_podcast();
    const auto local = play_local(show);
    const auto gone = add_episode(show, {.audio_url = server.url("/gone.mp3")});
    state().play_now(gone);
    spawner->run_all();
    state().drain_messages();
    EXPECT_THAT(said(), ::testing::StartsWith("Error: "));
    EXPECT_EQ(state().current_episode->id, local);
}

TEST_F(PlaybackCommands, SeeksAndTheirLimits) {
    const auto show = add_podcast();
    play_local(show, {.duration = 600'000});
    player->set_position_ms(10'000);
    // 10 s minus 15 s would be negative, and positions are unsigned, so the target has to stop at
    // 0. A seek request of 0 is a real request; the largest value stands for none.
    state().seek_relative(-15);
    EXPECT_EQ(player->position_ms(), 0u);
    EXPECT_EQ(player->shared()->seek_request_ms.load(), 0u);
    EXPECT_THAT(said(), ::testing::StartsWith("Position: 0:00"));

    player->set_position_ms(100'000);
    // 100 s plus 30 s gives 130000, and the new position is in the database at once, without
    // waiting for a tick.
    state().seek_relative(+30);
    EXPECT_EQ(player->position_ms(), 130'000u);
    EXPECT_EQ(stored(*state().current_episode->id).last_position, 130'000);
}

TEST_F(PlaybackCommands, ForwardIntoTheEndZoneFinishesAndStartsTheNextEntry) {
    const auto show = add_podcast();
    const auto first = play_local(show, {.title = "One", .duration = 100'000});
    const auto second = add_episode(show, {.title = "Two", .local_file = true});
    ASSERT_TRUE(db::queue_push_back(library().db, second));
    // The length is given twice, in the stored episode and in the player's shared values. The
    // target of 80 s plus 30 s lies beyond the 100 s, so the seek counts as reaching the end.
    player->shared()->duration_ms = 100'000;
    player->set_position_ms(80'000);
    state().seek_relative(+30);
    // Finishing by a seek marks the episode as played and moves on to the queue's next entry
    // within the same call; no tick is needed.
    EXPECT_TRUE(stored(first).is_played);
    ASSERT_TRUE(state().current_episode);
    EXPECT_EQ(state().current_episode->id, second);
}

struct ChapterCase {
    std::string name;
    std::string chapters_json;
    std::uint64_t position_ms;
    // -1 steps to an earlier chapter, +1 to a later one.
    int direction;
    std::optional<std::uint64_t> seek;  // none: no seek, nothing said
    // The start as minutes and seconds, then the title; empty when the step must stay silent.
    std::string said;
};

class ChapterSteps : public PlaybackCommands, public ::testing::WithParamInterface<ChapterCase> {};

TEST_P(ChapterSteps, GoWhereTheListSays) {
    const ChapterCase& c = GetParam();
    const auto show = add_podcast();
    play_local(show, {.chapters_json = c.chapters_json});
    player->set_position_ms(c.position_ms);
    // The largest value means that no seek is requested. Setting it first lets a seek to 0 be told
    // from no seek at all.
    player->shared()->seek_request_ms = std::numeric_limits<std::uint64_t>::max();
    // Starting the episode announced its title. That has to go, or a step that says nothing would
    // still find the old text.
    view->status_history.clear();
    state().step_chapter(c.direction);
    if (c.seek) {
        EXPECT_EQ(player->shared()->seek_request_ms.load(), *c.seek);
    } else {
        EXPECT_EQ(player->shared()->seek_request_ms.load(), std::numeric_limits<std::uint64_t>::max());
    }
    EXPECT_EQ(said(), c.said);
}

// The first chapter starts at 0, so each position lies in some chapter.
const char* const SORTED = R"([{"start_ms":0,"title":"Intro"},{"start_ms":60000,"title":"Mitte"},
                              {"start_ms":120000,"title":"Ende"}])";
// The smallest start is 5000 and stands in the middle of the list, which leaves the first five
// seconds without a chapter.
const char* const UNSORTED = R"([{"start_ms":120000,"title":"Ende"},{"start_ms":5000,"title":"Anfang"},
                                {"start_ms":60000,"title":"Mitte"}])";

// A step back depends on how far into the chapter playback is: at 61000, one second after the
// start at 60000, it goes to 0, while at 70000 it goes to 60000. In the unsorted list, back from
// 121000 finds 60000 as the greatest remaining start, but forward from 1000 takes 120000, the
// first later start in the list, though 5000 is nearer. Back from 4000 finds no start below and
// goes to 0 with an empty title.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChapterSteps,
    ::testing::Values(
        ChapterCase{"PreviousRightAfterAStartGoesToTheOneBefore", SORTED, 61'000, -1, 0, "0:00 - Intro"},
        ChapterCase{"PreviousLaterInAChapterGoesToItsStart", SORTED, 70'000, -1, 60'000, "1:00 - Mitte"},
        ChapterCase{"PreviousInTheFirstSecondGoesToZero", SORTED, 1'000, -1, 0, "0:00 - Intro"},
        ChapterCase{"NextGoesToTheFollowingStart", SORTED, 10'000, +1, 60'000, "1:00 - Mitte"},
        ChapterCase{"NextOnTheLastChapterSaysNothing", SORTED, 130'000, +1, std::nullopt, ""},
        ChapterCase{"UnsortedPreviousTakesTheGreatestStartBelow", UNSORTED, 121'000, -1, 60'000, "1:00 - Mitte"},
        ChapterCase{"UnsortedNextTakesTheFirstInListOrder", UNSORTED, 1'000, +1, 120'000, "2:00 - Ende"},
        ChapterCase{"PreviousBeforeAnyChapterGoesToZeroWithoutATitle", UNSORTED, 4'000, -1, 0, "0:00 - "}),
    [](const auto& info) { return info.param.name; });

// The missing episode is reported ahead of the missing chapters; an episode with the default empty
// list gives the second message.
TEST_F(PlaybackCommands, ChapterStepWithoutChaptersOrEpisode) {
    state().step_chapter(+1);
    EXPECT_EQ(said(), "No episode selected");
    play_local(add_podcast());
    state().step_chapter(+1);
    EXPECT_EQ(said(), "No chapters");
}

TEST_F(PlaybackCommands, SpeedAndVolumeStepsStopAtTheirEnds) {
    view->speed_slider = 15;
    state().step_speed(+1);
    EXPECT_EQ(said(), "Speed: 3\u00d7");
    // Index 16 is the last step. A further step up leaves the slider there and announces the same
    // speed again.
    state().step_speed(+1);
    EXPECT_EQ(view->speed_slider, 16);
    EXPECT_EQ(said(), "Speed: 3\u00d7");
    EXPECT_FLOAT_EQ(player->speed(), 3.0f);
    view->speed_slider = 1;
    state().step_speed(-1);
    EXPECT_EQ(said(), "Speed: 1\u00d7");
    state().step_speed(-1);
    EXPECT_EQ(view->speed_slider, 0);
    // The step down at index 0 was not counted, so a single step up already reaches 1.1.
    state().step_speed(+1);
    EXPECT_EQ(said(), "Speed: 1.1\u00d7");

    view->volume_slider = 98;
    // 98 plus 5 is held at 100, and 3 minus 5 below at 0. The player gets the value at once, while
    // the database waits: pending_volume holds it until the next tick.
    state().step_volume(+5);
    EXPECT_EQ(view->volume_slider, 100);
    EXPECT_EQ(player->volume, 100);
    EXPECT_EQ(state().pending_volume, 100);
    view->volume_slider = 3;
    state().step_volume(-5);
    EXPECT_EQ(view->volume_slider, 0);
    state().tick();  // the tick stores it once
    EXPECT_EQ(settings::volume(library().db).value(), 0);
    EXPECT_FALSE(state().pending_volume);
}

TEST_F(PlaybackCommands, EpisodeStepsFollowTheQueueAndTheHistory) {
    const auto show = add_podcast();
    const auto one = play_local(show, {.title = "One"});
    const auto two = add_episode(show, {.title = "Two", .local_file = true});
    ASSERT_TRUE(db::queue_push_back(library().db, two));
    state().step_episode(+1);
    ASSERT_TRUE(state().current_episode);
    EXPECT_EQ(state().current_episode->id, two);
    // Stepping on is not finishing, so the episode left behind stays unplayed.
    EXPECT_FALSE(stored(one).is_played);
    state().step_episode(+1);
    EXPECT_EQ(said(), "No next episode");
    // The way back comes from the history, where the step to the second episode had left the
    // first.
    state().step_episode(-1);
    EXPECT_EQ(state().current_episode->id, one);

    ASSERT_TRUE(db::write_setting(library().db, "player_episode_nav", "false"));
    // The stored setting and the state's flag are both turned off. A step then does nothing and
    // says nothing, unlike the missing next episode above, which is announced.
    state().episode_nav_enabled = false;
    view->status_history.clear();
    state().step_episode(+1);
    EXPECT_EQ(said(), "");
}

TEST_F(PlaybackCommands, SleepTimerTheLastChoiceCounts) {
    const auto show = add_podcast();
    play_local(show);
    state().set_sleep_timer(30, false);
    EXPECT_EQ(said(), "Sleep timer: 30 minutes");
    clock->advance(1min);
    // Set at minute 1, the new timer ends at minute 6. At 5:59 the sink must still be there, and
    // one second later the timer fires; the first choice would have run until minute 30.
    state().set_sleep_timer(5, false);
    clock->advance(4min + 59s);
    state().tick();
    EXPECT_TRUE(player->sink);
    clock->advance(1s);
    state().tick();
    EXPECT_EQ(said(), "Sleep timer elapsed");
    EXPECT_FALSE(player->sink);
    EXPECT_TRUE(state().current_episode);  // stays loaded at its saved position
    EXPECT_FALSE(state().sleep_deadline);

    state().set_sleep_timer(std::nullopt, false);
    EXPECT_EQ(said(), "Sleep timer: Off");
    state().set_sleep_timer(std::nullopt, true);
    EXPECT_EQ(said(), "Sleep timer: End of episode");
    // Choosing minutes takes back the end of the episode, so the two kinds of timer are not active
    // together.
    state().set_sleep_timer(10, false);
    EXPECT_FALSE(state().sleep_at_end);
}

// With no sink to stop and no position to save, the timer must still run out and be announced.
TEST_F(PlaybackCommands, TheDeadlineWithNothingLoadedStillSpeaks) {
    state().set_sleep_timer(5, false);
    clock->advance(5min);
    state().tick();
    EXPECT_EQ(said(), "Sleep timer elapsed");
}

TEST_F(PlaybackCommands, EndOfEpisodeSurvivesASeekIntoTheEndZoneAndFiresAtTheNextEnd) {
    const auto show = add_podcast();
    const auto first = play_local(show, {.title = "One", .duration = 100'000});
    const auto second = add_episode(show, {.title = "Two", .local_file = true, .duration = 100'000});
    ASSERT_TRUE(db::queue_push_back(library().db, second));
    // Set while the first episode plays. It is not bound to that episode, which is why it can fire
    // at the end of the second.
    state().set_sleep_timer(std::nullopt, true);

    player->shared()->duration_ms = 100'000;
    player->set_position_ms(80'000);
    state().seek_relative(+30);  // the seek applies the library's decision itself
    EXPECT_TRUE(stored(first).is_played);
    EXPECT_EQ(state().current_episode->id, second);
    EXPECT_TRUE(state().sleep_at_end);

    // The second episode is now one second before its end of 100 s.
    player->shared()->duration_ms = 100'000;
    player->set_position_ms(99'000);
    player->ended = true;  // the source ran out
    // Here the tick notices the end. The episode is marked as played, the timer fires and is used
    // up, and the sink is gone.
    state().tick();
    EXPECT_EQ(said(), "Sleep timer elapsed");
    EXPECT_FALSE(state().sleep_at_end);
    EXPECT_TRUE(stored(second).is_played);
    EXPECT_FALSE(player->sink);
}

TEST_F(PlaybackCommands, APlayedPositionSurvivesARestart) {
    const auto show = add_podcast();
    const auto id = play_local(show, {.duration = 3'600'000});
    player->shared()->duration_ms = 3'600'000;
    player->set_position_ms(754'000);
    state().tick();  // the tick saves while the sink plays
    state().toggle_pause();

    // The state goes first, as it works on the library that is replaced below. The database file
    // stays, and whatever the new state knows must come from it.
    cell.reset();  // the program ends
    auto reopened = library::open_at(dir / "library.db");
    ASSERT_TRUE(reopened) << reopened.error().text;
    lib.emplace(std::move(*reopened));
    build_state();
    prepare();
    auto item = library::playback_item(library(), id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->start_ms, 754'000);
    // The new state has no loaded episode, so this starts the file and does not toggle pause. The
    // start before the restart had no saved position, so only this one can have recorded 754000.
    state().play_now(id);
    EXPECT_THAT(player->calls, Contains(::testing::EndsWith(", 754000)")));
}

}  // namespace
}  // namespace tidelark::ui
