/*
 * Runs whole pairings against a scripted sync server and a clock moved by hand, then compares the
 * events, the waits and the requests that came out. Each test scripts the server's answers first,
 * because `pair_device` returns only once the pairing has ended. The events stay in the channel
 * until then and are drained afterwards on the same thread. Server and clock both keep a record of
 * what happened to them, so each pairing gets a new pair of them.
 */
#include "app/sign_in/pair_device.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/i18n/i18n.h"
#include "testing/fake_sync_server.h"

namespace tidelark::sign_in {
namespace {

using std::chrono::seconds;
using testing::FakeSyncServer;
using testing::SyncReply;

constexpr const char* START_PATH = "/v1/auth/device";
constexpr const char* TOKEN_PATH = "/v1/auth/device/token";
// Expected texts are spelled out instead of looked up with `i18n::tr`; a lookup would agree with
// the code even if the translation were wrong.
constexpr const char* EXPIRED_DE = "Der Code ist abgelaufen. Fordere einen neuen an.";
constexpr const char* EXPIRED_EN = "The code has expired. Ask for a new one.";
constexpr const char* DENIED_DE = "Die Anmeldung wurde abgelehnt.";

// The values come back field by field in the `TokenSet` of the first test; change both together.
constexpr const char* TOKEN_SET =
    R"({"access_token":"a1","refresh_token":"r1","access_expires_in_s":3600,"account_id":"acct",)"
    R"("device_id":"dev","protocol":2,"min_supported_protocol":1})";

// User code and address must match `waiting()`, and `dc-7` must match the poll body checked in the
// first test. The two numbers steer the loop: the first wait and the lifetime of the code.
std::string start_answer(int interval_s, long long expires_in_s) {
    return R"({"device_code":"dc-7","user_code":"ABCD-1234","verification_url":"https://sync.example/pair",)"
           R"("interval_s":)" +
           std::to_string(interval_s) + R"(,"expires_in_s":)" + std::to_string(expires_in_s) + "}";
}

// A clock that moves only when the pairing waits, so a pairing of many polls
// runs in milliseconds and its waits can be read back.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    std::vector<seconds> waits;
    // Runs after the time has moved and before the poll goes out, so a test can change the server
    // between the two.
    std::function<void()> on_wait;

    // Both functions hold `this`: the `FakeClock` must stay in place and outlive the pairing that
    // uses the result.
    PairingClock clock() {
        return {[this] { return now; },
                [this](seconds wait) {
                    waits.push_back(wait);
                    now += wait;
                    if (on_wait) on_wait();
                }};
    }
};

struct PairingRun {
    std::vector<PairingEvent> events;
    std::vector<seconds> waits;
    std::size_t polls = 0;
};

// Needs a server and a clock not used before: `waits` is only ever appended to, so an earlier
// pairing would show up in the result.
PairingRun pair(FakeSyncServer& server, FakeClock& clock, std::uint8_t lang = i18n::GERMAN) {
    auto [sender, receiver] = runtime::make_channel<PairingEvent>();
    pair_device(sender, server.base_url(), lang, clock.clock());
    return {receiver.drain(), clock.waits, server.count("POST", TOKEN_PATH)};
}

PairingEvent waiting() { return {PairingEvent::Waiting{"ABCD-1234", "https://sync.example/pair"}}; }
PairingEvent failed(std::string text) { return {PairingEvent::Failed{std::move(text)}}; }

// The whole way to a sign-in: the requests as the server must see them, the
// waits (interval 0 counts as 1 s; "slow_down" with a value replaces the wait
// for good; "authorization_pending" leaves it alone) and the token pair.
TEST(PairDevice, PollsWithBackoffUntilTheServerHandsOverTheTokens) {
    FakeSyncServer server;
    server.script("POST", START_PATH, SyncReply::json(start_answer(0, 600)));
    server.script_once("POST", TOKEN_PATH, SyncReply::error(400, "authorization_pending", "pending"));
    server.script_once("POST", TOKEN_PATH, SyncReply::error(400, "slow_down", "slower", 3));
    server.script_once("POST", TOKEN_PATH, SyncReply::error(400, "authorization_pending", "pending"));
    server.script_once("POST", TOKEN_PATH, SyncReply::json(TOKEN_SET));
    FakeClock clock;

    const PairingRun run = pair(server, clock);

    TokenSet tokens{"a1", "r1", 3600, "acct", "dev", 2, 1};
    EXPECT_EQ(run.events, (std::vector<PairingEvent>{waiting(), {PairingEvent::Done{tokens}}}));
    // One wait per poll, the first poll included. Interval 0 gives 1 s, the pending answer keeps 1
    // s, "slow_down" with 3 makes the third wait 3 s, and the second pending answer leaves the
    // fourth at 3 s.
    EXPECT_EQ(run.waits, (std::vector<seconds>{seconds(1), seconds(1), seconds(3), seconds(3)}));
    const auto requests = server.requests();
    // One start and four polls.
    ASSERT_EQ(requests.size(), 5u);
    const auto start_body = requests[0].json();
    EXPECT_EQ(requests[0].path, START_PATH);
    EXPECT_EQ(start_body["protocol"], 2);
    EXPECT_EQ(start_body["device"]["platform"], "desktop");
    // The device name depends on the machine, so only the text before and after it is fixed.
    // Comparing raw text also pins the order of the fields, which the parsed checks above don't.
    EXPECT_TRUE(requests[0].body.starts_with(R"({"protocol":2,"device":{"name":)")) << requests[0].body;
    EXPECT_TRUE(requests[0].body.ends_with(R"(,"platform":"desktop"}})")) << requests[0].body;
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, TOKEN_PATH);
        EXPECT_EQ(requests[i].body, R"({"device_code":"dc-7"})");
    }
    // Start and polls alike must go out without credentials, as the tokens arrive only with the
    // last answer.
    for (const auto& r : requests) {
        EXPECT_FALSE(r.header("Authorization")) << r.path;
        EXPECT_EQ(r.header("Content-Type"), "application/json") << r.path;
    }
}

