#pragma once
// A fake sync server on 127.0.0.1 for tests of everything that talks to the
// server. It starts in its constructor and stops in `stop()` or its
// destructor (waking every request it holds: delays, stalls, long polls).
//
// Two ways to answer, tried in this order for each request:
//   1. scripted answers per route (method and path without query): answers
//      queued with `script_once` are used up first, then a standing answer
//      of `script`; each can delay, cut the connection before the head or
//      stall after the head;
//   2. the stateful server behind the whole /v1 interface: accounts with
//      token pairs that expire and rotate ("token_expired", "token_reused"),
//      device pairing, push and paged pull, the revision watch, feed
//      snapshots, the directory and account deletion (see `FakeSyncServer`).
// Anything else answers 404 with the error body "not_found".
//
//   FakeSyncServer server;
//   TokenSet pair = server.create_account("acct-1", "dev-1");
//   server.expire_access_tokens();                 // next request: 401 token_expired
//   server.script("GET", "/v1/x", SyncReply::json(R"({"a":1})"));
//   server.script_once("POST", "/v1/sync", SyncReply::error(500, "internal", "kaputt"));
//   server.script("GET", "/v1/slow", SyncReply::json("{}").with_delay(200ms));
//   server.script("GET", "/v1/cut", SyncReply::cut_connection());
//   server.script("GET", "/v1/stall", SyncReply::json(R"({"a":1})").stall_after_head(3));
//   server.script("GET", "/v1/huge", SyncReply::endless_body(R"([0,)"));  // never ends
//   server.base_url()                  -> "http://127.0.0.1:<port>"
//   server.requests()                  -> every request, with headers and body
//   server.count("POST", "/v1/auth/refresh")
//   server.connections()               -> TCP connections the requests came on
//   server.add_change("acct-1", Subscription{...});   // as another device pushed it
//   server.changes("acct-1")                            // what the account holds
//   server.put_feed({"f1", "https://a/feed", "A"});  server.add_episode("https://a/feed", {...});
//   server.approve_pairings_after(2);                    // third poll gets the tokens
//   server.set_directory(feeds, categories);
//
// Test support, not product: tokens are plain counters with a random part,
// nothing is persisted, every answer is built from the server's memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/server/records.h"
#include "core/server/sync_protocol.h"

namespace tidelark::testing {

// One scripted answer.
struct SyncReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";  // empty: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the head; ends early at stop()
    bool cut = false;                    // close the connection without any answer
    // Send the head and this many bytes of the body (the announced length
    // stays that of the whole body), then nothing until `release_stalls`,
    // `stop` or the end of the server.
    std::optional<std::size_t> stall_after;
    // Send the body chunked (no announced length) again and again without
    // end, until the client stops reading or the server stops.
    bool endless = false;

    // A JSON body with this status.
    static SyncReply json(std::string body, int status = 200);
    static SyncReply value(const nlohmann::json& body, int status = 200);
    // The server's error body {"code", "message"[, "retry_after_s"]}; the
    // retry value is written as given (a number, null, -1, 2^32 …).
    static SyncReply error(int status, std::string_view code, std::string_view message,
                           std::optional<nlohmann::json> retry_after_s = std::nullopt);
    // This status with an empty body and no Content-Type.
    static SyncReply empty(int status);
    // Any text with its content type ("text/html" for an error page).
    static SyncReply text(int status, std::string body, std::string content_type);
    static SyncReply cut_connection();
    // A success answer whose chunked body repeats `piece` without end.
    static SyncReply endless_body(std::string piece, std::string content_type = "application/json");

    SyncReply& with_delay(std::chrono::milliseconds wait);
    SyncReply& stall_after_head(std::size_t body_bytes = 0);
    SyncReply& with_header(std::string name, std::string value);
};

// A request as the server received it.
struct LoggedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", as sent; empty when none
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;
    int connection = 0;  // the client's port: requests on one connection share it

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
    // The token after "Bearer " of the Authorization header; none without one.
    std::optional<std::string> bearer() const;
    // The body as JSON; null when it is none.
    nlohmann::json json() const;
};

using SyncHandler = std::function<SyncReply(const LoggedRequest&)>;

class FakeSyncServer {
public:
    FakeSyncServer();   // listening when it returns
    ~FakeSyncServer();  // stop()
    FakeSyncServer(const FakeSyncServer&) = delete;
    FakeSyncServer& operator=(const FakeSyncServer&) = delete;

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>", no trailing "/"

    // ---- scripted answers (method in capitals, path without query) ----
    void script(const std::string& method, const std::string& path, SyncReply reply);
    void script(const std::string& method, const std::string& path, SyncHandler handler);
    void script_once(const std::string& method, const std::string& path, SyncReply reply);
    // Forgets every scripted answer of the route; the stateful server answers again.
    void unscript(const std::string& method, const std::string& path);

    // ---- request log ----
    std::vector<LoggedRequest> requests() const;
    std::size_t count(std::string_view method, std::string_view path) const;
    // Distinct TCP connections the logged requests came on.
    std::size_t connections() const;
    void clear_log();

