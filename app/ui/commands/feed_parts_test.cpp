// The feeds of a refresh arrive in parts, each stored as it comes: however
// the feeds are cut into parts, the library ends the same, and the one
// sentence, page and notification at the end are those of one result; a feed
// that cannot be stored keeps what came before it; a job that ends without
// its result, or a window closed in between, leaves whole feeds only.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/i18n/i18n.h"
#include "app/jobs/feed_job.h"
#include "app/ui/commands/feed_command_test.h"
#include "core/db/listings.h"
#include "core/db/setting.h"
#include "core/library/podcasts.h"
#include "core/library/refresh.h"
#include "core/settings/settings.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FeedCommandTest;

ParsedFeed feed(const std::string& title, int episodes) {
    ParsedFeed f;
    f.title = title;
    f.feed_url = "https://example.com/" + title + ".xml";
    for (int i = 0; i < episodes; ++i) {
        ParsedEpisode e;
        e.title = title + " " + std::to_string(i);
        e.guid = e.title;
        e.audio_url = "https://example.com/" + title + "/" + std::to_string(i) + ".mp3";
        f.episodes.push_back(std::move(e));
    }
    return f;
}

// Five podcasts: two route new episodes to the queue front, one to its end,
// two to the inbox, and "Quiet" has its notifications off.
const std::vector<std::string> TITLES = {"FrontA", "End", "Quiet", "FrontB", "Inbox"};

std::vector<ParsedFeed> feeds(int episodes) {
    std::vector<ParsedFeed> out;
    for (const auto& t : TITLES) out.push_back(feed(t, episodes));
    return out;
}

const FeedJobMode MANUAL{FeedJobMode::Refresh{.automatic = false}};

// What a refresh leaves behind, for comparing one way of delivering it with another.
struct Outcome {
    std::vector<std::string> episodes;  // "podcast/episode inbox" by title
    std::vector<std::string> queue;     // episode titles in queue order
    std::vector<std::string> field0;
    std::vector<std::string> field1;
    std::vector<std::string> notifications;  // "title|body"
    std::optional<Page> page;
    std::optional<std::string> last_refresh_at, last_attempt_at;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << ::testing::PrintToString(o.episodes) << " queue " << ::testing::PrintToString(o.queue) << " field0 "
        << ::testing::PrintToString(o.field0) << " notifications " << ::testing::PrintToString(o.notifications);
}

