#pragma once
// The one HTTP client of the sync server. Every job that talks to the server
// builds its own `ServerClient` from the base address and the account's token
// pair, uses it for its requests and drops it at its end. Authenticated
// requests carry the access token as a bearer token; when the server answers
// 401 "token_expired" the client renews the pair once (`refresh_tokens`) and
// sends the same request again. Every failure is one `ApiError`.
//
// Every call blocks until its answer: run the client inside a job spawned
// with `Runtime::spawn_blocking` (a thread of its own, so that a one-minute
// long poll holds up no other job), never on the UI thread or a short-work
// worker. The client never touches the database; base address and tokens come
// from the caller. A client may be used from several threads of one job.
//
// Security: only http and https; TLS verification always on; no redirect is
// followed (an answer 3xx is an error), so the bearer token never reaches
// another host. Tokens are never logged or put into an error text; `Tokens`
// has no formatter and no stream operator on purpose.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/runtime/shutdown.h"
#include "core/server/api_error.h"
#include "core/server/records.h"
#include "core/server/wire.h"
#include "feed/http_client.h"

namespace tidelark::server::client {

using http_client::Method;

inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT = std::chrono::seconds(15);
inline constexpr std::chrono::milliseconds TOTAL_TIMEOUT = std::chrono::seconds(60);

// Largest answer body the client reads: ample for a pull page, a pairing,
// a directory list or an account answer. A snapshot answer carries up to 20
// feeds with all their episodes and gets more room. A longer body is cut off
// there and the answer counts as broken off ("Antwort unlesbar: …" for a
// success status), so that no server can grow the program without bound.
inline constexpr std::uint64_t ANSWER_BODY_LIMIT = 32ull * 1024 * 1024;
inline constexpr std::uint64_t SNAPSHOT_BODY_LIMIT = 256ull * 1024 * 1024;

inline constexpr std::string_view REFRESH_PATH = "/v1/auth/refresh";
inline constexpr std::string_view ACCOUNT_PATH = "/v1/account";

// "Die erneuerten Anmeldedaten konnten nicht gespeichert werden. Bitte erneut anmelden."
std::string_view renewal_store_failed_text();

// A request body, written as compact JSON (members in the order of the value).
class Body {
public:
    Body(const nlohmann::ordered_json& value);  // NOLINT: implicit on purpose
    Body(const nlohmann::json& value);          // NOLINT
    // A body already written as compact JSON.
    static Body raw(std::string json_text);

    // The text, or why the value could not be written (text that is not UTF-8).
    const tl::expected<std::string, std::string>& text() const { return text_; }

private:
    Body() = default;
    tl::expected<std::string, std::string> text_;
};

// What a job may change about the client; the defaults are those of every job.
struct Options {
    std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT;
    // From the start of a request until its whole body has arrived; also the
    // limit of the revision watch's long poll.
    std::chrono::milliseconds total_timeout = TOTAL_TIMEOUT;
    // Ends a running request ("Server nicht erreichbar: Übertragung
    // abgebrochen") when the runtime shuts down.
    runtime::ShutdownToken shutdown;
    // Caps of an answer body, for ordinary answers and for snapshot answers.
    std::uint64_t body_limit = ANSWER_BODY_LIMIT;
    std::uint64_t snapshot_body_limit = SNAPSHOT_BODY_LIMIT;
};

// Which cap an answer's body gets.
enum class AnswerSize { Normal, Snapshot };

class ServerClient {
public:
    // Builds the HTTP client (shared builder, connect 15 s, total 60 s). The
    // base address loses every trailing "/" and is otherwise used as given.
    // Fails only when the HTTP client cannot be built: "HTTP-Client: {e}".
    static Result<ServerClient> create(std::string base_url, Tokens tokens, Options options = {});

    ServerClient(ServerClient&&) noexcept;
    ServerClient& operator=(ServerClient&&) noexcept;
    ~ServerClient();

    // The account the tokens belong to (for the credential store during a
    // renewal); empty or white space only: none. Call before the first request.
    ServerClient with_account(std::string_view account_id) &&;

    const std::string& base_url() const;
    const std::optional<std::string>& account_id() const;
    // A copy of the current pair.
    Tokens tokens() const;
    // The pair in memory changed (renewed or adopted) and must be stored. Never cleared.
    bool renewed() const;
    // The server refused the account; the user has to sign in again. Never cleared.
    bool auth_lost() const;

