// OPML export and import through the commands, on a real library and real
// files, with imported feeds fetched from a loopback host.

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/ui/commands/feed_command_test.h"
#include "core/db/podcasts.h"
#include "core/opml.h"

namespace tidelark::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FeedCommandTest;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a
// comparison with non-empty content fails for a missing file too.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the content
// is on file before the next line runs. An existing file is cut to nothing first.
void write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class OpmlCommandTest : public FeedCommandTest {
protected:
    // Subscribes `n` podcasts directly in the library and reloads the views.
    void add_podcasts(int n) {
        for (int i = 0; i < n; ++i) {
            ParsedFeed feed;
            // The address carries & and quotes and the title < and >, characters that XML has to
            // escape, so a round trip passes only if export and import agree on the escaping.
            feed.feed_url = "https://feeds.example/" + std::to_string(i) + "?a=1&b=\"2\"";
            feed.title = "Podcast <" + std::to_string(i) + "> & friends";
            // A failed ASSERT here leaves this helper, not the test that called it.
            ASSERT_TRUE(db::upsert_podcast(library().db, feed, true));
        }
        // The export writes the podcast list held in memory, not the database rows, so the list
        // has to be loaded again first.
        state().reload_views();
    }
};

TEST_F(OpmlCommandTest, TwoHundredPodcastsGoOutAndComeBackIntoAFreshLibrary) {
    add_podcasts(200);
    const auto path = dir / "subs.opml";
    dialogs->save_answers = {path};
    state().export_opml();
    EXPECT_EQ(field0(), "200 subscriptions exported");
    // Copied now, because the next step replaces the state that holds the list.
    std::vector<std::string> exported;
    for (const auto& p : state().podcasts) exported.push_back(p.feed_url);

    build_state();  // a fresh library
    view->on_reload_views = nullptr;
    dialogs->open_answers = {path};
    state().import_opml();
    EXPECT_EQ(field0(), "Importing…");
    ASSERT_EQ(state().plans.size(), 1u);
    // Compares order as well as spelling: the import keeps the addresses in the order of the file.
    EXPECT_EQ(state().plans[0].direct_feeds, exported);
    EXPECT_FALSE(state().plans[0].server);
}

TEST_F(OpmlCommandTest, TheExtensionIsAddedUnlessPresentAndAnAddedOneAsksBeforeReplacing) {
    add_podcasts(1);
    struct Case {
        const char* chosen;
        const char* written;
    };
    // The suffix is compared without regard to case, so X.OPML stays as it is. Another extension
    // is kept and added to: x.xml becomes x.xml.opml.
    for (const Case& c : {Case{"X.OPML", "X.OPML"}, Case{"x.xml", "x.xml.opml"}, Case{"plain", "plain.opml"}}) {
        SCOPED_TRACE(c.chosen);
        dialogs->save_answers = {dir / c.chosen};
        state().export_opml();
        EXPECT_TRUE(std::filesystem::exists(dir / c.written));
        EXPECT_EQ(field0(), "1 subscriptions exported");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "X.OPML.opml"));
    // No confirm was asked, since none of the added names existed yet.
    EXPECT_THAT(dialogs->asked, ::testing::Each(::testing::StartsWith("save_file")));

    // x.xml.opml exists now: the name the dialog never showed is asked about.
    write(dir / "x.xml.opml", "old");
    view->status_history.clear();
    dialogs->asked.clear();
    dialogs->save_answers = {dir / "x.xml"};
    dialogs->confirm_answers = {false};
    state().export_opml();
    EXPECT_THAT(dialogs->asked, ElementsAre("save_file: Export OPML…",
                                            "confirm: \"" + (dir / "x.xml.opml").string() +
                                                "\" already exists. Replace it?"));
    EXPECT_EQ(read(dir / "x.xml.opml"), "old");
    // A declined replacement returns before anything is written or announced.
    EXPECT_THAT(view->status_history, IsEmpty());

    dialogs->save_answers = {dir / "x.xml"};
    dialogs->confirm_answers = {true};
    state().export_opml();
    EXPECT_EQ(read(dir / "x.xml.opml"), opml::export_opml({{state().podcasts[0].title, state().podcasts[0].feed_url}}));
}

