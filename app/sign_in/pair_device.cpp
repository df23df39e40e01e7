/*
 * Runs a pairing start to finish on the calling thread: one start request, one `Waiting` event,
 * then rounds of deadline check, sleep and poll. The loop has no exit but a return that sends the
 * final event in the same statement, so a second final event can't follow. Between rounds only
 * `wait` can change; the deadline and the device code stay as the start answer set them.
 */
#include "app/sign_in/pair_device.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "app/i18n/i18n.h"
#include "core/device.h"
#include "core/server/client.h"
#include "core/server/pairing.h"

namespace tidelark::sign_in {

namespace {

void send(const PairingSender& events, PairingEvent event) {
    // A receiver that is gone (the window closed) changes nothing here.
    (void)events.send(std::move(event));
}

void fail(const PairingSender& events, std::string text) { send(events, {PairingEvent::Failed{std::move(text)}}); }

// Raises 0 to 1 s, so an interval of 0 can't make the loop poll without a pause; 5 stays 5.
std::chrono::seconds at_least_one(std::uint32_t seconds) { return std::chrono::seconds(std::max<std::uint32_t>(seconds, 1)); }

}  // namespace

void pair_device(const PairingSender& events, const std::string& base_url, std::uint8_t lang, PairingClock clock) {
    // Calling an empty `std::function` throws, so each missing half gets its default on its own.
    if (!clock.now) clock.now = [] { return std::chrono::steady_clock::now(); };
    if (!clock.sleep) clock.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };

    const device::DeviceInfo device = device::device_name("desktop");
    PairingStart start;
    {
        auto client = server::client::ServerClient::create(base_url, Tokens{});
        if (!client) return fail(events, client.error().text);
        auto started = server::auth::start_pairing(*client, device);
        if (!started) return fail(events, started.error().message);
        start = std::move(*started);
    }
    send(events, {PairingEvent::Waiting{start.user_code, start.verification_url}});

    // The sleep isn't cut to fit the deadline: with interval 5 and expiry 12 the checks at 0, 5
    // and 10 s pass, and the third poll goes out at 15 s.
    const auto deadline = clock.now() + std::chrono::seconds(start.expires_in_s);
    std::chrono::seconds wait = at_least_one(start.interval_s);
    const std::string expired = i18n::tr(lang, "account.pairing_expired");
    for (;;) {
        // Only before each wait: a poll already on its way when the deadline
        // passes still counts.
        if (clock.now() >= deadline) return fail(events, expired);
        clock.sleep(wait);
        auto poll = server::auth::poll_pairing(base_url, start.device_code);
        if (!poll) return fail(events, poll.error().text);
        auto& outcome = poll->value;
        if (auto* authorized = std::get_if<PairingPoll::Authorized>(&outcome)) {
            return send(events, {PairingEvent::Done{std::move(authorized->tokens)}});
        }
        if (auto* backoff = std::get_if<PairingPoll::Backoff>(&outcome)) {
            // Holds for later rounds too, since a pending answer doesn't reset it.
            wait = at_least_one(backoff->retry_after_s);
        } else if (std::holds_alternative<PairingPoll::Denied>(outcome)) {
            return fail(events, i18n::tr(lang, "account.pairing_denied"));
        } else if (std::holds_alternative<PairingPoll::Expired>(outcome)) {
            return fail(events, expired);
        } else if (auto* failed = std::get_if<PairingPoll::Failed>(&outcome)) {
            return fail(events, std::move(failed->text));
        }
        // Pending: the same wait again.
    }
}

}  // namespace tidelark::sign_in
