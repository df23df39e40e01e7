/*
 * Runs one blocking watch on the calling thread and posts its outcome as a single message; two
 * stateless functions later read that outcome together with the time the watch lasted. The job
 * does not measure that time, so the caller of those two must supply it. Neither changes the
 * outcome, so they may be called in either order.
 */
#include "app/jobs/watch_job.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/log.h"
#include "core/server/watch.h"

namespace tidelark::ui {

WatchFollowUp watch_follow_up(const WatchOutcome& outcome, std::chrono::steady_clock::duration lasted) {
    return std::visit(
        [&](const auto& o) -> WatchFollowUp {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, WatchOutcome::Changed>) {
                return {WATCH_RETRY_DELAY, true};
            } else if constexpr (std::is_same_v<T, WatchOutcome::Unchanged>) {
                // The bound is exclusive: 4999 ms gives the 60 s delay, exactly 5 s falls through
                // to no delay.
                if (lasted < WATCH_MIN_HOLD) return {WATCH_RETRY_DELAY, false};
                return {std::nullopt, false};
            } else if constexpr (std::is_same_v<T, WatchOutcome::Failed>) {
                return {WATCH_RETRY_DELAY, false};
            } else {
                // Takes `AuthRequired` and `NotFound`, and would silently take any alternative
                // added to the variant later.
                return {WATCH_IDLE_DELAY, false};
            }
        },
        outcome.value);
}

void log_watch_ended(const WatchOutcome& outcome, std::chrono::steady_clock::duration lasted) {
    const auto logger = log::target("tidelark::ui");
    std::visit(
        [&](const auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, WatchOutcome::Changed>) {
                logger->debug("Der Server meldet Revision {}; Abgleich wird gestartet", o.rev);
            } else if constexpr (std::is_same_v<T, WatchOutcome::Unchanged>) {
                // Same test as in `watch_follow_up`, so the line appears just when an `Unchanged`
                // is delayed; a held watch logs nothing.
                if (lasted < WATCH_MIN_HOLD) logger->debug("Der Revisions-Watch wird nicht gehalten; Intervall übernimmt");
            } else if constexpr (std::is_same_v<T, WatchOutcome::AuthRequired>) {
                logger->info("Revisions-Watch beendet, Anmeldung erforderlich: {}", o.text);
            } else if constexpr (std::is_same_v<T, WatchOutcome::NotFound>) {
                logger->info("Der Server kennt {} nicht", server::wire::WATCH_PATH);
            } else {
                logger->debug("Revisions-Watch fehlgeschlagen: {}", o.text);
            }
        },
        outcome.value);
}

void watch_job(const UiSender& sender, WatchRequest plan, std::uint64_t generation, runtime::ShutdownToken shutdown,
               server::client::Options options) {
    // Replaces any token already in `options`, and must come before `options` is moved into the
    // call below.
    options.shutdown = std::move(shutdown);
    WatchOutcome outcome = server::watch::watch_revision(plan, std::move(options));
    // A closed channel hands the message back; it is dropped.
    (void)send_message(sender, UiMessage::WatchEnded{std::move(outcome), generation});
}

}  // namespace tidelark::ui
