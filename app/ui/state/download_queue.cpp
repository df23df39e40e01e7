/*
 * Moves an episode id between the waiting requests, the running entries and the hold list. enqueue
 * adds a request at the back, next_startable takes one off the front, register_download records
 * the download as running and finish removes that entry. A caller has to register what
 * next_startable hands out, because between the two calls the episode is in none of the three
 * places. queued_ids_ mirrors queued_, so a change to one needs the same change to the other.
 */
#include "app/ui/state/download_queue.h"

#include <algorithm>
#include <utility>

namespace tidelark::ui {

const RunningDownload* DownloadQueue::find_running(std::int64_t episode_id) const {
    const auto it = running_.find(episode_id);
    return it == running_.end() ? nullptr : &it->second;
}

bool DownloadQueue::enqueue(DownloadRequest request) {
    const std::int64_t id = request.episode_id;
    if (is_running(id) || held_back_.contains(id) || is_queued(id)) return false;
    queued_.push_back(request);
    queued_ids_.insert(id);
    return true;
}

std::optional<DownloadRequest> DownloadQueue::next_startable() {
    // The count can exceed MAX_RUNNING, as register_download has no limit: with 3 running the
    // answer is still none.
    if (running_.size() >= MAX_RUNNING) return std::nullopt;
    while (!queued_.empty()) {
        const DownloadRequest request = queued_.front();
        queued_.pop_front();
        queued_ids_.erase(request.episode_id);
        // hold_back leaves queued_ alone, so a request can reach the front after its episode was
        // held.
        if (is_running(request.episode_id) || held_back_.contains(request.episode_id)) continue;
        return request;
    }
    return std::nullopt;
}

std::optional<std::shared_ptr<std::atomic<bool>>> DownloadQueue::register_download(const Episode& request) {
    if (!request.id || is_running(*request.id)) return std::nullopt;
    const std::int64_t id = *request.id;
    held_back_.erase(id);
    drop_requests_of(id);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    running_.emplace(id, RunningDownload{request.title, flag});
    return flag;
}

bool DownloadQueue::cancel(std::int64_t episode_id) {
    const bool removed = drop_requests_of(episode_id);
    if (const auto it = running_.find(episode_id); it != running_.end()) {
        it->second.cancel->store(true);
        return true;
    }
    return removed;
}

void DownloadQueue::cancel_running() {
    for (auto& [id, running] : running_) running.cancel->store(true);
}

void DownloadQueue::finish(std::int64_t episode_id) { running_.erase(episode_id); }

void DownloadQueue::drop_podcast_requests(std::int64_t podcast_id) {
    std::erase_if(queued_, [&](const DownloadRequest& r) {
        if (r.podcast_id != podcast_id) return false;
        // Without this, is_queued would stay true and enqueue would refuse the episode although
        // its request is gone.
        queued_ids_.erase(r.episode_id);
        return true;
    });
}

bool DownloadQueue::drop_requests_of(std::int64_t episode_id) {
    if (queued_ids_.erase(episode_id) == 0) return false;
    std::erase_if(queued_, [&](const DownloadRequest& r) { return r.episode_id == episode_id; });
    return true;
}

}  // namespace tidelark::ui
