// The library tree and the selection as a screen-reader user meets them,
// with Orca as the oracle: the real program driven by keys alone, in English
// and in German. Right and Left open and close a podcast ("expanded",
// "collapsed") and Left goes from an episode to its podcast; Enter plays and
// never opens an edit box; a tree row says "playing" once its episode plays;
// the row the user moved to on the page they are on is the one F3 marks,
// after Ctrl+1 and after a refresh that moved to the inbox.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/program_scene.h"

namespace {

using namespace std::chrono_literals;
using tidelark::testing::FeedHost;
using tidelark::testing::PODCAST;
using tidelark::testing::query_value;

// The program's own words in one language; Orca's stay English.
struct Words {
    bool german;
    const char* name;
    const char* library;     // the tree's name
    const char* play;        // "player.play"
    const char* playing;     // "a11y.playing"
    const char* favorite;    // "a11y.favorite"
    const char* new_one;     // "refresh.new_one"
};

// Names the case in a test's output.
void PrintTo(const Words& words, std::ostream* out) { *out << words.name; }

class OrcaTreeTest : public tidelark::testing::OrcaProgramTest,
                     public ::testing::WithParamInterface<Words> {
protected:
    // Whether an episode of the feed host is a favourite, from the database.
    std::string favorite(int k) {
        return query_value(database(), "SELECT is_favorite FROM episodes WHERE guid = 'loopback-" +
                                           std::to_string(k) + "'")
            .value_or("?");
    }
    // Presses `key` and waits until Orca says something that contains
    // `heard` and, when given, `also`.
    void press_until_heard(const std::string& key, const std::string& heard, const std::string& step,
                           const std::string& also = {}) {
        const std::size_t from = orca_->count();
        program_->key(key);
        const auto matches = [&](const std::string& said) {
            return said.find(heard) != std::string::npos && said.find(also) != std::string::npos;
        };
        ASSERT_TRUE(orca_->wait_for(matches, from, 20s))
            << step << ": never heard \"" << heard << "\" " << also << "\n" << orca_->transcript(from);
    }
};

TEST_P(OrcaTreeTest, TreeKeysAndTheSelectionAsHeard) {
    const Words& w = GetParam();
    start_with_orca(w.german ? tidelark::Language::German : tidelark::Language::English);
    ASSERT_NO_FATAL_FAILURE(subscribe(std::string(PODCAST) + " ✓ (3)"));
    program_->key("ctrl+3");
    ASSERT_TRUE(program_->move_focus_to("tree table", w.library)) << "the library tree never got the focus";
    ASSERT_TRUE(select_row_containing("tree table", w.library, PODCAST));

    // Right opens the podcast, Right again steps onto its newest episode,
    // Left goes back to the podcast and Left closes it.
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Right", "expanded", "Right on the closed podcast"));
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Right", FeedHost::title(3), "Right on the open podcast"));
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Left", PODCAST, "Left on an episode"));
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Left", "collapsed", "Left on the open podcast"));

    // After the arrow keys, Enter on an episode plays it: no edit box.
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Right", "expanded", "Right again"));
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Right", FeedHost::title(3), "Right onto the episode"));
    std::size_t from = orca_->count();
    program_->key("Return");
    EXPECT_TRUE(orca_->wait_for(std::string(w.play) + ": " + FeedHost::title(3), from, 20s))
        << "Enter did not play\n" << orca_->transcript(from);
    orca_->wait_quiet();
    const auto heard = orca_->utterances();
    for (std::size_t i = from; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].find("text"), std::string::npos) << "an edit box opened: " << heard[i];
    }

    // The tree's row of the episode that plays says so.
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Down", FeedHost::title(2), "Down"));
    ASSERT_NO_FATAL_FAILURE(
        press_until_heard("Up", FeedHost::title(3), "the playing episode's row", std::string(" — ") + w.playing));

    // Ctrl+1, Home, F3 with another episode last selected in the tree: F3
    // marks the queue's one row, the episode that plays.
    ASSERT_NO_FATAL_FAILURE(press_until_heard("Down", FeedHost::title(2), "Down to another episode"));
    ASSERT_NO_FATAL_FAILURE(press_until_heard("ctrl+1", FeedHost::title(3), "Ctrl+1"));
    program_->key("Home");
    ASSERT_NO_FATAL_FAILURE(press_until_heard("F3", w.favorite, "F3 in the queue"));
    EXPECT_EQ(favorite(3), "1") << "F3 did not mark the queue's row";
    EXPECT_EQ(favorite(2), "0") << "F3 marked the episode last selected in the tree";

    // A refresh that finds a new episode moves to the inbox, whose first row
    // Orca reads: F3 marks that one.
    host_->set_episodes(4);
    from = orca_->count();
    program_->key("ctrl+r");
    ASSERT_TRUE(orca_->wait_for(w.new_one, from, 20s)) << orca_->transcript(from);
    ASSERT_TRUE(orca_->wait_for(FeedHost::title(4), from, 20s)) << "the inbox's row was not read\n"
                                                                << orca_->transcript(from);
    orca_->wait_quiet();
    ASSERT_NO_FATAL_FAILURE(press_until_heard("F3", w.favorite, "F3 in the inbox"));
    EXPECT_EQ(favorite(4), "1") << "F3 did not mark the inbox's row";
    EXPECT_EQ(favorite(2), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Orca, OrcaTreeTest,
    ::testing::Values(Words{false, "English", "Library", "Play",
                            "Playing", "Favorite", "1 new episode"},
                      Words{true, "German", "Bibliothek",
                            "Wiedergabe", "Wird abgespielt", "Favorit", "1 neue Episode"}),
    [](const ::testing::TestParamInfo<Words>& info) { return std::string(info.param.name); });

}  // namespace
