#pragma once
// The UI channel: one unbounded channel of `UiMessage` from every job to the
// message pump. Every job gets a clone of the sender; only the pump reads.

#include <utility>

#include <tl/expected.hpp>

#include "app/jobs/ui_message.h"
#include "core/runtime/channel.h"

namespace tidelark::ui {

using UiSender = runtime::Sender<UiMessage>;
using UiReceiver = runtime::Receiver<UiMessage>;

// A new UI channel (the window builder makes one).
inline std::pair<UiSender, UiReceiver> make_ui_channel() { return runtime::make_channel<UiMessage>(); }

// Sends without waiting; hands the message back when the receiver is gone,
// and the caller drops it without a report.
inline tl::expected<void, UiMessage> send_message(const UiSender& sender, UiMessage message) {
    return sender.send(std::move(message));
}

}  // namespace tidelark::ui
