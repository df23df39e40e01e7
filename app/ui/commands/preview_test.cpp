// The Discover preview window's state: showing a fetched feed, subscribing
// from it, closing it and acting on one of its episodes, on a real library
// with feeds from a loopback host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/feed_command_test.h"
#include "app/ui/state/discover_handlers.h"
#include "app/ui/state/dispatch.h"

#include <wx/defs.h>

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records the commands the dispatcher reaches instead of running them.
class PreviewState : public testing::DirectFeedState {
public:
    using DirectFeedState::DirectFeedState;
    std::vector<std::int32_t> commands;
    void run_command(const MenuCommand& command) override { commands.push_back(command.id); }
};

class PreviewTest : public testing::UiStateTest<PreviewState> {
protected:
    void SetUp() override {
        UiStateTest::SetUp();
        if (HasFatalFailure()) return;
        view->on_reload_views = testing::load_podcasts;
        url = host.url("/feed.xml");
        host.on("/feed.xml", tidelark::testing::Reply::bytes(
                                 R"(<?xml version="1.0"?><rss version="2.0"><channel><title>Alpha</title>)"
                                 R"(<description>&lt;p&gt;Über &lt;b&gt;Kaffee&lt;/b&gt;&lt;/p&gt;</description>)"
                                 R"(<item><title>One</title><guid>g1</guid>)"
                                 R"(<enclosure url="http://127.0.0.1:9/1.mp3" type="audio/mpeg" length="1"/></item>)"
                                 R"(<item><title>Two</title><guid>g2</guid>)"
                                 R"(<enclosure url="http://127.0.0.1:9/2.mp3" type="audio/mpeg" length="1"/></item>)"
                                 R"(</channel></rss>)",
                                 "application/rss+xml"));
    }
    void run_jobs() {
        spawner->run_all();
        settle();
    }
    void open_preview() {
        state().load_discover_preview(url);
        run_jobs();
    }
    std::int64_t stored_podcasts() {
        auto stmt = library().db.prepare_uncached("SELECT COUNT(*) FROM podcasts");
        EXPECT_TRUE(stmt);
        EXPECT_TRUE(stmt->step());
        return stmt->column_int64(0);
    }
    std::string field0() const { return view->status(StatusField::Announcement); }

    tidelark::testing::HttpServer host;
    std::string url;
};

// Catches a preview written to the library, or shown without its rows.
TEST_F(PreviewTest, APreviewShowsTheFeedAndStoresNothing) {
    state().load_discover_preview(url);
    EXPECT_EQ(field0(), "Loading the feed…");
    EXPECT_EQ(state().plans.at(0), (RefreshPlan{.direct_feeds = {url}, .server = std::nullopt}));
    run_jobs();

    EXPECT_TRUE(view->preview_shown);
    EXPECT_EQ(view->preview_title, "Alpha");
    EXPECT_EQ(view->preview_description, "Über Kaffee");
    ASSERT_EQ(view->preview_rows.size(), 2u);
    EXPECT_THAT(view->preview_rows[0], ::testing::HasSubstr("One"));
    EXPECT_EQ(view->preview_status_text,
              "Preview. Episodes can be kept without subscribing to the podcast.");
    EXPECT_EQ(state().preview_feed_url, url);
    ASSERT_TRUE(state().preview);
    EXPECT_FALSE(state().preview->id);
    EXPECT_EQ(stored_podcasts(), 0);
}

TEST_F(PreviewTest, FailedOrOrphanedPreviewsShowNothing) {
    state().load_discover_preview(host.url("/missing.xml"));
    run_jobs();
    EXPECT_EQ(field0(), "Subscribe failed");
    EXPECT_FALSE(view->preview_shown);

    view->has_preview = false;
    open_preview();
    EXPECT_FALSE(view->preview_shown);
    EXPECT_FALSE(state().preview);
}

// Closing forgets the preview, so a later subscribe press does nothing.
TEST_F(PreviewTest, CloseHidesAndForgets) {
    open_preview();
    state().preview_close();
    EXPECT_FALSE(view->preview_shown);
    EXPECT_FALSE(state().preview);
    EXPECT_EQ(state().preview_feed_url, "");
    const std::size_t jobs = spawner->spawned.size();
    state().preview_subscribe();
    EXPECT_EQ(spawner->spawned.size(), jobs);
}

// Catches a subscription that leaves the preview's rows without their
// library ids, so that a command on them would store them a second time.
TEST_F(PreviewTest, SubscribingBindsTheOpenPreviewToTheLibrary) {
    open_preview();
    state().preview_subscribe();
    EXPECT_EQ(view->preview_status_text, "Subscribing…");
    run_jobs();
    EXPECT_EQ(field0(), "Alpha \u2713 (2)");
    EXPECT_EQ(view->preview_status_text, "Alpha \u2713 (2)");
    ASSERT_TRUE(state().preview);
    EXPECT_TRUE(state().preview->subscribed);
    ASSERT_EQ(state().podcasts.size(), 1u);
    EXPECT_EQ(state().preview->id, state().podcasts[0].id);
    for (const Episode& row : state().preview->episodes) EXPECT_TRUE(row.id) << row.title;
}

// Enter on a row plays it: the episode is stored first (its podcast not
// subscribed), selected, and the play command runs; once stored it is not
// stored again.
TEST_F(PreviewTest, EnterStoresTheEpisodeAndPlaysIt) {
    open_preview();
    view->preview_row = 1;
    EXPECT_TRUE(on_preview_key(*cell, WXK_RETURN));
    EXPECT_THAT(state().commands, ElementsAre(6010));
    ASSERT_TRUE(state().preview->episodes[1].id);
    const std::int64_t id = *state().preview->episodes[1].id;
    EXPECT_FALSE(state().preview->episodes[0].id);
    EXPECT_EQ(view->calls.back(), "select_episode(" + std::to_string(id) + ")");
    ASSERT_EQ(state().other_podcasts.size(), 1u);
    EXPECT_THAT(state().podcasts, IsEmpty());

    on_preview_menu(*cell, 6010);
    EXPECT_EQ(*state().preview->episodes[1].id, id);
    EXPECT_EQ(stored_podcasts(), 1);

    // Other keys go on to the list; no selection does nothing.
    EXPECT_FALSE(on_preview_key(*cell, WXK_DOWN));
    view->preview_row.reset();
    on_preview_menu(*cell, 6010);
    EXPECT_THAT(state().commands, ElementsAre(6010, 6010));
}

}  // namespace
}  // namespace tidelark::ui
