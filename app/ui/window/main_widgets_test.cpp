// The main window's controls as a user and a screen reader meet them: each
// found by its translated name through wx and through the accessibility bus,
// in German and in English, and renamed when the language changes.

#include "app/ui/window/main_widgets.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/choice.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/i18n/i18n.h"
#include "app/ui/state/detail_pane.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/detail_pane.h"
#include "app/ui/window/status_bar.h"
#include "testing/a11y_probe.h"
#include "testing/scoped_env.h"

namespace tidelark::ui {
namespace {

class MainWidgetsTest : public ::testing::TestWithParam<std::uint8_t> {
protected:
    void SetUp() override {
        testing::start_gui_session();
        w = create_main_widgets(GetParam(), 73, 5, [](wxPanel*, wxBoxSizer*) -> wxWindow* { return nullptr; });
        w.preview = create_preview_window(w.frame, GetParam());
        w.pairing = create_pairing_window(w.frame, GetParam());
        w.frame->Show();
        for (int i = 0; i < 10; ++i) testing::pump_events();
    }
    void TearDown() override {
        w.frame->Destroy();
        testing::pump_events();
    }

    wxWindow* named(std::uint8_t lang, const char* key) const {
        return wxWindow::FindWindowByName(wxString::FromUTF8(i18n::tr(lang, key)), w.frame);
    }

