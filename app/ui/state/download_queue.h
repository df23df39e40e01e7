#pragma once
// The window's download scheduler: automatic requests wait here first in,
// first out, and are handed out only while fewer than MAX_RUNNING downloads
// run; every running download (automatic or by hand) has an entry with its
// title and the cancel flag its job reads; an episode whose automatic
// download failed is held back until the user downloads it by hand. Lives in
// memory on the UI thread only, so it needs no lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "core/library/records.h"

namespace tidelark::ui {

// A waiting automatic download: the episode by id. Its title and address
// are read when it starts, so that a hundred thousand waiting requests after
// a large refresh hold no copies of their rows.
struct DownloadRequest {
    std::int64_t episode_id = 0;
    std::int64_t podcast_id = 0;
    bool operator==(const DownloadRequest&) const = default;
};

// A running download as the window sees it.
struct RunningDownload {
    std::string title;
    std::shared_ptr<std::atomic<bool>> cancel;  // set by the window, read by the job
};

class DownloadQueue {
public:
    // Requests are handed out only while fewer downloads than this run
    // (downloads by hand count, but are never held up by it).
    static constexpr std::size_t MAX_RUNNING = 2;

    bool is_running(std::int64_t episode_id) const { return running_.contains(episode_id); }
    bool is_queued(std::int64_t episode_id) const { return queued_ids_.contains(episode_id); }
    bool is_held_back(std::int64_t episode_id) const { return held_back_.contains(episode_id); }
    // The running entry of the episode; null when none.
    const RunningDownload* find_running(std::int64_t episode_id) const;

    // Appends an automatic request at the back unless the episode runs, is
    // held back or already has a request; true when appended.
    bool enqueue(DownloadRequest request);
    // The next request to start, or none: nothing while MAX_RUNNING or more
    // run; requests at the front whose episode runs or is held back are
    // discarded for good.
    std::optional<DownloadRequest> next_startable();
    // Registers a download about to start: the new cancel flag, or none (and
    // nothing changed) when the request is not stored or already runs. Takes
    // the episode off the hold list and drops its queued requests.
    std::optional<std::shared_ptr<std::atomic<bool>>> register_download(const Episode& request);
    // Drops queued requests of the episode and asks a running download to
    // stop (it stays running until its job reports). True when something was
    // cancelled or a request removed.
    bool cancel(std::int64_t episode_id);
    // Asks every running download to stop (the window is going away).
    void cancel_running();
    // Removes the running entry of the episode; nothing when there is none.
    void finish(std::int64_t episode_id);
    void hold_back(std::int64_t episode_id) { held_back_.insert(episode_id); }
    // Drops the queued requests of every episode of the podcast; running
    // downloads go on.
    void drop_podcast_requests(std::int64_t podcast_id);

    const std::deque<DownloadRequest>& queued() const { return queued_; }
    const std::map<std::int64_t, RunningDownload>& running() const { return running_; }
    const std::set<std::int64_t>& held_back() const { return held_back_; }

private:
    // Removes the queued requests of the episode, keeping the order of the
    // rest; true when there was one.
    bool drop_requests_of(std::int64_t episode_id);

    std::deque<DownloadRequest> queued_;
    // The episodes of `queued_`, each there at most once; hashed, as a first
    // refresh queues 100,000 of them in one turn of the window.
    std::unordered_set<std::int64_t> queued_ids_;
    std::map<std::int64_t, RunningDownload> running_;
    std::set<std::int64_t> held_back_;
};

}  // namespace tidelark::ui
