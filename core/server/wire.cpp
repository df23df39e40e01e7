/*
 * Turns the sync server's HTTP answers into records or into an `ApiError`. In `read_json` a
 * success status leads on to the check for a broken-off body, then `parse_json`, then a decoder
 * built on `ObjectReader`. Any other status goes to `read_error_body`, which runs the same parser
 * and reader over the error body and falls back to the status. A decoder reads its members in a
 * row without checking in between, because the reader holds the first failure until `result` hands
 * it out.
 */
#include "core/server/wire.h"

#include <array>
#include <utility>

#include "core/strict_json.h"
#include "feed/http_client.h"

namespace tidelark::wire {

namespace {

// The row count is part of the type. A count above the number of rows would still compile and fill
// the rest with pairs of an empty name, which an empty wire code would then match.
constexpr std::array<std::pair<std::string_view, ErrorCode>, 16> CODES = {{
    {"unauthorized", ErrorCode::Unauthorized},
    {"token_expired", ErrorCode::TokenExpired},
    {"token_reused", ErrorCode::TokenReused},
    {"authorization_pending", ErrorCode::AuthorizationPending},
    {"slow_down", ErrorCode::SlowDown},
    {"pairing_expired", ErrorCode::PairingExpired},
    {"pairing_denied", ErrorCode::PairingDenied},
    {"account_deleted", ErrorCode::AccountDeleted},
    {"rate_limited", ErrorCode::RateLimited},
    {"protocol_too_old", ErrorCode::ProtocolTooOld},
    {"protocol_too_new", ErrorCode::ProtocolTooNew},
    {"bad_request", ErrorCode::BadRequest},
    {"not_found", ErrorCode::NotFound},
    {"conflict", ErrorCode::Conflict},
    {"internal", ErrorCode::Internal},
    {"unavailable", ErrorCode::Unavailable},
}};

// How the HTTP client words a body that arrived whole but did not decode.
constexpr std::string_view UNDECODABLE_TEXT = "Fehler beim Dekodieren des Antwortinhalts";

std::string member_name(std::string_view name) { return "Mitglied \"" + std::string(name) + "\""; }

// Only asked when the error body gave no code. A status outside the list, such as 500 or 302,
// becomes `Unavailable`.
ErrorCode code_by_status(long status) {
    switch (status) {
        case 401:
        case 403: return ErrorCode::Unauthorized;
        case 404: return ErrorCode::NotFound;
        case 429: return ErrorCode::RateLimited;
        default: return ErrorCode::Unavailable;
    }
}

// `code` stays text here and is translated later, so a code missing from `CODES` still decodes and
// keeps its message.
struct ErrorBody {
    std::string code;
    std::string message;
    std::optional<std::uint32_t> retry_after_s;
};

// All or nothing here too: a `retry_after_s` of -1 or "30" refuses the body, and the caller falls
// back to the status even though `code` was readable.
tl::expected<ErrorBody, std::string> decode_error_body(const nlohmann::json& value) {
    ObjectReader r(value);
    ErrorBody body;
    body.code = r.text("code");
    body.message = r.text("message");
    body.retry_after_s = r.optional_uint32("retry_after_s");
    return r.result(std::move(body));
}

}  // namespace

tl::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    auto value = strict_json::read(text);
    if (value) return std::move(*value);
    const strict_json::Refusal& refusal = value.error();
    switch (refusal.kind) {
        case strict_json::Refusal::Kind::DuplicateKey:
            return tl::unexpected(member_name(refusal.key) + " doppelt angegeben");
        case strict_json::Refusal::Kind::Syntax:
            // The reader's own message quotes the text it read last, which
            // may be part of a token: only the position is kept.
            if (text.empty()) return tl::unexpected(std::string("leere Antwort"));
            return tl::unexpected("kein gültiges JSON (Byte " + std::to_string(refusal.byte) + ")");
        case strict_json::Refusal::Kind::Other: break;
    }
    return tl::unexpected(std::string("kein gültiges JSON"));
}

// Keeps a pointer, not a copy: `value` must outlive the reader and the pointers it hands out. For
// a non-object `object_` stays null, and the error set here keeps `find` from using it.
ObjectReader::ObjectReader(const nlohmann::json& value) {
    if (value.is_object())
        object_ = &value;
    else
        error_ = "kein JSON-Objekt";
}

const nlohmann::json* ObjectReader::find(std::string_view name, bool optional) {
    if (error_) return nullptr;
    auto it = object_->find(name);
    // A null under a required name counts as found, so `text` reports it as the wrong type and not
    // as missing, while `value` hands it on.
    if (it == object_->end() || (optional && it->is_null())) {
        if (!optional) fail(member_name(name) + " fehlt");
        return nullptr;
    }
    return &*it;
}