    // One authenticated exchange (Authorization: Bearer, also with an empty
    // token); the answer whatever its status. Fails only when no answer came:
    // `Unavailable`, "Server nicht erreichbar: {e}".
    ApiResult<ServerResponse> send(Method method, std::string_view path, const std::optional<Body>& body = {},
                                   AnswerSize size = AnswerSize::Normal);

    // `send`, the 401 rule (one renewal on "token_expired", then the same
    // request once more), then the answer decoded.
    template <class T>
    ApiResult<T> request(Method method, std::string_view path, const std::optional<Body>& body,
                         const wire::Decoder<T>& decode, AnswerSize size = AnswerSize::Normal);
    template <class T>
    ApiResult<T> get(std::string_view path, const wire::Decoder<T>& decode) {
        return request<T>(Method::Get, path, std::nullopt, decode);
    }
    // The same with a reader that parses the body text itself.
    template <class T>
    ApiResult<T> request_text(Method method, std::string_view path, const std::optional<Body>& body,
                              const wire::TextDecoder<T>& decode) {
        auto response = exchange(method, path, body);
        if (!response) return tl::unexpected(std::move(response.error()));
        return wire::read_text(*response, decode);
    }
    template <class T>
    ApiResult<T> get_text(std::string_view path, const wire::TextDecoder<T>& decode) {
        return request_text<T>(Method::Get, path, std::nullopt, decode);
    }
    // `send` and the 401 rule; success is any status 200–299, its body unread.
    ApiResult<void> request_no_content(Method method, std::string_view path, const std::optional<Body>& body = {});

    template <class T>
    static ApiResult<T> read_json(const ServerResponse& response, const wire::Decoder<T>& decode) {
        return wire::read_json(response, decode);
    }
    static ApiResult<void> check_status(const ServerResponse& response) { return wire::check_status(response); }

    // Unauthenticated requests (directory, pairing): no Authorization header,
    // no 401 rule, no renewal, flags untouched.
    template <class T>
    ApiResult<T> get_public(std::string_view path, const wire::Decoder<T>& decode) {
        auto response = exchange_public(Method::Get, path, std::nullopt);
        if (!response) return tl::unexpected(std::move(response.error()));
        return wire::read_json(*response, decode);
    }
    template <class T>
    ApiResult<T> post_public(std::string_view path, const Body& body, const wire::Decoder<T>& decode) {
        auto response = exchange_public(Method::Post, path, body);
        if (!response) return tl::unexpected(std::move(response.error()));
        return wire::read_json(*response, decode);
    }

    // DELETE "/v1/account" with {"account_id": <the given id>} (not the client's own).
    ApiResult<void> delete_account(std::string_view account_id);

    // The renewal of the token pair, one at a time in the whole program:
    // adopts a newer pair another job stored, else asks the server and
    // stores the new pair for the client's account. Called by the 401 rule.
    ApiResult<void> refresh_tokens();

private:
    struct State;
    explicit ServerClient(std::unique_ptr<State> state);

    // `send` and the 401 rule: the answer to finish, or the error that ends the call.
    ApiResult<ServerResponse> exchange(Method method, std::string_view path, const std::optional<Body>& body,
                                       AnswerSize size = AnswerSize::Normal);
    ApiResult<ServerResponse> exchange_public(Method method, std::string_view path, const std::optional<Body>& body);
    // The one place where a request goes out; `bearer` none sends no Authorization.
    ApiResult<ServerResponse> transmit(Method method, std::string_view path, const std::optional<Body>& body,
                                       const std::optional<std::string>& bearer, bool fresh_connection = false,
                                       AnswerSize size = AnswerSize::Normal);

    std::unique_ptr<State> state_;
};

template <class T>
ApiResult<T> ServerClient::request(Method method, std::string_view path, const std::optional<Body>& body,
                                   const wire::Decoder<T>& decode, AnswerSize size) {
    auto response = exchange(method, path, body, size);
    if (!response) return tl::unexpected(std::move(response.error()));
    return wire::read_json(*response, decode);
}

}  // namespace tidelark::server::client
