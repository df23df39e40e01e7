// The program's dialogs as a screen-reader user meets them, with Orca as the
// oracle: the real program driven by keys alone, in English and in German.
// A sentence sent as a dialog closes is heard once the main window has the
// focus again; a slider is heard by its own name with its value.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/program_scene.h"

namespace {

using namespace std::chrono_literals;
using tidelark::Language;
using tidelark::testing::FeedHost;
using tidelark::testing::PODCAST;

// The program's own words in one language; Orca's stay English.
struct Words {
    Language language;
    const char* name;
    const char* settings;         // the settings dialog's title
    const char* language_choice;  // the language choice's name
    const char* other_language;   // the key that picks the other language in the choice
    const char* restart;          // the language-change sentence, in the other language
    const char* playback_page;    // the settings page with the speed slider
    const char* default_speed;    // the default-speed slider's name
    const char* library;          // the library tree's name
    const char* intro_minutes;    // the podcast settings' intro minutes slider's name
};

void PrintTo(const Words& words, std::ostream* out) { *out << words.name; }

const Words ENGLISH{Language::English,
                    "English",
                    "Settings",
                    "Language",
                    "Up",  // English is the last entry; German is just above it
                    "Sprache geändert – die Reiterbeschriftungen folgen nach einem Neustart",
                    "Playback",
                    "Default speed",
                    "Library",
                    "Skip intro – Minutes"};
const Words GERMAN{Language::German,
                   "German",
                   "Einstellungen",
                   "Sprache",
                   "Down",
                   "Language changed — tab captions follow after a restart",
                   "Wiedergabe",
                   "Standardgeschwindigkeit",
                   "Bibliothek",
                   "Intro überspringen – Minuten"};

class OrcaDialogSpeechTest : public tidelark::testing::OrcaProgramTest,
                             public ::testing::WithParamInterface<Words> {
protected:
    // Opens the settings with Ctrl+, and waits until Orca has heard the dialog.
    void open_settings() {
        const std::size_t from = orca_->count();
        program_->key("ctrl+comma");
        ASSERT_TRUE(focus_until_heard(std::string(GetParam().settings) + " dialog", from))
            << orca_->transcript(from);
        orca_->wait_quiet();
    }

    // Moves the focus by Tab until Orca says something that starts with `name`
    // and contains `role`; returns that utterance.
    std::optional<std::string> tab_until_heard(const std::string& name, const std::string& role) {
        for (int press = 0; press < 25; ++press) {
            const std::size_t from = orca_->count();
            program_->key("Tab");
            orca_->wait_quiet(700ms);
            const auto said = orca_->utterances();
            for (std::size_t i = from; i < said.size(); ++i) {
                if (said[i].find(role) != std::string::npos && said[i].find(name) != std::string::npos) {
                    return said[i];
                }
            }
        }
        return std::nullopt;
    }
};

// The language change is confirmed with OK; its sentence, in the new
// language, is sent as the dialog closes and must be heard once the main
// window has the focus again (today it is lost with the dialog's focus).
TEST_P(OrcaDialogSpeechTest, LanguageChangeSentenceIsHeardAfterTheDialogCloses) {
    const Words& words = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_with_orca(words.language));
    ASSERT_NO_FATAL_FAILURE(open_settings());
    ASSERT_TRUE(tab_until_heard(words.language_choice, "combo box")) << orca_->transcript(0);
    program_->key(words.other_language);
    ASSERT_TRUE(program_->move_focus_to("push button", "OK")) << "the OK button";
    orca_->wait_quiet();
    const std::size_t from = orca_->count();
    program_->key("space");
    program_->focus_top_window();
    expect_heard(from, {words.restart}, "OK after the language change");
}