    // ---- accounts and tokens ----
    // Access tokens live until `expire_access_tokens`; a refresh token can be
    // spent once: spending it again answers 401 "token_reused" and revokes the
    // device's whole pair (as a server does for a token that was stolen).
    // An unknown or revoked token answers 401 "unauthorized", a token of a
    // deleted account 401 "account_deleted".
    static constexpr std::int64_t ACCESS_EXPIRES_IN_S = 3600;
    static constexpr std::uint32_t PROTOCOL = 2;
    static constexpr std::uint32_t MIN_SUPPORTED_PROTOCOL = 1;

    // Creates the account (when new) and issues a fresh pair for the device.
    TokenSet create_account(const std::string& account_id = "acct-1", const std::string& device_id = "dev-1");
    // Every access token issued so far answers "token_expired" from now on.
    void expire_access_tokens();
    // Deletes the account as the account deletion does.
    void delete_account(const std::string& account_id);
    bool account_exists(const std::string& account_id) const;
    // The account of a valid access token, none otherwise.
    std::optional<std::string> account_of(const std::string& access_token) const;
    // The 401 answer the server gives this request's bearer token, none when
    // the token is valid: for scripted routes that should check tokens too.
    std::optional<SyncReply> auth_failure(const LoggedRequest& request) const;

    // ---- sync: push, pull, revision watch ----
    // Every accepted mutation gets the account's next revision. A pull
    // (protocol, since, limit) returns, after `since`, the newest version of
    // each entity that another device wrote (never the puller's own), oldest
    // first, at most `limit` per page; with `more` the page's `rev` is the
    // `since` of the next page, else the account's revision. The watch
    // answers at once {"rev", "changed": true} when the account's revision is
    // past `since`; otherwise it holds the request until a change arrives,
    // the hold time ends ({"changed": false}), `release_stalls` or `stop`.
    // A protocol below MIN_SUPPORTED_PROTOCOL answers 400 "protocol_too_old".

    // Stores a change as another device would push it; returns its revision.
    std::int64_t add_change(const std::string& account_id, const Change& change,
                            const std::string& device_id = "other-device");
    // The newest version of every entity of the account, in revision order,
    // each with the revision the server gave it.
    std::vector<Change> changes(const std::string& account_id) const;
    std::int64_t revision(const std::string& account_id) const;
    // From now on a pull sends every version another device wrote after
    // `since`, also one that a later version (of any device) replaced, as a
    // server that pages through a plain log does.
    void pull_every_version(bool on = true);
    // Pushed mutations of this entity key are refused for good with this code and message.
    void reject(const std::string& entity_key, std::string code, std::string message);
    // How long the watch holds a request without a change (25 s at the start).
    void set_watch_hold(std::chrono::milliseconds hold);
    // Watch requests being held right now.
    std::size_t watches_held() const;

    // ---- feed snapshots ----
    // A snapshot request gets, per known address, the feed with its episodes
    // newer than `since` (at most `set_snapshot_page` of them; with `more`
    // and the last one's `rev` when more wait), and lists unknown addresses
    // in "unknown".
    struct Feed {
        std::string feed_id;
        std::string url;
        std::string title;
        std::optional<std::string> description;
        std::optional<std::string> last_updated;
        std::optional<std::string> image_url;
        std::vector<std::string> categories;
        std::optional<std::string> stale_reason;
    };
    // Adds the feed or replaces its details (its episodes stay).
    void put_feed(Feed feed);
    // Adds an episode (a JSON object of the episode's members: "episode_id",
    // "audio_url", "title" …, sent as given) and returns the feed's new revision,
    // which the server writes into the episode's "rev".
    std::int64_t add_episode(const std::string& feed_url, nlohmann::json episode);
    void set_snapshot_page(std::size_t episodes);  // 100 at the start

    // ---- device pairing ----
    // A start gets a new device code and user code ("interval_s" and
    // "expires_in_s" as set); a poll answers 400 "authorization_pending"
    // until the pairing is approved (200, a new device's TokenSet), denied
    // (403 "pairing_denied"), expired (400 "pairing_expired"), told to slow
    // down (429 "slow_down"); an unknown device code answers 404 "not_found".
    struct Pairing {
        std::string device_code;
        std::string user_code;
        nlohmann::json device;  // as the start request sent it
        std::size_t polls = 0;
    };
    void set_pairing_timing(std::uint32_t interval_s, std::uint32_t expires_in_s);  // 1 s and 600 s at the start
    std::vector<Pairing> pairings() const;
    void approve_pairing(const std::string& user_code, const std::string& account_id = "acct-1");
    void deny_pairing(const std::string& user_code);
    void expire_pairing(const std::string& user_code);
    // The next poll of this pairing answers "slow_down" with this retry value (none: no member).
    void slow_down_pairing(const std::string& user_code, std::optional<std::uint32_t> retry_after_s);
    // Every pairing approves itself (for this account) after this many pending polls.
    void approve_pairings_after(std::size_t pending_polls, const std::string& account_id = "acct-1");

    // ---- directory ----
    // recent: the feeds of the language (all when a feed has none), newest
    // `last_published` first; trending: in the given order, with `cat` only
    // those carrying the category's name; similar: the feeds sharing a
    // category with the named one (404 when unknown); search: title, author
    // or description containing the text (ASCII case ignored); categories:
    // the list. Every answer carries `stale`.
    void set_directory(std::vector<DirectoryFeed> feeds, std::vector<DirectoryCategory> categories,
                       bool stale = false);

    // Ends every current delay, stall and held watch now; later ones still wait.
    void release_stalls();
    // Stops listening and wakes every held request. Idempotent.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tidelark::testing
