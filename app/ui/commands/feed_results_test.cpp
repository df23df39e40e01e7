// The refresh command and the results of the feed job, end to end: the
// command, the job fetching from a loopback host whose feeds change between
// fetches, the result stored in a real library, the sentence, the page, the
// refresh times and the desktop notification.

#include "app/ui/commands/feed_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/commands/feed_command_test.h"
#include "core/db/setting.h"
#include "core/library/podcasts.h"
#include "core/settings/settings.h"

namespace tidelark::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::FeedCommandTest;

// Runs refreshes against feeds a test can change: serve() replaces what an address delivers, and
// the next refresh stores the difference as new episodes. The feeds must be served before the
// refresh starts its job, and run_jobs() must return before statuses, pages or notifications are
// checked.
class RefreshTest : public FeedCommandTest {
protected:
    // Two subscribed podcasts with one episode each, last refreshed at 100.
    void SetUp() override {
        FeedCommandTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        a = serve("/a.xml", "Alpha", {"a0"});
        b = serve("/b.xml", "Beta", {"b0"});
        subscribe(a);
        subscribe(b);
        // A fixed old time lets a test tell a refresh that moved the time from one that left it at
        // 100.
        ASSERT_TRUE(settings::set_refreshed(library().db, 100));
        // Subscribing leaves statuses and calls of its own; they are dropped so that each test
        // sees only what its refresh caused.
        view->status_history.clear();
        view->calls.clear();
    }
    // Starts the job from a plan instead of through start_refresh(), so that the caller picks the
    // automatic flag. A failed assertion here leaves only this helper; the test itself goes on.
    void refresh(bool automatic) {
        auto plan = library::refresh_plan(library());
        ASSERT_TRUE(plan);
        state().start_feed_refresh(std::move(*plan), FeedJobMode{FeedJobMode::Refresh{.automatic = automatic}});
        run_jobs();
    }
    std::int64_t last_refresh_at() { return *settings::last_refresh_at(library().db); }

    std::string a, b;
};

TEST_F(RefreshTest, NothingNewIsSilentWhenAutomaticAndSaidWhenAskedFor) {
    refresh(true);
    EXPECT_THAT(view->status_history, IsEmpty());
    EXPECT_EQ(last_refresh_at(), clock->unix_secs);
    EXPECT_FALSE(view->page);

    state().start_refresh();
    // Checked before run_jobs(), while the sentence set at the start is the first in the field.
    EXPECT_EQ(view->status_history[StatusField::Announcement].front(), en("refresh.checking"));
    run_jobs();
    EXPECT_EQ(field0(), "No new episodes");
    EXPECT_FALSE(view->page);
    EXPECT_THAT(notifier->shown, IsEmpty());
}

// Any failed feed makes the storer's answer write the attempt time instead of the refresh time, so
// the latter stays at 100 although three episodes were stored.
TEST_F(RefreshTest, NewAndFailedFeedsAreNamedAndOnlyTheAttemptIsRecorded) {
    serve("/a.xml", "Alpha", {"a0", "a1", "a2"});
    serve("/b.xml", "Beta", {"b0", "b1"});
    const std::string gone1 = host.url("/gone1"), gone2 = host.url("/gone2");
    auto plan = library::refresh_plan(library());
    ASSERT_TRUE(plan);
    // Two more addresses that fail to fetch.
    plan->direct_feeds.push_back(gone1);
    plan->direct_feeds.push_back(gone2);
    state().start_feed_refresh(std::move(*plan), FeedJobMode{FeedJobMode::Refresh{.automatic = false}});
    run_jobs();

    EXPECT_EQ(field0(), "3 new episodes. Error: 2 feeds could not be refreshed");
    EXPECT_EQ(last_refresh_at(), 100);
    EXPECT_EQ(db::setting(library().db, "last_refresh_attempt_at").value(), std::to_string(clock->unix_secs));
    EXPECT_EQ(view->page, Page::Inbox);
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].title, "New episodes");
    // Three titles are below the limit of five, so no count line follows, and the last line break
    // is trimmed.
    EXPECT_EQ(notifier->shown[0].body, "a1\na2\nb1");

    // The same failures on an automatic refresh go to the progress field.
    view->status_history.clear();
    // The first refresh stored a1 and a2, so only a3 counts as new here.
    serve("/a.xml", "Alpha", {"a0", "a1", "a2", "a3"});
    plan = library::refresh_plan(library());
    plan->direct_feeds.push_back(gone1);
    state().start_feed_refresh(std::move(*plan), FeedJobMode{FeedJobMode::Refresh{.automatic = true}});
    run_jobs();
    EXPECT_EQ(view->status(StatusField::Progress), "1 new episode. Error: 1 feeds could not be refreshed");
    EXPECT_EQ(field0(), "");
}

