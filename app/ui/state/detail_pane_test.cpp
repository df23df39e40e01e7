// The detail pane's handlers without a display: which addresses the link
// opener lets through, what each script message does, which navigations are
// vetoed, the key bridge's accelerator list, and the hints of a page.

#include "app/ui/state/detail_pane.h"

#include <gtest/gtest.h>

#include "app/ui/state/dispatch.h"
#include "app/ui/testing/ui_fixture.h"
#include "core/db/analysis.h"

namespace tidelark::ui {
namespace {

class DetailPaneTest : public testing::UiStateTest<testing::RecordingState> {};

// Catches a case-insensitive scheme test, a prefix test that needs more than
// the scheme, and a failure of the browser reported as success.
TEST_F(DetailPaneTest, OnlyHttpAndHttpsAddressesOpen) {
    struct Case {
        const char* url;
        bool browser_works;
        bool handed_to_browser;
        const char* status;
    };
    const Case cases[] = {
        {"https://a.example/x?y=1", true, true, "Open link"},
        {"http://", true, true, "Open link"},
        {"HTTP://x", true, false, "Error: This link cannot be opened"},
        {"ftp://x", true, false, "Error: This link cannot be opened"},
        {"mailto:someone@example.org", true, false, "Error: This link cannot be opened"},
        {"javascript:alert(1)", true, false, "Error: This link cannot be opened"},
        {"", true, false, "Error: This link cannot be opened"},
        {"https://a.example/", false, true, "Error: Could not open the link"},
    };
    for (const Case& c : cases) {
        browser->opened.clear();
        browser->succeeds = c.browser_works;
        state().open_link(c.url);
        EXPECT_EQ(browser->opened, c.handed_to_browser ? std::vector<std::string>{c.url} : std::vector<std::string>{})
            << c.url;
        EXPECT_EQ(view->status(StatusField::Announcement), c.status) << c.url;
    }
}

// Catches "open:" text reaching anything but the opener, a key looked up
// without regard to case, and "leave" taken for a key.
TEST_F(DetailPaneTest, ScriptMessages) {
    on_detail_script_message(*cell, "open:https://a.example/key:Ctrl+R");
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://a.example/key:Ctrl+R"});
    on_detail_script_message(*cell, "open:mailto:x@example.org");
    EXPECT_EQ(view->status(StatusField::Announcement), "Error: This link cannot be opened");
    EXPECT_EQ(browser->opened.size(), 1u);

    on_detail_script_message(*cell, "key:Ctrl+R");
    on_detail_script_message(*cell, "key:Ctrl+Space");
    on_detail_script_message(*cell, "key:ctrl+space");
    on_detail_script_message(*cell, "key:Entf");
    on_detail_script_message(*cell, "key:Ctrl+Shift+Left");
    on_detail_script_message(*cell, "key:Ctrl+,");
    on_detail_script_message(*cell, "leave ");
    on_detail_script_message(*cell, "open");
    EXPECT_EQ(state().reached,
              (std::vector<std::string>{"start_refresh", "toggle_pause", "step_episode(-1)", "show_settings_dialog"}));
    EXPECT_EQ(view->count("focus_page_control"), 0u);

    on_detail_script_message(*cell, "leave");
    EXPECT_EQ(view->count("focus_page_control"), 1u);
    EXPECT_EQ(state().reached.size(), 4u);
}

// Our own pages load through about:blank; everything else is vetoed and goes
// to the opener, which refuses what is not http or https. While a command
// runs, the veto stays and nothing opens.
TEST_F(DetailPaneTest, NavigationsOtherThanAboutAreVetoed) {
    EXPECT_FALSE(on_detail_navigating(*cell, "about:blank"));
    EXPECT_FALSE(on_detail_navigating(*cell, ""));
    EXPECT_TRUE(browser->opened.empty());

    EXPECT_TRUE(on_detail_navigating(*cell, "https://elsewhere.example/"));
    EXPECT_EQ(browser->opened, std::vector<std::string>{"https://elsewhere.example/"});
    EXPECT_TRUE(on_detail_navigating(*cell, "file:///etc/passwd"));
    EXPECT_EQ(browser->opened.size(), 1u);
    EXPECT_EQ(view->status(StatusField::Announcement), "Error: This link cannot be opened");

    cell->enter([&](UiState&) { EXPECT_TRUE(on_detail_navigating(*cell, "https://busy.example/")); });
    EXPECT_EQ(browser->opened.size(), 1u);

    on_detail_new_window(*cell, "https://new.example/");
    on_detail_link_activated(*cell, std::nullopt);
    on_detail_link_activated(*cell, "https://row.example/");
    EXPECT_EQ(browser->opened,
              (std::vector<std::string>{"https://elsewhere.example/", "https://new.example/", "https://row.example/"}));
}

// The page must know exactly the accelerators that run a command: the help
// rows ("Entf") stay with the page, F6 is listed (the script leaves on it).
TEST_F(DetailPaneTest, AcceleratorListOfTheBridge) {
    const std::string list = accelerator_list();
    EXPECT_EQ(list.rfind("\"Ctrl+L\":1,\"Ctrl+O\":1,\"Ctrl+R\":1,", 0), 0u) << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), ':'), 41);
    EXPECT_EQ(list.find("Entf"), std::string::npos);
    EXPECT_NE(list.find("\"F6\":1"), std::string::npos);
    EXPECT_NE(list.find("\"Ctrl+,\":1"), std::string::npos);
    EXPECT_EQ(list.find(' '), std::string::npos);
    const std::string script = bridge_script();
    EXPECT_NE(script.find(list), std::string::npos);
    EXPECT_NE(script.find("window.__tidelarkBridge"), std::string::npos);
}

