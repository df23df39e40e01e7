/*
 * Sends requests to the sync server and renews the token pair when the access token has expired.
 * exchange() sends with the current access token; if a 401 answer reports expiry, it calls
 * refresh_tokens() and sends once more. The requests all pass through transmit(), which lets one
 * run at a time per client. Renewals are serialised across the program and share their result
 * through the credential store. The flags renewed and auth_lost tell the caller afterwards what
 * happened to the sign-in.
 */
#include "core/server/client.h"

#include <utility>

#include "core/library/account.h"
#include "core/log.h"
#include "core/secrets/secrets.h"
#include "core/trim.h"

namespace tidelark::server::client {

namespace {

constexpr const char* LOG_TARGET = "tidelark_core::server::client";

// Renewals of every client in the program run one at a time, so that a
// second job finds the pair the first one stored instead of spending the
// same refresh token again (the server would take that for a stolen token).
std::mutex& refresh_lock() {
    static std::mutex lock;
    return lock;
}

// Used whenever there is no answer to judge, even for a body that could not be written as JSON and
// so was never sent.
ApiError unreachable(std::string_view cause) {
    return ApiError{ErrorCode::Unavailable, "Server nicht erreichbar: " + std::string(cause), std::nullopt};
}

// Whole multiples of 1 MiB are given in MiB, the rest in bytes: 2097152 gives "2 MiB", 1572864
// gives "1572864 Bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = 1024 * 1024;
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes / MIB) + " MiB";
    return std::to_string(bytes) + " Bytes";
}

}  // namespace

std::string_view renewal_store_failed_text() {
    return "Die erneuerten Anmeldedaten konnten nicht gespeichert werden. Bitte erneut anmelden.";
}

// dump() throws on a string that is not valid UTF-8. The failure is kept in place of the text, and
// transmit() reports it when the body is about to be sent.
Body::Body(const nlohmann::ordered_json& value) {
    try {
        text_ = value.dump();
    } catch (const nlohmann::json::exception& e) {
        text_ = tl::unexpected(std::string(e.what()));
    }
}

Body::Body(const nlohmann::json& value) {
    try {
        text_ = value.dump();
    } catch (const nlohmann::json::exception& e) {
        text_ = tl::unexpected(std::string(e.what()));
    }
}

// Takes the text as it is, without checking that it is JSON.
Body Body::raw(std::string json_text) {
    Body body;
    body.text_ = std::move(json_text);
    return body;
}

// Kept behind a pointer because the mutexes and atomics cannot be moved, while ServerClient can. A
// renewal locks refresh_lock(), then token_mutex, then http_mutex; taking them in another order
// elsewhere could deadlock.
struct ServerClient::State {
    std::string base_url;
    std::optional<std::string> account_id;
    runtime::ShutdownToken shutdown;
    std::uint64_t body_limit = ANSWER_BODY_LIMIT;
    std::uint64_t snapshot_body_limit = SNAPSHOT_BODY_LIMIT;

    // The HTTP client is one connection pool and not safe for two threads at once.
    std::mutex http_mutex;
    http_client::Client http;

    // Held only to copy the pair, except by a renewal, which holds it from
    // start to end so that an exchange started meanwhile carries the new token.
    mutable std::mutex token_mutex;
    Tokens tokens;

    // Both flags are set here but not cleared, so they describe the client's whole life and not
    // its last request.
    std::atomic<bool> renewed{false};
    std::atomic<bool> auth_lost{false};

    explicit State(http_client::Client client) : http(std::move(client)) {}
};

ServerClient::ServerClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServerClient::ServerClient(ServerClient&&) noexcept = default;
ServerClient& ServerClient::operator=(ServerClient&&) noexcept = default;
ServerClient::~ServerClient() = default;

Result<ServerClient> ServerClient::create(std::string base_url, Tokens tokens, Options options) {
    // Redirects are not followed: a 3xx answer comes back with its own status, and the bearer
    // token is not carried on to another address.
    auto http = http_client::new_builder()
                    .connect_timeout(options.connect_timeout)
                    .timeout(options.total_timeout)
                    .follow_redirects(false)
                    .build();
    if (!http) return fail(library::http_client_error(http.error().text));
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();

    auto state = std::make_unique<State>(std::move(*http));
    // Trailing slashes are gone by now because transmit() appends the path directly; a base ending
    // in "//" would otherwise double them up.
    state->base_url = std::move(base_url);
    state->shutdown = std::move(options.shutdown);
    state->body_limit = options.body_limit;
    state->snapshot_body_limit = options.snapshot_body_limit;
    state->tokens = std::move(tokens);
    return ServerClient(std::move(state));
}