class FeedPartsTest : public FeedCommandTest {
protected:
    // A fresh library with the five podcasts known (one episode each, stored
    // without routing) and their preferences set.
    void fresh_library() {
        build_state();
        ASSERT_FALSE(HasFatalFailure());
        view->on_reload_views = testing::load_podcasts;
        ASSERT_TRUE(library::apply_refresh_result(library(), feeds(1), false));
        const auto pref = [&](const std::string& title, auto change) {
            PodcastPreferences p;
            change(p);
            ASSERT_TRUE(library::save_podcast_prefs(library(), id_of(title), p));
        };
        pref("FrontA", [](PodcastPreferences& p) { p.new_episode_target = NewEpisodeTarget::QueueFront; });
        pref("FrontB", [](PodcastPreferences& p) { p.new_episode_target = NewEpisodeTarget::QueueFront; });
        pref("End", [](PodcastPreferences& p) { p.new_episode_target = NewEpisodeTarget::QueueEnd; });
        pref("Quiet", [](PodcastPreferences& p) { p.notify_new_episodes = false; });
        ASSERT_TRUE(settings::set_refreshed(library().db, 100));
        testing::load_podcasts(state());
        view->status_history.clear();
    }
    std::int64_t id_of(const std::string& title) {
        auto stmt = library().db.prepare_uncached("SELECT id FROM podcasts WHERE title = ?1");
        stmt->bind_all(title);
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << title;
        return stmt->column_int64(0);
    }
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        auto stmt = library().db.prepare_uncached(sql);
        EXPECT_TRUE(stmt) << sql;
        while (stmt) {
            auto row = stmt->step();
            if (!row || !*row) break;
            out.push_back(stmt->column_text(0));
        }
        return out;
    }
    Outcome outcome() {
        Outcome o;
        o.episodes = column(
            "SELECT p.title || '/' || e.title || ' ' || e.in_inbox FROM episodes e JOIN podcasts p ON p.id = "
            "e.podcast_id ORDER BY p.title, e.title");
        o.queue = column("SELECT e.title FROM queue q JOIN episodes e ON e.id = q.episode_id ORDER BY q.position");
        o.field0 = view->status_history[StatusField::Announcement];
        o.field1 = view->status_history[StatusField::Progress];
        for (const auto& n : notifier->shown) o.notifications.push_back(n.title + "|" + n.body);
        o.page = view->page;
        o.last_refresh_at = db::setting(library().db, "last_refresh_at").value();
        o.last_attempt_at = db::setting(library().db, "last_refresh_attempt_at").value();
        return o;
    }
    // Each part is stored before the test goes on, as the window once did.
    void part(std::vector<ParsedFeed> feeds, const FeedJobMode& mode = MANUAL) {
        state().on_message(UiMessage::FeedsFetched{std::move(feeds), mode, {}});
        state().feed_storer().wait_idle();
    }
    void finished(std::vector<ParsedFeed> feeds, std::uint64_t failed, const FeedJobMode& mode = MANUAL) {
        state().on_message(UiMessage::FeedJobFinished{std::move(feeds), {}, mode, failed});
        settle();
    }
};

// Catches a queue anchor read again for each part (the second podcast's
// front-routed episodes land behind the first one's), counts or inbox flags
// of earlier parts forgotten, and a sentence or notification per part.
TEST_F(FeedPartsTest, AnyCutIntoPartsEndsLikeOneResult) {
    // Sizes of the parts; the feeds left over come with the result.
    const std::vector<std::vector<std::size_t>> cuts = {{}, {5}, {1, 4}, {2, 2}, {1, 1, 1, 1, 1}, {3, 2}};
    std::optional<Outcome> whole;
    for (const auto& cut : cuts) {
        SCOPED_TRACE(::testing::PrintToString(cut));
        fresh_library();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<ParsedFeed> rest = feeds(4);
        std::size_t at = 0;
        for (std::size_t size : cut) {
            part({rest.begin() + static_cast<std::ptrdiff_t>(at), rest.begin() + static_cast<std::ptrdiff_t>(at + size)});
            at += size;
        }
        rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(at));
        finished(std::move(rest), 1);
        if (!whole) {
            whole = outcome();
            // Three new episodes in each of five feeds, one feed failed.
            EXPECT_THAT(whole->field0, ElementsAre("15 new episodes. Error: 1 feeds could not be refreshed"));
            EXPECT_THAT(whole->notifications,
                        ElementsAre("New episodes|FrontA 1\nFrontA 2\nFrontA 3\nEnd 1\nEnd 2\n\u2026 (+7)"));
            EXPECT_EQ(whole->page, Page::Inbox);
            EXPECT_EQ(whole->last_refresh_at, "100");
            EXPECT_THAT(whole->queue, ElementsAre("FrontB 3", "FrontB 2", "FrontB 1", "FrontA 3", "FrontA 2",
                                                  "FrontA 1", "End 1", "End 2", "End 3"));
            continue;
        }
        EXPECT_EQ(outcome(), *whole);
    }
}

