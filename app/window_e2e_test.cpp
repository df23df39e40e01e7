// The real program's window on a private desktop, driven by keys and read
// from the accessibility bus: the description pane's form by what the bus
// says (with a screen reader running it is the text form, which a screen
// reader reads line by line and whose links are a list; without one it is
// the web view), and the choices reached by Tab and named when focused.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/settings/settings.h"
#include "testing/program_scene.h"

namespace {

using tidelark::testing::A11yNode;

class WindowE2eTest : public tidelark::testing::ProgramTest {
protected:
    // Sets one boolean of the accessibility bus's status, as a desktop does
    // when its screen reader is switched on, or a screen reader when it starts.
    void set_a11y_status(const std::string& property) {
        const auto set = tidelark::testing::run_process(
            {"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:" + property,
             "variant:boolean:true"},
            desktop_->env());
        ASSERT_EQ(set.exit_code(), 0) << set.stderr_text;
    }
    // Starts the program in `language` with the web engine allowed.
    void start_in(tidelark::Language language) {
        const std::filesystem::path db = desktop_->root() / "library" / "tidelark.db";
        std::filesystem::create_directories(db.parent_path());
        {
            auto library = tidelark::library::open_at(db);
            ASSERT_TRUE(library);
            ASSERT_TRUE(tidelark::settings::set_language(library->db, language));
        }
        ASSERT_NO_THROW(start({{"TIDELARK_DB", db.string()},
                               {"SDL_AUDIODRIVER", "dummy"},
                               {"TIDELARK_NO_WEBVIEW", std::nullopt}}));
    }
    // Whether the pane is the text form: a text named as the description and
    // the list of links.
    bool text_form() {
        const auto nodes = program_->tree();
        auto has = [&](const std::string& role, const std::string& name) {
            return std::any_of(nodes.begin(), nodes.end(),
                               [&](const A11yNode& n) { return n.role == role && n.name == name; });
        };
        const bool text = has("text", "Episode description");
        EXPECT_EQ(has("table", "Links"), text);
        return text;
    }
    // Tab reaches the Discover page's section choice and the library's filter
    // choice, and the object the bus then reports focused carries the choice's
    // name (a choice hands the focus to an inner button).
    void tab_reaches_the_choices(tidelark::Language language) {
        const bool english = language == tidelark::Language::English;
        ASSERT_NO_FATAL_FAILURE(start_in(language));
        // The page's key, a first step away, the way from there to the choice, the choice's name.
        const std::tuple<const char*, const char*, const char*, std::string> choices[] = {
            {"ctrl+4", "Tab", "shift+Tab", english ? "Section" : "Bereich"}, {"ctrl+3", "", "Tab", "Filter"}};
        for (const auto& [page, away, way, name] : choices) {
            program_->key(page);
            if (*away != '\0') program_->key(away);
            const auto events = tidelark::testing::collect_a11y_events(
                program_->pid(), [&] { program_->key(way); },
                [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, std::chrono::seconds(3));
            const bool reached = std::any_of(events.begin(), events.end(), [&](const auto& e) {
                return e.type == "object:state-changed:focused" && e.detail == 1 && e.name == name;
            });
            EXPECT_TRUE(reached) << "Tab never put a focused object named " << name << " on the bus";
        }
    }
};

TEST_F(WindowE2eTest, ScreenReaderEnabledGivesTheTextForm) {
    ASSERT_NO_FATAL_FAILURE(set_a11y_status("ScreenReaderEnabled"));
    ASSERT_NO_FATAL_FAILURE(start_in(tidelark::Language::English));
    EXPECT_TRUE(text_form());
}

// A screen reader started by hand (Orca) switches the toolkits' accessibility on.
TEST_F(WindowE2eTest, SwitchedOnAccessibilityGivesTheTextForm) {
    ASSERT_NO_FATAL_FAILURE(set_a11y_status("IsEnabled"));
    ASSERT_NO_FATAL_FAILURE(start_in(tidelark::Language::English));
    EXPECT_TRUE(text_form());
}

TEST_F(WindowE2eTest, WithoutAScreenReaderThePaneIsTheWebView) {
    ASSERT_NO_FATAL_FAILURE(start_in(tidelark::Language::English));
    EXPECT_FALSE(text_form()) << tidelark::testing::read_file(log_file());
}

TEST_F(WindowE2eTest, TabReachesEveryChoiceAndTheBusNamesItInEnglish) {
    tab_reaches_the_choices(tidelark::Language::English);
}

TEST_F(WindowE2eTest, TabReachesEveryChoiceAndTheBusNamesItInGerman) {
    tab_reaches_the_choices(tidelark::Language::German);
}

}  // namespace
