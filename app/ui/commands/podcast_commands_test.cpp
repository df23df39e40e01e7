// Subscribing, editing and removing podcasts on a real library, with feeds
// from a loopback host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/feed_command_test.h"
#include "core/db/podcasts.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FeedCommandTest;

using PodcastCommandTest = FeedCommandTest;

// Answers are taken one per dialog: the first call gets a cancel and the second gets only blanks,
// a no-break space among them. Both return before subscribe, which would otherwise leave a status
// and a spawned job behind.
TEST_F(PodcastCommandTest, AddByAddressTrimsAndIgnoresBlanksAndCancel) {
    dialogs->text_answers = {std::nullopt, std::string(" \t\u00a0 ")};
    state().add_feed_by_url();
    state().add_feed_by_url();
    EXPECT_THAT(view->status_history, IsEmpty());
    EXPECT_THAT(spawner->spawned, IsEmpty());

    const std::string url = serve("/feed.xml", "Alpha", {"one", "two"});
    // The spaces in front and the newline behind must be gone by the time the plan is built, since
    // the plan is compared with the bare url.
    dialogs->text_answers = {"  " + url + "\n"};
    state().add_feed_by_url();
    EXPECT_EQ(field0(), "Subscribing…");
    ASSERT_EQ(state().plans.size(), 1u);
    EXPECT_EQ(state().plans[0], (RefreshPlan{.direct_feeds = {url}, .server = std::nullopt}));
    // Up to here only the plan exists. The podcast and the final status, with its count of 2
    // episodes, appear once the job has run and its result is delivered.
    run_jobs();
    EXPECT_EQ(field0(), "Alpha \u2713 (2)");
    ASSERT_EQ(state().podcasts.size(), 1u);
    EXPECT_EQ(state().podcasts[0].feed_url, url);
}

TEST_F(PodcastCommandTest, SubscribeWhileAJobRunsIsRefusedAndForgotten) {
    // The flag is set by hand in place of a real running job. subscribe writes its own running
    // text first, so the refusal is what remains in the field, and no job is spawned that could
    // pick the address up later.
    state().feed_or_sync_busy = true;
    state().subscribe(host.url("/feed.xml"));
    EXPECT_EQ(field0(), "An action is already running…");
    EXPECT_THAT(spawner->spawned, IsEmpty());
}

TEST_F(PodcastCommandTest, AFailedSubscribeSaysSo) {
    subscribe(host.url("/missing.xml"));
    EXPECT_EQ(field0(), "Subscribe failed");
    EXPECT_THAT(state().podcasts, IsEmpty());
}

TEST_F(PodcastCommandTest, EditFetchesOnlyWhenTheAddressReallyChanged) {
    const std::string a = serve("/a.xml", "Alpha", {"a0"});
    const std::string b = serve("/b.xml", "Beta", {"b0"});
    subscribe(a);
    subscribe(b);
    state().selected_podcast_id = podcast_id(a);
    // Both subscriptions above have recorded plans already, so the checks below compare with this
    // count instead of zero.
    const std::size_t jobs_before = state().plans.size();

    // Only blanks around the same address, and a new title: stored trimmed, no fetch.
    dialogs->feed_edit_answers = {FeedEdit{" Alpha Two ", "  " + a + " "}};
    state().edit_feed();
    EXPECT_EQ(field0(), "Edit feed… \u2713");
    EXPECT_EQ(state().plans.size(), jobs_before);
    // The blanks around the title are dropped too: " Alpha Two " comes back as "Alpha Two".
    EXPECT_EQ(state().find_podcast(podcast_id(a))->title, "Alpha Two");

    // Another podcast's address: the German error of the library, nothing stored.
    dialogs->feed_edit_answers = {FeedEdit{"Alpha", b}};
    // The title in this answer differs from the stored one as well. That it stays "Alpha Two"
    // shows that a refused address keeps the title from being saved on its own.
    state().edit_feed();
    EXPECT_EQ(field0(), "Error: Diese Feed-Adresse wird bereits von einem anderen Podcast verwendet");
    EXPECT_EQ(state().find_podcast(podcast_id(a))->title, "Alpha Two");

    // Cancel changes nothing and says nothing.
    view->status_history.clear();
    // Both answers given so far are used up, and a dialog without an answer counts as cancelled.
    state().edit_feed();
    EXPECT_THAT(view->status_history, IsEmpty());

    // A new address is fetched at once as a user refresh.
    const std::string moved = serve("/moved.xml", "Alpha", {"a0", "a1"});
    dialogs->feed_edit_answers = {FeedEdit{"Alpha", moved}};
    state().edit_feed();
    ASSERT_EQ(state().plans.size(), jobs_before + 1);
    EXPECT_EQ(state().plans.back().direct_feeds, std::vector<std::string>{moved});
    run_jobs();
    // The episode the old address had already is known by its guid.
    EXPECT_EQ(field0(), "1 new episode");
}

TEST_F(PodcastCommandTest, RemoveAsksThenDeletesAndClearsWhatPointedAtIt) {
    const std::string a = serve("/a.xml", "Alpha", {"a0", "a1", "a2"});
    subscribe(a);
    const std::int64_t id = podcast_id(a);

    view->status_history.clear();
    // Subscribing selects nothing, so neither selected_podcast_id nor selection can name a
    // podcast, and the command ends with the announcement before it asks.
    state().remove_selected_podcast();
    EXPECT_EQ(field0(), "No podcast selected");

    const Episode first = state().podcast_with_episodes(id)->episodes[0];
    state().selection = first;  // the podcast is found through the selected episode
    // With the refusal the podcast has to stay. The question is recorded all the same, with the
    // count 3 taken from the loaded episodes.
    dialogs->confirm_answers = {false};
    state().remove_selected_podcast();
    EXPECT_THAT(dialogs->asked,
                ElementsAre("confirm: Really remove \"Alpha\" and its 3 episodes? Listening progress and favorites "
                            "are lost."));
    EXPECT_EQ(state().podcasts.size(), 1u);

    // A waiting download gives the removal a request to drop; without it the check for an empty
    // queue below would prove nothing.
    Episode waiting = state().podcast_with_episodes(id)->episodes[1];
    ASSERT_TRUE(state().downloads.enqueue(DownloadRequest{*waiting.id, *waiting.podcast_id}));
    dialogs->confirm_answers = {true};
    // The refused attempt left the selection alone, so this call finds the same podcast through
    // it.
    state().remove_selected_podcast();
    EXPECT_EQ(field0(), "\"Alpha\" removed");
    EXPECT_THAT(state().podcasts, IsEmpty());
    EXPECT_FALSE(state().selection);
    EXPECT_FALSE(state().selected_podcast_id);
    EXPECT_TRUE(std::holds_alternative<UiState::DetailItem::None>(state().detail_item.value));
    EXPECT_THAT(state().downloads.queued(), IsEmpty());
    // value() unwraps the read itself, so what is tested is that the row is missing, not that the
    // read failed.
    EXPECT_FALSE(db::podcast_feed_and_title(library().db, id).value());
}

// selected_podcast returns the id without checking that it is loaded. find_podcast then comes back
// empty, and both commands return before any dialog or status.
TEST_F(PodcastCommandTest, AnIdNoLongerLoadedDoesNothing) {
    state().selected_podcast_id = 4711;
    state().remove_selected_podcast();
    state().edit_feed();
    EXPECT_THAT(view->status_history, IsEmpty());
    EXPECT_THAT(dialogs->asked, IsEmpty());
}

}  // namespace
}  // namespace tidelark::ui
