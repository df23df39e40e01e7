#pragma once
// The commands of the main window by id: what `UiState::on_menu` runs for
// each command id of the command table (app/ui/window/shortcuts.h) and for
// the eleven sleep-timer choices. One row per id; an id without a row does
// nothing.

#include <cstdint>
#include <span>
#include <string_view>

namespace tidelark::ui {

class UiState;

struct MenuCommand {
    std::int32_t id;
    std::string_view action;  // the operation and its argument, as the row runs it ("seek_relative(-15)")
    void (*run)(UiState& state);
};

// Every command, ordered by id.
std::span<const MenuCommand> menu_commands();

// The row of `id`; null when the id has no command (0, the unassigned ids).
const MenuCommand* find_menu_command(std::int32_t id);

}  // namespace tidelark::ui
