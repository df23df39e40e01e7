#pragma once
// The texts of the two read-only commands of the View menu: the keyboard help
// built from the command table, and the statistics sentence.

#include <cstdint>
#include <string>

#include "core/db/listings.h"

namespace tidelark::ui {

// Every row of SHORTCUTS by group: the group's heading, then one line per
// row ("  Ctrl+L  —  Add feed…"; "help.menu_only" for a row without a key),
// an empty line between groups, and the context-menu hint at the end.
std::string keyboard_help_text(std::uint8_t lang);

// "stats.summary" with the counts and the listening hours ("1.5", "0").
std::string statistics_sentence(std::uint8_t lang, const db::LibraryStatistics& statistics);

}  // namespace tidelark::ui
