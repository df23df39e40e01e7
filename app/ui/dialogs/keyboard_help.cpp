/*
 * Builds two translated texts: the help, in one pass over SHORTCUTS that writes a heading whenever
 * the group changes, and the statistics sentence, by filling the named placeholders of one
 * translation.
 */
#include "app/ui/dialogs/keyboard_help.h"

#include <fmt/format.h>

#include "app/i18n/i18n.h"
#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {

std::string keyboard_help_text(std::uint8_t lang) {
    std::string text;
    std::string_view group;
    for (const Shortcut& row : SHORTCUTS) {
        // Each row is compared with the previous group only, so the rows of a group must stand
        // together in the table; a group that came back later would get a second heading. The test
        // for empty text marks the first row, which gets a heading but no empty line before it.
        if (text.empty() || row.group != group) {
            if (!text.empty()) text += '\n';
            text += i18n::tr(lang, row.group);
            text += '\n';
            group = row.group;
        }
        // Accelerators are shown as the table stores them, in both languages.
        text += "  ";
        text += row.accelerator.empty() ? i18n::tr(lang, "help.menu_only") : std::string(row.accelerator);
        text += "  \u2014  ";
        text += i18n::tr(lang, row.label);
        text += '\n';
    }
    text += '\n';
    text += i18n::tr(lang, "help.context_hint");
    text += '\n';
    return text;
}

std::string statistics_sentence(std::uint8_t lang, const db::LibraryStatistics& statistics) {
    // "{}" writes the shortest form that reads back the same: 5 for 5.0, 12.3.
    return i18n::tr(lang, "stats.summary",
                    {{"p", statistics.subscribed_podcasts},
                     {"e", statistics.episodes},
                     {"pl", statistics.played},
                     {"f", statistics.favorites},
                     {"h", fmt::format("{}", statistics.hours_played)}});
}

}  // namespace tidelark::ui
