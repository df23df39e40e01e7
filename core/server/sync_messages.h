#pragma once
// The messages of the sync resource "/v1/sync": the push body a device sends
// with its pending changes, the server's acknowledgement of it, the pull
// query and the page of changes the server answers it with.
//
// The readers are strict: the answer is one JSON object, members of the
// tables must have their exact JSON type (null included in the refusals),
// integers must fit their width, a member named twice is refused, and one
// element that does not read (a change of an unknown kind, an acknowledgement
// without its entity) refuses the whole answer, so a page is delivered whole
// or not at all. Unknown members are skipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.h"
#include "core/server/api_error.h"
#include "core/server/wire.h"
#include "core/server/sync_protocol.h"

namespace tidelark {

// The protocol this client speaks; sent in the push body and the pull query.
inline constexpr std::uint32_t PROTOCOL_VERSION = 2;

// One pending change as pushed; `mutation_id` is "{device id}:{outbox seq}".
struct Mutation {
    std::string mutation_id;
    Change change;

    bool operator==(const Mutation&) const = default;
};

// The push body.
struct PushRequest {
    std::uint32_t protocol = PROTOCOL_VERSION;
    std::string device_id;
    std::int64_t since = 0;  // the run's cursor
    std::vector<Mutation> changes;

    bool operator==(const PushRequest&) const = default;
};

// A mutation the server has taken.
struct AckedKey {
    std::string mutation_id;  // empty when the server sent none
    std::string entity;
    std::string entity_key;

    bool operator==(const AckedKey&) const = default;
};

// A mutation the server refuses for good.
struct Rejection {
    std::string mutation_id;  // empty when the server sent none
    std::string entity;
    std::string entity_key;
    ErrorCode code = ErrorCode::Other;
    std::string message;

    bool operator==(const Rejection&) const = default;
};

// The answer to a push.
struct PushAck {
    std::uint32_t protocol = 0;
    std::uint32_t min_supported_protocol = 0;
    std::int64_t rev = 0;
    std::vector<AckedKey> acked;
    std::vector<Rejection> rejected;

    bool operator==(const PushAck&) const = default;
};

// The answer to a pull: one page of changes made elsewhere.
struct ChangeSet {
    std::uint32_t protocol = 0;
    std::uint32_t min_supported_protocol = 0;
    std::int64_t rev = 0;  // the `since` of the next page, and the cursor after the last
    std::int64_t current_rev = 0;  // the account's revision; 0 when the answer has none
    std::vector<Change> changes;
    bool more = false;
    bool has_current_rev = false;  // the answer carried `current_rev`

    bool operator==(const ChangeSet&) const = default;
};

namespace sync_protocol {

// The push body: compact JSON, members in the order of `PushRequest`, each
// change exactly as the outbox stores it (nested, not as a string). Fails
// only for text that is not UTF-8.
Result<std::string> write_push_request(const PushRequest& request);

// The path and query of one pull page: "/v1/sync?protocol=2&since={since}&limit=500".
std::string pull_path(std::int64_t since);

// Member writers of the push body's family: each writes "," unless `first`,
// then the key, ":" and the value. Texts are escaped as the change writer
// escapes them; false when `value` is not UTF-8.
bool write_string_field(std::string& out, std::string_view key, std::string_view value, bool first = false);
void write_i64_field(std::string& out, std::string_view key, std::int64_t value, bool first = false);
// The key "protocol" with an unsigned 32-bit number.
void write_protocol_field(std::string& out, std::uint32_t value, bool first = false);

}  // namespace sync_protocol

// Beside the client's readers of the other answers.
namespace wire {

// Read a 2xx body. The error is a description of what made it unreadable
// (for "Antwort unlesbar: {e}").
tl::expected<PushAck, std::string> parse_push_ack(std::string_view body);
tl::expected<ChangeSet, std::string> parse_change_set(std::string_view body);

// An answer of the server: a success status and a readable body, else the
// error of the answer ("Antwort unlesbar: {e}" for an unreadable body).
ApiResult<PushAck> read_push_ack(const ServerResponse& response);
ApiResult<ChangeSet> read_change_set(const ServerResponse& response);

}  // namespace wire
}  // namespace tidelark
