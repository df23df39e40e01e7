// The audio effects with the measurement rule, the chapters and transcript
// commands, and the results of their jobs, headless on a real library.

// Specs name only the fields a case cares about; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/playback_fixture.h"
#include "core/db/analysis.h"
#include "core/db/setting.h"
#include "core/settings/settings.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::EpisodeSpec;

// The argument of toggle_audio_effect picks the effect: 0 is skipping silence, 1 is evening out
// loudness. Each call flips the stored setting, so a case has to keep count of its calls to know
// which state it has reached.
class AudioEffects : public testing::PlaybackTest {
protected:
    // Adds a new podcast and a new episode on each call and starts it at once. The returned id is
    // what a case needs to hand in job results itself.
    std::int64_t play(EpisodeSpec spec) {
        const auto id = add_episode(add_podcast(), spec);
        state().play_now(id);
        return id;
    }
    // A failed read and a missing row both give "<unset>", so a comparison with "true" or "false"
    // fails with readable text instead of dereferencing nothing.
    std::string stored_setting(const std::string& key) {
        auto value = db::setting(library().db, key);
        return value && *value ? **value : "<unset>";
    }
};

// The odd texts are written past the settings functions. Each must read as off, so the toggle
// announces On and stores "true"; were "1" taken as on, the same call would announce Off.
TEST_F(AudioEffects, OnlyTheExactTextTrueCountsAsOn) {
    for (const char* odd : {"True", "1", "yes"}) {
        ASSERT_TRUE(db::write_setting(library().db, "normalize_loudness", odd));
        state().toggle_audio_effect(1);
        EXPECT_EQ(said(), "Even out loudness: On") << odd;
        EXPECT_EQ(stored_setting("normalize_loudness"), "true");
    }
    // The last round of the loop left "true" stored, so this call is the one that switches off.
    state().toggle_audio_effect(1);
    EXPECT_EQ(said(), "Even out loudness: Off");
    EXPECT_EQ(stored_setting("normalize_loudness"), "false");
    state().toggle_audio_effect(0);
    EXPECT_EQ(said(), "Skip silence: On");
    // One sync of the menu checks per toggle: three in the loop, one off, one for silence.
    EXPECT_EQ(view->count("sync_effect_check_items"), 5u);
}

// The entry in `measuring` stands for the running job and blocks a second one. The spawner only
// keeps the job, so the case decides when it ends by sending the result message itself.
TEST_F(AudioEffects, ADownloadedFileIsMeasuredOnceWhileItsJobRuns) {
    const auto id = play({.local_file = true});
    EXPECT_EQ(spawner->count("measure"), 1u);  // a local file is always measured
    EXPECT_TRUE(state().measuring.contains(id));

    state().toggle_audio_effect(1);  // on: measured already running
    state().toggle_audio_effect(1);  // off: starts nothing
    // An odd number of toggles leaves loudness on, which the gain check at the end depends on.
    state().toggle_audio_effect(1);  // on again
    EXPECT_EQ(spawner->count("measure"), 1u);

    // The job ends; with an analysis stored, switching on starts nothing.
    state().on_message(UiMessage::MeasureFinished{id, EpisodeAnalysis{{{1000, 20000}}, -12.0f, -1.0f}});
    // The mark has to go with the result, otherwise it alone would explain why no further job
    // starts below. From here on it is the stored analysis that prevents one.
    EXPECT_FALSE(state().measuring.contains(id));
    // Three toggles again end with the effect on, so the single silent span of the analysis
    // reaches the player.
    state().toggle_audio_effect(0);  // skip on, off, on again
    state().toggle_audio_effect(0);
    state().toggle_audio_effect(0);
    EXPECT_EQ(spawner->count("measure"), 1u);
    // The stored analysis is in force: louder than the target, so quieter.
    EXPECT_LT(player->shared()->gain.load(), 1.0f);
    EXPECT_EQ(player->shared()->skip_spans->size(), 1u);
}

// Without a local file, playing first queues a job to open the stream. That job is never run here,
// so the first episode does not count as loaded.
TEST_F(AudioEffects, AStreamIsMeasuredOnlyWithAnEffectOn) {
    const auto id = play({});
    EXPECT_EQ(spawner->count("open_stream"), 1u);
    EXPECT_EQ(spawner->count("measure"), 0u);
    state().toggle_audio_effect(0);  // on; but the stream is not loaded until it opens
    EXPECT_EQ(spawner->count("measure"), 0u);
    // An effect on: a new start of the stream is measured.
    state().play_now(add_episode(add_podcast(), {}));
    // The setting switched on for the first episode persists, so the second start is measured
    // without another toggle. The count of 1 belongs to the second episode alone.
    EXPECT_EQ(spawner->count("measure"), 1u);
    (void)id;
}

