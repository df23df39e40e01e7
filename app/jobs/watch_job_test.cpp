#include "app/jobs/watch_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeSyncServer;
using testing::SyncReply;

struct MemorySecrets {
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<secrets::CredentialStore> previous = secrets::install_store(store);
    ~MemorySecrets() { secrets::install_store(previous); }
};

// The next-watch rule as a table; each row is a wait the window would get wrong.
TEST(WatchFollowUp, WaitsByOutcomeAndHoldTime) {
    struct Case {
        WatchOutcome outcome;
        std::chrono::steady_clock::duration lasted;
        WatchFollowUp expected;
    };
    const Case cases[] = {
        {{WatchOutcome::Changed{7}}, 30s, {60s, true}},
        {{WatchOutcome::Changed{7}}, 0s, {60s, true}},
        {{WatchOutcome::Unchanged{}}, 5s, {std::nullopt, false}},
        {{WatchOutcome::Unchanged{}}, 59s, {std::nullopt, false}},
        {{WatchOutcome::Unchanged{}}, 4999ms, {60s, false}},
        {{WatchOutcome::Unchanged{}}, 0s, {60s, false}},
        {{WatchOutcome::AuthRequired{"x"}}, 1s, {300s, false}},
        {{WatchOutcome::NotFound{}}, 1s, {300s, false}},
        {{WatchOutcome::Failed{"x"}}, 1s, {60s, false}},
        {{WatchOutcome::Failed{"x"}}, 60s, {60s, false}},
    };
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(watch_follow_up(cases[k].outcome, cases[k].lasted), cases[k].expected) << "row " << k;
    }
}

// Catches log lines at the wrong level or with other texts than the window writes.
TEST(WatchFollowUp, LogsEachOutcomeOnce) {
    testing::LogCapture log("tidelark::ui");
    log_watch_ended({WatchOutcome::Changed{42}}, 10s);
    log_watch_ended({WatchOutcome::Unchanged{}}, 10s);
    log_watch_ended({WatchOutcome::Unchanged{}}, 1s);
    log_watch_ended({WatchOutcome::AuthRequired{"Konto gelöscht"}}, 1s);
    log_watch_ended({WatchOutcome::NotFound{}}, 1s);
    log_watch_ended({WatchOutcome::Failed{"Server nicht erreichbar: x"}}, 1s);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "DEBUG Der Server meldet Revision 42; Abgleich wird gestartet",
                               "DEBUG Der Revisions-Watch wird nicht gehalten; Intervall übernimmt",
                               "INFO Revisions-Watch beendet, Anmeldung erforderlich: Konto gelöscht",
                               "INFO Der Server kennt /v1/sync/watch nicht",
                               "DEBUG Revisions-Watch fehlgeschlagen: Server nicht erreichbar: x",
                           }));
}

// Catches a job that loses its generation (a stale result would start a sync) or reports twice.
TEST(WatchJob, SendsOneWatchEndedWithItsGeneration) {
    MemorySecrets secrets;
    FakeSyncServer server;
    server.script("GET", "/v1/sync/watch", SyncReply::json(R"({"rev": 11, "changed": true})"));
    auto [sender, receiver] = make_ui_channel();
    watch_job(sender, {server.base_url(), "acct-1", {"a", "r"}, 10}, 17);
    auto messages = receiver.drain();
    ASSERT_EQ(messages.size(), 1u);
    auto* ended = std::get_if<UiMessage::WatchEnded>(&messages[0].value);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->outcome, (WatchOutcome{WatchOutcome::Changed{11}}));
    EXPECT_EQ(ended->generation, 17u);
}

// A server that answers every watch at once must not be polled back to back: about one watch a minute.
// Time is simulated: each watch is real, the waits the rule gives are added up instead of slept.
TEST(WatchJob, AnInstantlyAnsweringServerGetsAboutOneWatchAMinute) {
    MemorySecrets secrets;
    FakeSyncServer server;
    server.script("GET", "/v1/sync/watch", SyncReply::json(R"({"rev": 3, "changed": false})"));
    auto [sender, receiver] = make_ui_channel();
    std::chrono::steady_clock::duration simulated{0};
    int watches = 0;
    while (simulated < 10min) {
        const auto start = std::chrono::steady_clock::now();
        watch_job(sender, {server.base_url(), "acct-1", {"a", "r"}, 3}, 1);
        const auto lasted = std::chrono::steady_clock::now() - start;
        ++watches;
        auto messages = receiver.drain();
        ASSERT_EQ(messages.size(), 1u);
        const auto& ended = std::get<UiMessage::WatchEnded>(messages[0].value);
        const WatchFollowUp next = watch_follow_up(ended.outcome, lasted);
        ASSERT_TRUE(next.next_watch_in.has_value());
        simulated += lasted + *next.next_watch_in;
    }
    EXPECT_EQ(watches, 10);
    EXPECT_EQ(server.count("GET", "/v1/sync/watch"), 10u);
}

}  // namespace
}  // namespace tidelark::ui
