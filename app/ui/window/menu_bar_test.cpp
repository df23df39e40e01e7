// The built menu bar under Xvfb, read back from the toolkit: titles, items in
// order with their ids, labels and accelerators, the check items, the sleep
// submenu, and the rebuild in the other language.

#include "app/ui/window/menu_bar.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/accel.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "app/i18n/i18n.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {
namespace {

constexpr std::int32_t SEPARATOR = 0;
constexpr std::int32_t SLEEP_MENU = -1;

// The ids of each menu in order: 0 a separator, -1 the sleep submenu.
const std::vector<std::pair<std::string_view, std::vector<std::int32_t>>> MENUS{
    {"menu.file", {6001, 6002, 6049, 6004, 6006, 6003, SEPARATOR, 5006}},
    {"menu.playback",
     {6010, 6011, 6012, 6013, 6064, 6065, SEPARATOR, 6014, 6015, 6016, 6017, 6062, SEPARATOR, 6018, 6019,
      SLEEP_MENU}},
    {"menu.episode", {6020, 6021, 6022, 6048, 6054, 6023, 6029, SEPARATOR, 6025, 6026, 6027, 6061, SEPARATOR,
                      6046, 6047, 6056, 6057, 6058, 6024, SEPARATOR, 6059, 6060}},
    {"menu.podcast", {6028, 6051, 6063, SEPARATOR, 6052}},
    {"menu.view", {6030, 6031, 6032, 6033, SEPARATOR, 6053, 6055, 6005, SEPARATOR, 6050}},
};

const Shortcut& row_of(std::int32_t id) {
    for (const Shortcut& row : SHORTCUTS) {
        if (row.id == id) return row;
    }
    throw std::logic_error(std::string("no row for ") + std::to_string(id));
}

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

// One line per entry: "[id] label" with the label as the toolkit holds it
// (text, tab, accelerator), "check" for check items, "---" for separators,
// the sleep submenu as its title and its items indented.
std::vector<std::string> dump(wxMenuBar& bar) {
    std::vector<std::string> lines;
    for (std::size_t m = 0; m < bar.GetMenuCount(); ++m) {
        lines.push_back(std::string("# ") + utf8(bar.GetMenuLabelText(m)));
        for (const wxMenuItem* item : bar.GetMenu(m)->GetMenuItems()) {
            if (item->IsSeparator()) {
                lines.emplace_back("---");
            } else if (item->IsSubMenu()) {
                lines.push_back(std::string("> ") + utf8(item->GetItemLabel()));
                for (const wxMenuItem* sub : item->GetSubMenu()->GetMenuItems()) {
                    lines.push_back(std::string("  [") + std::to_string(sub->GetId()) + "] " + utf8(sub->GetItemLabel()));
                }
            } else {
                lines.push_back(std::string("[") + std::to_string(item->GetId()) + "] " + utf8(item->GetItemLabel()) +
                                (item->IsCheckable() ? " check" : ""));
                // The toolkit supplies its own help for its stock quit item.
                if (item->GetId() != CMD_QUIT) {
                    EXPECT_TRUE(item->GetHelp().empty()) << item->GetId();
                }
            }
        }
    }
    return lines;
}

// The same dump made from the command table.
std::vector<std::string> expected_dump(std::uint8_t lang) {
    std::vector<std::string> lines;
    for (const auto& [title, ids] : MENUS) {
        lines.push_back(std::string("# ") + i18n::tr(lang, title));
        for (const std::int32_t id : ids) {
            if (id == SEPARATOR) {
                lines.emplace_back("---");
            } else if (id == SLEEP_MENU) {
                lines.push_back(std::string("> ") + i18n::tr(lang, "sleep.menu"));
                for (std::size_t i = 0; i < SLEEP_CHOICES.size(); ++i) {
                    lines.push_back(std::string("  [") + std::to_string(6100 + i) + "] " +
                                    sleep_label(lang, static_cast<int>(SLEEP_CHOICES[i])));
                }
            } else {
                const Shortcut& row = row_of(id);
                std::string line = std::string("[") + std::to_string(id) + "] " + i18n::tr(lang, row.label);
                if (!row.accelerator.empty()) line += std::string("\t") + std::string(row.accelerator);
                if (id == 6018 || id == 6019) line += " check";
                lines.push_back(line);
            }
        }
    }
    return lines;
}

class MenuBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::start_gui_session();
        frame = new wxFrame(nullptr, wxID_ANY, "menu bar test");
    }
    void TearDown() override {
        frame->Destroy();
        testing::pump_events();
    }
    wxFrame* frame = nullptr;
};

// Catches a missing, misplaced or mislabelled item, a wrong accelerator, and
// a rebuild that keeps the old language.
TEST_F(MenuBarTest, BuiltMenuEqualsTheTableInBothLanguages) {
    for (const std::uint8_t lang : {i18n::GERMAN, i18n::ENGLISH, i18n::GERMAN}) {
        build_menu_bar(*frame, lang);
        ASSERT_NE(frame->GetMenuBar(), nullptr);
        EXPECT_EQ(dump(*frame->GetMenuBar()), expected_dump(lang)) << "language " << int(lang);
    }
}

// Every table row with an id is in the menus with an accelerator the toolkit
// understood; 6049 and the other rows without one carry none; the documentation
// rows never reach a menu.
TEST_F(MenuBarTest, TheToolkitInstallsEveryAccelerator) {
    build_menu_bar(*frame, i18n::ENGLISH);
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    for (const Shortcut& row : SHORTCUTS) {
        if (row.id == 0) continue;
        wxMenuItem* item = bar->FindItem(row.id);
        ASSERT_NE(item, nullptr) << row.label;
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        EXPECT_EQ(accel != nullptr, !row.accelerator.empty()) << row.label;
    }
    // The spellings the toolkit could read otherwise than meant.
    struct Key {
        std::int32_t id;
        int code;
        int flags;
    };
    for (const Key& key : {Key{6016, WXK_PAGEUP, wxACCEL_CTRL}, Key{6017, WXK_PAGEDOWN, wxACCEL_CTRL},
                           Key{6003, ',', wxACCEL_CTRL}, Key{6011, WXK_SPACE, wxACCEL_CTRL},
                           Key{6020, WXK_F3, wxACCEL_NORMAL}, Key{6057, WXK_END, wxACCEL_CTRL | wxACCEL_SHIFT},
                           Key{6026, WXK_LEFT, wxACCEL_ALT}}) {
        std::unique_ptr<wxAcceleratorEntry> accel(bar->FindItem(key.id)->GetAccel());
        ASSERT_NE(accel, nullptr) << key.id;
        EXPECT_EQ(accel->GetKeyCode(), key.code) << key.id;
        EXPECT_EQ(accel->GetFlags(), key.flags) << key.id;
    }
    EXPECT_EQ(bar->FindItem(0), nullptr);
    EXPECT_FALSE(bar->FindItem(6018)->IsChecked());
    EXPECT_TRUE(bar->FindItem(6019)->IsCheckable());
}

}  // namespace
}  // namespace tidelark::ui