// How a pairing ends, one case per way; each names its events, waits and the
// number of polls that must have gone out.
TEST(PairDevice, EndingsAsATable) {
    // Two empty fields carry a meaning: an empty `start` makes the server refuse the start with
    // 503, and empty `events` asks for the looser check of a single `Failed` whose text is
    // compared by its beginning.
    struct Case {
        const char* name;
        std::string start;
        std::vector<SyncReply> polls;  // answered in order
        std::vector<PairingEvent> events;
        std::vector<seconds> waits;
        std::size_t poll_count;
    };
    const std::string ok = start_answer(2, 600);
    // In the deadline case, interval 2 and expiry 3, the checks at 0 and 2 s pass. The second wait
    // ends at 4 s, its poll still goes out, and the next check ends the pairing: two waits, two
    // polls. With expiry 0 the first check already fails, so there is neither a wait nor a poll.
    // Cases that end by an answer have one wait for each scripted reply.
    const Case cases[] = {
        {"expiry 0 ends before any poll", start_answer(5, 0), {}, {waiting(), failed(EXPIRED_DE)}, {}, 0},
        {"deadline passes between polls",
         start_answer(2, 3),
         {SyncReply::error(400, "authorization_pending", "p"), SyncReply::error(400, "authorization_pending", "p")},
         {waiting(), failed(EXPIRED_DE)},
         {seconds(2), seconds(2)},
         2},
        {"slow_down without a value waits 5 s from then on",
         ok,
         {SyncReply::error(400, "slow_down", "s"), SyncReply::error(400, "authorization_pending", "p"),
          SyncReply::error(400, "pairing_denied", "no")},
         {waiting(), failed(DENIED_DE)},
         {seconds(2), seconds(5), seconds(5)},
         3},
        {"slow_down with 0 waits 1 s",
         ok,
         {SyncReply::error(400, "slow_down", "s", 0), SyncReply::error(400, "pairing_expired", "x")},
         {waiting(), failed(EXPIRED_DE)},
         {seconds(2), seconds(1)},
         2},
        {"not found reads as expired", ok, {SyncReply::empty(404)}, {waiting(), failed(EXPIRED_DE)}, {seconds(2)}, 1},
        {"another code ends with the server's message",
         ok,
         {SyncReply::error(429, "rate_limited", "Zu viele Versuche", 30)},
         {waiting(), failed("Zu viele Versuche")},
         {seconds(2)},
         1},
        {"start refused: the server's message unchanged",
         "",
         {},
         {failed("Kopplung zur Zeit nicht möglich")},
         {},
         0},
        {"start without verification address",
         R"({"device_code":"d","user_code":"u","interval_s":1,"expires_in_s":60})",
         {},
         {},  // checked below: one Failed "Antwort unlesbar: …"
         {},
         0},
    };
    for (const Case& c : cases) {
        // New for each case, so that replies left unused and waits already recorded can't leak
        // into the next one.
        FakeSyncServer server;
        if (c.start.empty()) {
            server.script("POST", START_PATH, SyncReply::error(503, "unavailable", "Kopplung zur Zeit nicht möglich"));
        } else {
            server.script("POST", START_PATH, SyncReply::json(c.start));
        }
        for (const SyncReply& reply : c.polls) server.script_once("POST", TOKEN_PATH, reply);
        FakeClock clock;
        const PairingRun run = pair(server, clock);
        if (c.events.empty()) {
            // Exactly one event also proves that no `Waiting` went out for a start answer that
            // couldn't be used.
            ASSERT_EQ(run.events.size(), 1u) << c.name;
            const auto* f = std::get_if<PairingEvent::Failed>(&run.events[0].value);
            ASSERT_NE(f, nullptr) << c.name;
            EXPECT_TRUE(f->text.starts_with("Antwort unlesbar: ")) << f->text;
        } else {
            EXPECT_EQ(run.events, c.events) << c.name;
        }
        EXPECT_EQ(run.waits, c.waits) << c.name;
        EXPECT_EQ(run.polls, c.poll_count) << c.name;
    }
}