// Catches the lists refilled after a refresh that wrote nothing (on a large
// library a second or more on the window's thread), and lists left stale
// after one that changed a row without bringing a new episode.
TEST_F(FeedPartsTest, OnlyARefreshThatChangedTheLibraryRefillsTheViews) {
    struct Case {
        const char* name;
        std::function<void(std::vector<ParsedFeed>&)> change;
        bool reloads;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](std::vector<ParsedFeed>&) {}, false, "No new episodes"},
        {"new enclosure", [](std::vector<ParsedFeed>& f) { f[2].episodes[0].audio_url += "?v=2"; }, true,
         "No new episodes"},
        {"new episode", [](std::vector<ParsedFeed>& f) { f[4] = feed("Inbox", 2); }, true, "1 new episode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_library();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<ParsedFeed> again = feeds(1);
        c.change(again);
        view->calls.clear();
        part({again.begin(), again.begin() + 2});
        finished({again.begin() + 2, again.end()}, 0);
        EXPECT_EQ(view->count("reload_lists"), c.reloads ? 1u : 0u);
        EXPECT_EQ(view->count("fill_library_tree"), c.reloads ? 1u : 0u);
        EXPECT_THAT(view->status_history[StatusField::Announcement], ElementsAre(c.sentence));
        EXPECT_NE(db::setting(library().db, "last_refresh_at").value(), "100") << "the refresh counts as done";
    }
}

// Catches a refresh's answer applied in one turn of the window: on a large
// library refilling the lists, filling the library tree, queueing the
// automatic downloads and the rest (sentence, page, notification) each take
// most of a turn, and the loop needs idle turns between them to answer a
// screen reader.
TEST_F(FeedPartsTest, TheAnswerComesInTurnsOfItsOwnListsTreeDownloadsSentence) {
    fresh_library();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<ParsedFeed> again = feeds(1);
    again[4] = feed("Inbox", 2);
    state().on_message(UiMessage::FeedJobFinished{std::move(again), {}, MANUAL, 0});
    state().feed_storer().wait_idle();
    auto answer = state().ui_receiver.try_recv();
    ASSERT_TRUE(answer);
    state().pending_messages.push_back(std::move(*answer));
    // What each pump did: the refills called, the downloads queued by then,
    // the sentence said, whether the job's mark is still set.
    std::vector<std::string> turns;
    while (!state().pending_messages.empty() && turns.size() < 5) {
        view->calls.clear();
        view->status_history.clear();
        state().drain_messages();
        std::string turn;
        for (const std::string& call : view->calls) {
            if (call == "reload_lists" || call == "fill_library_tree" || call == "reload_views") turn += call + " ";
        }
        turn += std::to_string(state().downloads.queued().size()) + " queued ";
        for (const std::string& said : view->status_history[StatusField::Announcement]) turn += "'" + said + "' ";
        turns.push_back(turn + (state().feed_or_sync_busy ? "busy" : "done"));
    }
    EXPECT_THAT(turns, ElementsAre("reload_lists 0 queued busy", "fill_library_tree 0 queued busy", "1 queued busy",
                                   "1 queued '1 new episode' done"));
}

// Catches a stale inbox shown after a refresh: the storer reads the inbox
// after its last write and hands it to the view reload, unless the window
// wrote in the meantime (here: took an episode out of the inbox after the
// storer had read it); then the reload reads the inbox itself.
TEST_F(FeedPartsTest, TheStorersInboxIsUsedOnlyWhenTheWindowWroteNothingSince) {
    for (const bool window_writes : {false, true}) {
        SCOPED_TRACE(window_writes ? "the window wrote" : "nothing written");
        fresh_library();
        ASSERT_FALSE(HasFatalFailure());
        std::optional<std::vector<std::optional<std::int64_t>>> handed;
        view->on_reload_views = [&](UiState& s) {
            testing::load_podcasts(s);
            if (!s.inbox_snapshot) return;
            handed.emplace();
            for (const db::EpisodeRowFields& e : *s.inbox_snapshot) handed->push_back(e.id);
        };
        std::vector<ParsedFeed> again = feeds(1);
        again[4] = feed("Inbox", 3);  // two new inbox episodes
        state().on_message(UiMessage::FeedJobFinished{std::move(again), {}, MANUAL, 0});
        state().feed_storer().wait_idle();  // stored, inbox read, answer waiting
        if (window_writes) sql("UPDATE episodes SET in_inbox = 0 WHERE title = 'Inbox 2'");
        settle();
        EXPECT_EQ(view->status_history[StatusField::Announcement], std::vector<std::string>{"2 new episodes"});
        if (window_writes) {
            EXPECT_FALSE(handed) << "the storer's inbox still lists 'Inbox 2'";
            continue;
        }
        ASSERT_TRUE(handed);
        auto read = db::inbox(library().db, db::EpisodeDetail::WithoutDescription);
        ASSERT_TRUE(read);
        std::vector<std::optional<std::int64_t>> expected;
        for (const Episode& e : *read) expected.push_back(e.id);
        EXPECT_EQ(*handed, expected);
    }
}

