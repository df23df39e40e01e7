#include "app/ui/window/command_keys.h"

#include <vector>

#include <wx/accel.h>
#include <wx/defs.h>

#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {

namespace {

struct CommandKey {
    int modifiers = 0;
    int key_code = 0;
    std::int32_t id = 0;
};

// The table's accelerators parsed once by the toolkit's own parser, so a
// key means here what it means in the menu.
const std::vector<CommandKey>& command_keys() {
    static const std::vector<CommandKey> keys = [] {
        std::vector<CommandKey> parsed;
        for (const Shortcut& row : SHORTCUTS) {
            if (row.id == 0 || row.accelerator.empty()) continue;
            wxAcceleratorEntry entry;
            const std::string text(row.accelerator);
            if (!entry.FromString(wxString::FromUTF8(text))) continue;
            // wxACCEL_ALT, _CTRL and _SHIFT have the values of wxMOD_ALT, _CONTROL and _SHIFT.
            const int modifiers = entry.GetFlags() & (wxACCEL_ALT | wxACCEL_CTRL | wxACCEL_SHIFT);
            parsed.push_back({modifiers, entry.GetKeyCode(), row.id});
        }
        return parsed;
    }();
    return keys;
}

}  // namespace

std::optional<std::int32_t> command_for_key(int modifiers, int key_code) {
    const int wanted = modifiers & (wxMOD_ALT | wxMOD_CONTROL | wxMOD_SHIFT);
    for (const CommandKey& key : command_keys()) {
        if (key.modifiers == wanted && key.key_code == key_code) return key.id;
    }
    return std::nullopt;
}

}  // namespace tidelark::ui
