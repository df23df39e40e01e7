#pragma once
// The main frame's menu bar, built from the command table (shortcuts.h). The
// accelerator after the tab of each label is the only place the window's
// keyboard shortcuts are installed. Built again after a language change; the
// program keeps no handle of its own: whoever needs it asks the frame.

#include <cstdint>
#include <string_view>
#include <vector>

class wxFrame;
class wxMenuBar;

namespace tidelark::ui {

// One entry of a menu: a command, a check item, a separator or the sleep submenu.
struct MenuEntry {
    enum class Kind : std::uint8_t { Item, Check, Separator, SleepSubmenu };
    Kind kind = Kind::Item;
    std::int32_t id = 0;
    std::string_view label;  // translation key
};

struct MenuSpec {
    std::string_view title;  // translation key
    std::vector<MenuEntry> entries;
};

// The five menus in order, each with its entries.
const std::vector<MenuSpec>& menu_specs();

// Builds the menu bar in `lang` and attaches it to the frame, which frees the
// previous one. The caller then sets the effect check marks and the episode
// navigation again (a new bar starts unchecked and all enabled).
void build_menu_bar(wxFrame& frame, std::uint8_t lang);

}  // namespace tidelark::ui
