#pragma once
// The revision-watch job and the rule of what follows a watch. The job runs
// one long poll (`server::watch::watch_revision`) and sends `WatchEnded` with
// the generation it was started with; it holds no job guard. The window's
// `WatchEnded` arm drops a result of an old generation, then asks
// `watch_follow_up` when the next watch may start and whether a sync run is
// due, and writes the outcome's log line with `log_watch_ended`.
//
// Start it with `Runtime::spawn_blocking` (the poll may be held for up to
// 60 s), with a clone of the UI sender and the current watch generation:
//
//   runtime.spawn_blocking([sender, plan = std::move(*plan), generation, token = runtime.token()]() mutable {
//       ui::watch_job(sender, std::move(plan), generation, token);
//   });

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/jobs/ui_channel.h"
#include "core/library/account.h"
#include "core/runtime/shutdown.h"
#include "core/server/client.h"
#include "core/server/watch_outcome.h"

namespace tidelark::ui {

// After a change, a failure, or a watch the server did not hold.
inline constexpr std::chrono::seconds WATCH_RETRY_DELAY{60};
// After the server refused the account or does not know the watch.
inline constexpr std::chrono::seconds WATCH_IDLE_DELAY{300};
// A watch answered `Unchanged` sooner than this was not held by the server.
inline constexpr std::chrono::seconds WATCH_MIN_HOLD{5};

struct WatchFollowUp {
    // When the next watch may start; none: at the next tick.
    std::optional<std::chrono::seconds> next_watch_in;
    // `Changed`: start a sync run (not asked for by the user).
    bool start_sync = false;

    bool operator==(const WatchFollowUp&) const = default;
};

// The next-watch rule: `Changed` 60 s and a sync; `Unchanged` at once, or
// 60 s when the watch `lasted` less than 5 s; `AuthRequired` and `NotFound`
// 300 s; `Failed` 60 s. A server that answers at once thus gets about one
// watch a minute. Pure.
WatchFollowUp watch_follow_up(const WatchOutcome& outcome, std::chrono::steady_clock::duration lasted);

// The outcome's line, target "tidelark::ui" (levels and texts as the window
// logs them); `lasted` tells an `Unchanged` the server did not hold.
void log_watch_ended(const WatchOutcome& outcome, std::chrono::steady_clock::duration lasted);

// The job body: one watch, then `WatchEnded` with `generation` (dropped when
// the window is gone). `options` are the client's (tests shorten time-outs);
// `shutdown` ends the poll when the program ends.
void watch_job(const UiSender& sender, WatchRequest plan, std::uint64_t generation,
               runtime::ShutdownToken shutdown = {}, server::client::Options options = {});

}  // namespace tidelark::ui