// Catches a retry after a network failure: the pairing ends at once with the
// client's text.
TEST(PairDevice, NetworkFailureWhilePollingEndsWithoutRetry) {
    FakeSyncServer server;
    server.script("POST", START_PATH, SyncReply::json(start_answer(1, 600)));
    FakeClock clock;
    // The first wait comes after the start was answered and `Waiting` was sent, so stopping here
    // makes the first poll the request that fails.
    clock.on_wait = [&] { server.stop(); };
    auto [sender, receiver] = runtime::make_channel<PairingEvent>();
    pair_device(sender, server.base_url(), i18n::GERMAN, clock.clock());
    const auto events = receiver.drain();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], waiting());
    const auto* f = std::get_if<PairingEvent::Failed>(&events[1].value);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->text.starts_with("Server nicht erreichbar: ")) << f->text;
    // A retry would have to pass through the sleep again and leave a second entry.
    EXPECT_EQ(clock.waits.size(), 1u);
}

TEST(PairDevice, UnreachableServerFailsAtTheStart) {
    std::string base;
    {
        // Destroyed at the end of the block; `base` keeps the address of a server that is no
        // longer there.
        FakeSyncServer gone;
        base = gone.base_url();
    }
    FakeClock clock;
    auto [sender, receiver] = runtime::make_channel<PairingEvent>();
    pair_device(sender, base, i18n::GERMAN, clock.clock());
    const auto events = receiver.drain();
    // No code was obtained, so `Failed` must come without a `Waiting` before it.
    ASSERT_EQ(events.size(), 1u);
    const auto* f = std::get_if<PairingEvent::Failed>(&events[0].value);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->text.starts_with("Server nicht erreichbar: ")) << f->text;
}

// The texts follow the language given at the start.
TEST(PairDevice, TextsInTheLanguageOfTheStart) {
    FakeSyncServer server;
    // Expiry 0 leads to the expired text without a poll, so no token answer is scripted.
    server.script("POST", START_PATH, SyncReply::json(start_answer(1, 0)));
    FakeClock clock;
    EXPECT_EQ(pair(server, clock, i18n::ENGLISH).events, (std::vector<PairingEvent>{waiting(), failed(EXPIRED_EN)}));
}

// With the receiver gone the pairing still polls to its own end.
TEST(PairDevice, GoesOnWhenNobodyListens) {
    FakeSyncServer server;
    server.script("POST", START_PATH, SyncReply::json(start_answer(1, 600)));
    server.script_once("POST", TOKEN_PATH, SyncReply::error(400, "authorization_pending", "p"));
    server.script_once("POST", TOKEN_PATH, SyncReply::json(TOKEN_SET));
    FakeClock clock;
    auto [sender, receiver] = runtime::make_channel<PairingEvent>();
    { [[maybe_unused]] auto gone = std::move(receiver); }
    // The receiver was destroyed in the block above, before the first event is sent.
    pair_device(sender, server.base_url(), i18n::GERMAN, clock.clock());
    // The second poll shows that neither the dropped `Waiting` nor the pending answer ended the
    // loop; the tokens did.
    EXPECT_EQ(server.count("POST", TOKEN_PATH), 2u);
}

}  // namespace
}  // namespace tidelark::sign_in
