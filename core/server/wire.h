#pragma once
// Readers of the sync server's answers. Answers are read by field table, all
// or nothing: members of other names are skipped; a member given twice, a
// wrong JSON type or an integer outside its width fails the whole answer;
// null counts as absent only for optional members. Failure texts name the
// member and never quote the answer, which may carry a token.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/server/api_error.h"
#include "core/server/records.h"

namespace tidelark {
namespace server {

// An answer of the server as the client received it, whatever its status.
struct ServerResponse {
    long status = 0;
    std::string body;
    // Set when the body broke off after the head (connection lost, time-out);
    // `body` then holds what had arrived. The HTTP client's own description.
    std::optional<std::string> body_error;

    bool success() const { return status >= 200 && status <= 299; }
};

}  // namespace server

namespace wire {

using server::ServerResponse;

// Turns one answer's JSON into its record, or says in a short text what did not fit.
template <class T>
using Decoder = std::function<tl::expected<T, std::string>(const nlohmann::json&)>;
// The same for a reader that parses the whole body text itself.
template <class T>
using TextDecoder = std::function<tl::expected<T, std::string>(std::string_view body)>;

// One JSON value with nothing but white space around it and no object that
// names a member twice.
tl::expected<nlohmann::json, std::string> parse_json(std::string_view text);

// Reads the members of one JSON object; the first failure is kept and every
// later read returns a default.
class ObjectReader {
public:
    explicit ObjectReader(const nlohmann::json& value);

    std::string text(std::string_view name);
    std::optional<std::string> optional_text(std::string_view name);
    bool boolean(std::string_view name);
    std::optional<bool> optional_boolean(std::string_view name);
    std::int64_t int64(std::string_view name) { return integer<std::int64_t>(name, false).value_or(0); }
    std::optional<std::int64_t> optional_int64(std::string_view name) { return integer<std::int64_t>(name, true); }
    std::uint32_t uint32(std::string_view name) { return integer<std::uint32_t>(name, false).value_or(0); }
    std::optional<std::uint32_t> optional_uint32(std::string_view name) { return integer<std::uint32_t>(name, true); }
    std::uint64_t uint64(std::string_view name) { return integer<std::uint64_t>(name, false).value_or(0); }
    // The member's value (any JSON type); a required one fails when absent.
    const nlohmann::json* value(std::string_view name);
    const nlohmann::json* optional_value(std::string_view name);

    // Records a failure of the caller's own (a nested record that did not read).
    void fail(std::string text);
    bool ok() const { return !error_; }
    const std::optional<std::string>& error() const { return error_; }
    // `value` when every read succeeded, else the first failure.
    template <class T>
    tl::expected<T, std::string> result(T value) const {
        if (error_) return tl::unexpected(*error_);
        return value;
    }

private:
    // The member, none when absent (or null and `optional`); a failure when
    // it is required and missing.
    const nlohmann::json* find(std::string_view name, bool optional);
    std::optional<std::string> optional_text_impl(std::string_view name, bool optional);
    std::optional<bool> optional_boolean_impl(std::string_view name, bool optional);
    bool check_integer(std::string_view name, const nlohmann::json& v, std::int64_t& s, std::uint64_t& u,
                       bool& is_unsigned);
    template <class T>
    std::optional<T> integer(std::string_view name, bool optional);

    const nlohmann::json* object_ = nullptr;
    std::optional<std::string> error_;
};

// The wire string's code: exact, case-sensitive; anything else is `Other`.
ErrorCode parse_error_code(std::string_view text);

// The error of an answer that did not succeed: the server's error body when
// it reads, else the code by status and "Server antwortete mit {status}".
// Never fails.
ApiError read_error_body(const ServerResponse& response);

// A success status (200–299) and a body that decodes; otherwise the error.
template <class T>
ApiResult<T> read_json(const ServerResponse& response, const Decoder<T>& decode);
template <class T>
ApiResult<T> read_text(const ServerResponse& response, const TextDecoder<T>& decode);
// A success status; the body is not looked at.
ApiResult<void> check_status(const ServerResponse& response);

// "Antwort unlesbar: {e}", {e} the HTTP client's description of the failure.
ApiError unreadable(std::string_view cause);
// The same for a whole body that did not decode: the message names the
// failure as the HTTP client does; the reader's detail goes to `detail`.
ApiError undecodable(std::string detail);

// The new token pair of a renewal or a pairing (all seven members required).
tl::expected<TokenSet, std::string> decode_token_set(const nlohmann::json& value);
ApiResult<TokenSet> read_token_set(const ServerResponse& response);

template <class T>
std::optional<T> ObjectReader::integer(std::string_view name, bool optional) {
    const nlohmann::json* v = find(name, optional);
    if (v == nullptr) return std::nullopt;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    bool is_unsigned = false;
    if (!check_integer(name, *v, s, u, is_unsigned)) return std::nullopt;
    const bool fits = is_unsigned ? std::in_range<T>(u) : std::in_range<T>(s);
    if (!fits) {
        fail("Mitglied \"" + std::string(name) + "\" liegt außerhalb des Wertebereichs");
        return std::nullopt;
    }
    return is_unsigned ? static_cast<T>(u) : static_cast<T>(s);
}

template <class T>
ApiResult<T> read_json(const ServerResponse& response, const Decoder<T>& decode) {
    if (!response.success()) return tl::unexpected(read_error_body(response));
    if (response.body_error) return tl::unexpected(unreadable(*response.body_error));
    auto parsed = parse_json(response.body);
    if (!parsed) return tl::unexpected(undecodable(std::move(parsed.error())));
    auto value = decode(*parsed);
    if (!value) return tl::unexpected(undecodable(std::move(value.error())));
    return std::move(*value);
}

template <class T>
ApiResult<T> read_text(const ServerResponse& response, const TextDecoder<T>& decode) {
    if (!response.success()) return tl::unexpected(read_error_body(response));
    if (response.body_error) return tl::unexpected(unreadable(*response.body_error));
    auto value = decode(response.body);
    if (!value) return tl::unexpected(undecodable(std::move(value.error())));
    return std::move(*value);
}

}  // namespace wire

namespace server {
// The readers are `wire::…` also as seen from the server modules.
namespace wire = ::tidelark::wire;
}  // namespace server

}  // namespace tidelark
