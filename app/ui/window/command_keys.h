#pragma once
// Key combinations of the command table as the lists see them.
//
// wxGTK hands a key to the focused control before the menu's accelerators,
// and the native lists (GtkTreeView under the queue and inbox lists and the
// library tree) keep several of the program's shortcuts for themselves:
// Ctrl+Shift+Up/Down/Home/End and Ctrl+Up/Down move their cursor, so the
// queue moves and the volume keys never reached the command while a list had
// the focus. The lists look a key up here first and run its command, as the
// menu would.

#include <cstdint>
#include <optional>

namespace tidelark::ui {

// The command id whose accelerator is this key code (the toolkit's, e.g.
// WXK_UP or 'L') with these modifiers (wxMOD_CONTROL | wxMOD_SHIFT ...);
// none when no row of the command table has it.
std::optional<std::int32_t> command_for_key(int modifiers, int key_code);

}  // namespace tidelark::ui
