#pragma once
// Key combinations of the command table as the window's controls see them.
//
// wxGTK hands a key to the focused control before the menu's accelerators,
// and the native controls keep several of the program's shortcuts for
// themselves: the lists (GtkTreeView under the queue and inbox lists and the
// library tree) move their cursor on Ctrl+Shift+Up/Down/Home/End and
// Ctrl+Up/Down, the sliders move their thumb on Ctrl+Left/Right/Up/Down and
// Ctrl+PgUp/PgDn, the notebook turns its page on Ctrl+PgUp/PgDn. So the queue
// moves, the volume, speed and seek keys never reached their command while
// such a control had the focus. The controls look a key up here first and
// run its command, as the menu would.

#include <cstdint>
#include <optional>

namespace tidelark::ui {

// The command id whose accelerator is this key code (the toolkit's, e.g.
// WXK_UP or 'L') with these modifiers (wxMOD_CONTROL | wxMOD_SHIFT ...);
// none when no row of the command table has it.
std::optional<std::int32_t> command_for_key(int modifiers, int key_code);

}  // namespace tidelark::ui
