#include "app/ui/main_window.h"

#include <utility>

#include <wx/frame.h>

namespace tidelark::ui {

namespace {

// The main frame for now: it holds the library so that the connection lives
// exactly as long as the window; the full window is built on top of it.
class MainFrame final : public wxFrame {
public:
    explicit MainFrame(Library library)
        : wxFrame(nullptr, wxID_ANY, "TideLark"), library_(std::move(library)) {
        SetName("TideLark");
    }

private:
    Library library_;
};

}  // namespace

void build_main_window(Library library) {
    // Owned by the toolkit from here on; destroyed when the window closes.
    auto* frame = new MainFrame(std::move(library));
    frame->Show();
}

}  // namespace tidelark::ui
