#include "app/ui/commands/feed_storer.h"

#include <sqlite3.h>

#include <chrono>
#include <utility>
#include <variant>

#include "core/db/listings.h"
#include "core/library/downloads.h"
#include "core/library/refresh.h"
#include "core/log.h"
#include "core/runtime/heap.h"

namespace tidelark::ui {

namespace {

// Gives memory that was freed back to the system. A part's feeds are parsed
// on the fetching threads and freed once stored; glibc keeps freed memory in
// its arenas for reuse, and over a first refresh of 100,000 episodes that
// grew the program by about 100 MB that it kept afterwards. Walking the
// arenas takes milliseconds: parts that need no writing (nothing new) come
// many a second, and are given back together.
void release_now_and_then(std::chrono::steady_clock::time_point& last, bool now_anyway) {
    constexpr auto AT_MOST_EVERY = std::chrono::milliseconds(500);
    const auto now = std::chrono::steady_clock::now();
    if (!now_anyway && now - last < AT_MOST_EVERY) return;
    last = now;
    runtime::release_freed_memory();
}

}  // namespace

FeedStorer::FeedStorer(std::filesystem::path library_file, UiSender sender)
    : file_(std::move(library_file)),
      sender_(std::move(sender)),
      // The connection closes on the thread that used it.
      worker_([this] { library_.reset(); }) {}

FeedStorer::~FeedStorer() = default;

void FeedStorer::push(std::function<void()> task) { worker_.push(std::move(task)); }

void FeedStorer::wait_idle() {
    // The storer first: its tasks hand the reclaimer their parts.
    worker_.wait_idle();
    reclaimer_.wait_idle();
}

void FeedStorer::reclaim(std::vector<ParsedFeed> feeds, std::shared_ptr<void> credit) {
    reclaimer_.push([this, feeds = std::move(feeds), credit = std::move(credit)]() mutable {
        std::vector<ParsedFeed>().swap(feeds);
        credit.reset();  // the job may fetch on
        release_now_and_then(last_release_, false);
    });
}

Library* FeedStorer::library() {
    if (library_) return &*library_;
    if (open_error_) return nullptr;
    // A library without a file (in memory) cannot be reached by a second
    // connection: an empty name would open a private temporary database.
    if (file_.empty()) {
        open_error_ = Error::message("Die Bibliothek hat keine Datei");
        return nullptr;
    }
    auto opened = db::Db::open_file(file_, db::DbOptions{16, library::BUSY_TIMEOUT_MS});
    Result<void> ready = opened ? opened->execute_batch("PRAGMA foreign_keys = ON") : fail(opened.error());
    if (!ready) {
        open_error_ = ready.error();
        return nullptr;
    }
    library_.emplace(std::move(*opened));
    // Collects the episodes marked for an automatic download, for the window's own list.
    library_->auto_download_waiting.emplace();
    return &*library_;
}

void FeedStorer::choose_auto_downloads(Library& lib, const std::set<std::int64_t>& known,
                                       UiMessage::FeedsStored& out) {
    // The episodes this refresh marked go to the window's own list; the
    // choice itself reads every marked episode, as the window's first choice
    // does, which for a large refresh is most of a second.
    out.auto_download_waiting.assign(lib.auto_download_waiting->begin(), lib.auto_download_waiting->end());
    lib.auto_download_waiting.reset();
    auto chosen = library::auto_download_candidates(lib, [&](std::int64_t id) { return known.contains(id); });
    lib.auto_download_waiting.emplace();
    if (!chosen) {
        log::target("tidelark::ui")->warn("Auto-Download-Auswahl fehlgeschlagen: {}", chosen.error().display());
        return;
    }
    out.auto_downloads = std::move(*chosen);
}

void FeedStorer::answer(UiMessage::FeedsStored message) {
    if (library_) {
        // Counts every row written, in triggers too, even when rolled back:
        // at worst the window reloads for nothing.
        const std::int64_t changes = sqlite3_total_changes64(library_->db.handle());
        message.changed = changes != changes_answered_;
        changes_answered_ = changes;
        // The window refills its lists after a change; reading a large inbox
        // (100,000 rows after a first refresh) takes a second, and the
        // episode counts of a large library a tenth, which are spent here
        // rather than on the window's thread. A failed read leaves it to the
        // window.
        if (message.changed) {
            if (auto inbox = db::inbox_rows(library_->db)) {
                message.inbox = std::move(*inbox);
            }
            if (auto counts = db::episode_counts(library_->db)) message.episode_counts = std::move(*counts);
        }
        message.auto_download_waiting.insert(message.auto_download_waiting.end(),
                                             library_->auto_download_waiting->begin(),
                                             library_->auto_download_waiting->end());
        library_->auto_download_waiting->clear();
    }
    // A closed channel (the window is gone) drops the answer; what was stored stays.
    (void)send_message(sender_, std::move(message));
}

void FeedStorer::store(UiMessage::FeedsFetched part, bool route_new_episodes) {
    push([this, part = std::move(part), route_new_episodes]() mutable {
        if (Library* lib = library()) parts_.store(*lib, part.feeds, route_new_episodes);
        reclaim(std::move(part.feeds), std::move(part.credit));
    });
}

void FeedStorer::finish(UiMessage::FeedJobFinished result, std::set<std::int64_t> known_downloads) {
    push([this, result = std::move(result), known = std::move(known_downloads)]() mutable {
        const bool refresh = std::holds_alternative<FeedJobMode::Refresh>(result.mode.value);
        const bool subscribe = std::holds_alternative<FeedJobMode::Subscribe>(result.mode.value);
        UiMessage::FeedsStored out;
        if (Library* lib = library()) {
            // Feeds not sent ahead in parts are the last part.
            parts_.store(*lib, result.feeds, refresh);
            out.stored = parts_.finish(*lib);
            if (out.stored && refresh) {
                library::store_server_feed_ids(*lib, result.server_feeds);
                choose_auto_downloads(*lib, known, out);
            }
        } else {
            parts_.abandon();
            out.stored = tl::unexpected(*open_error_);
        }
        // The window needs a subscription's one feed; the feeds of a refresh
        // or an import are not sent back.
        std::vector<ParsedFeed> spent;
        if (!subscribe) spent.swap(result.feeds);
        out.finished = std::move(result);
        answer(std::move(out));
        reclaimer_.push([this, spent = std::move(spent)]() mutable {
            std::vector<ParsedFeed>().swap(spent);
            release_now_and_then(last_release_, true);
        });
    });
}

void FeedStorer::abandon() {
    push([this] {
        UiMessage::FeedsStored out;
        out.any_stored = parts_.abandon();
        answer(std::move(out));
    });
}

void FeedStorer::with_connection(std::function<void(db::Db&)> task) {
    push([this, task = std::move(task)] {
        if (Library* lib = library()) task(lib->db);
    });
}

}  // namespace tidelark::ui
