/*
 * Builds the two pairing requests, reads the start answer and sorts each poll answer into one
 * outcome. The device code from start_pairing goes into every poll_pairing call; nothing is kept
 * between calls, so the waiting and the decision to poll again lie with the caller.
 */
#include "core/server/pairing.h"

#include <nlohmann/json.hpp>

#include "core/json_fields.h"
#include "core/server/records.h"
#include "core/server/sync_messages.h"

namespace tidelark::server::auth {

std::string pairing_start_body(const device::DeviceInfo& device) {
    // The ordered type writes members as they were added; plain nlohmann::json would sort "device"
    // before "protocol".
    nlohmann::ordered_json body;
    body["protocol"] = PROTOCOL_VERSION;
    body["device"]["name"] = device.name;
    body["device"]["platform"] = device.platform;
    // The `replace` handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string pairing_token_body(std::string_view device_code) {
    nlohmann::ordered_json body;
    body["device_code"] = std::string(device_code);
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

tl::expected<PairingStart, std::string> decode_pairing_start(const nlohmann::json& value) {
    json_fields::FieldReader r(value);
    PairingStart start;
    r.required("device_code", start.device_code);
    r.required("user_code", start.user_code);
    r.required("verification_url", start.verification_url);
    r.required("interval_s", start.interval_s);
    r.required("expires_in_s", start.expires_in_s);
    // One check after all five reads covers a failure in any of them.
    if (!r.ok()) return tl::unexpected(r.error());
    return start;
}

ApiResult<PairingStart> start_pairing(client::ServerClient& client, const device::DeviceInfo& device) {
    return client.post_public<PairingStart>(PAIRING_START_PATH, client::Body::raw(pairing_start_body(device)),
                                            decode_pairing_start);
}

PairingPoll poll_outcome(ApiResult<TokenSet> answer) {
    if (answer) return {PairingPoll::Authorized{std::move(*answer)}};
    ApiError& e = answer.error();
    switch (e.code) {
    case ErrorCode::AuthorizationPending: return {PairingPoll::Pending{}};
    // Only a missing value becomes 5 seconds; a 0 from the server stays 0.
    case ErrorCode::SlowDown: return {PairingPoll::Backoff{e.retry_after_s.value_or(DEFAULT_SLOW_DOWN_S)}};
    case ErrorCode::PairingExpired:
    case ErrorCode::NotFound: return {PairingPoll::Expired{}};
    case ErrorCode::PairingDenied: return {PairingPoll::Denied{}};
    // Rate limiting and an unavailable server end up here too, with the message as the final text.
    default: return {PairingPoll::Failed{std::move(e.message)}};
    }
}

Result<PairingPoll> poll_pairing(const std::string& base_url, std::string_view device_code) {
    auto client = client::ServerClient::create(base_url, Tokens{});
    // Only a client that cannot be built is an error of this function; a failed request comes back
    // as a `Failed` outcome.
    if (!client) return tl::unexpected(std::move(client.error()));
    return poll_outcome(client->post_public<TokenSet>(PAIRING_TOKEN_PATH, client::Body::raw(pairing_token_body(device_code)),
                                                      wire::decode_token_set));
}

}  // namespace tidelark::server::auth
