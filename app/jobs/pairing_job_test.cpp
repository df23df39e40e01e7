/*
 * Runs the pairing job against a fake sync server and checks what reaches the window's end of the
 * UI channel. Most tests script or configure the server, run the job to its end on the test's own
 * thread with a clock that never really waits, and only then drain the channel. That order works
 * because the job joins its forwarder before it returns, so no event is still on its way. The last
 * two tests call the forwarder and the stack size parser directly.
 */
#include "app/jobs/pairing_job.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/i18n/i18n.h"
#include "testing/fake_sync_server.h"

namespace tidelark::ui {
namespace {

using testing::FakeSyncServer;
using testing::SyncReply;

sign_in::PairingClock instant_clock() {
    // Both lambdas share this one time point, as do copies of the clock, so a sleep moves the time
    // that the next reading returns. An interval of 1 s passes at once.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return {[now] { return *now; }, [now](std::chrono::seconds wait) { *now += wait; }};
}

std::vector<PairingEvent> pairing_events(std::vector<UiMessage> messages) {
    std::vector<PairingEvent> out;
    for (auto& m : messages) {
        auto* p = std::get_if<UiMessage::Pairing>(&m.value);
        // A foreign message fails the test but is skipped, so the remaining events are still
        // collected and compared.
        EXPECT_NE(p, nullptr) << "a message other than Pairing";
        if (p) out.push_back(std::move(p->event));
    }
    return out;
}

void script_pairing(FakeSyncServer& server, int pending_polls, SyncReply last) {
    server.script("POST", "/v1/auth/device",
                  SyncReply::json(R"({"device_code":"d","user_code":"U-1","verification_url":"https://v",)"
                                  R"("interval_s":1,"expires_in_s":600})"));
    // The one-time replies are used up in the order queued: with `pending_polls` 3, polls one to
    // three are told to wait and the fourth gets `last`.
    for (int i = 0; i < pending_polls; ++i) {
        server.script_once("POST", "/v1/auth/device/token", SyncReply::error(400, "authorization_pending", "p"));
    }
    server.script_once("POST", "/v1/auth/device/token", std::move(last));
}

// The window gets the start and the end as two messages, in this order, and
// nothing is lost when the pairing ends right after its last event.
TEST(PairingJob, ForwardsEveryEventInOrder) {
    FakeSyncServer server;
    script_pairing(server, 2, SyncReply::error(403, "pairing_denied", "no"));
    auto [ui, window] = make_ui_channel();

    ASSERT_TRUE(pairing_job(ui, server.base_url(), i18n::GERMAN, instant_clock()));

    const auto events = pairing_events(window.drain());
    // The two pending answers leave no event, so only the start and the refusal arrive. The
    // refusal's text is German because of the language passed to the job.
    EXPECT_EQ(events, (std::vector<PairingEvent>{{PairingEvent::Waiting{"U-1", "https://v"}},
                                                 {PairingEvent::Failed{"Die Anmeldung wurde abgelehnt."}}}));
}

// A closed window: the forwarder drains without error, the pairing polls on
// to its end, and the job returns.
TEST(PairingJob, PollingGoesOnWhenTheWindowIsGone) {
    FakeSyncServer server;
    script_pairing(server, 3,
                   SyncReply::json(R"({"access_token":"a","refresh_token":"r","access_expires_in_s":1,)"
                                   R"("account_id":"x","device_id":"y","protocol":2,"min_supported_protocol":1})"));
    auto [ui, window] = make_ui_channel();
    { [[maybe_unused]] auto closed = std::move(window); }

    ASSERT_TRUE(pairing_job(ui, server.base_url(), i18n::GERMAN, instant_clock()));
    // Three pending polls and the final one make four; a job that stopped at the first
    // undeliverable event would poll less.
    EXPECT_EQ(server.count("POST", "/v1/auth/device/token"), 4u);
}

// The whole sign-in against the stateful server: the window sees the code the
// server handed out, then a token pair the server accepts.
TEST(PairingJob, SignsInAgainstTheServer) {
    FakeSyncServer server;
    server.set_pairing_timing(0, 600);
    server.approve_pairings_after(2, "acct-9");
    auto [ui, window] = make_ui_channel();
    // The server forgets a pairing once it handed out the tokens: look while it runs.
    std::vector<FakeSyncServer::Pairing> pairings;
    sign_in::PairingClock clock = instant_clock();
    // The old sleep is captured by value before the assignment replaces it, so the wrapper calls
    // the original and not itself. Each wait overwrites the snapshot, which leaves the one from
    // the last wait.
    clock.sleep = [&, sleep = clock.sleep](std::chrono::seconds wait) {
        pairings = server.pairings();
        sleep(wait);
    };

    ASSERT_TRUE(pairing_job(ui, server.base_url(), i18n::GERMAN, clock));

    const auto events = pairing_events(window.drain());
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(pairings.size(), 1u);
    const auto* waiting = std::get_if<PairingEvent::Waiting>(&events[0].value);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->user_code, pairings[0].user_code);
    EXPECT_EQ(pairings[0].device["platform"], "desktop");
    EXPECT_EQ(pairings[0].polls, 2u);  // as seen before the last poll
    const auto* done = std::get_if<PairingEvent::Done>(&events[1].value);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->tokens.account_id, "acct-9");
    EXPECT_EQ(server.account_of(done->tokens.access_token), "acct-9");
}

TEST(PairingJob, ForwarderEndsWhenEverySenderIsGone) {
    auto [sender, receiver] = runtime::make_channel<PairingEvent>();
    auto [ui, window] = make_ui_channel();
    std::thread forwarder(forward_items, std::move(receiver), ui);
    // All sends may finish before the forwarder has read much; what is queued must still come
    // through after the sender closes.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sender.send({PairingEvent::Failed{std::to_string(i)}}));
    { [[maybe_unused]] auto closed = std::move(sender); }
    // Returns only because the sender was closed above, which ends the forwarder's receive loop.
    forwarder.join();
    const auto events = pairing_events(window.drain());
    ASSERT_EQ(events.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(events[i], (PairingEvent{PairingEvent::Failed{std::to_string(i)}}));
}

TEST(PairingJob, ForwarderStackSizeFromTheVariable) {
    struct Case {
        const char* value;
        std::size_t expected;
    };
    const Case cases[] = {
        {nullptr, DEFAULT_FORWARDER_STACK}, {"", DEFAULT_FORWARDER_STACK},     {"4194304", 4194304},
        {"+65536", 65536},                 {"-1", DEFAULT_FORWARDER_STACK},   {"12k", DEFAULT_FORWARDER_STACK},
        {" 5", DEFAULT_FORWARDER_STACK},   {"++5", DEFAULT_FORWARDER_STACK},
        {"99999999999999999999999", DEFAULT_FORWARDER_STACK},
    };
    // "+65536" loses its one sign, while "++5" keeps a second and fails the digit check. "12k"
    // stops parsing before its end, and the longest number overflows.
    for (const Case& c : cases) EXPECT_EQ(forwarder_stack_size(c.value), c.expected) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace tidelark::ui