TEST_F(OpmlCommandTest, AnExportThatFailsMidwayLeavesTheOldFileWhole) {
    add_podcasts(200);
    const auto path = dir / "keep.opml";
    const std::string old(3000, 'o');
    write(path, old);

    // Files may grow to 1000 bytes only: the write breaks off with an error.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which the
    // export can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit alone; with the hard limit untouched, the old value can be set again
    // without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dialogs->save_answers = {path};
    // The 200 addresses alone take over 4400 bytes. The write stops at 1000, the next one fails,
    // and the export removes its temporary file before any rename.
    state().export_opml();
    // The limit holds for the whole process, so it is lifted before the checks below.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(field0(), "Error: File too large");
    EXPECT_EQ(read(path), old);
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

TEST_F(OpmlCommandTest, ImportSkipsOnlyExactlyKnownAddressesAndStillStartsTheJob) {
    const std::string known = serve("/feed", "Known", {"k0"});
    subscribe(known);
    const std::string fresh = serve("/fresh.xml", "Fresh", {"f0", "f1"});
    std::string upper = known;
    upper.replace(upper.find("/feed"), 5, "/FEED");
    host.on("/FEED", tidelark::testing::Reply::bytes(rss("Upper", {"u0"}), "application/rss+xml"));
    host.on("/feed/", tidelark::testing::Reply::bytes(rss("Slash", {"s0"}), "application/rss+xml"));
    const std::string slash = known + "/";

    const auto path = dir / "in.xml";
    write(path, opml::export_opml({{"K", known}, {"U", upper}, {"S", slash}, {"F", fresh}}));
    dialogs->open_answers = {path};
    state().import_opml();
    ASSERT_FALSE(state().plans.empty());
    // The known address is left out; the other case and the trailing slash count as different
    // addresses, and the file's order is kept.
    EXPECT_EQ(state().plans.back().direct_feeds, (std::vector<std::string>{upper, slash, fresh}));
    run_jobs();
    EXPECT_EQ(field0(), "Import: 3 new, 1 skipped, 0 errors");
    // One subscribed before plus three imported.
    EXPECT_EQ(state().podcasts.size(), 4u);

    // Everything known: the job still runs, with nothing to fetch.
    dialogs->open_answers = {path};
    state().import_opml();
    EXPECT_TRUE(state().plans.back().direct_feeds.empty());
    run_jobs();
    EXPECT_EQ(field0(), "Import: 0 new, 4 skipped, 0 errors");
}

TEST_F(OpmlCommandTest, UnreadableFilesAreAnnouncedAndBusyForgetsTheImport) {
    dialogs->open_answers = {dir / "missing.opml"};
    state().import_opml();
    // The failed size query is passed over; the message comes from the stream that could not open
    // the file.
    EXPECT_EQ(field0(), "Error: No such file or directory");

    write(dir / "broken.opml", "<opml><body><outline");
    dialogs->open_answers = {dir / "broken.opml"};
    state().import_opml();
    EXPECT_THAT(field0(), ::testing::StartsWith("Error: OPML-Parsing-Fehler: "));
    EXPECT_TRUE(state().plans.empty());

    write(dir / "ok.opml", opml::export_opml({{"A", "https://a.example/feed"}}));
    // The import does not look at this flag itself: the file is still read and parsed, and the
    // refusal comes when the job is to start, replacing the running sentence.
    state().feed_or_sync_busy = true;
    dialogs->open_answers = {dir / "ok.opml"};
    state().import_opml();
    EXPECT_EQ(field0(), "An action is already running…");
    EXPECT_THAT(spawner->spawned, IsEmpty());

    // Cancel: nothing at all.
    view->status_history.clear();
    state().import_opml();
    state().export_opml();
    EXPECT_THAT(view->status_history, IsEmpty());
}

// The import reads no file over 32 MiB: one byte more is refused with its
// own error before anything is read or fetched; a file of exactly 32 MiB is
// read (and here fails as XML).
TEST_F(OpmlCommandTest, FilesOverThirtyTwoMebibytesAreRefused) {
    constexpr std::uintmax_t cap = 32u * 1024u * 1024u;
    for (const std::uintmax_t size : {cap, cap + 1}) {
        SCOPED_TRACE(size);
        const auto path = dir / ("large-" + std::to_string(size) + ".opml");
        write(path, "<opml><body><outline xmlUrl=\"https://a.example/feed\"/>");
        // The file grows with zero bytes after the unclosed markup.
        std::filesystem::resize_file(path, size);  // sparse: costs no disk
        dialogs->open_answers = {path};
        state().import_opml();
        if (size > cap) {
            EXPECT_EQ(field0(), "Error: OPML file larger than 32 MiB");
        } else {
            // At the cap, 512 chunks of 64 KiB make exactly 33554432 bytes. The loop then reads
            // once more, gets nothing and meets the end of the file, so the size check passes and
            // the parser has its turn.
            EXPECT_THAT(field0(), ::testing::StartsWith("Error: OPML-Parsing-Fehler: "));
        }
        EXPECT_TRUE(state().plans.empty());
        EXPECT_THAT(spawner->spawned, IsEmpty());
    }
}

}  // namespace
}  // namespace tidelark::ui
