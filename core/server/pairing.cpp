#include "core/server/pairing.h"

#include <nlohmann/json.hpp>

#include "core/json_fields.h"
#include "core/server/records.h"

namespace tidelark::server::auth {

namespace {
// The protocol version this program speaks in the pairing request.
constexpr std::uint32_t PAIRING_PROTOCOL = 2;
}  // namespace

std::string pairing_start_body(const device::DeviceInfo& device) {
    nlohmann::ordered_json body;
    body["protocol"] = PAIRING_PROTOCOL;
    body["device"]["name"] = device.name;
    body["device"]["platform"] = device.platform;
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
    if (!r.ok()) return tl::unexpected(r.error());
    return start;
}

}  // namespace tidelark::server::auth
