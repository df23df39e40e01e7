#include "app/ui/state/ui_state.h"

#include <cassert>

namespace tidelark::ui {

UiState::UiState(Library library_, UiPorts ports_, std::unique_ptr<AudioPlayer> player_, std::uint8_t lang_)
    : ports(std::move(ports_)), library(std::move(library_)), player(std::move(player_)), lang(lang_) {
    assert(ports.view && ports.dialogs && ports.notifier && ports.browser && ports.clipboard && ports.clock &&
           ports.jobs);
    auto [sender, receiver] = make_ui_channel();
    ui_sender = std::move(sender);
    ui_receiver = std::move(receiver);
    const Instant now = clock().now();
    watch_started = now;
    // Both periodic checks are due at the first tick. The monotonic clock is
    // a signed 64-bit count of nanoseconds, so these instants always exist.
    last_auto_check = now - AUTO_CHECK_INTERVAL;
    last_probe = now - PROBE_INTERVAL;
}

// Out of line so that the destructor of every member is emitted here once.
// Running downloads are asked to stop first: the job runtime (in `ports`)
// gives its jobs only a short time to end when it goes, and a download left
// running would outlive the program's own shutdown.
UiState::~UiState() { downloads.cancel_running(); }

}  // namespace tidelark::ui
