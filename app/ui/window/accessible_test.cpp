// What a screen reader finds on the accessibility bus: names of controls,
// rows of native lists and trees, the status bar's fields, and a sentence
// announced without moving the focus. Runs the probe against this process.

#include "app/ui/window/accessible.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/ui/testing/gui_session.h"
#include "app/ui/window/status_bar.h"
#include "testing/a11y_probe.h"

namespace tidelark::ui {
namespace {

using tidelark::testing::A11yEvent;
using tidelark::testing::A11yNode;

class AccessibleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!tidelark::testing::a11y_probe_available(&reason)) GTEST_SKIP() << reason;
        testing::start_gui_session();
        frame_ = new wxFrame(nullptr, wxID_ANY, "Probe", wxDefaultPosition, wxSize(600, 400));
        auto* panel = new wxPanel(frame_);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        list_ = new wxListBox(panel, wxID_ANY);
        list_->Append(wxString::FromUTF8("○ Folge eins — Podcast"));
        list_->Append(wxString::FromUTF8("✓ Folge zwei"));
        set_accessible_name(*list_, wxString::FromUTF8("Warteschlange"));
        tree_ = new wxDataViewTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(300, 150), wxDV_NO_HEADER);
        const auto root = tree_->AppendContainer(wxDataViewItem(), "Library");
        tree_->AppendItem(root, "Alpha [3]");
        tree_->Expand(root);
        set_accessible_name(*tree_, "Library tree");
        search_ = new wxTextCtrl(panel, wxID_ANY);
        set_accessible_name(*search_, "Search");
        sizer->Add(list_, 1, wxEXPAND);
        sizer->Add(tree_, 1, wxEXPAND);
        sizer->Add(search_, 0, wxEXPAND);
        panel->SetSizer(sizer);
        status_ = new AccessibleStatusBar(frame_, 2, "status");
        frame_->SetStatusBar(status_);
        status_->set_text(0, "Ready");
        status_->set_text(1, wxString::FromUTF8("Checking feeds…"));
        frame_->Show();
        search_->SetFocus();
        for (int i = 0; i < 10; ++i) testing::pump_events();
    }
    void TearDown() override {
        if (frame_ != nullptr) frame_->Destroy();
        testing::pump_events();
    }

    std::vector<A11yNode> read_tree() {
        return tidelark::testing::read_a11y_tree(getpid(), [] { testing::pump_events(); });
    }

    wxFrame* frame_ = nullptr;
    wxListBox* list_ = nullptr;
    wxDataViewTreeCtrl* tree_ = nullptr;
    wxTextCtrl* search_ = nullptr;
    AccessibleStatusBar* status_ = nullptr;
};

// One name reaches both wx (FindWindowByName) and the bus, and renaming
// follows on both (a language change renames every control).
TEST_F(AccessibleTest, NamesReachWxAndTheBus) {
    EXPECT_EQ(wxWindow::FindWindowByName(wxString::FromUTF8("Warteschlange"), frame_), list_);
    EXPECT_EQ(wxWindow::FindWindowByName("Search", frame_), search_);
    set_accessible_name(*search_, "Suche");
    EXPECT_EQ(wxWindow::FindWindowByName("Suche", frame_), search_);

    const auto nodes = read_tree();
    EXPECT_EQ(tidelark::testing::find_nodes(nodes, "table", "Warteschlange").size(), 1u);
    EXPECT_EQ(tidelark::testing::find_nodes(nodes, "tree table", "Library tree").size(), 1u);
    EXPECT_EQ(tidelark::testing::find_nodes(nodes, "text", "Suche").size(), 1u);
    EXPECT_TRUE(tidelark::testing::find_nodes(nodes, "text", "Search").empty());
}

// List rows and tree items are readable one by one; the status bar is an
// object of the status-bar role whose labels carry both fields.
TEST_F(AccessibleTest, RowsAndStatusFieldsAreReadable) {
    const auto nodes = read_tree();
    EXPECT_EQ(tidelark::testing::child_names(nodes, "table", "Warteschlange", "table cell"),
              (std::vector<std::string>{"○ Folge eins — Podcast", "✓ Folge zwei"}));
    const auto tree_cells = tidelark::testing::child_names(nodes, "tree table", "Library tree", "table cell");
    EXPECT_EQ(tree_cells, (std::vector<std::string>{"Library", "Alpha [3]"}));
    EXPECT_EQ(tidelark::testing::child_names(nodes, "status bar", "status", "label"),
              (std::vector<std::string>{"Ready", "Checking feeds…"}));
    EXPECT_EQ(status_->GetStatusText(0), "Ready");
}

// A sentence in field 0 is spoken: an object of role notification becomes
// showing with the sentence as its name, also when the sentence repeats; the
// focus stays where it was. Field 1 speaks nothing.
TEST_F(AccessibleTest, AnnouncementArrivesAsNotification) {
    wxWindow* focus_before = nullptr;
    wxWindow* focus_after = nullptr;
    const auto events = tidelark::testing::collect_a11y_events(
        getpid(),
        [&] {
            focus_before = wxWindow::FindFocus();
            status_->set_text(1, wxString::FromUTF8("Buffering… (2 s)"));
            status_->set_text(0, "3 new episodes");
            status_->set_text(0, "3 new episodes");
            focus_after = wxWindow::FindFocus();
        },
        [] { testing::pump_events(); }, std::chrono::milliseconds(3000));
    std::vector<std::string> spoken;
    for (const A11yEvent& event : events) {
        if (event.type == "object:state-changed:showing" && event.detail == 1 && event.role == "notification") {
            spoken.push_back(event.name);
        }
    }
    EXPECT_EQ(spoken, (std::vector<std::string>{"3 new episodes", "3 new episodes"}));
    EXPECT_EQ(focus_after, focus_before);
    EXPECT_EQ(status_->announcer().last(), "3 new episodes");
    EXPECT_FALSE(status_->announcer().control()->IsShown());
}

}  // namespace
}  // namespace tidelark::ui