// Sends the same figures twice, first under an id that is not loaded and then under the loaded
// one, so that only the id can explain the different gain.
TEST_F(AudioEffects, SwitchingOffAppliesAtOnceAndInterimResultsOnlyForTheLoadedEpisode) {
    // Written before play() so that the effect is already on when the episode starts, with no
    // toggle involved.
    ASSERT_TRUE(settings::set_normalize_loudness(library().db, true));
    const auto id = play({.local_file = true});
    state().on_message(UiMessage::MeasureProgress{id + 100, EpisodeAnalysis{{}, -10.0f, -1.0f}});
    EXPECT_FLOAT_EQ(player->shared()->gain.load(), 1.0f);
    state().on_message(UiMessage::MeasureProgress{id, EpisodeAnalysis{{}, -10.0f, -1.0f}});
    EXPECT_LT(player->shared()->gain.load(), 1.0f);
    // With an analysis stored, the return to a gain of 1.0 can only come from switching off, not
    // from a lack of values to apply.
    ASSERT_TRUE(db::store_episode_analysis(library().db, id, EpisodeAnalysis{{}, -10.0f, -1.0f}));
    state().toggle_audio_effect(1);  // off
    EXPECT_FLOAT_EQ(player->shared()->gain.load(), 1.0f);
}

// The capture is set up before the episode plays, and the status history is cleared after it, so
// an empty announcement shows that the failure itself said nothing.
TEST_F(AudioEffects, AFailedMeasurementIsOnlyLogged) {
    tidelark::testing::LogCapture logs("tidelark::ui");
    const auto id = play({.local_file = true});
    view->status_history.clear();
    state().on_message(UiMessage::MeasureFinished{id, tl::unexpected(std::string("kaputt"))});
    EXPECT_EQ(said(), "");
    EXPECT_THAT(logs.lines(),
                Contains(HasSubstr("Messung für Episode " + std::to_string(id) + " fehlgeschlagen: kaputt")));
}

class Chapters : public testing::PlaybackTest {};

// Answers to the choice dialog are queued beforehand as row indexes and used up one per call.
// Index 1 is the second chapter.
TEST_F(Chapters, TheListPlaysAnotherEpisodeFromTheChosenChapterAndSeeksInTheLoadedOne) {
    const auto show = add_podcast();
    const auto id = add_episode(
        show, {.title = "Mit Kapiteln",
               .local_file = true,
               .chapters_json = R"([{"start_ms":0,"title":"A"},{"start_ms":3723000,"title":"<b>B</b>"}])"});
    select(id);
    dialogs->choice_answers.push_back(1);
    state().show_chapters();
    EXPECT_THAT(dialogs->asked, Contains("choice: Mit Kapiteln"));
    ASSERT_TRUE(state().current_episode);
    EXPECT_THAT(player->calls, Contains(::testing::StartsWith("play_file(")));
    EXPECT_EQ(player->shared()->seek_request_ms.load(), 3'723'000u);
    // 3,723,000 ms is 3,600,000 + 120,000 + 3,000, hence 1:02:03. The tags in the title are
    // announced as plain text.
    EXPECT_EQ(said(), "1:02:03 - <b>B</b>");

    // Remembers how many player calls exist so far, so that the count below sees only those made
    // by the second choice.
    const auto starts = player->calls.size();
    dialogs->choice_answers.push_back(0);
    state().show_chapters();  // the loaded episode: a seek, no restart
    // The 0 replaces the 3,723,000 requested before, which shows that a chapter at the very start
    // still counts as a seek.
    EXPECT_EQ(player->shared()->seek_request_ms.load(), 0u);
    EXPECT_EQ(said(), "0:00 - A");
    EXPECT_EQ(std::count_if(player->calls.begin() + static_cast<std::ptrdiff_t>(starts), player->calls.end(),
                            [](const std::string& c) { return c.starts_with("play_file("); }),
              0);

    view->status_history.clear();
    // Both queued answers are used up by now, so the dialog returns no choice.
    state().show_chapters();  // cancelled: nothing
    EXPECT_EQ(said(), "");
}

// Two records steer the probe: a running job blocks another one, and an entry in chapter_errors
// blocks the automatic call but not the user's command.
TEST_F(Chapters, AFailedProbeIsRecordedSilentlyAndTheCommandRetriesIt) {
    const auto show = add_podcast();
    const auto id = add_episode(show, {.chapters_url = "http://127.0.0.1:9/chapters.json"});
    state().load_embedded_chapters(stored(id), false);
    EXPECT_EQ(spawner->count("chapters"), 1u);
    state().load_embedded_chapters(stored(id), false);  // running: no second job
    EXPECT_EQ(spawner->count("chapters"), 1u);
    // Discards the kept job unrun, so the address is never contacted and the failure below is the
    // only answer.
    spawner->drop_all();
    state().on_message(UiMessage::ChaptersLoaded{tl::unexpected(std::string("weg")), id});
    EXPECT_EQ(said(), "");  // not selected: silent
    EXPECT_EQ(state().chapter_errors.at(id), "weg");
    state().load_embedded_chapters(stored(id), false);  // a failure is not repeated on its own
    EXPECT_EQ(spawner->count("chapters"), 1u);

    select(id);
    state().show_chapters();
    EXPECT_EQ(said(), "Loading chapters\u2026");
    EXPECT_EQ(spawner->count("chapters"), 2u);
    // The command has to remove the old error before it starts the job, since that entry is what
    // held back the automatic call.
    EXPECT_FALSE(state().chapter_errors.contains(id));
    state().show_chapters();  // while it runs: the text only
    EXPECT_EQ(said(), "Loading chapters\u2026");
    EXPECT_EQ(spawner->count("chapters"), 2u);
}

