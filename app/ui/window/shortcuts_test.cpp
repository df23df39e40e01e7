// The command table and its lookups: the labels with their accelerators, the
// sleep choices, the context-menu keys and the keys of the detail pane.

#include "app/ui/window/shortcuts.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"

namespace tidelark::ui {
namespace {

constexpr std::uint8_t DE = i18n::GERMAN;
constexpr std::uint8_t EN = i18n::ENGLISH;

// Catches a duplicated id, a group split in two (the keyboard help starts a
// section at each change of group) and a label key without a text.
TEST(ShortcutsTest, IdsAreUniqueGroupsContiguousAndLabelsTranslated) {
    std::set<std::int32_t> ids;
    std::vector<std::string_view> groups;
    for (const Shortcut& row : SHORTCUTS) {
        if (row.id != 0) {
            EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        }
        if (groups.empty() || groups.back() != row.group) groups.push_back(row.group);
        EXPECT_TRUE(i18n::texts(row.label).has_value()) << row.label;
        EXPECT_TRUE(i18n::texts(row.group).has_value()) << row.group;
        EXPECT_EQ(row.id == 0, row.accelerator == "Entf") << row.label;
    }
    EXPECT_EQ(ids.size(), 51u);
    EXPECT_EQ(groups, (std::vector<std::string_view>{"menu.file", "menu.playback", "menu.episode", "tab.queue",
                                                     "tab.inbox", "menu.podcast", "menu.view"}));
}

TEST(ShortcutsTest, MenuLabelAddsTheAcceleratorAfterATab) {
    struct Case {
        std::uint8_t lang;
        std::int32_t id;
        std::string_view key;
        std::string expected;
    };
    const Case cases[] = {
        {DE, 6001, "menu.add_url", i18n::tr(DE, "menu.add_url") + "\tCtrl+L"},
        {EN, 6001, "menu.add_url", i18n::tr(EN, "menu.add_url") + "\tCtrl+L"},
        // No accelerator: the label alone, no tab.
        {EN, 6049, "menu.export_opml", i18n::tr(EN, "menu.export_opml")},
        // The key comes from the caller: a context menu's own wording keeps the command's key.
        {EN, 6021, "episode.mark_unplayed", i18n::tr(EN, "episode.mark_unplayed") + "\tF4"},
        // The documentation rows and unknown ids never lend an accelerator.
        {EN, 0, "help.queue_delete", i18n::tr(EN, "help.queue_delete")},
        {EN, 6007, "menu.refresh", i18n::tr(EN, "menu.refresh")},
        {EN, 5006, "menu.quit", i18n::tr(EN, "menu.quit") + "\tCtrl+Q"},
    };
    for (const Case& c : cases) EXPECT_EQ(menu_label(c.lang, c.id, c.key), c.expected) << c.id << " " << c.key;
}

TEST(ShortcutsTest, SleepLabels) {
    EXPECT_EQ(sleep_label(EN, -1), i18n::tr(EN, "sleep.eoe"));
    EXPECT_EQ(sleep_label(DE, 0), i18n::tr(DE, "sleep.off"));
    EXPECT_EQ(sleep_label(EN, 45), "45 minutes");
    EXPECT_EQ(sleep_label(DE, 120), "120 Minuten");
}

TEST(ShortcutsTest, ContextMenuKeysFindTheirCommand) {
    EXPECT_EQ(menu_command_id("episode.mark_unplayed"), 6021);
    EXPECT_EQ(menu_command_id("episode.mark_played"), 6021);
    EXPECT_EQ(menu_command_id("episode.played"), 6021);
    EXPECT_EQ(menu_command_id("episode.remove_favorite"), 6020);
    EXPECT_EQ(menu_command_id("episode.add_favorite"), 6020);
    EXPECT_EQ(menu_command_id("episode.remove_from_queue"), 6024);
    EXPECT_EQ(menu_command_id("help.queue_delete"), std::nullopt);
    EXPECT_EQ(menu_command_id("no.such.key"), std::nullopt);
    EXPECT_EQ(menu_command_id("Episode.played"), std::nullopt);
}

}  // namespace
}  // namespace tidelark::ui
