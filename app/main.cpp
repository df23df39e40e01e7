// The program entry: data folder, logging, library, then the GUI main loop.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include <wx/app.h>
#include <wx/init.h>

#include "app/ui/main_window.h"
#include "core/library/library.h"
#include "core/log.h"
#include "core/logging.h"
#include "core/paths.h"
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
        ui::build_main_window(std::move(*library_));
        library_.reset();
        return true;
    }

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

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path data_dir = paths::data_dir();
    const std::filesystem::path log_path = data_dir / "tidelark-desktop.log";
    logging::init(log_path);  // also writes the start banner

    const auto override_path = database_override();
    Result<Library> library = override_path ? library::open_at(*override_path) : library::open();
    if (!library) {
        const std::string& cause = library.error().display();
        log::target("tidelark")->error("could not open the database: {}", cause);
        std::fprintf(stderr, "Konnte Datenbank nicht öffnen: %s\n", cause.c_str());
        return 1;
    }

    // No "msw.no-manifest-check" here: that toolkit option exists only on Windows.
    // The toolkit owns the application object and deletes it when it ends.
    wxApp::SetInstance(new TideLarkApp(std::move(*library)));
    wxEntry(argc, argv);  // its exit status is not the program's
    return 0;
}