// A result has to reach three places: the database, the selection and the episodes already read
// into `podcasts`. The detail view is rebuilt only when the answer concerns the selected episode.
TEST_F(Chapters, FoundChaptersAreStoredAndAnEmptyAnswerMarksTheEpisodeProbed) {
    const auto show = add_podcast();
    const auto id = add_episode(show);
    const auto other = add_episode(show);
    state().reload_views();
    // Without this read the podcasts hold no episodes in memory, and the loop at the end would
    // find nothing to check.
    ASSERT_TRUE(state().podcast_with_episodes(show));  // read: its copies must take the changes
    select(id);
    state().on_message(UiMessage::ChaptersLoaded{std::vector<Chapter>{{0, "Eins", {}, {}}}, id});
    EXPECT_EQ(stored(id).chapters.size(), 1u);
    EXPECT_EQ(state().selection->chapters.size(), 1u);
    EXPECT_EQ(view->count("build_detail_content"), 1u);

    state().on_message(UiMessage::ChaptersLoaded{std::vector<Chapter>{}, other});
    EXPECT_TRUE(stored(other).chapters_checked_at);
    // Still 1 from the first answer, because `other` is not selected.
    EXPECT_EQ(view->count("build_detail_content"), 1u);
    bool marked = false;
    for (const auto& podcast : state().podcasts) {
        for (const auto& episode : podcast.episodes) {
            if (episode.id == other) marked = episode.chapters_checked_at.has_value();
        }
    }
    EXPECT_TRUE(marked);
}

// The two commands answer differently without a selection: chapters name the missing episode, the
// transcript only says there is none.
TEST_F(Chapters, NothingSelectedSaysSo) {
    state().show_chapters();
    EXPECT_EQ(said(), "No episode selected");
    state().show_transcript();
    EXPECT_EQ(said(), "No transcript available");
}

// The fetch really runs against a local server, but in two steps: run_all lets the job post its
// answer, and drain_messages applies it.
TEST_F(Chapters, TheTranscriptIsFetchedOnceAndShownAsAPageOnlyForTheSelection) {
    tidelark::testing::HttpServer server;
    server.serve_bytes("/t.vtt", "WEBVTT\n\n00:00.000 --> 00:02.000\n<script>alert(1)</script> Hallo\n",
                       "text/vtt");
    const auto show = add_podcast();
    const auto id = add_episode(show, {.title = "T", .transcript_url = server.url("/t.vtt")});
    select(id);
    state().show_transcript();
    EXPECT_EQ(said(), "Loading transcript\u2026");
    // Cleared so that the silence of the second press can be told from the loading text of the
    // first.
    view->status_history.clear();
    state().show_transcript();  // pressed again: no text, no second job
    EXPECT_EQ(said(), "");
    EXPECT_EQ(spawner->count("transcript"), 1u);

    spawner->run_all();
    state().drain_messages();
    ASSERT_EQ(view->description_pages.size(), 1u);
    EXPECT_EQ(view->description_pages[0].heading, "T \u2014 Transcript");
    EXPECT_THAT(view->description_pages[0].body, HasSubstr("Hallo"));
    EXPECT_EQ(said(), "Transcript");
    EXPECT_TRUE(state().transcripts_loading.empty());

    // A late answer for an episode no longer selected changes nothing.
    const auto other = add_episode(show);
    select(other);
    view->status_history.clear();
    // A text and an error, both for the earlier episode: neither may open a page or speak over the
    // new selection.
    state().on_message(UiMessage::TranscriptLoaded{false, "Text", "T", id});
    state().on_message(UiMessage::TranscriptLoaded{true, "Fehler", "T", id});
    EXPECT_EQ(said(), "");
    EXPECT_EQ(view->description_pages.size(), 1u);
    // A blank one for the selection says there is none.
    state().on_message(UiMessage::TranscriptLoaded{false, " \n\u00a0", "T", other});
    // The text sent holds a no-break space besides ASCII white space, so the blank check has to
    // cover that character too.
    EXPECT_EQ(said(), "No transcript available");
}

// The address in artwork_url is the one wanted now. A picture that arrives for another address is
// late and must not replace the cover.
TEST_F(Chapters, ArtworkForAnotherAddressIsDropped) {
    state().artwork_url = "file:///b.png";
    state().on_message(UiMessage::ArtworkLoaded{"file:///a.png", Thumbnail{}});
    EXPECT_EQ(view->count("show_cover"), 0u);
    state().on_message(UiMessage::ArtworkLoaded{"file:///b.png", Thumbnail{}});
    EXPECT_EQ(view->count("show_cover"), 1u);
}

}  // namespace
}  // namespace tidelark::ui