void ObjectReader::fail(std::string text) {
    if (!error_) error_ = std::move(text);
}

std::string ObjectReader::text(std::string_view name) { return optional_text_impl(name, false).value_or(""); }

std::optional<std::string> ObjectReader::optional_text(std::string_view name) {
    return optional_text_impl(name, true);
}

// None has two meanings, absent or of the wrong type; only the second leaves an error behind.
std::optional<std::string> ObjectReader::optional_text_impl(std::string_view name, bool optional) {
    const nlohmann::json* v = find(name, optional);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) {
        fail(member_name(name) + " ist kein Text");
        return std::nullopt;
    }
    return v->get<std::string>();
}

// A failed read gives false as well, so the result means nothing until `ok` or `result` has been
// asked.
bool ObjectReader::boolean(std::string_view name) { return optional_boolean_impl(name, false).value_or(false); }

std::optional<bool> ObjectReader::optional_boolean(std::string_view name) {
    return optional_boolean_impl(name, true);
}

std::optional<bool> ObjectReader::optional_boolean_impl(std::string_view name, bool optional) {
    const nlohmann::json* v = find(name, optional);
    if (v == nullptr) return std::nullopt;
    if (!v->is_boolean()) {
        fail(member_name(name) + " ist kein Wahrheitswert");
        return std::nullopt;
    }
    return v->get<bool>();
}

const nlohmann::json* ObjectReader::value(std::string_view name) { return find(name, false); }
const nlohmann::json* ObjectReader::optional_value(std::string_view name) { return find(name, true); }

bool ObjectReader::check_integer(std::string_view name, const nlohmann::json& v, std::int64_t& s, std::uint64_t& u,
                                 bool& is_unsigned) {
    // The unsigned test must come first: `is_number_integer` is true for unsigned values too, and
    // 2^63 read as int64 would turn negative. 1.0 is a floating-point value and passes neither
    // test. The width is checked by the caller: 4294967296 passes here and then fails in `uint32`.
    if (v.is_number_unsigned()) {
        is_unsigned = true;
        u = v.get<std::uint64_t>();
        return true;
    }
    if (v.is_number_integer()) {
        is_unsigned = false;
        s = v.get<std::int64_t>();
        return true;
    }
    fail(member_name(name) + " ist keine ganze Zahl");
    return false;
}

ErrorCode parse_error_code(std::string_view text) {
    for (const auto& [wire, code] : CODES)
        if (wire == text) return code;
    return ErrorCode::Other;
}

ApiError read_error_body(const ServerResponse& response) {
    // A body that broke off counts as empty.
    if (!response.body_error) {
        if (auto parsed = parse_json(response.body)) {
            if (auto body = decode_error_body(*parsed))
                return ApiError{parse_error_code(body->code), std::move(body->message), body->retry_after_s};
        }
    }
    // Reached from three failures: a broken-off body, text that is not JSON, and JSON of another
    // shape. Their causes are dropped; a 502 with an HTML page gives `Unavailable` and the status
    // text.
    return ApiError{code_by_status(response.status), "Server antwortete mit " + http_client::status_text(response.status),
                    std::nullopt};
}

ApiResult<void> check_status(const ServerResponse& response) {
    if (!response.success()) return tl::unexpected(read_error_body(response));
    return {};
}

ApiError unreadable(std::string_view cause) {
    // `read_json` and `read_text` come here only after a success status, so `Unavailable` can also
    // stand for a 200 whose body was of no use.
    return ApiError{ErrorCode::Unavailable, "Antwort unlesbar: " + std::string(cause), std::nullopt, std::nullopt};
}

ApiError undecodable(std::string detail) {
    ApiError error = unreadable(UNDECODABLE_TEXT);
    error.detail = std::move(detail);
    return error;
}

// Checks presence, type and integer width only; what the values mean is left to the caller.
tl::expected<TokenSet, std::string> decode_token_set(const nlohmann::json& value) {
    ObjectReader r(value);
    TokenSet set;
    set.access_token = r.text("access_token");
    set.refresh_token = r.text("refresh_token");
    set.access_expires_in_s = r.int64("access_expires_in_s");
    set.account_id = r.text("account_id");
    set.device_id = r.text("device_id");
    set.protocol = r.uint32("protocol");
    set.min_supported_protocol = r.uint32("min_supported_protocol");
    return r.result(std::move(set));
}

ApiResult<TokenSet> read_token_set(const ServerResponse& response) {
    // The template argument must be spelled out: `T` cannot be deduced from a plain function,
    // which first has to convert to the `std::function` behind `Decoder`.
    return read_json<TokenSet>(response, decode_token_set);
}

}  // namespace tidelark::wire