// Catches parts stored past a feed that failed (stored twice, or out of
// order, once the refresh is repeated), a half-stored feed, and refresh
// times written although a feed was not stored.
TEST_F(FeedPartsTest, AFeedThatCannotBeStoredKeepsWhatCameBeforeAndStopsTheRest) {
    fresh_library();
    ASSERT_FALSE(HasFatalFailure());
    storer_sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON podcasts WHEN NEW.title = 'Broken' "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    part({feed("FrontA", 3), feed("End", 3)});
    part({feed("Inbox", 3), feed("Broken", 2), feed("Quiet", 3)});
    part({feed("FrontB", 3)});
    finished({}, 0);

    EXPECT_THAT(view->status_history[StatusField::Announcement], ElementsAre(::testing::HasSubstr("refused")));
    EXPECT_THAT(notifier->shown, IsEmpty());
    EXPECT_EQ(db::setting(library().db, "last_refresh_at").value(), "100");
    EXPECT_EQ(db::setting(library().db, "last_refresh_attempt_at").value(), "100");
    // The feeds before the broken one are whole; it and the feeds after it are untouched.
    EXPECT_THAT(column("SELECT p.title || ' ' || count(*) FROM episodes e JOIN podcasts p ON p.id = e.podcast_id "
                       "GROUP BY p.id ORDER BY p.title"),
                ElementsAre("End 3", "FrontA 3", "FrontB 1", "Inbox 3", "Quiet 1"));

    // The next refresh takes up the rest, and counts only what it stored itself.
    storer_sql("DROP TRIGGER refuse");
    view->status_history.clear();
    part(feeds(3));
    finished({feed("Broken", 2)}, 0);
    EXPECT_THAT(view->status_history[StatusField::Announcement], ElementsAre("6 new episodes"));
    EXPECT_EQ(column("SELECT count(*) FROM episodes").front(), "17");
    EXPECT_EQ(db::setting(library().db, "last_refresh_at").value(), std::to_string(clock->unix_secs));
}

