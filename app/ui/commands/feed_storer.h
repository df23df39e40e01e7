#pragma once
// The feed storer: stores the feeds of a refresh, an import or a
// subscription on a thread of its own, so that the window's thread never
// spends seconds on a large refresh. The window hands it each part and then
// the job's result as they arrive; the storer stores them in that order on
// its own connection to the library file, one transaction per feed
// (BEGIN IMMEDIATE), and answers with one small `FeedsStored` message per
// job: counts and the new episodes' titles, never the feeds.
//
// Why a second connection is sound: every feed is one write transaction,
// whole or not at all, as it always was; the library runs in WAL mode, so
// the window keeps reading the last committed state while a feed is being
// written, and SQLite lets one writer in at a time. The window's own writes
// begin IMMEDIATE and wait (the busy timeout) for the one feed being
// written, never for a whole refresh, and never write inside the storer's
// transaction. What must agree with the window's concurrent changes (the
// queue's anchor and end, the stored rows) is read inside the feed's own
// transaction; what the window keeps in memory (the episodes waiting for
// an automatic download, the views) is sent back and applied by the window.
// The limit: a write of the window that meets a feed being stored waits for
// that feed's commit, which for one very large feed can take seconds.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/jobs/ui_channel.h"
#include "app/ui/commands/feed_results.h"
#include "app/ui/commands/task_thread.h"
#include "core/db/db.h"

namespace tidelark::ui {

class FeedStorer {
public:
    // Starts the thread; it opens its connection to `library_file` with its
    // first task.
    FeedStorer(std::filesystem::path library_file, UiSender sender);
    // Stores what it was handed already (whole feeds only: everything
    // handed is stored in full or fails feed by feed), then ends its thread.
    ~FeedStorer();
    FeedStorer(const FeedStorer&) = delete;
    FeedStorer& operator=(const FeedStorer&) = delete;

    // One part of a running refresh (`route_new_episodes`) or import; its
    // credit is given back once it is stored.
    void store(UiMessage::FeedsFetched part, bool route_new_episodes);
    // The job's result: its own feeds stored as the last part, then the
    // replay of deferred changes and, for a refresh, the server's feed
    // pointers and the choice of automatic downloads (leaving out
    // `known_downloads`, which the window runs, queues or holds back);
    // answered with `FeedsStored`.
    void finish(UiMessage::FeedJobFinished result, std::set<std::int64_t> known_downloads = {});
    // The job ended without its result: answered with `FeedsStored`
    // without one.
    void abandon();
    // Runs `task` on the storer's connection in its turn (tests set up
    // what a connection keeps for itself, such as temporary triggers).
    void with_connection(std::function<void(db::Db&)> task);
    // Returns once everything handed so far is done and answered.
    void wait_idle();

private:
    void push(std::function<void()> task);
    // The storer's library, opened on first use; null with the error when
    // the file cannot be opened.
    Library* library();
    void answer(UiMessage::FeedsStored message);
    static void choose_auto_downloads(Library& lib, const std::set<std::int64_t>& known,
                                      UiMessage::FeedsStored& out);
    // Frees a stored part's feeds and gives freed memory back to the system,
    // on a thread of its own (a refresh with nothing new stores a part in
    // less time than freeing its feeds takes). The part's credit goes back
    // once its feeds are freed, so no more parts are in memory than before.
    void reclaim(std::vector<ParsedFeed> feeds, std::shared_ptr<void> credit);

    std::filesystem::path file_;
    UiSender sender_;
    std::optional<Library> library_;
    std::optional<Error> open_error_;
    FeedPartsStore parts_;
    std::int64_t changes_answered_ = 0;  // rows the connection had changed at the last answer
    std::chrono::steady_clock::time_point last_release_;  // memory last given back to the system
    // Declared before the storer's thread, which hands it the spent parts.
    TaskThread reclaimer_;
    // Last: it ends first, running what it was handed, while the rest is there.
    TaskThread worker_;
};

}  // namespace tidelark::ui
