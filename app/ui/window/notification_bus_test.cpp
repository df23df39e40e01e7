// The new-episodes notification as the desktop gets it: a refresh against
// the loopback feed host, through the window's real notifier (libnotify via
// wx), to a recording notification service on a private session bus. Catches
// a body that loses its escaping or its cap on the way, and a notification
// sent when nothing is new.

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/ui/commands/feed_command_test.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/wx_desktop.h"
#include "core/library/refresh.h"
#include "testing/scoped_env.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;

struct Notification {
    std::string summary;
    std::string body;
};

// Polls `ready` every 20 ms for at most `limit`.
template <class Ready>
bool wait_for(Ready ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class NotificationBusTest : public testing::FeedCommandTest {
protected:
    void SetUp() override {
        // The toolkit asks this bus for an accessibility bus, which starts
        // one of its own. Knowing a display, that one would announce itself
        // on the display the parallel tests share, and every window and
        // screen-reader probe started meanwhile would join it instead of the
        // test run's; in the shared runtime folder its socket would take
        // the place of the test run's. So: no display, a folder of its own.
        std::filesystem::create_directories(records.path() / "runtime");
        std::filesystem::permissions(records.path() / "runtime", std::filesystem::perms::owner_all);
        bus = std::make_unique<tidelark::testing::SpawnedProcess>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"},
            tidelark::testing::EnvChanges{{"DISPLAY", std::nullopt},
                                          {"XDG_RUNTIME_DIR", (records.path() / "runtime").string()}});
        ASSERT_TRUE(wait_for([&] { return bus->stdout_text().find('\n') != std::string::npos; }, 10s))
            << "no private session bus: " << bus->stderr_text();
        std::string address = bus->stdout_text();
        address.erase(address.find('\n'));
        env.set("DBUS_SESSION_BUS_ADDRESS", address);

        record = records.path() / "notifications.jsonl";
        service = std::make_unique<tidelark::testing::SpawnedProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     tidelark::testing::source_path("testing/fake_notifications.py").string(),
                                     record.string()},
            tidelark::testing::EnvChanges{{"DBUS_SESSION_BUS_ADDRESS", address}});
        ASSERT_TRUE(wait_for([&] { return service->stdout_text().find("ready") != std::string::npos; }, 10s))
            << "the notification service did not start: " << service->stderr_text();

        testing::start_gui_session();
        make_notifier = [] { return std::make_unique<WxNotifier>(); };
        FeedCommandTest::SetUp();
    }

    void TearDown() override {
        FeedCommandTest::TearDown();
        service.reset();
        bus.reset();
    }

    std::vector<Notification> received() const {
        std::vector<Notification> out;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            const auto entry = nlohmann::json::parse(line);
            out.push_back({entry.at("summary").get<std::string>(), entry.at("body").get<std::string>()});
        }
        return out;
    }

    void refresh() {
        auto plan = library::refresh_plan(library());
        ASSERT_TRUE(plan);
        state().start_feed_refresh(std::move(*plan), FeedJobMode{FeedJobMode::Refresh{.automatic = false}});
        run_jobs();
        testing::pump_events();
    }

    tidelark::testing::ScopedEnv env;
    tidelark::testing::TempDir records;
    std::filesystem::path record;
    std::unique_ptr<tidelark::testing::SpawnedProcess> bus;
    std::unique_ptr<tidelark::testing::SpawnedProcess> service;
};

TEST_F(NotificationBusTest, NewEpisodesArriveEscapedAndCapped) {
    const std::string feed = serve("/a.xml", "Alpha", {"a0"});
    subscribe(feed);
    serve("/a.xml", "Alpha", {"a0", "<b>&one", "two", "three", "four", "five", "six", "seven"});
    refresh();

    ASSERT_TRUE(wait_for([&] { return !received().empty(); }, 10s)) << "no notification reached the bus";
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].summary, "New episodes");
    EXPECT_EQ(got[0].body, "&lt;b&gt;&amp;one\ntwo\nthree\nfour\nfive\n\u2026 (+2)");
}

TEST_F(NotificationBusTest, NothingNewSendsNothing) {
    const std::string feed = serve("/a.xml", "Alpha", {"a0"});
    subscribe(feed);
    refresh();
    EXPECT_EQ(field0(), "No new episodes");
    // Messages on one connection arrive in order: once a marker sent after the
    // refresh is recorded, a notification of the refresh would be too.
    WxNotifier().notify("marker", "");
    ASSERT_TRUE(wait_for([&] { return !received().empty(); }, 10s)) << "the marker did not reach the bus";
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].summary, "marker");
}

}  // namespace
}  // namespace tidelark::ui
