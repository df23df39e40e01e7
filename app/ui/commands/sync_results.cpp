// The results of the sync run, its stages, the steps of a device pairing,
// the connectivity probe and the revision watch, applied on the UI thread
// after the pump has cleared the message's mark (the probe's and the watch's
// marks are cleared here).
//
// Only a run the user started shows its stages and its counts; errors,
// refused changes and a lost sign-in are shown for every run. Watch outcomes
// only reach the log: they decide when the next watch starts and whether a
// run is due.

#include <algorithm>
#include <utility>
#include <variant>

#include "app/i18n/i18n.h"
#include "app/jobs/watch_job.h"
#include "app/ui/state/overloaded.h"
#include "app/ui/state/ui_state.h"
#include "core/library/account.h"
#include "core/library/sync_apply.h"
#include "core/log.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

namespace {

// A run that reached the server both ways: the push step did not fail and
// the pull ran to its end. Changes the server refused for good do not make
// it a failure; they are settled.
bool reached_server(const SyncOutcome& outcome, const SyncApplied& report) {
    return outcome.push_ok && outcome.cursor.has_value() && !report.auth_lost;
}

}  // namespace

void UiState::on_sync_finished(UiMessage::SyncFinished message) {
    // The status bar names only the failure; why an answer did not read is for the log.
    for (const auto& detail : message.outcome.details)
        log::target("tidelark::ui")->warn("Antwort des Sync-Servers nicht lesbar: {}", detail);
    auto report = library::apply_push_result(library, message.account_id, message.outcome);
    if (!report) {
        announce_error(report.error());
        reconcile_queue();
        return;
    }
    if (reached_server(message.outcome, *report)) {
        if (auto recorded = settings::set_synced(library.db, clock().unix_now_secs()); !recorded) {
            log::target("tidelark::ui")
                ->warn("Zeitpunkt des Abgleichs nicht gespeichert: {}", recorded.error().display());
        }
    }
    reload_views();

    bool follow_up = false;
    if (report->auth_lost) {
        announce_error_message(tr("account.reauth_required"));
    } else if (!report->warnings.empty()) {
        announce_error_ref(report->warnings.front());
    } else {
        if (sync_stages_shown) {
            set_status(StatusField::Announcement,
                       i18n::tr(lang, "server.sync.done",
                                {{"pushed", report->pushed},
                                 {"applied", report->episode_states},
                                 {"queue", report->queue},
                                 {"prefs", report->prefs}}));
        }
        // More waits on either side, and this run moved something: a run
        // that moved nothing would only repeat itself.
        follow_up = (report->pending > 0 || report->more) && (report->pushed != 0 || report->pulled != 0);
        // The account did not hold this library's history: upload it now.
        if (report->restarted) follow_up = true;
    }
    reconcile_queue();
    if (follow_up) start_sync(sync_stages_shown);
}

void UiState::on_sync_stage(UiMessage::SyncStage message) {
    if (!sync_stages_shown) return;
    using S = SyncStep;
    const std::string text = std::visit(
        Overloaded{
            [&](const S::Auth&) { return tr("server.sync.stage.auth"); },
            [&](const S::Pushing& s) { return i18n::tr(lang, "server.sync.stage.pushing", {{"n", s.count}}); },
            [&](const S::Pulling&) { return tr("server.sync.stage.pulling"); },
            [&](const S::Applying& s) {
                return i18n::tr(lang, "server.sync.stage.applying", {{"i", s.index}, {"n", s.count}});
            },
            [&](const S::Feeds& s) { return i18n::tr(lang, "server.sync.stage.feeds", {{"n", s.count}}); },
        },
        message.step.value);
    set_status(StatusField::Progress, text);
}

void UiState::on_pairing(UiMessage::Pairing message) {
    // Without the window nobody asked for this pairing: its tokens are not kept.
    if (!view().has_sign_in_window()) return;
    using P = PairingEvent;
    std::visit(Overloaded{
                   [&](P::Waiting& waiting) {
                       sign_in_url = std::move(waiting.verification_url);
                       view().set_sign_in_status(tr("account.pairing_waiting"));
                       view().show_sign_in_code(waiting.user_code);
                   },
                   [&](P::Done& done) {
                       auto stored = library::store_sign_in(library.db, done.tokens);
                       if (!stored) {
                           view().set_sign_in_status(stored.error().display());
                           return;
                       }
                       view().set_sign_in_status(tr("account.pairing_done"));
                       view().hide_sign_in_window();
                       set_status(StatusField::Announcement, tr("account.pairing_done"));
                       // The new account's first run: the library goes up.
                       start_sync(true);
                   },
                   [&](P::Failed& failed) { view().set_sign_in_status(failed.text); },
               },
               message.event.value);
}

void UiState::on_connectivity(UiMessage::Connectivity message) {
    probe_in_flight = false;
    const bool was_online = std::exchange(library.online, message.online);
    // Another device may have moved on while this one could not sync.
    if (!was_online && message.online) reconcile_queue();
}

void UiState::on_watch_ended(UiMessage::WatchEnded message) {
    watch_in_flight = false;
    // A sync started since this watch opened; what it saw is outdated.
    if (message.generation != watch_generation) return;
    const Instant now = clock().now();
    // A start that lies after now (the clock went back) counts as a watch
    // that was not held.
    const auto lasted = now >= watch_started ? now - watch_started : std::chrono::steady_clock::duration::zero();
    log_watch_ended(message.outcome, lasted);
    const WatchFollowUp next = watch_follow_up(message.outcome, lasted);
    if (next.next_watch_in) next_watch_attempt = now + *next.next_watch_in;
    if (next.start_sync) start_sync(false);
}

}  // namespace tidelark::ui
