/*
 * Answers pushes and pulls from an in-memory change log, through handlers the constructor
 * registers on the fake server. A push gives each new mutation the next revision and appends it to
 * entries_, then drops the entries it superseded; a pull searches that same list from the client's
 * revision. Both take the mutex, then use up a planned fault, then check the token, and pass a
 * successful answer through with_fault(). The mutex guards the state that changes after
 * construction.
 */
#include "testing/sync_log.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tidelark::testing {

namespace {

constexpr const char* SYNC = "/v1/sync";

SyncReply with_fault(SyncLog::Fault f, std::string body) {
    switch (f) {
    case SyncLog::Fault::CommitThenCut: return SyncReply::cut_connection();
    case SyncLog::Fault::Stall: return std::move(SyncReply::json(std::move(body)).stall_after_head(5));
    // Half of a serialized object lacks its closing brace, so it never parses as JSON.
    case SyncLog::Fault::CutShort: return SyncReply::json(body.substr(0, body.size() / 2));
    default: return SyncReply::json(std::move(body));
    }
}

// The value of `name` in a query string; 0 when absent.
std::int64_t query_number(std::string_view query, std::string_view name) {
    std::size_t at = 0;
    while (at < query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string_view part = query.substr(at, end - at);
        // The '=' check keeps a longer name such as "sincere" from matching "since". In
        // "limit=50&since=7" the first part fails, `at` moves to 9, and "since=7" yields 7.
        if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=') {
            std::int64_t v = 0;
            const auto digits = part.substr(name.size() + 1);
            std::from_chars(digits.data(), digits.data() + digits.size(), v);
            return v;
        }
        at = end + 1;
    }
    return 0;
}

}  // namespace

SyncLog::SyncLog(FakeSyncServer& server, std::size_t page_size) : page_size_(page_size) {
    // The handlers hold `this`, so the log must exist for as long as the server may call them.
    server.script("POST", SYNC, [this](const LoggedRequest& r) { return push(r); });
    server.script("GET", SYNC, [this](const LoggedRequest& r) { return pull(r); });
}

void SyncLog::add_device(const std::string& access_token, const std::string& device) {
    std::lock_guard lock(mutex_);
    devices_[access_token] = device;
}

void SyncLog::fault(const std::string& method, int nth, Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = {method, nth, fault};
}

std::map<std::string, int> SyncLog::commits() const {
    std::lock_guard lock(mutex_);
    return commits_;
}

std::vector<Change> SyncLog::latest() const {
    std::lock_guard lock(mutex_);
    std::vector<Change> out;
    for (const auto& e : entries_) out.push_back(e.change);
    return out;
}

std::int64_t SyncLog::rev() const {
    std::lock_guard lock(mutex_);
    return rev_;
}

// Call with mutex_ held. Requests of other methods don't count, and the countdown ends below zero
// so that a fault fires once: with nth 1, the first request lowers it to 0, the second gets the
// fault and leaves -1.
SyncLog::Fault SyncLog::take_fault(const std::string& method) {
    if (fault_.method != method || fault_.nth < 0) return Fault::None;
    if (fault_.nth-- > 0) return Fault::None;
    return fault_.fault;
}

