#pragma once
// Device pairing as one task: ask the sync server for a user code, report it,
// then poll with the device code until the server hands over the account's
// token pair, refuses, or the code expires. Everything is reported through
// the pairing channel: either one `Failed`, or one `Waiting` followed by
// exactly one `Done` or `Failed`. The task stores nothing and logs nothing;
// the window stores the tokens of `Done`. It blocks while it waits between
// polls: run it on a blocking job.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/sign_in/pairing_event.h"
#include "core/runtime/channel.h"

namespace tidelark::sign_in {

using PairingSender = runtime::Sender<PairingEvent>;

// The clock and the wait between polls; tests replace both so that a pairing
// of many polls runs in milliseconds.
struct PairingClock {
    std::function<std::chrono::steady_clock::time_point()> now;  // default: the monotonic clock
    std::function<void(std::chrono::seconds)> sleep;             // default: sleeps the thread
};

// Runs one pairing against the server at `base_url`; the expired and denied
// texts are in `lang` (as `i18n::tr` takes it). Events the receiver can no
// longer take are dropped, and the pairing goes on to its own end.
void pair_device(const PairingSender& events, const std::string& base_url, std::uint8_t lang,
                 PairingClock clock = {});

}  // namespace tidelark::sign_in
