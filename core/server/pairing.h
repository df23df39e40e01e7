#pragma once
// The server's side of device pairing: the start request that hands out a
// user code and a device code, and one poll with the device code until the
// server hands over the account's token pair. Both requests go out without a
// bearer token. The flow around them (waits, deadline, texts) belongs to the
// window's sign-in task.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/device.h"
#include "core/error.h"
#include "core/server/api_error.h"
#include "core/server/client.h"
#include "core/server/records.h"

namespace tidelark {

// The server's answer to a pairing start. Nothing is checked beyond the
// types: empty codes and addresses are passed on as they came.
struct PairingStart {
    std::string device_code;       // identifies the pairing in the polls; never shown
    std::string user_code;         // the code the user compares in the browser
    std::string verification_url;  // handed on as text only
    std::uint32_t interval_s = 0;
    std::uint32_t expires_in_s = 0;  // counted from the start answer

    bool operator==(const PairingStart&) const = default;
};

// The outcome of one poll.
struct PairingPoll {
    struct Authorized {
        TokenSet tokens;
        bool operator==(const Authorized&) const = default;
    };
    struct Pending {
        bool operator==(const Pending&) const = default;
    };
    // Wait this long from now on.
    struct Backoff {
        std::uint32_t retry_after_s = 0;
        bool operator==(const Backoff&) const = default;
    };
    struct Expired {
        bool operator==(const Expired&) const = default;
    };
    struct Denied {
        bool operator==(const Denied&) const = default;
    };
    // Over with this text (the server's message or the client's failure).
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Authorized, Pending, Backoff, Expired, Denied, Failed> value;

    bool operator==(const PairingPoll&) const = default;
};

namespace server::auth {

// The wait after "slow_down" when the server names none.
inline constexpr std::uint32_t DEFAULT_SLOW_DOWN_S = 5;

// The compact body of POST "/v1/auth/device":
// {"protocol":2,"device":{"name":…,"platform":…}}.
std::string pairing_start_body(const device::DeviceInfo& device);
// The compact body of POST "/v1/auth/device/token": {"device_code":…}.
std::string pairing_token_body(std::string_view device_code);

// The start answer: all five members required, other members skipped, a
// member given twice refused. The error is the reader's description.
tl::expected<PairingStart, std::string> decode_pairing_start(const nlohmann::json& value);

inline constexpr std::string_view PAIRING_START_PATH = "/v1/auth/device";
inline constexpr std::string_view PAIRING_TOKEN_PATH = "/v1/auth/device/token";

// POST "/v1/auth/device" through `client` (built without tokens): the start
// answer, or the client's error ("Server nicht erreichbar: {e}", "Antwort
// unlesbar: {e}", the server's own message).
ApiResult<PairingStart> start_pairing(client::ServerClient& client, const device::DeviceInfo& device);

// The poll outcome of one answer to POST "/v1/auth/device/token".
PairingPoll poll_outcome(ApiResult<TokenSet> answer);

// One poll with a client of its own (built without tokens, dropped after the
// poll). Fails only when that client cannot be built ("HTTP-Client: {e}").
Result<PairingPoll> poll_pairing(const std::string& base_url, std::string_view device_code);

}  // namespace server::auth
}  // namespace tidelark