// Each slider is heard by its own name, with its value as its value: the
// default speed in the settings, and a podcast's intro minutes. Today the
// text beside each slider ("1.0×", "off") is spoken as its name.
TEST_P(OrcaDialogSpeechTest, SlidersAreHeardByTheirNamesWithTheirValues) {
    const Words& words = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_with_orca(words.language));

    ASSERT_NO_FATAL_FAILURE(open_settings());
    program_->key("ctrl+Next");
    ASSERT_TRUE(orca_->wait_for(std::string(words.playback_page) + " page tab", orca_->count() - 1))
        << orca_->transcript(0);
    const auto speed = tab_until_heard(words.default_speed, "slider");
    ASSERT_TRUE(speed) << orca_->transcript(0);
    EXPECT_NE(speed->find(std::string(words.default_speed) + " horizontal slider 1.0×"), std::string::npos)
        << *speed;
    program_->key("Right");
    EXPECT_TRUE(orca_->wait_for("1.1×", orca_->count() - 1)) << "the value follows the slider\n"
                                                             << orca_->transcript(0);
    program_->key("Escape");
    program_->focus_top_window();
    orca_->wait_quiet();

    ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
    program_->key("ctrl+3");
    ASSERT_TRUE(program_->move_focus_to("tree table", words.library)) << "the library tree never got the focus";
    ASSERT_TRUE(select_row_containing("tree table", words.library, PODCAST));
    orca_->wait_quiet();
    std::size_t from = orca_->count();
    program_->key("shift+F10");
    program_->key("Down");
    program_->key("Return");
    ASSERT_TRUE(focus_until_heard(" dialog", from)) << orca_->transcript(from);
    orca_->wait_quiet();
    const auto minutes = tab_until_heard(words.intro_minutes, "slider");
    ASSERT_TRUE(minutes) << orca_->transcript(from);
    EXPECT_NE(minutes->find(std::string(words.intro_minutes) + " horizontal slider 0"), std::string::npos)
        << *minutes;
}

INSTANTIATE_TEST_SUITE_P(Orca, OrcaDialogSpeechTest, ::testing::Values(ENGLISH, GERMAN));

class OrcaToolkitWarningsTest : public tidelark::testing::OrcaProgramTest {};

// The lines of `text` that are a critical or a warning of GTK or GLib.
std::string toolkit_complaints(const std::string& text) {
    std::string found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const char* mark : {"-CRITICAL", "-WARNING"}) {
            if (line.find(mark) != std::string::npos) {
                found += line + "\n";
                break;
            }
        }
        start = end + 1;
    }
    return found;
}

// A run that opens and closes every dialog by its key, with Orca reading
// along as the user has it, and then quits: GTK and GLib complain of
// nothing on the standard error (the settings' notebook and the sliders did).
TEST_F(OrcaToolkitWarningsTest, EveryDialogOpensAndClosesWithoutAComplaint) {
    ASSERT_NO_FATAL_FAILURE(start_with_orca(Language::English));
    ASSERT_NO_FATAL_FAILURE(subscribe("Loopback Radio ✓ (3)"));
    program_->key("ctrl+3");
    ASSERT_TRUE(program_->move_focus_to("tree table", ENGLISH.library)) << "the library tree never got the focus";
    ASSERT_TRUE(select_row_containing("tree table", ENGLISH.library, PODCAST));
    orca_->wait_quiet();

    struct Dialog {
        const char* name;
        std::vector<std::string> keys;
    };
    const std::vector<Dialog> dialogs{
        {"settings", {"ctrl+comma"}},
        {"add by address", {"ctrl+l"}},
        {"podcast settings", {"ctrl+shift+p"}},
        {"edit feed", {"F2"}},
        {"keyboard help", {"F1"}},
        {"import", {"ctrl+o"}},
        {"unsubscribe question", {"shift+F10", "Up", "Return"}},
        {"settings again", {"ctrl+comma"}},
    };
    for (const Dialog& dialog : dialogs) {
        for (const std::string& key : dialog.keys) program_->key(key);
        const bool opened = tidelark::testing::poll_until(
            [&] {
                program_->focus_top_window();
                return program_->focused_window() != program_->main_window();
            },
            10s);
        ASSERT_TRUE(opened) << dialog.name << " never opened";
        orca_->wait_quiet();
        program_->key("Escape");
        const bool closed = tidelark::testing::poll_until(
            [&] {
                program_->focus_top_window();
                return program_->focused_window() == program_->main_window();
            },
            10s);
        ASSERT_TRUE(closed) << dialog.name << " never closed";
        orca_->wait_quiet();
    }
    program_->key("ctrl+q");
    const auto ended = program_->wait_exit();
    ASSERT_TRUE(ended) << "the program did not end after ctrl+q";
    EXPECT_EQ(toolkit_complaints(ended->stderr_text), "") << ended->stderr_text;
}

}  // namespace