TEST_F(RefreshTest, TheNotebookShowsTheQueueUnlessAnEpisodeWentToTheInbox) {
    PodcastPreferences to_queue;
    to_queue.new_episode_target = NewEpisodeTarget::QueueEnd;
    ASSERT_TRUE(library::save_podcast_prefs(library(), podcast_id(a), to_queue));
    ASSERT_TRUE(library::save_podcast_prefs(library(), podcast_id(b), to_queue));
    serve("/a.xml", "Alpha", {"a0", "a1"});
    refresh(false);
    EXPECT_EQ(view->page, Page::Queue);

    // Default preferences send b1 to the inbox while a2 still goes to the queue; one inbox episode
    // among the new ones is enough to choose the inbox page.
    PodcastPreferences to_inbox;
    ASSERT_TRUE(library::save_podcast_prefs(library(), podcast_id(b), to_inbox));
    serve("/a.xml", "Alpha", {"a0", "a1", "a2"});
    serve("/b.xml", "Beta", {"b0", "b1"});
    refresh(false);
    EXPECT_EQ(view->page, Page::Inbox);
}

// Seven new episodes of Alpha and two of Beta make nine in the status. The notification drops
// Beta's two, names five of the remaining seven and counts the rest as +2.
TEST_F(RefreshTest, NotificationLeavesOutSilencedPodcastsAndCountsTheRest) {
    PodcastPreferences quiet;
    quiet.notify_new_episodes = false;
    ASSERT_TRUE(library::save_podcast_prefs(library(), podcast_id(b), quiet));
    serve("/a.xml", "Alpha", {"a0", "<b>&one", "two", "three", "four", "five", "six", "seven"});
    serve("/b.xml", "Beta", {"b0", "b1", "b2"});
    refresh(true);

    EXPECT_EQ(view->status(StatusField::Progress), "9 new episodes");
    ASSERT_EQ(notifier->shown.size(), 1u);
    EXPECT_EQ(notifier->shown[0].body, "&lt;b&gt;&amp;one\ntwo\nthree\nfour\nfive\n\u2026 (+2)");
}

TEST_F(RefreshTest, OnlyTheExactTextFalseSwitchesTheNotificationOff) {
    struct Case {
        const char* stored;
        bool shown;
    };
    // Grows by one title each round: without a new episode no notification would be raised
    // whatever the setting, and the case would prove nothing.
    std::vector<std::string> titles = {"a0"};
    for (const Case& c : {Case{"False", true}, Case{"", true}, Case{"false", false}}) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(db::write_setting(library().db, "notify_new_episodes", c.stored));
        notifier->shown.clear();
        titles.push_back("new " + std::to_string(titles.size()));
        serve("/a.xml", "Alpha", titles);
        refresh(true);
        EXPECT_EQ(notifier->shown.size(), c.shown ? 1u : 0u);
    }
}

TEST_F(RefreshTest, ASecondStartWhileTheJobRunsIsRefused) {
    state().start_refresh();
    state().start_refresh();
    EXPECT_EQ(field0(), "An action is already running…");
    // The refused start spawned nothing, so only the first job is waiting.
    EXPECT_EQ(spawner->pending.size(), 1u);
    run_jobs();
    EXPECT_EQ(field0(), "No new episodes");
    EXPECT_FALSE(state().feed_or_sync_busy);
}

TEST_F(RefreshTest, WithNoSubscriptionsTheJobRunsAndFindsNothing) {
    build_state();  // a fresh, empty library
    view->on_reload_views = nullptr;
    state().start_refresh();
    run_jobs();
    EXPECT_EQ(field0(), "No new episodes");
}

TEST(NotificationBody, EscapesMarkupAndCapsEachTitle) {
    EXPECT_EQ(new_episodes_body({"<b>&bold</b>"}), "&lt;b&gt;&amp;bold&lt;/b&gt;");
    const std::string long_title(200, 'x');
    const std::string shown = new_episodes_body({long_title});
    EXPECT_EQ(shown, std::string(NOTIFY_TITLE_MAX_CHARS, 'x') + "\u2026");
    // A cut never splits a character.
    std::string umlauts;
    // Each of these characters takes two bytes in UTF-8, so the cut after 120 characters falls at
    // byte 240; a limit counted in bytes would keep only 60.
    for (int i = 0; i < 150; ++i) umlauts += "\u00e4";
    std::string expected;
    for (std::size_t i = 0; i < NOTIFY_TITLE_MAX_CHARS; ++i) expected += "\u00e4";
    EXPECT_EQ(new_episodes_body({umlauts}), expected + "\u2026");
    // Trimming applies to the end of the whole body: the space after "a" stays because a line
    // follows, while the no-break space after "b" goes.
    EXPECT_EQ(new_episodes_body({"a ", "b\u00a0"}), "a \nb");
}

}  // namespace
}  // namespace tidelark::ui
