// The keyboard help text and the statistics sentence.

#include "app/ui/dialogs/keyboard_help.h"

#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/commands/command_test.h"
#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A screen-reader user reads the help line by line: the first line is the
// first group's heading (no empty line before it), each later group follows
// one empty line, the keys stand as the table stores them ("Entf" in both
// languages), a row without a key says "menu only", and the hint ends it.
TEST(KeyboardHelpTest, LayoutByGroup) {
    for (const std::uint8_t lang : {i18n::GERMAN, i18n::ENGLISH}) {
        const std::string text = keyboard_help_text(lang);
        const auto lines = lines_of(text);
        const auto tr = [lang](std::string_view key) { return i18n::tr(lang, key); };
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], tr("menu.file"));
        EXPECT_EQ(lines[1], "  Ctrl+L  \u2014  " + tr("menu.add_url"));
        EXPECT_EQ(lines[3], "  " + tr("help.menu_only") + "  \u2014  " + tr("menu.export_opml"));
        // 7 groups: 6 empty lines between them, one before the hint.
        std::size_t empty = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].empty()) continue;
            ++empty;
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].rfind("  ", 0), std::string::npos) << "a heading follows an empty line";
        }
        EXPECT_EQ(empty, 7u);
        EXPECT_EQ(lines.size(), SHORTCUTS.size() + 7 + 7 + 1);
        EXPECT_EQ(lines.back(), tr("help.context_hint"));
        EXPECT_EQ(text.back(), '\n');
        EXPECT_NE(text.find("  Entf  \u2014  " + tr("help.queue_delete") + "\n"), std::string::npos);
        EXPECT_NE(text.find("\n\n" + tr("tab.queue") + "\n"), std::string::npos);
    }
}

class StatisticsTest : public testing::CommandTest {};

// The listening hours to the nearest tenth, halves up, written in their
// shortest form: a wrong rounding or "1.0" would be read out as such.
TEST_F(StatisticsTest, HoursAreRoundedAndWrittenShort) {
    struct Case {
        std::int64_t played_minutes;
        std::string hours;
    } cases[] = {{0, "0"}, {90, "1.5"}, {59, "1"}, {2, "0"}, {3, "0.1"}, {600, "10"}};
    for (const Case& c : cases) {
        rebuild();
        const std::int64_t p = add_podcast();
        const std::int64_t e = add_episode(p, "played");
        add_episode(p, "open");
        sql("UPDATE episodes SET is_played = 1, duration = " + std::to_string(c.played_minutes * 60'000) +
            " WHERE id = " + std::to_string(e));
        state().show_statistics();
        EXPECT_EQ(said(), "Podcasts: 1  Episodes: 2  Played: 1  Favorites: 0  Listening: " + c.hours + " h")
            << c.played_minutes;
    }
}

// An empty library says 0 everywhere; a failing count keeps the old sentence.
TEST_F(StatisticsTest, EmptyLibraryAndFailure) {
    lang = i18n::GERMAN;
    rebuild();
    state().show_statistics();
    EXPECT_EQ(said(), "Podcasts: 0  Episoden: 0  Gehört: 0  Favoriten: 0  Hörzeit: 0 h");
    sql("DROP TABLE queue; DROP TABLE episodes");
    state().show_statistics();
    EXPECT_EQ(view->status_history[StatusField::Announcement].size(), 1u);
}

// F1 shows the help text in the window's language.
TEST_F(StatisticsTest, HelpCommandShowsTheText) {
    state().on_menu(6050);
    ASSERT_EQ(dialogs->help_texts.size(), 1u);
    EXPECT_EQ(dialogs->help_texts[0], keyboard_help_text(i18n::ENGLISH));
    EXPECT_EQ(dialogs->asked.back(), "keyboard_help: " + i18n::tr(i18n::ENGLISH, "help.title"));
}

}  // namespace
}  // namespace tidelark::ui
