// The window's state without a display: the tick's duties in order, the
// message pump, the job start rule with its marks, and the re-entry guard.
// The operations of the commands that the tick and the pump call are
// recorded by a subclass instead of run; the feed and sync starters of the
// subclass go through the real start rule, as the commands' own will.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/testing/ui_fixture.h"
#include "core/db/queue.h"
#include "core/db/setting.h"
#include "core/settings/settings.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

Episode episode(std::int64_t id, std::int64_t podcast_id = 1, std::string title = "E") {
    Episode e;
    e.id = id;
    e.podcast_id = podcast_id;
    e.title = std::move(title);
    return e;
}

std::string describe(const HeadAction& action) {
    if (auto* play = std::get_if<HeadAction::Play>(&action.value)) return "play " + std::to_string(play->episode_id);
    if (std::holds_alternative<HeadAction::Empty>(action.value)) return "empty";
    return "keep";
}

class RecordingState : public UiState {
public:
    using UiState::UiState;

    std::vector<std::string> ops;
    HeadAction save_answer;          // what save_position reports
    bool downloads_start = true;     // what start_download answers

    HeadAction save_position() override {
        ops.emplace_back("save_position");
        return save_answer;
    }
    void sleep_fired() override { ops.emplace_back("sleep_fired"); }
    void advance_queue(const HeadAction& a) override { ops.push_back("advance_queue(" + describe(a) + ")"); }
    void play_queue_head(const HeadAction& a) override { ops.push_back("play_queue_head(" + describe(a) + ")"); }
    bool start_download(const Episode& request, bool automatic) override {
        ops.push_back("start_download(" + std::to_string(*request.id) + (automatic ? ", auto)" : ")"));
        if (!downloads_start) return false;
        downloads.register_download(request);
        return true;
    }
    // The two starters that share the feed/sync mark, as their commands will
    // start them: through the start rule, with a job that reports nothing.
    void start_feed_refresh(RefreshPlan, FeedJobMode mode) override {
        const bool automatic = std::get<FeedJobMode::Refresh>(mode.value).automatic;
        ops.push_back(std::string("start_feed_refresh(") + (automatic ? "auto" : "user") + ")");
        start_job(jobs::JobKind::Fetch{}, {.name = "feed"}, silent_job);
    }
    void start_sync(bool visible) override {
        ops.push_back(std::string("start_sync(") + (visible ? "visible" : "silent") + ")");
        start_job(jobs::JobKind::Sync{}, {.name = "sync", .announce_busy = visible}, silent_job);
    }
    void on_download_progress(UiMessage::DownloadProgress m) override {
        ops.push_back("on_download_progress(" + std::to_string(m.episode_id) + ")");
    }
    void on_connectivity(UiMessage::Connectivity m) override {
        ops.push_back(std::string("on_connectivity(") + (m.online ? "online" : "offline") + ")");
    }
    void on_playback_opened(UiMessage::PlaybackOpened m) override {
        ops.push_back("on_playback_opened(" + std::to_string(m.generation) + ")");
    }
    void on_sync_finished(UiMessage::SyncFinished) override { ops.emplace_back("on_sync_finished"); }
    void on_chapters_loaded(UiMessage::ChaptersLoaded m) override {
        ops.push_back("on_chapters_loaded(" + std::to_string(m.episode_id) + ")");
    }

    // A job that ends without reporting: its guard sends JobAborted.
    static runtime::Task silent_job(jobs::JobGuard guard) {
        return [guard = std::move(guard)] {};
    }
};

class UiStateTest : public testing::UiStateTest<RecordingState> {
protected:
    void send(UiMessage message) { ASSERT_TRUE(send_message(state().ui_sender, std::move(message))); }
    std::string field0() const { return view->status(StatusField::Announcement); }
    std::string field1() const { return view->status(StatusField::Progress); }
    std::string error_text(std::string_view cause) { return state().tr("error.prefix") + ": " + std::string(cause); }

