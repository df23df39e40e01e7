// The 1000 ms tick: follows the player and runs the window's periodic
// duties, in a fixed order. Intervals use the monotonic clock; the settings'
// due rules use the wall clock.

#include <variant>

#include "app/ui/state/ui_state.h"
#include "core/db/setting.h"
#include "core/library/finish.h"
#include "core/library/playback.h"
#include "core/log.h"
#include "core/settings/settings.h"
#include "core/trim.h"

namespace tidelark::ui {

namespace {

bool is_keep(const HeadAction& action) { return std::holds_alternative<HeadAction::Keep>(action.value); }

// The account id is usable for the automatic sync: present and not blank.
bool account_present(db::Db& db) {
    auto account = db::setting(db, library::KEY_ACCOUNT_ID);
    return account && *account && !trim_white_space(**account).empty();
}

bool reauth_required(db::Db& db) {
    auto auth = db::setting(db, library::KEY_AUTH_STATE);
    return auth && *auth && **auth == library::AUTH_REAUTH_REQUIRED;
}

}  // namespace

void UiState::tick() {
    pump_messages();
    if (!follow_playback()) return;
    update_position_label();
    if (opening) show_buffering();
    store_pending_volume();
    start_queued_downloads();
    const Instant now = clock().now();
    consider_probe(now);
    consider_auto_refresh_and_sync(now);
    consider_watch(now);
    if (fire_sleep_deadline(now)) return;
    finish_ended_episode();
}

// While playback runs the position is stored every tick; a position that
// finishes the episode moves on (or sleeps) and ends this tick.
bool UiState::follow_playback() {
    if (!player || !player->has_sink() || player->is_paused() || player->empty()) return true;
    const HeadAction next = save_position();
    if (is_keep(next)) return true;
    if (sleep_at_end) {
        sleep_at_end = false;
        sleep_fired();
    } else {
        advance_queue(next);
        play_queue_head(next);
    }
    return false;
}

void UiState::store_pending_volume() {
    if (!pending_volume) return;
    const std::uint8_t volume = *pending_volume;
    pending_volume.reset();
    (void)settings::set_volume(library.db, volume);  // a failure is not reported
}

void UiState::start_queued_downloads() {
    if (!library.online) return;
    while (auto request = downloads.next_startable()) {
        // The row as it is now: the request holds only the episode's id.
        auto episode = library::episode_or_not_found(library, request->episode_id);
        if (!episode) {
            downloads.hold_back(request->episode_id);
            set_status(StatusField::Progress, tr("error.prefix") + ": " + episode.error().display());
            break;
        }
        if (!start_download(*episode, true)) break;
    }
}

void UiState::consider_probe(Instant now) {
    if (!elapsed(last_probe, now, PROBE_INTERVAL)) return;
    last_probe = now;
    if (probe_in_flight) return;
    probe_in_flight = true;
    spawner().spawn("connectivity", JobThread::Blocking, connectivity_job(ui_sender));
}

void UiState::consider_auto_refresh_and_sync(Instant now) {
    if (!elapsed(last_auto_check, now, AUTO_CHECK_INTERVAL)) return;
    last_auto_check = now;
    if (feed_or_sync_busy) return;

    const std::int64_t now_secs = clock().unix_now_secs();
    auto refresh_due = settings::refresh_due(library.db, now_secs);
    if (refresh_due && *refresh_due) {
        // A due refresh takes this tick, started or not; the sync waits.
        if (feed_or_sync_busy || podcasts.empty()) return;
        set_status(StatusField::Progress, tr("refresh.checking"));
        auto plan = library::refresh_plan(library);
        if (!plan) {
            announce_error(plan.error());
            return;
        }
        start_feed_refresh(std::move(*plan), FeedJobMode{FeedJobMode::Refresh{true}});
        return;
    }

    auto sync_due = settings::sync_due(library.db, now_secs);
    if (sync_due && *sync_due && account_present(library.db) && !reauth_required(library.db)) {
        start_sync(false);
        return;
    }
    // Changes waiting to be pushed do not wait for the sync interval.
    auto push_due = library::push_due(library, now_secs);
    if (push_due && *push_due) start_sync(false);
}

void UiState::consider_watch(Instant now) {
    if (watch_in_flight || feed_or_sync_busy) return;
    if (next_watch_attempt && *next_watch_attempt > now) return;
    auto request = library::sync_state(library);
    if (!request) {
        log::target("tidelark::ui")->warn("Revisions-Watch nicht vorbereitet: {}", request.error().display());
        next_watch_attempt = now + WATCH_RETRY_ERROR;
        return;
    }
    if (!*request) {
        next_watch_attempt = now + WATCH_RETRY_UNLINKED;
        return;
    }
    watch_in_flight = true;
    next_watch_attempt.reset();
    watch_started = now;
    spawner().spawn("watch", JobThread::Blocking, watch_job(std::move(**request), watch_generation, ui_sender));
}

bool UiState::fire_sleep_deadline(Instant now) {
    if (!sleep_deadline || now < *sleep_deadline) return false;
    sleep_deadline.reset();
    sleep_fired();
    return true;
}

// The source ran out: a normal end when at least 1 ms was played, otherwise
// the source could not be played at all.
void UiState::finish_ended_episode() {
    if (!completion_pending || !player || !player->has_sink() || !player->empty()) return;
    completion_pending = false;
    const PlayerShared& shared = *player->shared();
    const std::uint64_t rate = std::max<std::uint64_t>(shared.sample_rate.load(), 1);
    const std::uint64_t frames = shared.position_frames.load();
    // frames · 1000 ≥ rate, without overflowing the product.
    if (frames < (rate + 999) / 1000) {
        announce_error_message(tr("player.failed"));
        return;
    }

    HeadAction next;
    if (current_episode && current_episode->id) {
        auto finished = library::finish_episode(library, *current_episode->id, current_episode->id);
        if (finished) {
            next = finished->head_action;
            replace_item(finished->episode);
        } else {
            log::target("tidelark::ui")->warn("Episode konnte nicht abgeschlossen werden: {}",
                                              finished.error().display());
        }
    }
    current_episode.reset();
    show_now_playing(std::nullopt);
    refresh_queue_list();
    refresh_inbox_list();
    fill_library_tree();
    if (sleep_at_end) {
        sleep_at_end = false;
        sleep_fired();
    } else {
        advance_queue(next);
        play_queue_head(next);
    }
}

}  // namespace tidelark::ui
