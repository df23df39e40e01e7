// The Discover page against the fake sync server (the directory) and a
// loopback host standing in for the public search service, on a real library.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/discover_results.h"
#include "app/ui/commands/feed_command_test.h"
#include "app/ui/state/discover_handlers.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "testing/fake_sync_server.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tidelark::testing::FakeSyncServer;
using tidelark::testing::Reply;
using tidelark::testing::SyncReply;

DirectoryFeed feed(std::string id, std::string title, std::string url, std::vector<std::string> categories = {},
                   std::optional<std::string> language = std::nullopt) {
    DirectoryFeed f;
    f.feed_id = std::move(id);
    f.title = std::move(title);
    f.feed_url = std::move(url);
    f.categories = std::move(categories);
    f.language = std::move(language);
    return f;
}

class DiscoverTest : public testing::FeedCommandTest {
protected:
    void SetUp() override {
        FeedCommandTest::SetUp();
        if (HasFatalFailure()) return;
        point_at_servers();
    }
    void point_at_servers() {
        ASSERT_TRUE(db::write_setting(library().db, library::KEY_SERVER_URL, server.base_url()));
        state().public_search_base = host.url("");
    }
    // The requests to the directory, as "path?query".
    std::vector<std::string> directory_requests() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.path + (r.query.empty() ? "" : "?" + r.query));
        return out;
    }

    FakeSyncServer server;
};