    // Two episodes of one podcast, both queued, 1 at the head.
    void two_queued_episodes() {
        sql("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'Show', 'https://example.org/feed');"
            "INSERT INTO episodes (id, podcast_id, title, audio_url, duration) VALUES"
            " (1, 1, 'One', 'https://example.org/1.mp3', 60000),"
            " (2, 1, 'Two', 'https://example.org/2.mp3', 60000);");
        ASSERT_TRUE(db::queue_push_back(library().db, 1));
        ASSERT_TRUE(db::queue_push_back(library().db, 2));
    }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(db::write_setting(library().db, key, value));
    }
    // No automatic refresh or sync unless a test asks for one.
    void SetUp() override {
        testing::UiStateTest<RecordingState>::SetUp();
        ASSERT_TRUE(settings::set_auto_refresh_minutes(library().db, 0));
        ASSERT_TRUE(settings::set_auto_sync_minutes(library().db, 0));
    }
};

// ---- The tick ----

// Catches initial check times that make the first tick wait a full interval.
TEST_F(UiStateTest, FirstTickRunsTheAutomaticCheckAndTheProbe) {
    ASSERT_TRUE(settings::set_auto_refresh_minutes(library().db, 30));
    state().podcasts.push_back(Podcast{});

    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("start_feed_refresh(auto)"));
    EXPECT_EQ(field1(), state().tr("refresh.checking"));
    EXPECT_EQ(spawner->count("connectivity"), 1U);
    EXPECT_TRUE(state().probe_in_flight);

    // One second later neither is due again, and a probe in flight is not doubled.
    clock->advance(1s);
    state().ops.clear();
    state().tick();
    EXPECT_THAT(state().ops, IsEmpty());
    clock->advance(30s);
    state().tick();
    EXPECT_EQ(spawner->count("connectivity"), 1U);
    state().probe_in_flight = false;
    clock->advance(30s);
    state().tick();
    EXPECT_EQ(spawner->count("connectivity"), 2U);
}

// Catches a tick that goes on to the sync check when the refresh was due.
TEST_F(UiStateTest, RefreshDueWithoutPodcastsStartsNothingAndSkipsTheSync) {
    ASSERT_TRUE(settings::set_auto_refresh_minutes(library().db, 30));
    ASSERT_TRUE(settings::set_auto_sync_minutes(library().db, 15));
    set(library::KEY_ACCOUNT_ID, "acc-1");
    set(library::KEY_AUTH_STATE, "linked");

    state().tick();
    EXPECT_THAT(state().ops, IsEmpty());
    EXPECT_EQ(field1(), "");
    EXPECT_FALSE(state().feed_or_sync_busy);
}

// The automatic sync as a table over the account's state.
TEST_F(UiStateTest, AutomaticSyncFollowsTheAccountState) {
    struct Case {
        const char* name;
        const char* account;
        const char* auth;
        bool started;
    };
    const Case cases[] = {
        {"linked", "acc-1", "linked", true},
        {"reauth required", "acc-1", "reauth_required", false},
        {"blank account", " \t", "linked", false},
        {"no auth state", "acc-1", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_state();
        ASSERT_TRUE(settings::set_auto_refresh_minutes(library().db, 0));
        ASSERT_TRUE(settings::set_auto_sync_minutes(library().db, 15));
        set(library::KEY_ACCOUNT_ID, c.account);
        if (c.auth) set(library::KEY_AUTH_STATE, c.auth);
        state().tick();
        if (c.started) {
            EXPECT_THAT(state().ops, ElementsAre("start_sync(silent)"));
            EXPECT_TRUE(state().feed_or_sync_busy);
        } else {
            EXPECT_THAT(state().ops, IsEmpty());
        }
    }
}

// While a feed or sync job runs the tick starts neither the automatic
// refresh, nor the sync, nor a watch; the next check waits a full minute.
TEST_F(UiStateTest, RunningFeedOrSyncJobHoldsTheAutomaticStarts) {
    ASSERT_TRUE(settings::set_auto_refresh_minutes(library().db, 30));
    state().podcasts.push_back(Podcast{});
    state().feed_or_sync_busy = true;
    state().tick();
    EXPECT_THAT(state().ops, IsEmpty());
    EXPECT_EQ(spawner->count("watch"), 0U);

    state().feed_or_sync_busy = false;
    clock->advance(59s);
    state().tick();
    EXPECT_THAT(state().ops, IsEmpty());
    clock->advance(1s);
    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("start_feed_refresh(auto)"));
}