SyncReply SyncLog::push(const LoggedRequest& request) {
    std::lock_guard lock(mutex_);
    const Fault f = take_fault("POST");
    // Answered before anything is committed, so a resend commits normally; CommitThenCut takes
    // effect only at the end, after the changes are stored.
    if (f == Fault::Answer500) return SyncReply::error(500, "internal", "Serverfehler");
    const auto device = devices_.find(request.bearer().value_or(""));
    if (device == devices_.end()) return SyncReply::error(401, "unauthorized", "Unbekanntes Gerät");
    const nlohmann::json body = request.json();
    nlohmann::json acked = nlohmann::json::array();
    nlohmann::json rejected = nlohmann::json::array();
    bool compacted = false;
    for (const auto& m : body["changes"]) {
        const std::string id = m["mutation_id"];
        auto change = sync_protocol::parse_change(m["change"].dump());
        if (!change) {
            rejected.push_back({{"mutation_id", id}, {"entity", ""}, {"entity_key", ""}, {"code", "bad_request"},
                                {"message", change.error().text}});
            continue;
        }
        const std::string entity(sync_protocol::entity(*change));
        const std::string key = sync_protocol::entity_key(*change);
        // A rejected change never gets here, so its id stays unused and can be sent again.
        if (commits_[id] == 0) {
            commits_[id] = 1;
            const std::int64_t rev = ++rev_;
            std::visit([rev](auto& c) { c.rev = rev; }, *change);
            // The separator keeps pairs such as ("ab", "c") and ("a", "bc") apart.
            const std::string name = entity + '\x1e' + key;
            if (auto old = index_.find(name); old != index_.end()) {
                entries_[old->second].rev = -1;  // superseded; dropped below
                compacted = true;
            }
            index_[name] = entries_.size();
            entries_.push_back({rev, device->second, entity, key, std::move(*change)});
        }
        acked.push_back({{"mutation_id", id}, {"entity", entity}, {"entity_key", key}});
    }
    if (compacted) {
        // Erasing waits until the loop is done because it shifts the positions index_ holds.
        // Revisions 1, 2, 3 with 2 superseded by 4 become 1, -1, 3, 4 and then 1, 3, 4: sorted
        // again, as the search in pull() needs.
        std::erase_if(entries_, [](const Entry& e) { return e.rev < 0; });
        index_.clear();
        for (std::size_t k = 0; k < entries_.size(); ++k) index_[entries_[k].entity + '\x1e' + entries_[k].key] = k;
    }
    nlohmann::json answer{{"protocol", 2}, {"min_supported_protocol", 1}, {"rev", rev_}, {"acked", acked}};
    if (!rejected.empty()) answer["rejected"] = rejected;
    return with_fault(f, answer.dump());
}

SyncReply SyncLog::pull(const LoggedRequest& request) {
    std::lock_guard lock(mutex_);
    const Fault f = take_fault("GET");
    if (f == Fault::Answer500) return SyncReply::error(500, "internal", "Serverfehler");
    const auto device = devices_.find(request.bearer().value_or(""));
    if (device == devices_.end()) return SyncReply::error(401, "unauthorized", "Unbekanntes Gerät");
    const std::int64_t since = query_number(request.query, "since");
    const std::int64_t limit = query_number(request.query, "limit");
    const std::size_t size = limit > 0 ? std::min(page_size_, static_cast<std::size_t>(limit)) : page_size_;
    // Entries are in revision order: find the first one after `since`.
    auto it = std::upper_bound(entries_.begin(), entries_.end(), since,
                               [](std::int64_t s, const Entry& e) { return s < e.rev; });
    nlohmann::json changes = nlohmann::json::array();
    std::int64_t last = rev_;
    bool more = false;
    std::size_t taken = 0;
    for (; it != entries_.end(); ++it) {
        // Own changes are skipped before the size check, so they neither fill a page nor set
        // `more`.
        if (it->device == device->second) continue;
        if (taken == size) {
            more = true;
            break;
        }
        changes.push_back(nlohmann::json::parse(*sync_protocol::serialize_change(it->change)));
        last = it->rev;
        ++taken;
    }
    // When more follow, the next pull resumes after the last change sent; the final page jumps to
    // rev_, past any skipped own changes. With size 2 and other devices' revisions 1, 3, 4, the
    // first page reports 3 and the second 4.
    const std::int64_t page_rev = more ? last : rev_;
    const nlohmann::json answer{{"protocol", 2},        {"min_supported_protocol", 1}, {"rev", page_rev},
                                {"current_rev", rev_}, {"changes", changes},          {"more", more}};
    return with_fault(f, answer.dump());
}

}  // namespace tidelark::testing
