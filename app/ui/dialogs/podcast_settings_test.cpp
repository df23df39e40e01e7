// The podcast-settings dialog: what it opens with, what its controls store,
// and the command around it on a real library.

#include "app/ui/dialogs/podcast_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/commands/command_test.h"
#include "core/db/listings.h"

namespace tidelark::ui {
namespace {

using ::testing::IsEmpty;

// The sliders stand for whole seconds of at most ten minutes: a skip beyond
// the range or a stray millisecond must not reach the library.
TEST(PodcastSettingsModelTest, SkipSlidersRoundTrip) {
    struct Case {
        std::int64_t stored;
        SkipPosition opens;
        std::int64_t saves;
    } cases[] = {
        {0, {0, 0}, 0},
        {90'500, {1, 30}, 90'000},  // opens as 1:30, OK untouched saves whole seconds
        {-5'000, {0, 0}, 0},
        {600'000, {10, 0}, 600'000},
        {700'000, {10, 40}, 600'000},  // beyond the sliders' reach: 10 minutes at most
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skip_position(c.stored), c.opens) << c.stored;
        EXPECT_EQ(skip_ms(skip_position(c.stored)), c.saves) << c.stored;
    }
    EXPECT_EQ(skip_ms({10, 59}), MAX_SKIP_MS);
    EXPECT_EQ(skip_ms({0, 59}), 59'000);
}

// The speed choice: item 0 follows the global speed, the others are the
// seventeen steps written in their shortest form; a stored speed opens at
// its nearest step, and the 1× item is a speed of its own.
TEST(PodcastSettingsModelTest, SpeedChoice) {
    Podcast podcast;
    podcast.title = "Alpha";
    PodcastSettingsForm form = podcast_settings_form(i18n::ENGLISH, podcast);
    ASSERT_EQ(form.speed.items.size(), 18u);
    EXPECT_EQ(form.speed.items[0], i18n::tr(i18n::ENGLISH, "podcast.speed_global"));
    EXPECT_EQ(form.speed.items[1], "1\u00d7");
    EXPECT_EQ(form.speed.items[2], "1.1\u00d7");
    EXPECT_EQ(form.speed.items[11], "2\u00d7");
    EXPECT_EQ(form.speed.items[17], "3\u00d7");
    EXPECT_EQ(form.initial.speed, 0);
    EXPECT_EQ(podcast_preferences(form.initial).speed, std::nullopt);

    PodcastSettingsValues one_x = form.initial;
    one_x.speed = 1;
    EXPECT_EQ(podcast_preferences(one_x).speed, std::optional<double>(1.0)) << "1× is not the global speed";

    podcast.preferences.speed = 1.26;
    form = podcast_settings_form(i18n::GERMAN, podcast);
    EXPECT_EQ(form.speed.items[form.initial.speed], "1.3\u00d7");
    EXPECT_EQ(form.title, "Alpha \u2013 " + i18n::tr(i18n::GERMAN, "podcast.settings"));
    EXPECT_EQ(form.download.name, i18n::tr(i18n::GERMAN, "podcast.download_when"));
}

// Every preference opens at its stored value and comes back unchanged.
TEST(PodcastSettingsModelTest, PreferencesRoundTrip) {
    Podcast podcast;
    podcast.preferences = {.speed = 2.5,
                           .new_episode_target = NewEpisodeTarget::QueueEnd,
                           .auto_download = AutoDownload::Both,
                           .intro_skip_ms = 61'000,
                           .outro_skip_ms = 5'000,
                           .download_retention = DownloadRetention::QueueOnly,
                           .notify_new_episodes = false};
    const PodcastSettingsForm form = podcast_settings_form(i18n::ENGLISH, podcast);
    EXPECT_EQ(form.initial, (PodcastSettingsValues{.speed = 16,
                                                   .target = 2,
                                                   .download = 3,
                                                   .keep = 3,
                                                   .notify = false,
                                                   .intro = {1, 1},
                                                   .outro = {0, 5}}));
    EXPECT_EQ(podcast_preferences(form.initial), podcast.preferences);
}

class PodcastSettingsCommandTest : public testing::CommandTest {
protected:
    void load_podcasts() {
        auto loaded = db::subscribed_podcasts_with_episodes(library().db);
        ASSERT_TRUE(loaded);
        state().podcasts = std::move(*loaded);
    }
    PodcastPreferences stored_prefs(std::int64_t id) {
        auto loaded = db::subscribed_podcasts_with_episodes(library().db);
        EXPECT_TRUE(loaded);
        for (const Podcast& p : *loaded) {
            if (p.id == id) return p.preferences;
        }
        ADD_FAILURE() << "no podcast " << id;
        return {};
    }
};

// Without a selection the user hears why nothing opened.
TEST_F(PodcastSettingsCommandTest, NoPodcastSelected) {
    state().show_podcast_settings();
    EXPECT_EQ(said(), i18n::tr(i18n::ENGLISH, "podcast.none_selected"));
    EXPECT_THAT(dialogs->asked, IsEmpty());
}

// OK stores the controls, updates the window's copy, runs the automatic
// downloads and confirms; Cancel after changing everything stores nothing.
TEST_F(PodcastSettingsCommandTest, OkStoresAndCancelChangesNothing) {
    const std::int64_t id = add_podcast("Alpha");
    load_podcasts();
    state().selected_podcast_id = id;
    const PodcastPreferences before = stored_prefs(id);

    const PodcastSettingsValues changed{
        .speed = 1, .target = 1, .download = 0, .keep = 2, .notify = false, .intro = {10, 59}, .outro = {0, 0}};
    dialogs->podcast_settings_answer = [&](const PodcastSettingsForm&) { return std::nullopt; };
    state().show_podcast_settings();
    EXPECT_EQ(stored_prefs(id), before);
    EXPECT_EQ(state().podcasts[0].preferences, before);
    EXPECT_THAT(view->status_history, IsEmpty());

    dialogs->podcast_settings_answer = [&](const PodcastSettingsForm&) { return changed; };
    state().show_podcast_settings();
    const PodcastPreferences after = stored_prefs(id);
    EXPECT_EQ(after.speed, std::optional<double>(1.0));
    EXPECT_EQ(after.new_episode_target, NewEpisodeTarget::QueueFront);
    EXPECT_EQ(after.download_retention, DownloadRetention::Last5);
    EXPECT_EQ(after.intro_skip_ms, 600'000);
    EXPECT_EQ(after.outro_skip_ms, 0);
    EXPECT_FALSE(after.notify_new_episodes);
    EXPECT_EQ(state().podcasts[0].preferences, after);
    EXPECT_EQ(said(), "Podcast settings… \u2713");
    ASSERT_EQ(dialogs->podcast_settings_forms.size(), 2u);
    EXPECT_EQ(dialogs->podcast_settings_forms[0].title, "Alpha \u2013 Podcast settings…");
}

// A failed store is announced and leaves the window's copy as it was.
TEST_F(PodcastSettingsCommandTest, AFailedStoreIsAnnounced) {
    const std::int64_t id = add_podcast("Alpha");
    load_podcasts();
    state().selected_podcast_id = id;
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON podcasts BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
    dialogs->podcast_settings_answer = [](const PodcastSettingsForm& form) {
        PodcastSettingsValues v = form.initial;
        v.notify = !v.notify;
        return std::optional(v);
    };
    const PodcastPreferences before = state().podcasts[0].preferences;
    state().show_podcast_settings();
    EXPECT_THAT(said(), ::testing::StartsWith("Error: "));
    EXPECT_EQ(state().podcasts[0].preferences, before);
}

}  // namespace
}  // namespace tidelark::ui