// Catches a deadline that is not cleared and fires every tick.
TEST_F(UiStateTest, SleepDeadlineFiresOnce) {
    state().sleep_deadline = clock->now() + 2s;
    state().tick();
    EXPECT_THAT(state().ops, IsEmpty());
    clock->advance(2s);
    state().tick();
    clock->advance(1s);
    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("sleep_fired"));
    EXPECT_FALSE(state().sleep_deadline);
}

// Catches an episode counted as finished when its source played nothing.
TEST_F(UiStateTest, EmptySinkAtPositionZeroAnnouncesPlayerFailed) {
    two_queued_episodes();
    state().current_episode = episode(1, 1, "One");
    state().completion_pending = true;
    player->sink = true;
    player->ended = true;
    player->shared()->position_frames = 44;  // just under 1 ms at 44.1 kHz

    state().tick();
    EXPECT_EQ(field0(), error_text(state().tr("player.failed")));
    EXPECT_FALSE(state().completion_pending);
    EXPECT_THAT(state().ops, IsEmpty());
    EXPECT_EQ(view->count("refresh_queue_list"), 0U);
    auto queue = db::queue(library().db);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->size(), 2U);
}

// The normal end: finished in the library, views refilled, then the next one.
TEST_F(UiStateTest, SourceEndingAfterPlayingFinishesTheEpisodeAndMovesOn) {
    two_queued_episodes();
    state().current_episode = episode(1, 1, "One");
    state().completion_pending = true;
    player->sink = true;
    player->ended = true;
    player->shared()->position_frames = 45;  // just over 1 ms at 44.1 kHz

    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("advance_queue(play 2)", "play_queue_head(play 2)"));
    ASSERT_EQ(view->replaced.size(), 1U);
    EXPECT_TRUE(view->replaced[0].is_played);
    EXPECT_FALSE(state().current_episode);
    EXPECT_EQ(view->count("show_now_playing"), 1U);
    EXPECT_EQ(view->count("refresh_queue_list"), 1U);
    EXPECT_EQ(view->count("refresh_inbox_list"), 1U);
    EXPECT_EQ(view->count("fill_library_tree"), 1U);
}

// Sleep at the end of the episode stops instead of playing the next one.
TEST_F(UiStateTest, EpisodeEndWithSleepAtEndSleeps) {
    struct Case {
        const char* name;
        bool by_position;  // the stored position finished it, or the source ran out
    };
    for (const Case c : {Case{"by position", true}, Case{"by empty sink", false}}) {
        SCOPED_TRACE(c.name);
        build_state();
        two_queued_episodes();
        state().current_episode = episode(1, 1, "One");
        state().sleep_at_end = true;
        player->sink = true;
        player->set_position_ms(59'000);
        if (c.by_position) {
            state().save_answer = HeadAction{HeadAction::Play{2}};
        } else {
            state().completion_pending = true;
            player->ended = true;
        }
        state().tick();
        EXPECT_EQ(state().ops.back(), "sleep_fired");
        EXPECT_FALSE(state().sleep_at_end);
        EXPECT_EQ(std::count(state().ops.begin(), state().ops.end(), "play_queue_head(play 2)"), 0);
    }
}

// Catches a tick that goes on after the stored position finished the episode.
TEST_F(UiStateTest, PositionThatFinishesTheEpisodeEndsTheTick) {
    player->sink = true;
    state().save_answer = HeadAction{HeadAction::Play{9}};
    state().sleep_deadline = clock->now();

    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("save_position", "advance_queue(play 9)", "play_queue_head(play 9)"));
    EXPECT_EQ(view->count("update_position_label"), 0U);
    EXPECT_TRUE(state().sleep_deadline);

    // Paused: no position is stored; the tick runs its other steps.
    state().ops.clear();
    player->paused = true;
    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("sleep_fired"));
    EXPECT_EQ(view->count("update_position_label"), 1U);
}

