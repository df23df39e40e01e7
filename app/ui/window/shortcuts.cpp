/*
 * Both lookups scan SHORTCUTS from the top and take the first match, by id for a label and by
 * label key for a menu entry.
 */
#include "app/ui/window/shortcuts.h"

#include "app/i18n/i18n.h"

namespace tidelark::ui {

namespace {

const Shortcut* row_of(std::int32_t id) {
    if (id == 0) return nullptr;  // documentation rows are never commands
    for (const Shortcut& row : SHORTCUTS) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

}  // namespace

// An unknown id yields the bare translation; 6001 adds a tab and "Ctrl+L".
std::string menu_label(std::uint8_t lang, std::int32_t id, std::string_view label_key) {
    std::string label = i18n::tr(lang, label_key);
    if (const Shortcut* row = row_of(id); row != nullptr && !row->accelerator.empty()) {
        label += '\t';
        label += row->accelerator;
    }
    return label;
}

std::optional<std::int32_t> menu_command_id(std::string_view entry_key) {
    std::string_view key = entry_key;
    // Both wordings of a toggle lead to one row: "episode.mark_unplayed" becomes "episode.played"
    // and returns 6021.
    if (key == "episode.mark_played" || key == "episode.mark_unplayed") key = "episode.played";
    if (key == "episode.add_favorite" || key == "episode.remove_favorite") key = "episode.favorite";
    for (const Shortcut& row : SHORTCUTS) {
        if (row.id != 0 && row.label == key) return row.id;
    }
    return std::nullopt;
}

}  // namespace tidelark::ui