// Catches the loudness hint shown with both effects off, and a measurement
// read for the wrong episode.
TEST_F(DetailPaneTest, PageHintsFollowTheSettingsAndTheMeasurement) {
    sql("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'https://p.example/feed');"
        "INSERT INTO episodes (id, podcast_id, title, audio_url) VALUES (7, 1, 'E', 'https://p.example/7.mp3'),"
        " (8, 1, 'F', 'https://p.example/8.mp3');");
    EpisodeAnalysis analysis;
    analysis.loudness_lufs = -18.06f;
    ASSERT_TRUE(db::store_episode_analysis(library().db, 7, analysis));
    Episode measured;
    measured.id = 7;
    measured.transcript_url = "https://p.example/7.vtt";
    Episode unmeasured;
    unmeasured.id = 8;

    EXPECT_EQ(episode_page_facts(state(), measured).hints, std::vector<std::string>{"Transcript available (Ctrl+T)"});
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('normalize_loudness', 'true');");
    EXPECT_EQ(episode_page_facts(state(), measured).hints,
              (std::vector<std::string>{"Transcript available (Ctrl+T)", "Measured: -18.1 LUFS, 0 jumps"}));
    EXPECT_EQ(episode_page_facts(state(), unmeasured).hints, std::vector<std::string>{"Not measured yet"});

    state().chapter_errors[8] = "HTTP 500";
    const auto facts = episode_page_facts(state(), unmeasured);
    ASSERT_TRUE(facts.chapters);
    EXPECT_EQ(facts.chapters->items[1], "HTTP 500");
    state().chapters_loading.insert(8);
    EXPECT_EQ(episode_page_facts(state(), unmeasured).chapters->items,
              std::vector<std::string>{"Loading chapters…"});
}

// F6 (the menu's focus command) announces the pane after focusing it.
TEST_F(DetailPaneTest, FocusCommandSaysWhereTheFocusIs) {
    UiState& plain = state();
    plain.UiState::run_command(*find_menu_command(6055));
    EXPECT_EQ(view->count("focus_detail"), 1u);
    EXPECT_EQ(view->status(StatusField::Announcement), "Episode description");
}

}  // namespace
}  // namespace tidelark::ui
