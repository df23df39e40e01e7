// The real program as a screen-reader user meets it: started like a user
// starts it, its window read from the accessibility bus by another process.

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "core/library/library.h"
#include "core/settings/settings.h"
#include "testing/a11y_probe.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The files a process has mapped (/proc/<pid>/maps), one line each.
std::string mapped_files(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream out;
    out << maps.rdbuf();
    return out.str();
}

// The started program's main window, with English stored as its language
// (German is the other test's case): every main control found by its role
// and translated name, the status bar readable.
TEST(ProgramA11yTest, RunningProgramShowsItsControlsOnTheBus) {
    std::string reason;
    if (!tidelark::testing::a11y_probe_available(&reason)) GTEST_SKIP() << reason;
    {
        const auto lang = tidelark::i18n::ENGLISH;
        tidelark::testing::TempDir dir;
        {
            auto library = tidelark::library::open_at(dir / "lib.db");
            ASSERT_TRUE(library);
            ASSERT_TRUE(tidelark::settings::set_language(library->db, tidelark::Language::English));
        }
        tidelark::testing::SpawnedProcess program(
            {tidelark::testing::program_binary()}, {{"XDG_DATA_HOME", (dir / "data").string()},
                                {"TIDELARK_DB", (dir / "lib.db").string()},
                                {"SDL_AUDIODRIVER", "dummy"},
                                {"NO_AT_BRIDGE", std::nullopt}});
        // Pid of the started program: the probe waits for it on the bus.
        std::vector<tidelark::testing::A11yNode> nodes;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        auto tr = [lang](const char* key) { return tidelark::i18n::tr(lang, key); };
        const std::pair<const char*, const char*> expected[] = {
            {"frame", "app.title"},          {"table", "tab.queue"},           {"table", "tab.inbox"},
            {"text", "library.search"},      {"combo box", "library.filter"}, {"tree table", "tab.library"},
            {"slider", "player.volume"},     {"slider", "player.speed"},
            {"push button", "player.play"},  {"push button", "player.pause"}, {"page tab", "tab.discover"},
        };
        // The window is read until it is complete: the program may be on the
        // bus while it still builds its controls.
        auto complete = [&] {
            for (const auto& [role, key] : expected) {
                if (tidelark::testing::find_nodes(nodes, role, tr(key)).empty()) return false;
            }
            return !tidelark::testing::child_names(nodes, "status bar", "status", "label").empty();
        };
        while (std::chrono::steady_clock::now() < deadline && !program.finished()) {
            nodes = tidelark::testing::read_a11y_tree(program.pid(), [] { std::this_thread::sleep_for(5ms); });
            if (complete()) break;
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_FALSE(program.finished()) << program.stderr_text();
        for (const auto& [role, key] : expected) {
            EXPECT_FALSE(tidelark::testing::find_nodes(nodes, role, tr(key)).empty()) << role << " " << key;
        }
        // The position slider's name carries the position after the first tick.
        bool position_slider = false;
        for (const auto& node : nodes) {
            position_slider |= node.role == "slider" && node.name.rfind(tr("player.position"), 0) == 0;
        }
        EXPECT_TRUE(position_slider);
        const auto status = tidelark::testing::child_names(nodes, "status bar", "status", "label");
        ASSERT_FALSE(status.empty());
        EXPECT_EQ(status[0], tr("status.ready"));
        // Read by a screen reader, nothing in the window draws with OpenGL:
        // the driver GTK would open at start (50 MB with software rendering)
        // is not loaded.
        const std::string maps = mapped_files(program.pid());
        EXPECT_EQ(maps.find("libGLX_mesa"), std::string::npos);
        EXPECT_EQ(maps.find("_dri.so"), std::string::npos);
        program.terminate();
    }
}

}  // namespace
