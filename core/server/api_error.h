#pragma once
// The one error value of every request to the sync server: what failed as a
// code, and the text that callers show or log (and nothing else of it).

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace tidelark {

// The server's error codes, in their wire order; `Other` stands for any
// string the table does not know.
enum class ErrorCode : std::uint8_t {
    Unauthorized,
    TokenExpired,
    TokenReused,
    AuthorizationPending,
    SlowDown,
    PairingExpired,
    PairingDenied,
    AccountDeleted,
    RateLimited,
    ProtocolTooOld,
    ProtocolTooNew,
    BadRequest,
    NotFound,
    Conflict,
    Internal,
    Unavailable,
    Other,
};

struct ApiError {
    ErrorCode code = ErrorCode::Other;
    std::string message;
    std::optional<std::uint32_t> retry_after_s;  // only an error body of the server sets it
    // Why an answer did not decode, in the reader's words (which member, which
    // position): for the log only, never shown. Not part of the comparison.
    std::optional<std::string> detail{};

    bool operator==(const ApiError& other) const {
        return code == other.code && message == other.message && retry_after_s == other.retry_after_s;
    }
};

template <class T>
using ApiResult = tl::expected<T, ApiError>;

// True for the codes with which the server refuses the account itself
// (`Unauthorized`, `TokenReused`, `AccountDeleted`): the sign-in is lost.
constexpr bool refuses_account(ErrorCode code) {
    return code == ErrorCode::Unauthorized || code == ErrorCode::TokenReused || code == ErrorCode::AccountDeleted;
}

namespace server {
using ::tidelark::ApiError;
using ::tidelark::ApiResult;
using ::tidelark::ErrorCode;
using ::tidelark::refuses_account;
}  // namespace server

}  // namespace tidelark