TEST_F(UiStateTest, NoPlayerSkipsOnlyThePlaybackSteps) {
    with_player = false;
    build_state();
    state().completion_pending = true;
    state().pending_volume = 73;
    state().tick();
    EXPECT_EQ(view->count("update_position_label"), 1U);
    EXPECT_EQ(settings::volume(library().db).value_or(0), 73);
    EXPECT_FALSE(state().pending_volume);
    EXPECT_EQ(spawner->count("connectivity"), 1U);
}

// Two downloads at a time, only online, and a refused start ends this tick's starts.
TEST_F(UiStateTest, QueuedDownloadsStartTwoAtATimeWhileOnline) {
    sql("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'Show', 'https://example.org/feed');"
        "INSERT INTO episodes (id, podcast_id, title, audio_url) VALUES (1, 1, 'One', 'https://example.org/1.mp3'),"
        " (2, 1, 'Two', 'https://example.org/2.mp3'), (3, 1, 'Three', 'https://example.org/3.mp3');");
    for (std::int64_t id : {1, 2, 3}) state().downloads.enqueue(DownloadRequest{id, 1});
    state().library.online = false;
    state().tick();
    EXPECT_THAT(state().ops, IsEmpty());

    state().library.online = true;
    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("start_download(1, auto)", "start_download(2, auto)"));
    state().ops.clear();
    state().downloads.finish(1);
    state().downloads_start = false;
    state().tick();
    EXPECT_THAT(state().ops, ElementsAre("start_download(3, auto)"));
}

// The revision watch: retried later when unlinked, never beside a sync.
TEST_F(UiStateTest, RevisionWatchWaitsWhileUnlinkedOrBusy) {
    state().tick();
    EXPECT_EQ(spawner->count("watch"), 0U);
    ASSERT_TRUE(state().next_watch_attempt);
    EXPECT_EQ(*state().next_watch_attempt, clock->now() + 300s);

    state().feed_or_sync_busy = true;
    state().next_watch_attempt.reset();
    state().tick();
    EXPECT_FALSE(state().next_watch_attempt);  // not even considered
    EXPECT_FALSE(state().watch_in_flight);
}

// ---- The message pump ----

// Catches a pump that reorders or applies only the first message.
TEST_F(UiStateTest, OnePumpAppliesAllWaitingMessagesInOrder) {
    send(UiMessage::DownloadProgress{.episode_id = 5, .percent = 10});
    send(UiMessage::Connectivity{.online = false});
    state().drain_messages();
    EXPECT_THAT(state().ops, ElementsAre("on_download_progress(5)", "on_connectivity(offline)"));
}

