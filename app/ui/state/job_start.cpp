// The start rule of the window's jobs and the marks it keeps. Every mark is
// read and written on the UI thread only; a job never sees it.

#include "app/ui/state/overloaded.h"
#include "app/ui/state/ui_state.h"

namespace tidelark::ui {

// Takes `kind` by reference because the Playback arm writes its new generation into it, and
// `start_job` builds the guard from `kind` afterwards. A refusal changes no mark.
bool UiState::claim_mark(jobs::JobKind& kind, bool announce_busy) {
    // Fetch and Sync pass the same flag, so either one refuses the other as well as a second of
    // its own kind.
    const auto busy = [&](bool& flag) {
        if (flag) {
            if (announce_busy) set_status(StatusField::Announcement, tr("job.busy"));
            return false;
        }
        flag = true;
        return true;
    };
    const auto per_episode = [](std::set<std::int64_t>& marks, std::int64_t id) {
        // `insert` reports false for an id already in the set: with marks {5}, id 5 is refused,
        // while id 6 is added and accepted.
        return marks.insert(id).second;
    };
    return std::visit(Overloaded{
                          [&](jobs::JobKind::Fetch&) { return busy(feed_or_sync_busy); },
                          [&](jobs::JobKind::Sync&) { return busy(feed_or_sync_busy); },
                          [&](jobs::JobKind::Search&) { return busy(search_busy); },
                          [&](jobs::JobKind::Chapters& k) { return per_episode(chapters_loading, k.episode_id); },
                          [&](jobs::JobKind::Transcript& k) {
                              return per_episode(transcripts_loading, k.episode_id);
                          },
                          [&](jobs::JobKind::Measure& k) { return per_episode(measuring, k.episode_id); },
                          // Registered by the download's starter, which refuses a running one.
                          [&](jobs::JobKind::Download& k) { return downloads.is_running(k.episode_id); },
                          [&](jobs::JobKind::Playback& k) {
                              // Advancing the generation makes every earlier start stale: after 4
                              // becomes 5, a result carrying 4 no longer matches and `on_message`
                              // drops it.
                              k.generation = ++playback_generation;
                              opening = true;
                              return true;
                          },
                      },
                      kind.value);
}

// Called for an aborted job; the arms of `on_message` release the marks of finished ones
// themselves. Erasing an id that is not in a set does nothing.
void UiState::clear_mark(const jobs::JobKind& kind) {
    std::visit(Overloaded{
                   [&](const jobs::JobKind::Fetch&) { feed_or_sync_busy = false; },
                   [&](const jobs::JobKind::Sync&) { feed_or_sync_busy = false; },
                   [&](const jobs::JobKind::Search&) { search_busy = false; },
                   [&](const jobs::JobKind::Chapters& k) { chapters_loading.erase(k.episode_id); },
                   [&](const jobs::JobKind::Transcript& k) { transcripts_loading.erase(k.episode_id); },
                   [&](const jobs::JobKind::Measure& k) { measuring.erase(k.episode_id); },
                   [&](const jobs::JobKind::Download& k) { downloads.finish(k.episode_id); },
                   [&](const jobs::JobKind::Playback& k) {
                       // If start 4 aborts after start 5 was claimed, 4 differs from 5 and
                       // `opening` stays set for the newer stream.
                       if (k.generation == playback_generation) opening = false;
                   },
               },
               kind.value);
}

void UiState::start_poll_timer() {
    if (poll_timer && !poll_timer->is_running()) poll_timer->start(POLL_INTERVAL);
}

void UiState::start_unmarked_job(std::string_view name, JobThread thread, runtime::Task task) {
    // No mark is set, so `marked_job_in_flight` does not count this job and `drain_messages` may
    // stop the timer before its result arrives.
    start_poll_timer();
    spawner().spawn(name, thread, std::move(task));
}

// `drain_messages` stops the poll timer once this is false and no message is pending, so a new
// kind of mark that needs polling must be added here.
bool UiState::marked_job_in_flight() const {
    return feed_or_sync_busy || search_busy || !downloads.running().empty() || !chapters_loading.empty() ||
           !transcripts_loading.empty() || opening;
}

}  // namespace tidelark::ui
