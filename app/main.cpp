// The program entry: data folder, logging, library, then the GUI main loop.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/snglinst.h>

#include "app/ui/main_window.h"
#include "app/ui/window/detail_pane.h"
#include "core/library/default_path.h"
#include "core/library/library.h"
#include "core/log.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/runtime/heap.h"
#include "core/utf8.h"

using namespace tidelark;

namespace {

// The toolkit's application: hands the library to the window builder once
// the toolkit is up. When the callback never runs the library is dropped with
// the application, which closes the connection.
class TideLarkApp final : public wxApp {
public:
    explicit TideLarkApp(Library library) : library_(std::move(library)) {}

    bool OnInit() override {
        // Read by the toolkit's start only; programs started from here (a
        // browser for a link) take the environment the program was given.
        if (gl_switched_off) unsetenv("GDK_GL");
        ui::build_main_window(std::move(*library_));
        library_.reset();
        return true;
    }

    bool gl_switched_off = false;

private:
    std::optional<Library> library_;
};

// TIDELARK_DB names another database file. A value that is not valid UTF-8
// counts as unset, and so does an empty one: SQLite would open a throwaway
// temporary database for it and everything done in the session would be lost.
std::optional<std::filesystem::path> database_override() {
    const char* value = std::getenv("TIDELARK_DB");
    if (value == nullptr || *value == '\0' || !utf8::is_valid(value)) return std::nullopt;
    return std::filesystem::path(value);
}

// One program per library: a second one would take the first one's partial
// downloads for leftovers and remove them, and move its log aside. The lock
// file lies beside the library ("tidelark.db.lock"), so every spelling of the
// path finds it. Null when no lock could be taken (no folder for it: the open
// then reports what is wrong).
std::unique_ptr<wxSingleInstanceChecker> lock_library(const std::filesystem::path& library) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(library, ec), ec);
    if (ec || !full.has_filename()) return nullptr;
    const wxString name = wxString::FromUTF8(full.filename().string() + ".lock");
    const wxString folder = wxString::FromUTF8(full.parent_path().string());
    if (name.empty() || folder.empty()) return nullptr;
    // Before the toolkit is up its own messages have nowhere to go.
    wxLogNull quiet;
    auto checker = std::make_unique<wxSingleInstanceChecker>();
    if (!checker->Create(name, folder)) return nullptr;
    return checker;
}

}  // namespace

int main(int argc, char** argv) {
    runtime::fix_heap_thresholds();  // before any thread has a heap of its own
    const std::filesystem::path data_dir = paths::data_dir();
    const std::filesystem::path log_path = data_dir / "tidelark-desktop.log";
    const auto override_path = database_override();
    const std::filesystem::path library_path = override_path ? *override_path : library::default_path();

    // Checked before the log is set up: rotating it would take the running
    // program's log from under it.
    // The library's folder first, as the open would make it; the default
    // library's is the data folder, which the log's set-up makes private.
    if (override_path) {
        std::error_code ignored;
        if (override_path->has_parent_path()) std::filesystem::create_directories(override_path->parent_path(), ignored);
    } else {
        logging::create_log_folder(log_path);
    }
    const auto lock = lock_library(library_path);
    if (lock && lock->IsAnotherRunning()) {
        logging::init(log_path, logging::Rotation::Keep);
        log::target("tidelark")->error("TideLark already runs on this library: {}", library_path.string());
        std::fprintf(stderr, "TideLark läuft bereits mit dieser Bibliothek: %s\n", library_path.c_str());
        return 1;
    }

    logging::init(log_path);  // also writes the start banner
    Result<Library> library = override_path ? library::open_at(*override_path) : library::open();
    if (!library) {
        const std::string& cause = library.error().display();
        log::target("tidelark")->error("could not open the database: {}", cause);
        std::fprintf(stderr, "Konnte Datenbank nicht öffnen: %s\n", cause.c_str());
        return 1;
    }

    // GTK opens the OpenGL driver as it starts, only to choose a visual for
    // drawing with GL later. Of this window only the description's web view
    // would draw with it, and with a screen reader the description is a text
    // field: the driver is then never used, and without a graphics card's
    // driver (software rendering) it costs 50 MB of resident memory.
    auto* app = new TideLarkApp(std::move(*library));
    if (std::getenv("GDK_GL") == nullptr && ui::description_as_text()) {
        app->gl_switched_off = setenv("GDK_GL", "disable", 1) == 0;
    }
    // No "msw.no-manifest-check" here: that toolkit option exists only on Windows.
    // The toolkit owns the application object and deletes it when it ends.
    wxApp::SetInstance(app);
    wxEntry(argc, argv);  // its exit status is not the program's
    return 0;
}
