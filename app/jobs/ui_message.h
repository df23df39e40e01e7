#pragma once
// The results of background work, each sent once over the UI channel and
// applied by the message pump on the UI thread. The variants keep this
// order; the pump dispatches on it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "app/artwork/thumbnail.h"
#include "app/jobs/job_kind.h"
#include "app/jobs/stored_feeds.h"
#include "app/sign_in/pairing_event.h"
#include "core/audio/prepared_source.h"
#include "core/db/listings.h"
#include "core/error.h"
#include "core/library/downloads.h"
#include "core/discover/feed_list_response.h"
#include "core/library/records.h"
#include "core/loudness/analysis.h"
#include "core/records.h"
#include "core/server/feed_job.h"
#include "core/server/records.h"
#include "core/server/sync_outcome.h"
#include "core/server/watch_outcome.h"

namespace tidelark::ui {

struct UiMessage {
    // 0: the feed job, in any mode.
    struct FeedJobFinished {
        std::vector<ParsedFeed> feeds;
        std::vector<FeedPointer> server_feeds;
        FeedJobMode mode;
        std::uint64_t failed = 0;  // direct fetches that ended in an error
    };
    // 1: an episode download.
    struct DownloadFinished {
        struct Success {
            bool cancelled = false;
        };
        std::string title;
        std::filesystem::path path;  // the target, also on failure and cancellation
        tl::expected<Success, std::string> result;
        std::int64_t episode_id = 0;
        bool manual = false;
    };
    // 2: a download's progress.
    struct DownloadProgress {
        std::int64_t episode_id = 0;
        std::uint64_t percent = 0;
    };
    // 3: the chapters of an episode, or why none could be read.
    struct ChaptersLoaded {
        tl::expected<std::vector<Chapter>, std::string> result;
        std::int64_t episode_id = 0;
    };
    // 4: a transcript: `text` is the transcript (empty when there is none),
    // or the error text when `is_error` is set.
    struct TranscriptLoaded {
        bool is_error = false;
        std::string text;
        std::string title;
        std::int64_t episode_id = 0;
    };
    // 5: a stream opened for playback, for the opening of `generation`.
    struct PlaybackOpened {
        tl::expected<PreparedSource, std::string> outcome;
        Episode episode;
        std::uint64_t generation = 0;
    };
    // 6: a loudness measurement.
    struct MeasureFinished {
        std::int64_t episode_id = 0;
        tl::expected<EpisodeAnalysis, std::string> result;
    };
    // 7: an interim result of a running measurement.
    struct MeasureProgress {
        std::int64_t episode_id = 0;
        EpisodeAnalysis analysis;
    };
    // 8: a cover picture for the now-playing area.
    struct ArtworkLoaded {
        std::string url;
        tl::expected<Thumbnail, std::string> result;
    };
    // 9: the probe for a cover picture inside an audio file.
    struct EmbeddedCoverFound {
        std::string source;
        std::string cover_path;
        bool local = false;
        std::optional<std::vector<std::uint8_t>> picture;
        std::int64_t episode_id = 0;
    };
    // 10: a directory list or search.
    struct DiscoverResults {
        tl::expected<FeedListResponse, std::string> result;
    };
    // 11: the directory's categories, in the server's order.
    struct CategoriesLoaded {
        tl::expected<std::vector<DirectoryCategory>, std::string> result;
    };
    // 12: a sync run.
    struct SyncFinished {
        std::string account_id;
        SyncOutcome outcome;
    };
    // 13: the stage a running sync has reached.
    struct SyncStage {
        SyncStep step;
    };
    // 14: one device-pairing event.
    struct Pairing {
        PairingEvent event;
    };
    // 15: the connectivity probe.
    struct Connectivity {
        bool online = false;
    };
    // 16: the revision watch, for the watch of `generation`.
    struct WatchEnded {
        WatchOutcome outcome;
        std::uint64_t generation = 0;
    };
    // 17: a guarded job that ended without sending its result.
    struct JobAborted {
        jobs::JobKind kind;
    };
    // 18: fetched feeds of a running refresh or import, sent ahead of its
    // `FeedJobFinished` in parts of a few feeds, so that neither the job nor
    // the window holds every feed of a large refresh at once. The job sends
    // the next part only while few are waiting: `credit` is what it waits
    // for, given back when the part is dropped (after storing, or unread).
    struct FeedsFetched {
        std::vector<ParsedFeed> feeds;
        FeedJobMode mode;
        std::shared_ptr<void> credit;
    };
    // 19: the feed storer's answer, once it has stored everything the window
    // handed it for one feed job: with `finished` the job's result (its feeds
    // dropped, except a subscription's one) and what storing did or the
    // first failure; without it, the job ended without its result and
    // `any_stored` says whether its parts stored anything. Either way, the
    // episodes newly marked for an automatic download; after a refresh also
    // the automatic downloads to queue, chosen on the storer's connection
    // as the window's own choice would (none when the choice failed).
    struct FeedsStored {
        std::optional<FeedJobFinished> finished;
        Result<StoredFeeds> stored;
        bool any_stored = false;
        // Whether the storer changed any row since its previous answer: a
        // refresh that found nothing new leaves the views as they are.
        bool changed = true;
        // The inbox rows (db::inbox_rows) as read after the storer's last
        // write, when it changed rows; none when the read failed.
        std::optional<std::vector<db::EpisodeRowFields>> inbox;
        // The episode counts of every podcast read with it (db::episode_counts).
        std::optional<std::unordered_map<std::int64_t, db::EpisodeCounts>> episode_counts;
        // How far the window has applied this answer. A refill of the views
        // takes most of a turn on a large library, so the lists, the library
        // tree, the downloads and the rest of the answer each come in a turn
        // of their own then.
        enum class Applied : std::uint8_t { Nothing, Lists, Views, Downloads };
        Applied applied = Applied::Nothing;
        std::vector<std::int64_t> auto_download_waiting;
        std::vector<AutoDownloadCandidate> auto_downloads;
    };

    using Value = std::variant<FeedJobFinished, DownloadFinished, DownloadProgress, ChaptersLoaded, TranscriptLoaded,
                               PlaybackOpened, MeasureFinished, MeasureProgress, ArtworkLoaded, EmbeddedCoverFound,
                               DiscoverResults, CategoriesLoaded, SyncFinished, SyncStage, Pairing, Connectivity,
                               WatchEnded, JobAborted, FeedsFetched, FeedsStored>;
    Value value;

    template <class T>
        requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::decay_t<T>, UiMessage>)
    UiMessage(T&& message) : value(std::forward<T>(message)) {}
};

}  // namespace tidelark::ui
