/*
 * Fetches feeds through the server in chunks, asks again for those with further pages, and
 * converts each snapshot into a parsed feed. fetch_via_server builds the client and passes it to
 * the fetch_snapshots overload that wraps post_feed_snapshot as a callable; the other overload
 * runs the request loop on that callable. Failures are not returned as errors: addresses the
 * server does not know, or that were in a failed request, end up in direct. Tokens are stored
 * after the last request, since the client may have renewed them on the way.
 */
#include "core/server/feeds.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/server/auth.h"

namespace tidelark::server::feeds {

namespace {

constexpr const char* LOG_TARGET = "tidelark_core::server::feeds";

// For a const lvalue, Snapshot is deduced as a reference and moving is false; for an rvalue it is
// a plain type and the texts are moved. One body thus serves both public overloads.
template <class Snapshot>
ParsedFeed convert(Snapshot&& s) {
    constexpr bool moving = !std::is_lvalue_reference_v<Snapshot>;
    // Moves the texts out of a snapshot that is given away, copies otherwise.
    auto pass = [](auto& field) -> decltype(auto) {
        if constexpr (moving) {
            return std::move(field);
        } else {
            // The declared type of field is a reference, so decltype(auto) returns a reference and
            // the only copy is made by the assignment.
            return field;
        }
    };
    ParsedFeed feed;
    feed.feed_url = pass(s.url);
    feed.title = pass(s.title);
    feed.description = pass(s.description);
    feed.image_url = pass(s.image_url);
    feed.last_updated = pass(s.last_updated);
    feed.categories = pass(s.categories);
    feed.server_feed_id = pass(s.feed_id);
    feed.episodes.reserve(s.episodes.size());
    for (auto& w : s.episodes) {
        ParsedEpisode& e = feed.episodes.emplace_back();
        e.title = pass(w.title);
        e.audio_url = pass(w.audio_url);
        e.description = pass(w.description);
        e.published = pass(w.published);
        e.duration = w.duration_ms;
        e.image_url = pass(w.image_url);
        e.guid = pass(w.guid);
        e.transcript_url = pass(w.transcript_url);
        e.chapters_url = pass(w.chapters_url);
        e.server_episode_id = pass(w.episode_id);
        e.chapters.reserve(w.chapters.size());
        for (auto& c : w.chapters) {
            e.chapters.push_back(Chapter{c.start_ms, pass(c.title), pass(c.url), pass(c.image_url)});
        }
    }
    return feed;
}

}  // namespace

ParsedFeed wire_feed_to_parsed(const FeedSnapshot& snapshot) { return convert(snapshot); }
ParsedFeed wire_feed_to_parsed(FeedSnapshot&& snapshot) { return convert(std::move(snapshot)); }

ServerFeeds fetch_snapshots(const SnapshotCall& call, const std::vector<FeedCursor>& cursors,
                            const FeedSink& each_feed) {
    ServerFeeds out;
    // With a chunk size of 2, for example, five cursors would go out as 2, 2 and 1. An empty list
    // sends nothing.
    for (std::size_t start = 0; start < cursors.size(); start += SNAPSHOT_CHUNK_FEEDS) {
        const std::size_t end = std::min(cursors.size(), start + SNAPSHOT_CHUNK_FEEDS);
        SnapshotRequest request{{cursors.begin() + static_cast<std::ptrdiff_t>(start),
                                 cursors.begin() + static_cast<std::ptrdiff_t>(end)}};
        // The request count starts anew for each chunk, so one chunk with many pages does not use
        // up the allowance of the next.
        for (std::size_t sent = 0; !request.feeds.empty();) {
            auto answer = call(request);
            ++sent;
            if (!answer) {
                log::target(LOG_TARGET)->info("Feed-Abruf über den Server fehlgeschlagen: {}", answer.error());
                // Only the feeds of the failed request go to direct. Feeds completed by earlier
                // requests stay delivered, and the break leaves just this chunk, so the next one
                // is still tried.
                for (FeedCursor& cursor : request.feeds) out.direct.push_back(std::move(cursor.url));
                break;
            }
            SnapshotRequest next;
            for (FeedSnapshot& snapshot : answer->feeds) {
                // The notice, pointer and follow-up cursor must be copied out before the
                // conversion below, which moves the texts out of the snapshot.
                if (snapshot.stale_reason) out.stale.push_back({snapshot.url, *snapshot.stale_reason});
                out.pointers.push_back({snapshot.url, snapshot.feed_id, snapshot.rev});
                if (snapshot.more) next.feeds.push_back({snapshot.url, snapshot.rev});
                // A feed with several pages is handed on once per page, each time with that page's
                // episodes, so the receiver has to merge them.
                if (each_feed) {
                    each_feed(wire_feed_to_parsed(std::move(snapshot)));
                } else {
                    out.feeds.push_back(wire_feed_to_parsed(std::move(snapshot)));
                }
            }
            for (std::string& url : answer->unknown) out.direct.push_back(std::move(url));
            // After the last allowed request, feeds that still have more wait
            // for the next refresh; their pointers hold the last revision.
            if (sent >= SNAPSHOT_MAX_REQUESTS) break;
            // Holds just the feeds that reported more, each at the revision just received. If A
            // has more and B is complete, the next request names A alone; when none has more, the
            // empty request ends the loop.
            request = std::move(next);
        }
    }
    return out;
}

ApiResult<SnapshotResponse> post_feed_snapshot(client::ServerClient& client, const SnapshotRequest& request) {
    return client.request<SnapshotResponse>(http_client::Method::Post, wire::SNAPSHOT_PATH,
                                            client::Body::raw(wire::snapshot_request_body(request)),
                                            wire::decode_snapshot_response, client::AnswerSize::Snapshot);
}

ServerFeeds fetch_snapshots(client::ServerClient& client, const std::vector<FeedCursor>& cursors,
                            const FeedSink& each_feed) {
    // The lambda borrows the client only for the duration of this call. The error is reduced to
    // its message, because the loop does no more than log it.
    return fetch_snapshots(
        [&client](const SnapshotRequest& request) -> tl::expected<SnapshotResponse, std::string> {
            auto answer = post_feed_snapshot(client, request);
            if (!answer) return tl::unexpected(std::move(answer.error().message));
            return std::move(*answer);
        },
        cursors, each_feed);
}

ServerFeeds fetch_via_server(const ServerRefresh& plan, client::Options options, const FeedSink& each_feed) {
    const auto logger = log::target(LOG_TARGET);
    auto built = client::ServerClient::create(plan.base_url, plan.tokens, std::move(options));
    if (!built) {
        logger->info("Kein Server-Client für den Feed-Abruf: {}", built.error().text);
        ServerFeeds out;
        for (const FeedCursor& cursor : plan.feeds) out.direct.push_back(cursor.url);
        return out;
    }
    client::ServerClient client = std::move(*built).with_account(plan.account_id);

    ServerFeeds out = fetch_snapshots(client, plan.feeds, each_feed);

    // Runs even when requests failed, because tokens may have been renewed before that. A failure
    // to store them is logged and does not discard the feeds already fetched.
    if (auto stored = auth::persist_renewed_tokens(plan.account_id, client); !stored) {
        logger->warn("Erneuerte Anmeldedaten nach dem Feed-Abruf nicht abgelegt: {}", stored.error().text);
    }
    for (const StaleNotice& notice : out.stale) {
        logger->info("Server liefert {} aus einem älteren Abruf: {}", notice.url, notice.reason);
    }
    return out;
}

}  // namespace tidelark::server::feeds
