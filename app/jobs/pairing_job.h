#pragma once
// The pairing job: runs a device pairing and passes each of its events on to
// the window, in order, as `UiMessage::Pairing`. The pairing reports through a
// channel of its own; a forwarder thread of this job re-sends what arrives
// there into the UI channel. The job carries no guard and reports nothing
// itself. When the window is gone the pairing still runs to its end and its
// events are dropped; nothing of it is stored here.

#include <cstddef>
#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "app/jobs/ui_channel.h"
#include "app/sign_in/pair_device.h"
#include "core/runtime/channel.h"

namespace tidelark::ui {

// The environment variable with the forwarder thread's stack size in bytes
// (decimal, an optional leading "+").
inline constexpr const char* MIN_STACK_VARIABLE = "TIDELARK_MIN_STACK";
inline constexpr std::size_t DEFAULT_FORWARDER_STACK = 2 * 1024 * 1024;

// The forwarder thread's stack size from the variable's value: unset or
// unreadable gives DEFAULT_FORWARDER_STACK.
std::size_t forwarder_stack_size(const char* value);

// The forwarder's body: every event as one `Pairing` message, in order, until
// every sender of the pairing channel is gone. A send into a closed UI channel
// is dropped and forwarding goes on.
void forward_items(runtime::Receiver<PairingEvent> events, UiSender ui);

// Runs the pairing against `base_url` with texts in `lang` and forwards its
// events; returns when the pairing has ended and every event is passed on.
// Fails without starting the pairing when the forwarder thread cannot be
// started (the system's text). Blocks: spawn it as a blocking job.
tl::expected<void, std::string> pairing_job(UiSender ui, std::string base_url, std::uint8_t lang,
                                            sign_in::PairingClock clock = {});

}  // namespace tidelark::ui
