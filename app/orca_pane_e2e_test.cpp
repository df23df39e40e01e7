// What Orca says when its user reads an episode's description and walks the
// Discover page with Tab, in English and in German, on the real program
// with the web engine allowed: with Orca running the description pane is the
// text form, whose lines the arrow keys read and whose links are a list that
// Enter opens; no Tab stop is an empty or disabled container ("grayed"); every
// control of the Discover page is heard by name, role and value.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/program_scene.h"

namespace {

using namespace std::chrono_literals;
using tidelark::testing::FeedHost;

// The parameter: English (true) or German.
class OrcaPaneTest : public tidelark::testing::OrcaProgramTest, public ::testing::WithParamInterface<bool> {
protected:
    bool english() const { return GetParam(); }
    tidelark::Language language() const {
        return english() ? tidelark::Language::English : tidelark::Language::German;
    }
    // The program's text in the test's language.
    std::string tr(const std::string& en, const std::string& de) const { return english() ? en : de; }
    // Nothing Orca said since `from` is the word for a disabled or empty stop.
    void expect_nothing_grayed(std::size_t from, const std::string& what) {
        const auto heard = orca_->utterances();
        for (std::size_t i = from; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].find("grayed"), std::string::npos) << what << "\n" << orca_->transcript(from);
        }
    }
};

// F6 puts Orca into the description; Down reads it line by line; Tab goes on
// to the list of its links, where Enter opens the row's address.
TEST_P(OrcaPaneTest, DescriptionIsReadAndItsLinksOpen) {
    ASSERT_NO_FATAL_FAILURE(start_with_orca(language(), {{"TIDELARK_NO_WEBVIEW", std::nullopt}}));
    ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
    ASSERT_NO_FATAL_FAILURE(select_in_library(tr("Library", "Bibliothek"), FeedHost::title(2)));

    std::size_t from = orca_->count();
    program_->key("F6");
    ASSERT_TRUE(orca_->wait_for(tr("Episode description", "Episodenbeschreibung"), from))
        << orca_->transcript(from);
    ASSERT_TRUE(orca_->wait_for("read only text", from)) << orca_->transcript(from);
    orca_->wait_quiet();
    for (int i = 0; i < 3; ++i) program_->key("Down");
    EXPECT_TRUE(orca_->wait_for("Notes of episode 2", from)) << "the arrow keys read nothing\n"
                                                             << orca_->transcript(from);
    orca_->wait_quiet();

    from = orca_->count();
    program_->key("Tab");
    ASSERT_TRUE(orca_->wait_for("Links", from)) << orca_->transcript(from);
    orca_->wait_quiet();
    ASSERT_TRUE(select_row_containing("table", "Links", "the notes"));
    ASSERT_TRUE(orca_->wait_for("the notes", from)) << orca_->transcript(from);
    program_->key("Return");
    EXPECT_TRUE(orca_->wait_for(tr("Open link", "Link öffnen"), from)) << orca_->transcript(from);
    EXPECT_TRUE(tidelark::testing::poll_until([&] { return !desktop_->opened_links().empty(); }, 10s))
        << "the browser was never asked";
    EXPECT_EQ(desktop_->opened_links(), std::vector<std::string>{"https://example.org/notes/2"});
    expect_nothing_grayed(from, "from the description on");
}

// Tab from the library tree reaches the description, never an empty stop.
TEST_P(OrcaPaneTest, TabFromTheTreeReachesTheDescription) {
    ASSERT_NO_FATAL_FAILURE(start_with_orca(language(), {{"TIDELARK_NO_WEBVIEW", std::nullopt}}));
    ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
    ASSERT_NO_FATAL_FAILURE(select_in_library(tr("Library", "Bibliothek"), FeedHost::title(2)));
    orca_->wait_quiet();
    const std::size_t from = orca_->count();
    program_->key("Tab");
    EXPECT_TRUE(orca_->wait_for(tr("Episode description", "Episodenbeschreibung"), from))
        << orca_->transcript(from);
    orca_->wait_quiet();
    expect_nothing_grayed(from, "Tab from the tree");
}

// The Discover page by Tab: the section choice with its value, the search
// field, the results and the three buttons, each once, in this order.
TEST_P(OrcaPaneTest, DiscoverPageByTab) {
    ASSERT_NO_FATAL_FAILURE(start_with_orca(language()));
    program_->key("ctrl+4");
    ASSERT_TRUE(orca_->wait_for(tr("Section combo box", "Bereich combo box"), 0)) << orca_->transcript(0);
    orca_->wait_quiet();
    const std::size_t from = orca_->count();
    for (int i = 0; i < 5; ++i) {
        program_->key("Tab");
        orca_->wait_quiet();
    }
    for (int i = 0; i < 5; ++i) {
        program_->key("shift+Tab");
        orca_->wait_quiet();
    }
    expect_heard(from,
                 {tr("Search term text", "Suchbegriff text"), tr("Results", "Ergebnisse"),
                  tr("Preview push button", "Vorschau push button"),
                  tr("Subscribe push button", "Abonnieren push button"),
                  tr("Similar podcasts push button", "Ähnliche Podcasts push button"),
                  tr("Subscribe push button", "Abonnieren push button"),
                  tr("Preview push button", "Vorschau push button"), tr("Results", "Ergebnisse"),
                  tr("Search term text", "Suchbegriff text"), tr("Section combo box", "Bereich combo box"),
                  tr("Search", "Suche")},
                 "Tab and Shift+Tab through the Discover page");
    expect_nothing_grayed(from, "the Discover page");
}

INSTANTIATE_TEST_SUITE_P(Languages, OrcaPaneTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "English" : "German"; });

}  // namespace