// Catches a full disk that stores part of a feed, takes the feeds committed
// before it (in the same part or an earlier one) along, logs a line per
// episode or says something other than its cause, or leaves the feed for
// the next refresh incomplete.
TEST_F(FeedPartsTest, AFullDiskStopsAtTheFeedItFillsAndTheNextRefreshStoresItWhole) {
    fresh_library();
    ASSERT_FALSE(HasFatalFailure());
    ParsedFeed huge = feed("Huge", 200);
    for (ParsedEpisode& e : huge.episodes) e.description = std::string(8000, 'x');
    part({feed("FrontA", 3), feed("End", 3)});
    const std::vector<std::string> pages = column("PRAGMA page_count");
    ASSERT_EQ(pages.size(), 1u);
    storer_sql("PRAGMA max_page_count = " + std::to_string(std::stoll(pages.front()) + 60));

    tidelark::testing::LogCapture log("tidelark_core::library");
    part({feed("Inbox", 3), huge, feed("Quiet", 3)});
    part({feed("FrontB", 3)});
    finished({}, 0);
    EXPECT_THAT(view->status_history[StatusField::Announcement],
                ElementsAre("Error: database or disk is full"));
    EXPECT_THAT(log.lines(), ElementsAre(::testing::HasSubstr("database or disk is full")));
    EXPECT_THAT(notifier->shown, IsEmpty());
    EXPECT_EQ(db::setting(library().db, "last_refresh_at").value(), "100");
    EXPECT_THAT(column("SELECT p.title || ' ' || count(*) FROM episodes e JOIN podcasts p ON p.id = e.podcast_id "
                       "GROUP BY p.id ORDER BY p.title"),
                ElementsAre("End 3", "FrontA 3", "FrontB 1", "Inbox 3", "Quiet 1"));

    storer_sql("PRAGMA max_page_count = 1073741823");
    view->status_history.clear();
    part(feeds(3));
    finished({huge}, 0);
    EXPECT_THAT(view->status_history[StatusField::Announcement], ElementsAre("204 new episodes"));
    EXPECT_EQ(column("SELECT count(*) FROM episodes e JOIN podcasts p ON p.id = e.podcast_id WHERE p.title = "
                     "'Huge'")
                  .front(),
              "200");
}

// Catches a job that ended without its result leaving what its parts stored
// unshown, or counted again by the next refresh.
TEST_F(FeedPartsTest, AJobEndingWithoutItsResultShowsWhatItsPartsStoredAndTheNextStartsAfresh) {
    fresh_library();
    ASSERT_FALSE(HasFatalFailure());
    part({feed("FrontA", 3), feed("End", 3)});
    view->calls.clear();
    state().on_message(UiMessage::JobAborted{jobs::JobKind::Fetch{}});
    settle();
    EXPECT_THAT(view->calls, ::testing::IsSupersetOf({"reload_lists", "fill_library_tree"}));
    EXPECT_EQ(view->status(StatusField::Announcement), en("job.aborted"));
    EXPECT_EQ(db::setting(library().db, "last_refresh_at").value(), "100");
    EXPECT_EQ(column("SELECT count(*) FROM episodes").front(), "9");

    part({feed("Inbox", 2)});
    finished({}, 0);
    EXPECT_EQ(view->status(StatusField::Announcement), "1 new episode");
}

// Catches a window closed between two parts leaving a feed half stored, or a
// refresh counted as done.
TEST_F(FeedPartsTest, AWindowClosedBetweenPartsLeavesWholeFeedsAndTheRefreshDue) {
    fresh_library();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> files = column("SELECT file FROM pragma_database_list WHERE name = 'main'");
    ASSERT_EQ(files.size(), 1u);
    const std::filesystem::path file = files.front();
    ASSERT_TRUE(send_message(state().ui_sender, UiMessage::FeedsFetched{{feed("FrontA", 3), feed("End", 3)}, MANUAL, {}}));
    ASSERT_TRUE(send_message(state().ui_sender, UiMessage::FeedsFetched{{feed("Inbox", 3)}, MANUAL, {}}));
    auto first = state().ui_receiver.try_recv();
    ASSERT_TRUE(first);
    state().on_message(std::move(*first));
    cell.reset();  // the window closes with the second part and no result taken

    auto reopened = library::open_at(file);
    ASSERT_TRUE(reopened);
    auto stmt = reopened->db.prepare_uncached(
        "SELECT p.title || ' ' || count(*) FROM episodes e JOIN podcasts p ON p.id = e.podcast_id GROUP BY p.id "
        "ORDER BY p.title");
    std::vector<std::string> counts;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        counts.push_back(stmt->column_text(0));
    }
    EXPECT_THAT(counts, ElementsAre("End 3", "FrontA 3", "FrontB 1", "Inbox 1", "Quiet 1"));
    EXPECT_EQ(settings::last_refresh_at(reopened->db).value(), 100);
}