// A blank id leaves the client without an account, and refresh_tokens() then neither reads nor
// writes the credential store. Other ids are kept untrimmed, since the secrets functions trim
// them.
ServerClient ServerClient::with_account(std::string_view account_id) && {
    if (trim_white_space(account_id).empty())
        state_->account_id.reset();
    else
        state_->account_id = std::string(account_id);
    return std::move(*this);
}

const std::string& ServerClient::base_url() const { return state_->base_url; }
const std::optional<std::string>& ServerClient::account_id() const { return state_->account_id; }

// Returns a copy made under the lock, so both tokens belong to the same pair. It waits while a
// renewal is running.
Tokens ServerClient::tokens() const {
    std::lock_guard lock(state_->token_mutex);
    return state_->tokens;
}

bool ServerClient::renewed() const { return state_->renewed.load(); }
bool ServerClient::auth_lost() const { return state_->auth_lost.load(); }

// Fails only when there is no answer to judge. An HTTP error status is still a response, and a
// body that was cut off is marked by body_error.
ApiResult<ServerResponse> ServerClient::transmit(Method method, std::string_view path, const std::optional<Body>& body,
                                                 const std::optional<std::string>& bearer, bool fresh_connection,
                                                 AnswerSize size) {
    http_client::Request request(state_->base_url + std::string(path));
    request.method = method;
    request.fresh_connection = fresh_connection;
    if (bearer) request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    if (body) {
        if (!body->text()) return tl::unexpected(unreachable("Anfrage nicht als JSON schreibbar: " + body->text().error()));
        request.body = *body->text();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    if (state_->shutdown.stop_token().stop_possible())
        request.cancelled = [token = state_->shutdown] { return token.stop_requested(); };

    const std::uint64_t limit = size == AnswerSize::Snapshot ? state_->snapshot_body_limit : state_->body_limit;
    ServerResponse response;
    bool too_large = false;
    // Held for the whole transfer, so a second request on this client waits until the first has
    // ended.
    std::lock_guard lock(state_->http_mutex);
    auto head = state_->http.stream(
        request,
        [&](const http_client::ResponseHead& h) {
            // Saved before the size check, because refusing the body ends the transfer and the
            // status would otherwise be lost.
            response.status = h.status;
            too_large = h.content_length && *h.content_length > limit;
            return !too_large;
        },
        [&](std::string_view piece) {
            // Catches answers that declare no length or a wrong one. The body never exceeds the
            // limit, so the subtraction cannot wrap: with a limit of 100 and 90 bytes held, a
            // piece of 10 passes and one of 11 stops the transfer.
            if (piece.size() > limit - response.body.size()) {
                too_large = true;
                return false;
            }
            response.body.append(piece);
            return true;
        });
    // Checked before `head`, so that a transfer stopped by the callbacks above is not reported as
    // an unreachable server.
    if (too_large) {
        // Cut off like a body that broke off: its status decides what it means.
        response.body_error = "Antwort zu groß (mehr als " + size_text(limit) + ")";
        return response;
    }
    if (!head) {
        // A body that broke off still leaves an answer: its status decides.
        if (head.error().after_head() && response.status != 0) {
            response.body_error = head.error().text;
            return response;
        }
        return tl::unexpected(unreachable(head.error().text));
    }
    response.status = head->status;
    return response;
}

ApiResult<ServerResponse> ServerClient::send(Method method, std::string_view path, const std::optional<Body>& body,
                                             AnswerSize size) {
    std::string access;
    {
        // Released before the transfer starts, so a slow request does not block tokens().
        std::lock_guard lock(state_->token_mutex);
        access = state_->tokens.access_token;
    }
    return transmit(method, path, body, access, /*fresh_connection=*/false, size);
}

ApiResult<ServerResponse> ServerClient::exchange_public(Method method, std::string_view path,
                                                        const std::optional<Body>& body) {
    // Without a bearer token there is nothing to renew: a 401 comes back as a plain response and
    // auth_lost stays as it was.
    return transmit(method, path, body, std::nullopt);
}

ApiResult<ServerResponse> ServerClient::exchange(Method method, std::string_view path, const std::optional<Body>& body,
                                                 AnswerSize size) {
    auto first = send(method, path, body, size);
    // Other statuses, such as 404, are returned as responses; the caller has to check them.
    if (!first || first->status != 401) return first;

    ApiError refused = wire::read_error_body(*first);
    if (refused.code == ErrorCode::TokenExpired) {
        // The renewal's error replaces the 401. If the server cannot be reached at that point, the
        // caller sees Unavailable and auth_lost is not set.
        if (auto renewal = refresh_tokens(); !renewal) return tl::unexpected(std::move(renewal.error()));
        // The second answer is finished as it is: a second 401 is an ordinary error.
        return send(method, path, body, size);
    }
    if (refuses_account(refused.code)) state_->auth_lost.store(true);
    return tl::unexpected(std::move(refused));
}

ApiResult<void> ServerClient::request_no_content(Method method, std::string_view path,
                                                 const std::optional<Body>& body) {
    auto response = exchange(method, path, body);
    if (!response) return tl::unexpected(std::move(response.error()));
    return wire::check_status(*response);
}

ApiResult<void> ServerClient::delete_account(std::string_view account_id) {
    nlohmann::ordered_json body = {{"account_id", std::string(account_id)}};
    return request_no_content(Method::Delete, ACCOUNT_PATH, Body(body));
}

// Gets a new pair either from the credential store or by spending the refresh token at the server.
// Both locks are held to the end, so this must call transmit() and not send() or tokens(), which
// would lock token_mutex again and deadlock.
ApiResult<void> ServerClient::refresh_tokens() {
    std::lock_guard renewal(refresh_lock());
    std::lock_guard token_lock(state_->token_mutex);
    Tokens& current = state_->tokens;
    const auto& account = state_->account_id;

    // Another job may have renewed this account's pair meanwhile: its stored
    // pair is newer than ours, and our refresh token is already spent.
    if (account) {
        auto stored = secrets::read_server_tokens(*account);
        // If we hold R1 and the store holds R2, R2 is adopted without a request. If the store also
        // holds R1, or cannot be read, or lacks half of the pair, the renewal goes to the server.
        if (stored && stored->access && stored->refresh && *stored->refresh != current.refresh_token) {
            current.access_token = *stored->access;
            current.refresh_token = *stored->refresh;
            state_->renewed.store(true);
            return {};
        }
    }

    if (current.refresh_token.empty()) {
        state_->auth_lost.store(true);
        return tl::unexpected(ApiError{ErrorCode::Unauthorized, "Kein Anmelde-Token gespeichert", std::nullopt});
    }

    nlohmann::ordered_json body = {{"refresh_token", current.refresh_token}};
    // A fresh connection: libcurl would send the request again on its own
    // when a reused connection dies before the answer, and a refresh token
    // that reaches the server twice is taken for a stolen one.
    auto response = transmit(Method::Post, REFRESH_PATH, Body(body), std::nullopt, /*fresh_connection=*/true);
    if (!response) return tl::unexpected(std::move(response.error()));
    auto set = wire::read_token_set(*response);
    if (!set) {
        // Other errors keep the old pair and leave the sign-in standing, so a later request can
        // try again.
        if (refuses_account(set.error().code)) state_->auth_lost.store(true);
        return tl::unexpected(std::move(set.error()));
    }

    // Taken over before the store is written, so tokens() returns the new pair even if that write
    // fails.
    current.access_token = std::move(set->access_token);
    current.refresh_token = std::move(set->refresh_token);
    state_->renewed.store(true);

    // Without an account the new pair lives only in this client until a caller such as
    // persist_renewed_tokens() saves it.
    if (account) {
        if (auto stored = secrets::store_server_tokens(*account, current.access_token, current.refresh_token);
            !stored) {
            log::target(LOG_TARGET)->error("Erneuerte Anmeldedaten konnten nicht abgelegt werden: {}",
                                           stored.error().text);
            // The store may still hold the refresh token just spent, which a later client could
            // not use. The sign-in therefore counts as lost although this client has a new pair,
            // and exchange() does not repeat its request.
            state_->auth_lost.store(true);
            return tl::unexpected(
                ApiError{ErrorCode::Unauthorized, std::string(renewal_store_failed_text()), std::nullopt});
        }
    }
    return {};
}

}  // namespace tidelark::server::client