// Catches a blank search that asks anyway, an address typed with a blank or
// in capitals taken for a subscription, and a subscription that also searches.
TEST_F(DiscoverTest, EnterInSearchModeSearchesOrSubscribes) {
    struct Case {
        std::string typed;
        std::vector<std::string> requests;
        std::vector<std::string> plans;  // addresses of a started subscription
        std::string field0;
    };
    const std::vector<Case> cases = {
        {" \t\u00a0", {}, {}, ""},
        {"https://example.org/feed ", {}, {"https://example.org/feed"}, "Subscribing…"},
        {"http://example.org/feed", {}, {"http://example.org/feed"}, "Subscribing…"},
        {" https://example.org/feed", {"/v1/discover/search?q=https%3A%2F%2Fexample.org%2Ffeed"}, {}, "Searching…"},
        {"HTTPS://example.org/feed", {"/v1/discover/search?q=HTTPS%3A%2F%2Fexample.org%2Ffeed"}, {}, "Searching…"},
        {"  kaffee & kuchen ", {"/v1/discover/search?q=kaffee%20%26%20kuchen"}, {}, "Searching…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        build_state();
        point_at_servers();
        server.clear_log();
        state().discover_search(c.typed);
        EXPECT_EQ(field0(), c.field0);
        std::vector<std::string> plans;
        for (const auto& plan : state().plans) plans.insert(plans.end(), plan.direct_feeds.begin(), plan.direct_feeds.end());
        EXPECT_EQ(plans, c.plans);
        spawner->run_all();  // the subscriptions' jobs fetch nothing that matters here
        for (const auto& job : spawner->spawned) EXPECT_TRUE(job == "discover" || job == "feed") << job;
        EXPECT_EQ(directory_requests(), c.requests);
    }
}

// Catches results shown twice for what is subscribed, a lost stale flag, and
// rows that leave out the author or the episode count.
TEST_F(DiscoverTest, ResultsLeaveOutSubscriptionsAndSayWhenTheyAreStale) {
    auto a = feed("1", "Alpha", "https://a.example/feed");
    a.author = "  Anna  ";
    a.episode_count = 12;
    auto b = feed("2", "Beta", "HTTP://B.example/feed//");
    b.author = " ";
    b.episode_count = 0;
    auto c = feed("3", "Gamma", "https://c.example/feed");
    server.set_directory({a, b, c}, {}, /*stale=*/true);
    Podcast subscribed;
    subscribed.id = 7;
    subscribed.feed_url = " https://b.example/feed";
    view->on_reload_views = nullptr;
    state().podcasts = {subscribed};

    state().load_discover_list(std::nullopt);
    EXPECT_EQ(field0(), "Loading…");
    run_jobs();

    EXPECT_THAT(view->discover_rows, ElementsAre("Alpha \u2014 Anna (12)", "Gamma"));
    ASSERT_EQ(state().discover_results.size(), 2u);
    EXPECT_EQ(state().discover_results[1].feed_id, "3");
    EXPECT_EQ(field0(), "2 Results. This list may not be up to date");
    EXPECT_FALSE(state().search_busy);
    EXPECT_FALSE(poll_timer->running);
}

TEST_F(DiscoverTest, SubscribedMeansTheSameAddressUpToCaseBlanksSlashesAndPlainHttp) {
    struct Case {
        std::string stored, listed;
        bool same;
    };
    const std::vector<Case> cases = {
        {"https://a.example/feed", "https://a.example/feed", true},
        {"https://a.example/feed", "  HTTPS://A.EXAMPLE/FEED/// ", true},
        {"http://a.example/feed", "https://a.example/feed", true},
        {"https://a.example/feed", "https://a.example/feed.xml", false},
        {"https://a.example/feed", "https://www.a.example/feed", false},
        {"https://a.example/feed?x=1", "https://a.example/feed?x=2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " | " + c.listed);
        EXPECT_EQ(normalized_feed_address(c.stored) == normalized_feed_address(c.listed), c.same);
    }
}

// Every entry already subscribed: the list is emptied and the count is 0;
// a failed answer keeps what the list showed.
TEST_F(DiscoverTest, EmptyAndFailedAnswers) {
    state().discover_results = {feed("9", "Old", "https://old.example/feed")};
    state().on_discover_results({tl::unexpected(std::string("Server nicht erreichbar: weg"))});
    EXPECT_EQ(field0(), "Error: Server nicht erreichbar: weg");
    EXPECT_EQ(state().discover_results.size(), 1u);
    EXPECT_EQ(view->count("set_discover_rows"), 0u);

    state().on_discover_results({FeedListResponse{}});
    EXPECT_EQ(field0(), "0 Results");
    EXPECT_THAT(view->discover_rows, IsEmpty());
    EXPECT_THAT(state().discover_results, IsEmpty());
}

// The trending and recent lists follow the window's language; the search
// and the similar list carry none.
TEST_F(DiscoverTest, ListsAreAskedInTheWindowsLanguage) {
    for (const std::uint8_t language : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(int(language));
        lang = language;
        build_state();
        point_at_servers();
        server.clear_log();
        state().load_discover_list(std::string(" 55 "));
        run_jobs();
        state().load_discover_list(std::string("  "));
        run_jobs();
        state().load_discover_mode();
        run_jobs();
        state().start_similar_search(std::nullopt, std::string("https://a.example/f?x=1"));
        run_jobs();
        const std::string code = language == 0 ? "de" : "en";
        EXPECT_THAT(directory_requests(),
                    ElementsAre("/v1/discover/trending?lang=" + code + "&cat=55", "/v1/discover/trending?lang=" + code,
                                "/v1/discover/recent?lang=" + code,
                                "/v1/discover/similar?feed_url=https%3A%2F%2Fa.example%2Ff%3Fx%3D1"));
    }
}

TEST_F(DiscoverTest, OneDirectoryRequestAtATime) {
    state().load_discover_mode();
    state().discover_search("kaffee");
    EXPECT_EQ(field0(), "An action is already running…");
    EXPECT_EQ(spawner->count("discover"), 1u);
    run_jobs();
    EXPECT_THAT(directory_requests(), ElementsAre("/v1/discover/recent?lang=en"));
}

// The directory cannot search: the public service answers, and its list is
// marked as possibly out of date.
TEST_F(DiscoverTest, SearchFallsBackToThePublicService) {
    server.script("GET", "/v1/discover/search", SyncReply::error(404, "not_found", "nein"));
    host.on("/search", Reply::bytes(R"({"results":[{"collectionName":"Kaffee","artistName":"K",)"
                                    R"("feedUrl":"https://k.example/feed","trackCount":3}]})",
                                    "application/json"));
    state().discover_search("kaffee");
    run_jobs();
    EXPECT_THAT(view->discover_rows, ElementsAre("Kaffee \u2014 K (3)"));
    EXPECT_EQ(field0(), "1 Results. This list may not be up to date");
}

// What the window shows for each way a search can fail: the directory's
// not-found and unavailable (also a cut connection) go to the public service,
// whose list is marked as possibly out of date; any other directory error is
// shown with the server's own message and the public service is not asked;
// a failing public service is shown with its cause. Catches a fallback that
// hides a refusal of the directory, and a public failure shown as success.
TEST_F(DiscoverTest, SearchFailuresAsTheWindowShowsThem) {
    const std::string found = R"({"results":[{"collectionName":"Kaffee","artistName":"K",)"
                              R"("feedUrl":"https://k.example/feed","trackCount":3}]})";
    const std::vector<std::string> kaffee = {"Kaffee \u2014 K (3)"};
    const std::vector<std::string> kept = {"Old"};  // a failure leaves the list as it was
    struct Case {
        const char* name;
        SyncReply directory;
        Reply service;
        bool asks_service;
        std::string shown;  // field 0, or its start when `prefix`
        std::vector<std::string> rows;
        bool prefix = false;
    };
    const Case cases[] = {
        {"unavailable", SyncReply::error(503, "unavailable", "später"), Reply::bytes(found, "application/json"),
         true, "1 Results. This list may not be up to date", kaffee},
        {"connection cut", SyncReply::cut_connection(), Reply::bytes(found, "application/json"), true,
         "1 Results. This list may not be up to date", kaffee},
        {"rate limited", SyncReply::error(429, "rate_limited", "Zu viele Anfragen", 9),
         Reply::bytes(found, "application/json"), false, "Error: Zu viele Anfragen", kept},
        {"internal", SyncReply::error(500, "internal", "Kaputt"), Reply::bytes(found, "application/json"), false,
         "Error: Kaputt", kept},
        {"public service fails", SyncReply::error(404, "not_found", "nein"), Reply::status_only(500), true,
         "Error: Server-Fehler: ", kept, true},
        {"public answer not JSON", SyncReply::error(404, "not_found", "nein"), Reply::bytes("<html>", "text/html"),
         true, "Error: Antwortfehler: ", kept, true},
        {"public answer without results", SyncReply::error(404, "not_found", "nein"),
         Reply::bytes("{}", "application/json"), true, "0 Results. This list may not be up to date", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().discover_results = {feed("9", "Old", "https://old.example/feed")};
        view->discover_rows = kept;
        server.script("GET", "/v1/discover/search", c.directory);
        host.on("/search", c.service);
        const std::size_t asked_before = host.received().size();
        state().discover_search("kaffee");
        run_jobs();
        EXPECT_EQ(host.received().size() - asked_before, c.asks_service ? 1u : 0u);
        if (c.prefix) {
            EXPECT_TRUE(field0().starts_with(c.shown)) << field0();
        } else {
            EXPECT_EQ(field0(), c.shown);
        }
        EXPECT_EQ(view->discover_rows, c.rows);
    }
}

TEST_F(DiscoverTest, SimilarCommandAsksForTheSelectedPodcast) {
    state().show_similar();
    EXPECT_EQ(field0(), "No podcast selected");
    EXPECT_FALSE(view->page);

    state().selected_podcast_id = 42;  // not loaded: a stale selection
    view->status_history.clear();
    state().show_similar();
    EXPECT_THAT(view->status_history, IsEmpty());
    EXPECT_THAT(spawner->spawned, IsEmpty());

    const std::string url = serve("/feed.xml", "Alpha", {"one"});
    subscribe(url);
    state().selected_podcast_id = podcast_id(url);
    server.clear_log();
    state().show_similar();
    EXPECT_EQ(view->page, Page::Discover);
    run_jobs();
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1/discover/similar");
    EXPECT_TRUE(server.requests()[0].query.starts_with("feed_url=http%3A%2F%2F127.0.0.1%3A"));

    // No id and no address: nothing at all; a blank id alone: an empty answer without a request.
    server.clear_log();
    view->status_history.clear();
    state().start_similar_search(std::nullopt, std::nullopt);
    EXPECT_THAT(view->status_history, IsEmpty());
    state().start_similar_search(std::string("  "), std::nullopt);
    run_jobs();
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_EQ(field0(), "0 Results");
}

// ---- The page's controls --------------------------------------------------------

// Catches a mode that loads nothing at once, Search loading anything, and
// the search text read in another mode.
TEST_F(DiscoverTest, ModeChoiceShowsItsControlsAndLoadsAtOnce) {
    server.set_directory({}, {{"55", "Comedy"}});
    struct Case {
        int mode;
        std::string controls;
        std::vector<std::string> requests;
    };
    const std::vector<Case> cases = {
        {0, "show_discover_controls(-, search)", {}},
        {-1, "show_discover_controls(-, search)", {}},
        {1, "show_discover_controls(-, -)", {"/v1/discover/trending?lang=en"}},
        {2, "show_discover_controls(-, -)", {"/v1/discover/recent?lang=en"}},
        {3, "show_discover_controls(categories, -)",
         {"/v1/discover/categories", "/v1/discover/trending?lang=en&cat=55"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        build_state();
        point_at_servers();
        server.clear_log();
        if (c.mode >= 0) view->mode = static_cast<std::size_t>(c.mode);
        on_discover_mode(*cell, c.mode);
        EXPECT_EQ(view->calls.at(0), c.controls);
        run_jobs();
        run_jobs();
        EXPECT_EQ(directory_requests(), c.requests);
    }
}

TEST_F(DiscoverTest, EnterFollowsTheModeNotTheText) {
    view->mode = 1;
    on_discover_search_enter(*cell, "https://example.org/feed");
    run_jobs();
    view->mode = 3;  // no category chosen yet: the categories come first
    on_discover_search_enter(*cell, "kaffee");
    run_jobs();
    EXPECT_THAT(state().plans, IsEmpty());
    EXPECT_THAT(directory_requests(), ElementsAre("/v1/discover/trending?lang=en", "/v1/discover/categories"));
}

// The similar button asks by the directory's id when the result has one,
// else by its feed address; the other buttons take the selected result.
TEST_F(DiscoverTest, ButtonsActOnTheSelectedResult) {
    on_discover_similar(*cell);
    on_discover_preview(*cell);
    on_discover_subscribe(*cell);
    EXPECT_THAT(spawner->spawned, IsEmpty()) << "nothing selected";

    state().discover_results = {feed("abc", "A", "https://a.example/feed"), feed("", "B", "https://b.example/f")};
    view->discover_row = 0;
    on_discover_similar(*cell);
    run_jobs();
    view->discover_row = 1;
    on_discover_similar(*cell);
    run_jobs();
    EXPECT_THAT(directory_requests(), ElementsAre("/v1/discover/similar?feed_id=abc",
                                                  "/v1/discover/similar?feed_url=https%3A%2F%2Fb.example%2Ff"));
    on_discover_preview(*cell);
    EXPECT_EQ(field0(), "Loading the feed…");
    run_jobs();
    on_discover_subscribe(*cell);
    EXPECT_EQ(field0(), "Subscribing…");
    ASSERT_EQ(state().plans.size(), 2u);
    EXPECT_EQ(state().plans[0].direct_feeds, std::vector<std::string>{"https://b.example/f"});
    EXPECT_EQ(state().plans[1].direct_feeds, std::vector<std::string>{"https://b.example/f"});
}

// ---- Categories ---------------------------------------------------------------

class CategoryTest : public DiscoverTest {
protected:
    void store_categories(const std::string& json, std::int64_t age_secs) {
        sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('discover_categories', '" + json + "')");
        sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('discover_categories_at', '" +
            std::to_string(clock->unix_secs - age_secs) + "')");
    }
    std::size_t category_requests() const { return server.count("GET", "/v1/discover/categories"); }
};

// Catches a stale copy used, a fresh one fetched again, and a time in the
// future taken for an old one.
TEST_F(CategoryTest, StoredCopyIsUsedForSevenDays) {
    struct Case {
        std::string name;
        std::int64_t age_secs;
        bool asks_server;
    };
    const std::vector<Case> cases = {
        {"6 days", 6 * 86'400, false},
        {"just under 7 days", 604'799, false},
        {"7 days", 604'800, true},
        {"in the future", -86'400, false},
    };
    server.set_directory({}, {{"55", "Vom Server"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_state();
        point_at_servers();
        server.clear_log();
        store_categories(R"([{"id":"55","name":"Gespeichert"}])", c.age_secs);
        state().load_discover_categories();
        run_jobs();
        EXPECT_EQ(category_requests(), c.asks_server ? 1u : 0u);
        EXPECT_THAT(view->category_entries, ElementsAre(c.asks_server ? "Vom Server" : "Gespeichert"));
        EXPECT_EQ(view->category_index, 0u);
    }
}

TEST_F(CategoryTest, AnEmptyListIsShownButNotStored) {
    store_categories(R"([{"id":"55","name":"Alt"}])", 30 * 86'400);
    server.set_directory({}, {});
    state().load_discover_categories();
    run_jobs();
    EXPECT_THAT(view->category_entries, IsEmpty());
    auto stored = db::setting(library().db, "discover_categories");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, R"([{"id":"55","name":"Alt"}])");
    // Nothing in memory: the next switch asks again.
    state().load_discover_categories();
    run_jobs();
    EXPECT_EQ(category_requests(), 2u);
}

// The fixed ten in their order unless every category is asked for; in
// Category mode the first category's list follows at once.
TEST_F(CategoryTest, OrderAllCategoriesAndTheFirstList) {
    server.set_directory({feed("1", "Neun", "https://n.example/feed", {"Neun"})},
                         {{"9", "Neun"}, {"55", "Fünfundfünfzig"}, {"300", "Dreihundert"}, {"55", "Doppelt"}});
    view->mode = 3;
    state().load_discover_categories();
    run_jobs();  // the categories
    EXPECT_THAT(view->category_entries, ElementsAre("Fünfundfünfzig", "Neun"));
    EXPECT_EQ(state().selected_category_id(), "55");
    run_jobs();  // the list of the first category
    EXPECT_THAT(directory_requests(),
                ElementsAre("/v1/discover/categories", "/v1/discover/trending?lang=en&cat=55"));
    auto stored = db::setting(library().db, "discover_categories");
    ASSERT_TRUE(stored && *stored);

    view->all_categories = true;
    state().fill_category_choice();
    EXPECT_THAT(view->category_entries, ElementsAre("Neun", "Fünfundfünfzig", "Dreihundert", "Doppelt"));
    view->select_category(2);
    EXPECT_EQ(state().selected_category_id(), "300");

    // In memory now: choosing the mode again asks nothing.
    server.clear_log();
    state().load_discover_categories();
    EXPECT_THAT(spawner->spawned.back(), "discover");
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(CategoryTest, FailureIsAnnouncedAndNothingChanges) {
    server.script("GET", "/v1/discover/categories", SyncReply::error(500, "internal", "kaputt"));
    state().load_discover_categories();
    run_jobs();
    EXPECT_EQ(field0(), "Error: kaputt");
    EXPECT_THAT(state().discover_categories, IsEmpty());
    EXPECT_EQ(view->count("set_category_entries"), 0u);
}

}  // namespace
}  // namespace tidelark::ui
