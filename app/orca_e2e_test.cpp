// What a person using the Orca screen reader hears from the real program,
// driven by keys alone, in English and in German. The oracle is Orca itself
// (testing/orca_session.h): each step presses keys and expects what Orca
// says afterwards.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/program_scene.h"

namespace {

using namespace std::chrono_literals;
using tidelark::Language;
using tidelark::testing::FeedHost;
using tidelark::testing::StatusFields;
using tidelark::testing::StepGuard;

// The program's words the scenarios need, per language.
struct Words {
    Language language;
    std::string add_by_address;  // the address field of Ctrl+L
    std::string subscribed;      // the sentence after subscribing to the feed host
    std::string library;         // the library tree's name
    std::string queue;           // the queue list's name
    std::string added;           // Ctrl+E
    std::string opening;         // the start sentence while a stream opens, before " <title>"
    std::string playing;         // the sentence once it plays, before ": <title>"
    std::string played;          // F4 on an unplayed episode
    std::string queue_empty;     // the queue ran out
    std::string settings;        // the settings dialog's title
    std::string settings_page;   // its first page's tab
    std::string remove_question; // a part of the question before unsubscribing
};

const Words ENGLISH{Language::English,
                    "Add podcast by URL…",
                    "Loopback Radio ✓ (3)",
                    "Library",
                    "Queue",
                    "Add to the end of the queue",
                    "Play…",
                    "Play",
                    "Played",
                    "Queue empty",
                    "Settings",
                    "General page tab",
                    "Really remove"};
const Words GERMAN{Language::German,
                   "Podcast per Link…",
                   "Loopback Radio ✓ (3)",
                   "Bibliothek",
                   "Warteschlange",
                   "Ans Ende der Warteschlange",
                   "Wiedergabe…",
                   "Wiedergabe",
                   "Gehört",
                   "Warteschlange leer",
                   "Einstellungen",
                   "Allgemein page tab",
                   "wirklich entfernen"};

class OrcaSubscribeTest : public tidelark::testing::OrcaProgramTest {
protected:
    // Orca hears the add-by-address field by its name and, once the feed is
    // read, the result sentence: the oracle hears the program at all.
    void address_field_and_result_are_heard(const Words& words) {
        ASSERT_NO_FATAL_FAILURE(start_with_orca(words.language));
        const std::size_t from = orca_->count();
        program_->key("ctrl+l");
        ASSERT_TRUE(orca_->wait_for(words.add_by_address, from)) << orca_->transcript(from);
        program_->type(host_->url("/feed.xml"));
        program_->key("Return");
        ASSERT_TRUE(orca_->wait_for(words.subscribed, from)) << orca_->transcript(from);
    }
};

TEST_F(OrcaSubscribeTest, AddressFieldAndResultAreHeardInEnglish) { address_field_and_result_are_heard(ENGLISH); }

TEST_F(OrcaSubscribeTest, AddressFieldAndResultAreHeardInGerman) { address_field_and_result_are_heard(GERMAN); }

class OrcaSentencesTest : public tidelark::testing::OrcaProgramTest {
protected:
    // Sentences that follow each other within milliseconds: the start of a
    // stream and its opening, the played mark and the queue running out.
    // Orca reads a sentence when it gets to the event; a sentence replaced
    // before then was lost and its successor heard twice.
    void quick_succession(const Words& words) {
        ASSERT_NO_FATAL_FAILURE(start_with_orca(words.language));
        ASSERT_NO_FATAL_FAILURE(subscribe(words.subscribed));
        ASSERT_NO_FATAL_FAILURE(select_in_library(words.library, FeedHost::title(3)));
        program_->key("ctrl+e");
        ASSERT_TRUE(program_->wait_status([&](const StatusFields& f) { return f.announcement == words.added; },
                                          "the episode queued"));
        program_->key("ctrl+1");
        ASSERT_TRUE(program_->move_focus_to("table", words.queue)) << "the queue never got the focus";
        ASSERT_TRUE(select_row_containing("table", words.queue, FeedHost::title(3)));
        orca_->wait_quiet();

        const std::string title = FeedHost::title(3);
        struct Step {
            const char* name;
            const char* key;
            std::vector<std::string> heard;
        };
        const std::vector<Step> steps{
            {"enter-in-queue", "Return", {words.opening + " " + title, words.playing + ": " + title}},
            {"f4-on-playing", "F4", {words.played, words.queue_empty}},
        };
        for (const Step& step : steps) {
            StepGuard guard(*program_, step.name);
            const std::size_t from = orca_->count();
            program_->key(step.key);
            expect_heard(from, step.heard, step.name);
        }
    }
};

TEST_F(OrcaSentencesTest, QuickSuccessionIsHeardOnceInOrderInEnglish) { quick_succession(ENGLISH); }

TEST_F(OrcaSentencesTest, QuickSuccessionIsHeardOnceInOrderInGerman) { quick_succession(GERMAN); }

class OrcaDialogsTest : public tidelark::testing::OrcaProgramTest {
protected:
    // Each dialog is heard as a dialog with its title when it opens (not as
    // a frame, nor a question as an "alert" named by its kind), with its
    // first words: the settings, the add-by-address window and a question
    // (the confirmation of unsubscribing). Each step starts and ends with
    // the main window heard and Orca quiet, so that nothing said about one
    // window is taken for the next.
    void dialogs_are_dialogs(const Words& words) {
        ASSERT_NO_FATAL_FAILURE(start_with_orca(words.language));
        ASSERT_NO_FATAL_FAILURE(subscribe(words.subscribed));
        program_->key("ctrl+3");
        ASSERT_TRUE(program_->move_focus_to("tree table", words.library)) << "the library tree never got the focus";
        ASSERT_TRUE(select_row_containing("tree table", words.library, tidelark::testing::PODCAST));
        orca_->wait_quiet();

        struct Opening {
            const char* name;
            std::vector<std::string> keys;
            std::string title;  // the window's title
            std::string text;   // also heard as it opens
        };
        const std::vector<Opening> openings{
            {"settings", {"ctrl+comma"}, words.settings, words.settings_page},
            {"add-by-address", {"ctrl+l"}, "TideLark", words.add_by_address},
            {"unsubscribe question", {"shift+F10", "Up", "Return"}, "TideLark", words.remove_question},
        };
        for (const Opening& opening : openings) {
            StepGuard guard(*program_, opening.name);
            const std::size_t from = orca_->count();
            for (const std::string& key : opening.keys) program_->key(key);
            EXPECT_TRUE(focus_until_heard(opening.title + " dialog", from))
                << opening.name << "\n" << orca_->transcript(from);
            EXPECT_TRUE(orca_->wait_for(opening.text, from)) << opening.name << "\n" << orca_->transcript(from);
            orca_->wait_quiet();
            const auto said = orca_->utterances();
            for (std::size_t i = from; i < said.size(); ++i) {
                EXPECT_EQ(said[i].find("alert"), std::string::npos) << opening.name << "\n" << orca_->transcript(from);
            }
            const std::size_t closing = orca_->count();
            program_->key("Escape");
            EXPECT_TRUE(focus_until_heard("TideLark frame", closing))
                << opening.name << ": the main window never came back\n" << orca_->transcript(closing);
            orca_->wait_quiet();
        }
    }
};

TEST_F(OrcaDialogsTest, DialogsAreHeardAsDialogsInEnglish) { dialogs_are_dialogs(ENGLISH); }

TEST_F(OrcaDialogsTest, DialogsAreHeardAsDialogsInGerman) { dialogs_are_dialogs(GERMAN); }

}  // namespace