// Catches the program's job and the window's pump not meeting: a part not
// stored, a failed address in the middle losing the feeds after it, the
// result not waiting for the parts.
TEST_F(FeedPartsTest, TheProgramsJobHandsItsFeedsOverInPartsAndAFailedOneLosesNothing) {
    state().program_job = true;
    std::vector<std::string> urls;
    // More feeds than one part takes, two episodes each.
    const int feeds = static_cast<int>(FEEDS_PER_PART) + 5;
    for (int i = 0; i < feeds; ++i) {
        const std::string n = std::to_string(i);
        urls.push_back(serve("/f" + n + ".xml", "Feed " + n, {"e" + n + "a", "e" + n + "b"}));
        if (i == 4) urls.push_back(host.url("/missing.xml"));
    }
    state().start_feed_refresh(RefreshPlan{urls, std::nullopt}, MANUAL);
    spawner->run_all();
    std::size_t parts = 0;
    while (auto m = state().ui_receiver.try_recv()) {
        parts += std::holds_alternative<UiMessage::FeedsFetched>(m->value) ? 1 : 0;
        state().on_message(std::move(*m));
    }
    settle();
    EXPECT_GE(parts, 2u);
    EXPECT_FALSE(state().feed_or_sync_busy);
    EXPECT_EQ(field0(), std::to_string(2 * feeds) + " new episodes. Error: 1 feeds could not be refreshed");
    EXPECT_EQ(column("SELECT count(*) FROM podcasts WHERE subscribed = 1").front(), std::to_string(feeds));
    EXPECT_EQ(column("SELECT count(*) FROM episodes").front(), std::to_string(2 * feeds));
}


// Catches storing on the window's thread: while the program's job brings a
// refresh of a hundred feeds whose episodes are all new, the window's thread
// only takes its messages, and a timer it runs every 50 ms is never more
// than 150 ms late; the refresh still ends with every episode stored and
// one sentence.
TEST_F(FeedPartsTest, TheWindowsThreadStaysFreeWhileAnAllNewRefreshIsStored) {
    state().program_job = true;
    constexpr int FEEDS = 100;
    constexpr int EPISODES = 200;
    std::vector<std::string> titles;
    for (int i = 0; i < EPISODES; ++i) titles.push_back("A rather ordinary episode title number " + std::to_string(i));
    std::vector<std::string> urls;
    for (int i = 0; i < FEEDS; ++i) urls.push_back(serve("/w" + std::to_string(i) + ".xml", "Wide " + std::to_string(i), titles));
    state().start_feed_refresh(RefreshPlan{urls, std::nullopt}, MANUAL);
    ASSERT_EQ(spawner->pending.size(), 1u);
    runtime::Task job = std::move(spawner->pending.front().task);
    spawner->pending.clear();
    // The job on a thread of its own, as the program runs it; this thread is the window's.
    std::thread worker([&job] { job(); });

    using Clock = std::chrono::steady_clock;
    constexpr auto PERIOD = std::chrono::milliseconds(50);
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    Clock::duration latest{0};
    auto due = Clock::now() + PERIOD;
    while ((state().feed_or_sync_busy || !state().pending_messages.empty()) && Clock::now() < deadline) {
        std::this_thread::sleep_until(due);
        const auto now = Clock::now();
        latest = std::max(latest, now - due);
        state().pump_messages();  // the job-poll timer's pump
        due = std::max(due + PERIOD, now);
    }
    worker.join();
    EXPECT_FALSE(state().feed_or_sync_busy);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(latest).count(), 150);
    EXPECT_EQ(field0(), std::to_string(FEEDS * EPISODES) + " new episodes");
    EXPECT_EQ(column("SELECT count(*) FROM episodes").front(), std::to_string(FEEDS * EPISODES));
}

}  // namespace
}  // namespace tidelark::ui