// The poll timer stops once no listed mark is set; measurements and the
// probe and watch flags do not keep it running.
TEST_F(UiStateTest, PollTimerStopsOnlyWhenTheListedMarksAreClear) {
    struct Case {
        const char* name;
        void (*mark)(UiState&);
        bool keeps_running;
    };
    const Case cases[] = {
        {"nothing", [](UiState&) {}, false},
        {"feed or sync", [](UiState& s) { s.feed_or_sync_busy = true; }, true},
        {"search", [](UiState& s) { s.search_busy = true; }, true},
        {"download", [](UiState& s) { s.downloads.register_download(episode(4)); }, true},
        {"chapters", [](UiState& s) { s.chapters_loading.insert(4); }, true},
        {"transcript", [](UiState& s) { s.transcripts_loading.insert(4); }, true},
        {"opening", [](UiState& s) { s.opening = true; }, true},
        {"measurement", [](UiState& s) { s.measuring.insert(4); }, false},
        {"probe and watch", [](UiState& s) { s.probe_in_flight = s.watch_in_flight = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_state();
        state().start_poll_timer();
        c.mark(state());
        state().drain_messages();
        EXPECT_EQ(poll_timer->is_running(), c.keeps_running);
    }
}

// Catches a stale result that clears `opening` or reaches its arm.
TEST_F(UiStateTest, StalePlaybackOpenedIsDropped) {
    bool spawned = false;
    state().start_job(jobs::JobKind::Playback{}, {.name = "open"}, [&](jobs::JobGuard g) {
        spawned = true;
        return RecordingState::silent_job(std::move(g));
    });
    state().start_job(jobs::JobKind::Playback{}, {.name = "open"}, RecordingState::silent_job);
    ASSERT_TRUE(spawned);
    ASSERT_EQ(state().playback_generation, 2U);

    send(UiMessage::PlaybackOpened{.outcome = tl::unexpected(std::string("x")), .episode = {}, .generation = 1});
    state().drain_messages();
    EXPECT_TRUE(state().opening);
    EXPECT_THAT(state().ops, IsEmpty());

    send(UiMessage::PlaybackOpened{.outcome = tl::unexpected(std::string("x")), .episode = {}, .generation = 2});
    state().drain_messages();
    EXPECT_FALSE(state().opening);
    EXPECT_THAT(state().ops, ElementsAre("on_playback_opened(2)"));
}

// ---- The start rule and JobAborted ----

// One mark for the feed job and the sync: refused with "job.busy" while the
// other runs, started again once its result was applied.
TEST_F(UiStateTest, RefreshDuringSyncIsBusyUntilSyncFinished) {
    state().start_sync(true);
    ASSERT_TRUE(state().feed_or_sync_busy);
    EXPECT_TRUE(poll_timer->is_running());

    state().start_feed_refresh({}, FeedJobMode{FeedJobMode::Refresh{false}});
    EXPECT_EQ(field0(), state().tr("job.busy"));
    EXPECT_EQ(spawner->count("feed"), 0U);

    send(UiMessage::SyncFinished{});
    state().drain_messages();
    EXPECT_FALSE(poll_timer->is_running());
    state().start_feed_refresh({}, FeedJobMode{FeedJobMode::Refresh{false}});
    EXPECT_EQ(spawner->count("feed"), 1U);
}

// The automatic sync is refused silently.
TEST_F(UiStateTest, SilentSyncRefusalShowsNothing) {
    state().feed_or_sync_busy = true;
    state().start_sync(false);
    EXPECT_EQ(field0(), "");
    EXPECT_EQ(spawner->count("sync"), 0U);
}

// Per-episode kinds: one job per episode, several episodes at once.
TEST_F(UiStateTest, ChaptersStartOncePerEpisode) {
    const auto start = [&](std::int64_t id) {
        return state().start_job(jobs::JobKind::Chapters{id}, {.name = "chapters"}, RecordingState::silent_job);
    };
    EXPECT_TRUE(start(7));
    EXPECT_FALSE(start(7));
    EXPECT_TRUE(start(8));
    EXPECT_EQ(spawner->count("chapters"), 2U);
    EXPECT_EQ(field0(), "");  // the starter decides what a refusal shows
}

// Catches a guard that sends nothing, or twice, and a mark left set after it.
TEST_F(UiStateTest, GuardDroppedWithoutResultSendsOneJobAborted) {
    struct Case {
        const char* name;
        bool run;  // the job ran and returned without a result, or was dropped unrun
    };
    for (const Case c : {Case{"returned", true}, Case{"dropped", false}}) {
        SCOPED_TRACE(c.name);
        build_state();
        ASSERT_TRUE(
            state().start_job(jobs::JobKind::Chapters{7}, {.name = "chapters"}, RecordingState::silent_job));
        if (c.run) {
            spawner->run_all();
        } else {
            spawner->drop_all();
        }
        auto waiting = state().ui_receiver.drain();
        ASSERT_EQ(waiting.size(), 1U);
        const auto* aborted = std::get_if<UiMessage::JobAborted>(&waiting[0].value);
        ASSERT_NE(aborted, nullptr);
        EXPECT_EQ(aborted->kind, jobs::JobKind(jobs::JobKind::Chapters{7}));

        state().on_message(std::move(waiting[0]));
        EXPECT_THAT(state().chapters_loading, IsEmpty());
        EXPECT_EQ(field1(), state().tr("job.aborted"));
        EXPECT_TRUE(
            state().start_job(jobs::JobKind::Chapters{7}, {.name = "chapters"}, RecordingState::silent_job));
    }
}

// Where "job.aborted" appears for each kind, and the mark it frees.
TEST_F(UiStateTest, JobAbortedClearsTheMarkAndTellsWhereTheResultWouldHave) {
    using K = jobs::JobKind;
    struct Case {
        const char* name;
        K kind;
        const char* field0;  // "" or "aborted"
        const char* field1;
    };
    const Case cases[] = {
        {"fetch", K::Fetch{}, "aborted", ""},        {"sync", K::Sync{}, "aborted", ""},
        {"search", K::Search{}, "aborted", ""},      {"transcript", K::Transcript{3}, "aborted", ""},
        {"chapters", K::Chapters{3}, "", "aborted"}, {"download", K::Download{3}, "", "aborted"},
        {"playback", K::Playback{}, "", "aborted"},  {"measure", K::Measure{3}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_state();
        tidelark::testing::LogCapture log("tidelark::ui");
        K kind = c.kind;
        if (auto* d = std::get_if<K::Download>(&kind.value)) state().downloads.register_download(episode(d->episode_id));
        ASSERT_TRUE(state().start_job(kind, {.name = c.name}, RecordingState::silent_job));
        spawner->drop_all();
        state().drain_messages();

        EXPECT_FALSE(state().marked_job_in_flight());
        EXPECT_THAT(state().measuring, IsEmpty());
        const std::string aborted = state().tr("job.aborted");
        EXPECT_EQ(field0(), std::string(c.field0).empty() ? "" : aborted);
        EXPECT_EQ(field1(), std::string(c.field1).empty() ? "" : aborted);
        if (std::holds_alternative<K::Measure>(kind.value)) {
            EXPECT_THAT(log.lines(), ElementsAre("WARN Messung für Episode 3 abgebrochen"));
        }
    }
}

// Catches an old generation's abort clearing the current opening.
TEST_F(UiStateTest, JobAbortedOfAnOldPlaybackGenerationDoesNothing) {
    state().start_job(jobs::JobKind::Playback{}, {.name = "open"}, RecordingState::silent_job);
    state().start_job(jobs::JobKind::Playback{}, {.name = "open"}, RecordingState::silent_job);
    send(UiMessage::JobAborted{jobs::JobKind::Playback{1}});
    state().drain_messages();
    EXPECT_TRUE(state().opening);
    EXPECT_EQ(field1(), "");
    EXPECT_TRUE(poll_timer->is_running());
}

// ---- The re-entry guard ----

// An event while a handler shows a modal dialog is skipped and logged, and
// changes nothing.
TEST_F(UiStateTest, EventDuringAModalDialogIsSkipped) {
    tidelark::testing::LogCapture log("tidelark::ui");
    bool nested_ran = true;
    dialogs->during_modal = [&] {
        on_tick(*cell);
        nested_ran = cell->enter([](UiState&) {});
    };
    const bool ran = cell->enter([](UiState& s) { s.dialogs().confirm("TideLark", "?"); });

    EXPECT_TRUE(ran);
    EXPECT_FALSE(nested_ran);
    EXPECT_THAT(spawner->spawned, IsEmpty());  // the tick did not run
    EXPECT_THAT(log.lines(), ElementsAre("DEBUG re-entrant UI event skipped while the state was borrowed",
                                         "DEBUG re-entrant UI event skipped while the state was borrowed"));
    // Once the dialog has closed, the next event runs.
    EXPECT_FALSE(cell->borrowed());
    on_tick(*cell);
    EXPECT_EQ(spawner->count("connectivity"), 1U);
}

}  // namespace
}  // namespace tidelark::ui
