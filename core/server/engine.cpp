#include "core/server/engine.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tidelark::server {

namespace {

constexpr std::string_view SYNC_PATH = "/v1/sync";

// The server refused the account itself: the run ends without using anything.
bool sign_in_lost(const ApiError& error, const client::ServerClient& client) {
    return refuses_account(error.code) || client.auth_lost();
}

void report(const SyncStageSink& stages, SyncStep step) {
    if (stages) stages(std::move(step));
}

// A server text as it may appear in a sentence the user reads or hears: an
// episode's key separates its parts with U+001F, shown here as " | "; any
// other control character becomes a blank. Stored and sent keys keep U+001F.
std::string readable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\x1f') {
            out += " | ";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

ApiResult<PushAck> push_changes(client::ServerClient& client, const PushRequest& request) {
    auto body = sync_protocol::write_push_request(request);
    if (!body) return tl::unexpected(ApiError{ErrorCode::Other, body.error().text, std::nullopt});
    return client.request_text<PushAck>(client::Method::Post, SYNC_PATH, client::Body::raw(std::move(*body)),
                                        wire::parse_push_ack);
}

ApiResult<ChangeSet> pull_changes(client::ServerClient& client, std::int64_t since) {
    return client.get_text<ChangeSet>(sync_protocol::pull_path(since), wire::parse_change_set);
}

namespace engine {

SyncOutcome finish(SyncOutcome outcome, const client::ServerClient& client, std::string message) {
    outcome.pulled.clear();
    outcome.acked.clear();
    outcome.acked_revs.clear();
    outcome.rejected.clear();
    outcome.warnings.push_back(std::move(message));
    outcome.cursor.reset();
    outcome.push_ok = false;
    outcome.auth_lost = true;
    outcome.tokens = client.tokens();
    outcome.renewed = client.renewed();
    return outcome;
}

Result<SyncOutcome> run_sync(SyncRequest request, const SyncStageSink& stages, client::Options options) {
    report(stages, SyncStep{SyncStep::Auth{}});

    auto built = client::ServerClient::create(request.base_url, request.tokens, std::move(options));
    if (!built) return fail(built.error());
    client::ServerClient client = std::move(*built).with_account(request.account_id);

    SyncOutcome outcome;
    outcome.tokens = request.tokens;
    outcome.push_ok = true;

    // Push, in chunks of at most SYNC_BATCH_LIMIT rows, all with the same `since`.
    const auto& rows = request.rows;
    if (!rows.empty()) {
        report(stages, SyncStep{SyncStep::Pushing{rows.size()}});
        for (std::size_t start = 0; start < rows.size(); start += SYNC_BATCH_LIMIT) {
            const std::size_t end = std::min(rows.size(), start + SYNC_BATCH_LIMIT);
            PushRequest push;
            push.device_id = request.device_id;
            push.since = request.cursor;
            push.changes.reserve(end - start);
            std::unordered_map<std::string, const SyncRow*> sent;
            sent.reserve(end - start);
            for (std::size_t k = start; k < end; ++k) {
                std::string id = request.device_id + ":" + std::to_string(rows[k].seq);
                sent.emplace(id, &rows[k]);
                push.changes.push_back(Mutation{std::move(id), rows[k].change});
            }

            auto ack = push_changes(client, push);
            if (!ack) {
                if (sign_in_lost(ack.error(), client)) return finish(std::move(outcome), client, ack.error().message);
                if (ack.error().detail) outcome.details.push_back(*ack.error().detail);
                // Nothing of this chunk or the later ones is settled: the rows
                // stay pending for the next run, and the pull still runs.
                outcome.warnings.push_back(ack.error().message);
                outcome.push_ok = false;
                break;
            }
            // A row is settled once: a mutation id this chunk did not send, or
            // one already acknowledged or rejected in this answer, settles nothing more.
            for (const auto& key : ack->acked) {
                if (auto it = sent.find(key.mutation_id); it != sent.end()) {
                    const SyncRow& row = *it->second;
                    outcome.acked.push_back(OutboxKey{row.entity, row.entity_key, row.seq});
                    outcome.acked_revs.push_back(ack->rev);
                    sent.erase(it);
                }
            }
            outcome.pushed += ack->acked.size();
            for (const auto& refused : ack->rejected) {
                if (auto it = sent.find(refused.mutation_id); it != sent.end()) {
                    const SyncRow& row = *it->second;
                    outcome.rejected.push_back(OutboxKey{row.entity, row.entity_key, row.seq});
                    sent.erase(it);
                }
                outcome.warnings.push_back(fmt::format("{} ({}) wurde dauerhaft abgelehnt: {}",
                                                       readable(refused.entity), readable(refused.entity_key),
                                                       readable(refused.message)));
            }
        }
    }

    // Pull, page by page, until a page says nothing more waits, comes back
    // empty, or SYNC_BATCH_LIMIT changes have been gathered.
    report(stages, SyncStep{SyncStep::Pulling{}});
    std::int64_t since = request.cursor;
    for (bool first_page = true;; first_page = false) {
        auto page = pull_changes(client, since);
        if (!page) {
            if (sign_in_lost(page.error(), client)) return finish(std::move(outcome), client, page.error().message);
            if (page.error().detail) outcome.details.push_back(*page.error().detail);
            // The pages received stay; the cursor does not move, so the next
            // run asks for them again.
            outcome.warnings.push_back(page.error().message);
            break;
        }
        if (first_page && page->has_current_rev && page->current_rev < request.cursor) {
            // The account is behind the cursor: it was reset or recreated and
            // does not hold what this library pulled. Its pages after the
            // cursor mean nothing here; the library starts over.
            outcome.history_lost = true;
            break;
        }
        const bool had_changes = !page->changes.empty();
        std::move(page->changes.begin(), page->changes.end(), std::back_inserter(outcome.pulled));
        outcome.more = page->more;
        if (had_changes && page->more && outcome.pulled.size() < SYNC_BATCH_LIMIT) {
            since = page->rev;
            continue;
        }
        outcome.cursor = page->rev;
        break;
    }

    outcome.tokens = client.tokens();
    outcome.renewed = client.renewed();
    return outcome;
}

}  // namespace engine
}  // namespace tidelark::server