    MainWidgets w;
};

std::vector<std::pair<wxWindow*, const char*>> named_controls(const MainWidgets& w) {
    return {{static_cast<wxWindow*>(w.queue_list), "tab.queue"},
            {w.inbox_list, "tab.inbox"},
            {w.library_search_field, "library.search"},
            {w.filter_choice, "library.filter"},
            {w.tree, "tab.library"},
            {w.mode_choice, "discover.mode"},
            {w.category_choice, "discover.category"},
            {w.all_categories_check, "discover.all_categories"},
            {w.discover_search_field, "discover.search_label"},
            {w.discover_results_list, "discover.results"},
            {w.preview_button, "discover.preview"},
            {w.similar_button, "discover.similar"},
            {w.position_slider, "player.position"},
            {w.previous_button, "player.previous_episode"},
            {w.back_button, "player.back15"},
            {w.play_button, "player.play"},
            {w.pause_button, "player.pause"},
            {w.forward_button, "player.forward30"},
            {w.next_button, "player.next_episode"},
            {w.volume_slider, "player.volume"},
            {w.speed_slider, "player.speed"}};
}

// Every control is found by its name in the window's language, and after a
// change of language by its name in the other one.
TEST_P(MainWidgetsTest, ControlsAreFoundByTheirTranslatedNames) {
    const std::uint8_t lang = GetParam();
    for (const auto& [control, key] : named_controls(w)) EXPECT_EQ(named(lang, key), control) << key;
    EXPECT_EQ(w.frame->GetTitle().utf8_string(), i18n::tr(lang, "app.title"));
    EXPECT_EQ(w.notebook->GetPageText(1).utf8_string(), i18n::tr(lang, "tab.inbox"));
    EXPECT_EQ(wxWindow::FindWindowByName("status", w.frame), w.status_bar);
    EXPECT_EQ(w.preview.episodes->GetName().utf8_string(), i18n::tr(lang, "podcast.episodes"));
    EXPECT_EQ(w.pairing.code_field->GetName().utf8_string(), i18n::tr(lang, "account.pairing_code"));

    const std::uint8_t other = lang == i18n::GERMAN ? i18n::ENGLISH : i18n::GERMAN;
    apply_language(w, other);
    for (const auto& [control, key] : named_controls(w)) EXPECT_EQ(named(other, key), control) << key;
    EXPECT_EQ(w.filter_choice->GetString(2).utf8_string(), i18n::tr(other, "filter.unplayed"));
    EXPECT_EQ(w.play_button->GetLabel().utf8_string(), i18n::tr(other, "player.play"));
}

// The window starts on the library page with "ready" in field 0, the stored
// volume and speed on their sliders, an empty position row, the category
// controls and both side windows hidden.
TEST_P(MainWidgetsTest, StartState) {
    const std::uint8_t lang = GetParam();
    EXPECT_EQ(w.notebook->GetSelection(), 2);
    EXPECT_EQ(w.notebook->GetPageCount(), 4u);
    EXPECT_EQ(w.status_bar->GetFieldsCount(), 2);
    EXPECT_EQ(w.status_bar->GetStatusText(0).utf8_string(), i18n::tr(lang, "status.ready"));
    EXPECT_EQ(w.volume_slider->GetValue(), 73);
    EXPECT_EQ(w.speed_slider->GetValue(), 5);
    EXPECT_EQ(w.speed_slider->GetMax(), 16);
    EXPECT_EQ(w.position_slider->GetMin(), 0);
    // GTK cannot show an empty range: wx makes 0..0 into 0..1.
    EXPECT_LE(w.position_slider->GetMax(), 1);
    EXPECT_EQ(w.position_label->GetLabel().utf8_string(), "–:–– / –:––");
    EXPECT_EQ(w.filter_choice->GetSelection(), 0);
    EXPECT_EQ(w.filter_choice->GetCount(), 5u);
    EXPECT_EQ(w.mode_choice->GetSelection(), 0);
    EXPECT_FALSE(w.category_choice->IsShown());
    EXPECT_FALSE(w.all_categories_check->IsShown());
    EXPECT_FALSE(w.preview.frame->IsShown());
    EXPECT_FALSE(w.pairing.frame->IsShown());
    EXPECT_EQ(w.preview.status_bar->GetFieldsCount(), 1);
    EXPECT_EQ(w.preview.frame->GetParent(), w.frame) << "goes with the main frame";
}

// What the screen reader sees: the role and name of each control, the status
// bar with its field text.
TEST_P(MainWidgetsTest, ScreenReaderSeesRolesAndNames) {
    std::string reason;
    if (!tidelark::testing::a11y_probe_available(&reason)) GTEST_SKIP() << reason;
    const std::uint8_t lang = GetParam();
    const auto nodes = tidelark::testing::read_a11y_tree(getpid(), [] { testing::pump_events(); });
    const std::pair<const char*, const char*> expected[] = {
        {"table", "tab.queue"},          {"table", "tab.inbox"},          {"text", "library.search"},
        {"combo box", "library.filter"}, {"tree table", "tab.library"},   {"slider", "player.position"},
        {"slider", "player.volume"},     {"slider", "player.speed"},      {"push button", "player.play"},
        {"push button", "player.back15"}, {"page tab", "tab.discover"},
    };
    for (const auto& [role, key] : expected) {
        EXPECT_EQ(tidelark::testing::find_nodes(nodes, role, i18n::tr(lang, key)).size(), 1u) << role << " " << key;
    }
    const auto status = tidelark::testing::child_names(nodes, "status bar", "status", "label");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status[0], i18n::tr(lang, "status.ready"));
}

// Every control of the player rows lies wholly inside the window and gets at
// least its own smallest width, at the window's first size (1000 × 700) and
// at its smallest size, with the detail pane in place.
TEST_P(MainWidgetsTest, PlayerRowsFitTheWindow) {
    const std::uint8_t lang = GetParam();
    tidelark::testing::ScopedEnv env;
    env.set(NO_WEBVIEW_ENV, "1");
    MainWidgets full = create_main_widgets(lang, 73, 5, [lang](wxPanel* panel, wxBoxSizer* sizer) {
        return DetailControl::create(panel, sizer, lang).window();
    });
    full.frame->Show();
    const std::vector<wxWindow*> player = {
        full.artwork_bitmap, full.position_caption, full.position_slider, full.position_label,
        full.previous_button, full.back_button,      full.play_button,     full.pause_button,
        full.forward_button,  full.next_button,      full.volume_caption,  full.volume_slider,
        full.speed_caption,   full.speed_slider};
    const auto check = [&](const std::string& when) {
        for (int i = 0; i < 10; ++i) testing::pump_events();
        full.frame->Layout();
        const wxSize panel = full.panel->GetClientSize();
        for (wxWindow* control : player) {
            const wxRect r = control->GetRect();
            const std::string what = when + ": " + control->GetName().utf8_string() + " at " + std::to_string(r.x) +
                                     "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                                     std::to_string(r.height) + " in " + std::to_string(panel.x) + "x" +
                                     std::to_string(panel.y);
            EXPECT_GE(r.GetLeft(), 0) << what;
            EXPECT_GE(r.GetTop(), 0) << what;
            EXPECT_LE(r.GetRight(), panel.x - 1) << what;
            EXPECT_LE(r.GetBottom(), panel.y - 1) << what;
            EXPECT_GE(r.width, control->GetEffectiveMinSize().x) << what;
        }
    };
    EXPECT_EQ(full.frame->GetSize(), wxSize(1000, 700));
    check("first size");
    const wxSize smallest = full.frame->GetMinClientSize();
    ASSERT_GT(smallest.x, 0) << "the window can shrink until its controls are cut off";
    ASSERT_GT(smallest.y, 0);
    full.frame->SetClientSize(1, 1);  // clamped to the smallest size
    check("smallest size");
    full.frame->Destroy();
    testing::pump_events();
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWidgetsTest, ::testing::Values(i18n::GERMAN, i18n::ENGLISH),
                         [](const auto& info) { return info.param == i18n::GERMAN ? "German" : "English"; });

}  // namespace
}  // namespace tidelark::ui
