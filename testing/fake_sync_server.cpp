/*
 * Plays the sync service over local HTTP, with state that tests can set up and inspect. Every
 * request goes through handle, which logs it and then picks an answer: a queued one-time handler,
 * a standing handler, or else the built-in endpoint that works on the stored accounts, changes,
 * feeds, pairings and directory. The resulting SyncReply is a plain description that handle turns
 * into a response, including delays, stalls, endless bodies and cut connections. One mutex guards
 * all the state: public methods take it themselves, while the built-in endpoints expect it to be
 * held. Scripted handlers run without it, so they may call back into the server.
 */
#include "testing/fake_sync_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

#include "feed/strings.h"
#include "testing/local_server.h"

namespace tidelark::testing {

namespace {

// Ports are stored in network byte order, hence ntohs. Other address families give -1, which
// matches no real port.
int port_of(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return -1;
}

// cpp-httplib hands a handler no socket, so the server's end of the
// connection is found among this process's descriptors by its two ports
// (the client's end, in the same process, has them the other way round) and
// shut down: the client sees the connection close before any answer.
void shut_connection(int local_port, int remote_port) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // Standard streams and the directory's own descriptor are passed over. The entries "." and
        // ".." become 0 in atoi, so this skips them as well.
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        // A listening socket has no peer and drops out here, as do descriptors that aren't sockets
        // at the call above.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        // Both ports must match in this order. With the server on 8080 and the client on 50000,
        // the server's end is local 8080 and peer 50000; the client's end has them swapped and
        // must be left alone.
        if (port_of(local) == local_port && port_of(peer) == remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands: "%4" and "%zz" come out
        // unchanged, "%41" becomes "A". A plus sign is not turned into a space.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The query's keys and decoded values; the first of a key wins.
std::map<std::string, std::string> query_values(const std::string& query) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    // The loop allows start == size, which is the empty piece after a trailing "&"; the check for
    // an empty pair drops it. For "a=1&", the second round starts at 4, finds nothing and ends.
    while (start <= query.size() && !query.empty()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        // emplace does not overwrite, so "a=1&a=2" gives 1. A key without "=" gets an empty value,
        // and the key itself is not decoded.
        if (!pair.empty()) values.emplace(pair.substr(0, eq), eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return values;
}

std::optional<std::int64_t> integer_value(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return std::nullopt;
    std::int64_t n = 0;
    auto [ptr, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), n);
    // The whole value has to be a number: "12x", a value out of range and an empty one all count
    // as missing, so the endpoints answer them with the same 400.
    if (ec != std::errc() || ptr != it->second.data() + it->second.size()) return std::nullopt;
    return n;
}

std::string lower_ascii(std::string text) {
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // bytes of UTF-8 text can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Optional fields that are not set are left out rather than written as null; categories is written
// even when empty.
nlohmann::ordered_json directory_feed_json(const DirectoryFeed& f) {
    nlohmann::ordered_json j{{"feed_id", f.feed_id}, {"title", f.title}, {"feed_url", f.feed_url}};
    if (f.author) j["author"] = *f.author;
    if (f.description) j["description"] = *f.description;
    if (f.image_url) j["image_url"] = *f.image_url;
    if (f.language) j["language"] = *f.language;
    j["categories"] = f.categories;
    if (f.episode_count) j["episode_count"] = *f.episode_count;
    if (f.last_published) j["last_published"] = *f.last_published;
    return j;
}

nlohmann::ordered_json token_set_json(const TokenSet& set) {
    return nlohmann::ordered_json{{"access_token", set.access_token},
                                  {"refresh_token", set.refresh_token},
                                  {"access_expires_in_s", set.access_expires_in_s},
                                  {"account_id", set.account_id},
                                  {"device_id", set.device_id},
                                  {"protocol", set.protocol},
                                  {"min_supported_protocol", set.min_supported_protocol}};
}

SyncReply ordered(const nlohmann::ordered_json& body, int status = 200) { return SyncReply::json(body.dump(), status); }

}  // namespace

// ---- SyncReply ----

SyncReply SyncReply::json(std::string body, int status) {
    // Takes text that is already serialised and sends it as it is, so a test can also pass broken
    // JSON. value() is the variant that serialises for you.
    SyncReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

SyncReply SyncReply::value(const nlohmann::json& body, int status) { return json(body.dump(), status); }

// retry_after_s is a JSON value and not a number, so a test can send one of the wrong type. An
// engaged optional holding null writes the key with null; an empty optional leaves the key out.
SyncReply SyncReply::error(int status, std::string_view code, std::string_view message,
                           std::optional<nlohmann::json> retry_after_s) {
    nlohmann::json body{{"code", code}, {"message", message}};
    if (retry_after_s) body["retry_after_s"] = *retry_after_s;
    return json(body.dump(), status);
}

// Clearing the content type is what makes handle mark the response to go out without one.
SyncReply SyncReply::empty(int status) {
    SyncReply r;
    r.status = status;
    r.content_type.clear();
    return r;
}

SyncReply SyncReply::text(int status, std::string body, std::string content_type) {
    SyncReply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

SyncReply SyncReply::cut_connection() {
    SyncReply r;
    r.cut = true;
    return r;
}

// The piece is sent again and again until the client leaves or the server stops. It must not be
// empty, since handle finishes empty bodies before it looks at endless.
SyncReply SyncReply::endless_body(std::string piece, std::string content_type) {
    SyncReply r;
    r.body = std::move(piece);
    r.content_type = std::move(content_type);
    r.endless = true;
    return r;
}

SyncReply& SyncReply::with_delay(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

// Counts body bytes sent before the stall; 0 stalls right after the head. It has an effect only
// with a non-empty body.
SyncReply& SyncReply::stall_after_head(std::size_t body_bytes) {
    stall_after = body_bytes;
    return *this;
}

SyncReply& SyncReply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// ---- LoggedRequest ----

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
    // Names are compared without regard to ASCII case, and the first match wins when a header is
    // repeated.
    for (const auto& [n, v] : headers)
        if (feed::iequals_ascii(n, name)) return v;
    return std::nullopt;
}

std::optional<std::string> LoggedRequest::bearer() const {
    auto value = header("Authorization");
    // The prefix is matched with its exact case and one space; its 7 characters are then cut off.
    if (!value || value->rfind("Bearer ", 0) != 0) return std::nullopt;
    return value->substr(7);
}

nlohmann::json LoggedRequest::json() const {
    // Text that doesn't parse gives a discarded value instead of an exception. is_object() is
    // false for it, so the endpoints reject it along with other bodies of the wrong shape.
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// ---- the server ----

struct FakeSyncServer::Impl : LocalServer {
    // Queued handlers are used up first, in order; after them the standing one answers each time.
    // With neither left, the built-in endpoint answers, even though the route's entry is still in
    // the map.
    struct Route {
        std::deque<SyncHandler> once;
        SyncHandler standing;
    };
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<LoggedRequest> log;

    // Accounts and tokens.
    struct AccessToken {
        // The owner is stored by id and looked up in deleted_accounts at each use, so deleting an
        // account needs no pass over its tokens.
        std::string account_id;
        std::string device_id;
        bool expired = false;
        bool revoked = false;
    };
    struct RefreshToken {
        std::string account_id;
        std::string device_id;
        // Spent and revoked are kept apart because they answer differently: a spent token sets off
        // the revocation of the device's tokens, a revoked one is simply unknown.
        bool spent = false;
        bool revoked = false;
    };
    std::set<std::string> accounts;
    std::set<std::string> deleted_accounts;
    bool every_version = false;  // pulls send replaced versions too
    std::map<std::string, AccessToken> access_tokens;
    std::map<std::string, RefreshToken> refresh_tokens;
    // Counts the token pairs handed out; it becomes part of each token's text.
    std::uint64_t issued = 0;
    std::mt19937_64 random{std::random_device{}()};

    // Sync.
    struct StoredChange {
        std::int64_t rev = 0;
        std::string device_id;
        std::string entity;
        std::string entity_key;
        Change change;
    };
    struct AccountData {
        // Goes up by one with each stored change, so a log entry at index i has revision i + 1.
        std::int64_t rev = 0;
        std::vector<StoredChange> log;  // in revision order
    };
    // Entries appear on first use, including for accounts that were not created, and go when the
    // account is deleted; revisions then start again at 1.
    std::map<std::string, AccountData> data;
    std::map<std::string, std::pair<std::string, std::string>> rejections;  // entity key -> code, message
    std::chrono::milliseconds watch_hold{25000};
    std::size_t watches = 0;

    // Feed snapshots.
    struct FeedData {
        Feed feed;
        std::int64_t rev = 0;
        // Episodes draw their revisions from the same counter as the feed itself, so after one
        // put_feed the first episode gets 2.
        std::vector<nlohmann::json> episodes;  // each with its "rev", in revision order
    };
    std::map<std::string, FeedData> feeds;
    std::size_t snapshot_page = 100;

    // Pairing.
    struct PairingData {
        Pairing pairing;
        std::chrono::steady_clock::time_point expires;
        enum class State { Pending, Approved, Denied, Expired } state = State::Pending;
        std::string account_id;
        // The outer optional says whether the next pending poll is told to slow down, the inner
        // one whether that answer names a waiting time.
        std::optional<std::optional<std::uint32_t>> slow_down;
    };
    std::vector<PairingData> pairing_list;
    std::uint32_t interval_s = 1;
    std::uint32_t expires_in_s = 600;
    // Number of polls to leave pending, and the account that pairings are then approved for.
    std::optional<std::pair<std::size_t, std::string>> auto_approve;

    // Directory.
    std::vector<DirectoryFeed> directory;
    std::vector<DirectoryCategory> categories;
    bool directory_stale = false;

    // -- with `mutex` held --
    struct Identity {
        std::string account_id;
        std::string device_id;
    };
    using Lock = std::unique_lock<std::mutex>;
    // The declarations below take the lock as a parameter to show that the mutex is held and to
    // fit one table of member pointers. watch is the one that uses it, to let go of the mutex
    // while it waits.
    TokenSet issue(const std::string& account_id, const std::string& device_id);
    std::optional<SyncReply> refuse(const LoggedRequest& request, Identity* who) const;
    std::int64_t store_change(const std::string& account_id, Change change, const std::string& device_id);
    SyncReply answer_stateful(const LoggedRequest& request, Lock& lock);
    SyncReply refresh(const LoggedRequest& request, Lock&);
    SyncReply delete_account(const LoggedRequest& request, Lock&);
    SyncReply push(const LoggedRequest& request, Lock&);
    SyncReply pull(const LoggedRequest& request, Lock&);
    SyncReply watch(const LoggedRequest& request, Lock& lock);
    SyncReply snapshot(const LoggedRequest& request, Lock&);
    SyncReply pairing_start(const LoggedRequest& request, Lock&);
    SyncReply pairing_poll(const LoggedRequest& request, Lock&);
    SyncReply discover(const LoggedRequest& request, Lock&);
    SyncReply discover_categories(const LoggedRequest& request, Lock&);

    void handle(const httplib::Request& req, httplib::Response& res);
};

TokenSet FakeSyncServer::Impl::issue(const std::string& account_id, const std::string& device_id) {
    // Raised before the tokens are made, so both tokens of a pair carry the same number: the first
    // pair reads at-1-... and rt-1-.... The number keeps tokens of this server apart even if the
    // random parts are equal.
    ++issued;
    auto token = [&](const char* kind) {
        return std::string(kind) + "-" + std::to_string(issued) + "-" + std::to_string(random() % 1000000007ull);
    };
    TokenSet set;
    set.access_token = token("at");
    set.refresh_token = token("rt");
    set.access_expires_in_s = ACCESS_EXPIRES_IN_S;
    set.account_id = account_id;
    set.device_id = device_id;
    set.protocol = PROTOCOL;
    set.min_supported_protocol = MIN_SUPPORTED_PROTOCOL;
    access_tokens[set.access_token] = AccessToken{account_id, device_id};
    refresh_tokens[set.refresh_token] = RefreshToken{account_id, device_id};
    return set;
}

// An engaged result is the refusal to send; nullopt means the request may go on. who is filled
// only in that second case and may be null when the caller doesn't need it.
std::optional<SyncReply> FakeSyncServer::Impl::refuse(const LoggedRequest& request, Identity* who) const {
    auto bearer = request.bearer();
    if (!bearer) return SyncReply::error(401, "unauthorized", "Anmeldung erforderlich");
    auto it = access_tokens.find(*bearer);
    if (it == access_tokens.end() || it->second.revoked)
        return SyncReply::error(401, "unauthorized", "Unbekanntes Zugangs-Token");
    // Checked before expiry, so an old token of a deleted account reports account_deleted.
    // Answering token_expired would send the client off to refresh a token that can't be
    // refreshed.
    if (deleted_accounts.count(it->second.account_id) != 0)
        return SyncReply::error(401, "account_deleted", "Das Konto wurde gelöscht");
    if (it->second.expired) return SyncReply::error(401, "token_expired", "Das Zugangs-Token ist abgelaufen");
    if (who != nullptr) *who = Identity{it->second.account_id, it->second.device_id};
    return std::nullopt;
}

// Trades a refresh token for a new pair, once. It needs no access token, which is what lets a
// client carry on after its access token has expired.
SyncReply FakeSyncServer::Impl::refresh(const LoggedRequest& request, Lock&) {
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
        return SyncReply::error(400, "bad_request", "refresh_token fehlt");
    const std::string presented = body["refresh_token"].get<std::string>();
    auto it = refresh_tokens.find(presented);
    // Comes before the spent check. When a spent token returns, it is revoked along with the rest,
    // so it gets token_reused the first time and unauthorized from then on.
    if (it == refresh_tokens.end() || it->second.revoked)
        return SyncReply::error(401, "unauthorized", "Unbekanntes Erneuerungs-Token");
    RefreshToken& record = it->second;
    if (deleted_accounts.count(record.account_id) != 0)
        return SyncReply::error(401, "account_deleted", "Das Konto wurde gelöscht");
    if (record.spent) {
        // A spent refresh token coming back means two holders of one pair:
        // every token of that device is revoked.
        for (auto& [token, a] : access_tokens)
            if (a.account_id == record.account_id && a.device_id == record.device_id) a.revoked = true;
        for (auto& [token, r] : refresh_tokens)
            if (r.account_id == record.account_id && r.device_id == record.device_id) r.revoked = true;
        return SyncReply::error(401, "token_reused", "Das Erneuerungs-Token wurde schon verwendet");
    }
    // The old record stays in the map, marked, because a later reuse can be recognised only if the
    // token is still known. The access token of the old pair stays valid as well.
    record.spent = true;
    const std::string account_id = record.account_id, device_id = record.device_id;
    const TokenSet set = issue(account_id, device_id);
    return ordered(token_set_json(set));
}

SyncReply FakeSyncServer::Impl::delete_account(const LoggedRequest& request, Lock&) {
    Identity who;
    if (auto refused = refuse(request, &who)) return *refused;
    const std::string& account_id = who.account_id;
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("account_id") || !body["account_id"].is_string())
        return SyncReply::error(400, "bad_request", "account_id fehlt");
    // The body has to repeat the account the token belongs to, so a mix-up of accounts doesn't
    // delete the wrong one.
    if (body["account_id"].get<std::string>() != account_id)
        return SyncReply::error(403, "unauthorized", "Das Token gehört zu einem anderen Konto");
    accounts.erase(account_id);
    // Tokens stay in their maps; this entry is what makes refuse and refresh turn them down.
    // Creating the account again removes the entry, and tokens that weren't expired or revoked
    // work again.
    deleted_accounts.insert(account_id);
    data.erase(account_id);
    return SyncReply::empty(204);
}

SyncReply FakeSyncServer::Impl::answer_stateful(const LoggedRequest& request, Lock& lock) {
    using Route = SyncReply (Impl::*)(const LoggedRequest&, Lock&);
    // The keys are string views into literals, so the table can live as long as the program. A new
    // endpoint needs a row here and a method with this signature; several discover paths share one
    // method, which tells them apart by path.
    static const std::map<std::pair<std::string_view, std::string_view>, Route> table = {
        {{"POST", "/v1/auth/refresh"}, &Impl::refresh},
        {{"POST", "/v1/auth/device"}, &Impl::pairing_start},
        {{"POST", "/v1/auth/device/token"}, &Impl::pairing_poll},
        {{"DELETE", "/v1/account"}, &Impl::delete_account},
        {{"POST", "/v1/sync"}, &Impl::push},
        {{"GET", "/v1/sync"}, &Impl::pull},
        {{"GET", "/v1/sync/watch"}, &Impl::watch},
        {{"POST", "/v1/feeds/snapshot"}, &Impl::snapshot},
        {{"GET", "/v1/discover/recent"}, &Impl::discover},
        {{"GET", "/v1/discover/trending"}, &Impl::discover},
        {{"GET", "/v1/discover/similar"}, &Impl::discover},
        {{"GET", "/v1/discover/search"}, &Impl::discover},
        {{"GET", "/v1/discover/categories"}, &Impl::discover_categories},
    };
    auto it = table.find({request.method, request.path});
    // A known path with the wrong method ends here too, as a 404.
    if (it == table.end()) return SyncReply::error(404, "not_found", "Unbekannter Pfad " + request.path);
    return (this->*(it->second))(request, lock);
}

std::int64_t FakeSyncServer::Impl::store_change(const std::string& account_id, Change change,
                                                const std::string& device_id) {
    AccountData& account = data[account_id];
    const std::int64_t rev = ++account.rev;
    // The revision goes into the record itself as well, since pulls send the serialised record and
    // clients read the revision from there.
    std::visit([rev](auto& record) { record.rev = rev; }, change);
    StoredChange stored;
    stored.rev = rev;
    stored.device_id = device_id;
    // Entity and key are read before the change is moved away two lines further on.
    stored.entity = std::string(sync_protocol::entity(change));
    stored.entity_key = sync_protocol::entity_key(change);
    stored.change = std::move(change);
    account.log.push_back(std::move(stored));
    // Called with the mutex held, so a waiting watch goes on only after the current request or
    // test call has let go of it.
    wake.notify_all();  // held watches
    return rev;
}

// Judges every mutation by itself: a bad or rejected one is listed in the answer while the others
// are still stored. Only a faulty envelope or a protocol that is too old fails the whole request,
// before anything is stored.
SyncReply FakeSyncServer::Impl::push(const LoggedRequest& request, Lock&) {
    Identity who;
    if (auto refused = refuse(request, &who)) return *refused;
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("changes") || !body["changes"].is_array())
        return SyncReply::error(400, "bad_request", "changes fehlt");
    if (!body.contains("protocol") || !body["protocol"].is_number_integer())
        return SyncReply::error(400, "bad_request", "protocol fehlt");
    if (body["protocol"].get<std::int64_t>() < MIN_SUPPORTED_PROTOCOL)
        return SyncReply::error(400, "protocol_too_old", "Protokoll zu alt");

    nlohmann::ordered_json acked = nlohmann::ordered_json::array();
    nlohmann::ordered_json rejected = nlohmann::ordered_json::array();
    for (const auto& mutation : body["changes"]) {
        // The id is only echoed back. One that is missing or no string becomes empty, so even a
        // malformed mutation gets an entry in the answer.
        const std::string id =
            mutation.is_object() && mutation.contains("mutation_id") && mutation["mutation_id"].is_string()
                ? mutation["mutation_id"].get<std::string>()
                : std::string();
        // A missing change turns into JSON null and goes through the same parser as the rest, so
        // there is one path for faulty input.
        const nlohmann::json change_json = mutation.is_object() && mutation.contains("change") ? mutation["change"]
                                                                                               : nlohmann::json();
        auto change = sync_protocol::parse_change(change_json.dump());
        if (!change) {
            const std::string entity = change_json.is_object() && change_json.contains("entity") &&
                                               change_json["entity"].is_string()
                                           ? change_json["entity"].get<std::string>()
                                           : std::string();
            rejected.push_back({{"mutation_id", id},
                                {"entity", entity},
                                {"entity_key", ""},
                                {"code", "bad_request"},
                                {"message", change.error().text}});
            continue;
        }
        const std::string entity(sync_protocol::entity(*change));
        const std::string key = sync_protocol::entity_key(*change);
        // Rejections are looked up by entity key alone, so they hold for all accounts and entity
        // kinds until the server is gone.
        if (auto refusal = rejections.find(key); refusal != rejections.end()) {
            rejected.push_back({{"mutation_id", id},
                                {"entity", entity},
                                {"entity_key", key},
                                {"code", refusal->second.first},
                                {"message", refusal->second.second}});
            continue;
        }
        // The change is moved from here; the entries below use the copies of entity and key made
        // above.
        store_change(who.account_id, std::move(*change), who.device_id);
        acked.push_back({{"mutation_id", id}, {"entity", entity}, {"entity_key", key}});
    }
    return ordered(nlohmann::ordered_json{{"protocol", PROTOCOL},
                                          {"min_supported_protocol", MIN_SUPPORTED_PROTOCOL},
                                          {"rev", data[who.account_id].rev},
                                          {"acked", acked},
                                          {"rejected", rejected}});
}

// Sends a device what others have written since its last revision. With A writing k1 at 1, B
// writing k2 at 2 and A writing k1 again at 3, a pull by B since 0 gets revision 3 alone: 1 is
// replaced and 2 is its own.
SyncReply FakeSyncServer::Impl::pull(const LoggedRequest& request, Lock&) {
    Identity who;
    if (auto refused = refuse(request, &who)) return *refused;
    const auto query = query_values(request.query);
    const auto protocol = integer_value(query, "protocol");
    const auto since = integer_value(query, "since");
    const auto limit = integer_value(query, "limit");
    if (!protocol || !since || !limit || *limit < 1)
        return SyncReply::error(400, "bad_request", "protocol, since und limit werden gebraucht");
    if (*protocol < MIN_SUPPORTED_PROTOCOL) return SyncReply::error(400, "protocol_too_old", "Protokoll zu alt");

    const AccountData& account = data[who.account_id];
    // The newest version of each entity, written by another device, after `since`.
    std::map<std::pair<std::string, std::string>, std::int64_t> newest;
    // The log is in revision order, so the last assignment for an entity is its newest version,
    // whichever device wrote it.
    for (const auto& stored : account.log) newest[{stored.entity, stored.entity_key}] = stored.rev;
    std::vector<const StoredChange*> due;
    for (const auto& stored : account.log) {
        // A device does not get its own writes back. They still count as newest above, so an older
        // version by another device isn't sent over a newer one of its own.
        if (stored.rev <= *since || stored.device_id == who.device_id) continue;
        if (!every_version && newest[{stored.entity, stored.entity_key}] != stored.rev) continue;
        due.push_back(&stored);
    }
    // Compared before the cut, so a page that is exactly full with nothing behind it reports more
    // = false.
    const bool more = due.size() > static_cast<std::size_t>(*limit);
    if (more) due.resize(static_cast<std::size_t>(*limit));
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const auto* stored : due) {
        auto text = sync_protocol::serialize_change(stored->change);
        changes.push_back(nlohmann::ordered_json::parse(text ? *text : std::string("null")));
    }
    // With more to come, rev is that of the last change sent, so the next pull goes on right
    // behind it. On the last page it is the account's revision, which also moves the client past
    // changes that were skipped. Since limit is at least 1, due.back() exists whenever more is
    // true.
    return ordered(nlohmann::ordered_json{{"protocol", PROTOCOL},
                                          {"min_supported_protocol", MIN_SUPPORTED_PROTOCOL},
                                          {"rev", more ? due.back()->rev : account.rev},
                                          {"current_rev", account.rev},
                                          {"changes", changes},
                                          {"more", more}});
}

// Holds the request until the account moves past since, or until the hold time runs out, and then
// reports the current revision. A client that is already behind gets its answer at once.
SyncReply FakeSyncServer::Impl::watch(const LoggedRequest& request, Lock& lock) {
    Identity who;
    if (auto refused = refuse(request, &who)) return *refused;
    const auto since = integer_value(query_values(request.query), "since");
    if (!since) return SyncReply::error(400, "bad_request", "since fehlt");
    // Looked up by id on each call instead of keeping a reference: the mutex is free during the
    // wait, and deleting the account in that time would leave a reference dangling.
    auto revision = [&] { return data[who.account_id].rev; };
    if (revision() <= *since) {
        // Remembered before the wait, so only a release that comes after this point ends it.
        const std::uint64_t seen = releases;
        ++watches;
        // wait_for lets go of the mutex while it sleeps, otherwise no push could ever end the
        // wait. The condition is checked again after every wake-up, so a change to another account
        // doesn't end this one.
        wake.wait_for(lock, watch_hold, [&] { return stopping || releases != seen || revision() > *since; });
        --watches;
    }
    const std::int64_t rev = revision();
    return ordered(nlohmann::ordered_json{{"rev", rev}, {"changed", rev > *since}});
}

SyncReply FakeSyncServer::Impl::snapshot(const LoggedRequest& request, Lock&) {
    if (auto refused = refuse(request, nullptr)) return *refused;
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("feeds") || !body["feeds"].is_array())
        return SyncReply::error(400, "bad_request", "feeds fehlt");
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    nlohmann::ordered_json unknown = nlohmann::ordered_json::array();
    // Each cursor names a feed and the revision the client already has. One malformed cursor fails
    // the whole request, while an unknown feed is merely listed under unknown.
    for (const auto& cursor : body["feeds"]) {
        if (!cursor.is_object() || !cursor.contains("url") || !cursor["url"].is_string() || !cursor.contains("since") ||
            !cursor["since"].is_number_integer())
            return SyncReply::error(400, "bad_request", "url und since werden gebraucht");
        const std::string url = cursor["url"].get<std::string>();
        const std::int64_t since = cursor["since"].get<std::int64_t>();
        auto it = feeds.find(url);
        if (it == feeds.end()) {
            unknown.push_back(url);
            continue;
        }
        const FeedData& f = it->second;
        nlohmann::ordered_json episodes = nlohmann::ordered_json::array();
        std::int64_t last = since;
        bool more = false;
        for (const auto& episode : f.episodes) {
            const std::int64_t rev = episode["rev"].get<std::int64_t>();
            if (rev <= since) continue;
            // Reached only when a further episode exists, so more isn't set for a page that just
            // happens to be full.
            if (episodes.size() == snapshot_page) {
                more = true;
                break;
            }
            episodes.push_back(nlohmann::ordered_json::parse(episode.dump()));
            last = rev;
        }
        nlohmann::ordered_json j{{"feed_id", f.feed.feed_id}, {"url", f.feed.url}, {"title", f.feed.title}};
        if (f.feed.description) j["description"] = *f.feed.description;
        if (f.feed.last_updated) j["last_updated"] = *f.feed.last_updated;
        if (f.feed.image_url) j["image_url"] = *f.feed.image_url;
        j["categories"] = f.feed.categories;
        // With a page size of 1 and episodes at 2 and 3, a request since 0 gets episode 2, rev 2
        // and more = true. The next one, since 2, gets episode 3 with the feed's own revision.
        // Sending the feed's revision on the first page would make the client miss episode 3.
        j["rev"] = more ? last : f.rev;
        j["episodes"] = episodes;
        if (f.feed.stale_reason) j["stale_reason"] = *f.feed.stale_reason;
        j["more"] = more;
        out.push_back(j);
    }
    return ordered(nlohmann::ordered_json{{"feeds", out}, {"unknown", unknown}});
}

// Opens a pending pairing. The device keeps the device code for polling; tests refer to the
// pairing by its user code.
SyncReply FakeSyncServer::Impl::pairing_start(const LoggedRequest& request, Lock&) {
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("protocol") || !body["protocol"].is_number_integer() ||
        !body.contains("device") || !body["device"].is_object())
        return SyncReply::error(400, "bad_request", "protocol und device werden gebraucht");
    if (body["protocol"].get<std::int64_t>() < MIN_SUPPORTED_PROTOCOL)
        return SyncReply::error(400, "protocol_too_old", "Protokoll zu alt");
    PairingData p;
    p.pairing.device_code = "dc-" + std::to_string(pairing_list.size() + 1) + "-" + std::to_string(random() % 1000000007ull);
    p.pairing.user_code = "CODE-" + std::to_string(1000 + pairing_list.size());
    p.pairing.device = body["device"];
    // Fixed at the start from the value in force now; a later set_pairing_timing does not move it.
    p.expires = std::chrono::steady_clock::now() + std::chrono::seconds(expires_in_s);
    pairing_list.push_back(p);
    return ordered(nlohmann::ordered_json{{"device_code", p.pairing.device_code},
                                          {"user_code", p.pairing.user_code},
                                          {"verification_url", "http://127.0.0.1/pair"},
                                          {"interval_s", interval_s},
                                          {"expires_in_s", expires_in_s}});
}

// Needs no access token, as the device has none yet. interval_s is announced but not enforced
// here: a slow_down answer comes only when a test has asked for it.
SyncReply FakeSyncServer::Impl::pairing_poll(const LoggedRequest& request, Lock&) {
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("device_code") || !body["device_code"].is_string())
        return SyncReply::error(400, "bad_request", "device_code fehlt");
    const std::string code = body["device_code"].get<std::string>();
    auto it = std::find_if(pairing_list.begin(), pairing_list.end(),
                           [&](const PairingData& p) { return p.pairing.device_code == code; });
    if (it == pairing_list.end()) return SyncReply::error(404, "not_found", "Unbekannter Gerätecode");
    PairingData& p = *it;
    ++p.pairing.polls;
    using State = PairingData::State;
    // Time runs out only for pending pairings, so one approved in time can still be collected
    // later.
    if (p.state == State::Pending && std::chrono::steady_clock::now() >= p.expires) p.state = State::Expired;
    // This poll is already counted, so with 2 pending polls the first two answer
    // authorization_pending and the third is approved.
    if (p.state == State::Pending && auto_approve && p.pairing.polls > auto_approve->first) {
        p.state = State::Approved;
        p.account_id = auto_approve->second;
    }
    if (p.slow_down && p.state == State::Pending) {
        auto retry = *p.slow_down;
        // Cleared before answering, so the request to slow down is given once and the next poll
        // gets the regular answer.
        p.slow_down.reset();
        nlohmann::json retry_value = retry ? nlohmann::json(*retry) : nlohmann::json();
        return retry ? SyncReply::error(429, "slow_down", "Langsamer fragen", retry_value)
                     : SyncReply::error(429, "slow_down", "Langsamer fragen");
    }
    // Denied and expired pairings stay in the list, so further polls get the same answer.
    switch (p.state) {
        case State::Pending: return SyncReply::error(400, "authorization_pending", "Noch nicht bestätigt");
        case State::Denied: return SyncReply::error(403, "pairing_denied", "Abgelehnt");
        case State::Expired: return SyncReply::error(400, "pairing_expired", "Abgelaufen");
        case State::Approved: break;
    }
    // The device code is used up: a second poll does not get a second pair.
    const std::string account_id = p.account_id;
    // The account id was copied out above because this destroys the pairing that p refers to.
    pairing_list.erase(it);
    accounts.insert(account_id);
    deleted_accounts.erase(account_id);
    // The argument is worked out before issue raises the counter, so the device number matches the
    // tokens: with issued at 0, dev-1 goes with at-1 and rt-1.
    return ordered(token_set_json(issue(account_id, "dev-" + std::to_string(issued + 1))));
}

// Serves the four directory lists and tells them apart by the last part of the path. The route
// table lets only these four in, so the final else is the search.
SyncReply FakeSyncServer::Impl::discover(const LoggedRequest& request, Lock&) {
    const auto query = query_values(request.query);
    auto value = [&](const std::string& key) -> std::optional<std::string> {
        auto it = query.find(key);
        if (it == query.end()) return std::nullopt;
        return it->second;
    };
    std::vector<DirectoryFeed> result;
    const std::string kind = request.path.substr(std::string("/v1/discover/").size());
    auto language_fits = [&](const DirectoryFeed& f) {
        auto lang = value("lang");
        // A feed without a language fits every request, and an empty lang asks for all. Otherwise
        // the two must be equal: "de" doesn't match "de-AT".
        return !lang || lang->empty() || !f.language || *f.language == *lang;
    };
    if (kind == "recent" || kind == "trending") {
        if (!value("lang")) return SyncReply::error(400, "bad_request", "lang fehlt");
        std::optional<std::string> category_name;
        if (auto cat = value("cat")) {
            // Requests name a category by id while feeds carry category names, so the id is
            // translated first. An unknown id gives an empty list, not an error.
            auto c = std::find_if(categories.begin(), categories.end(),
                                  [&](const DirectoryCategory& d) { return d.id == *cat; });
            if (c == categories.end()) return ordered(nlohmann::ordered_json{{"feeds", nlohmann::ordered_json::array()},
                                                                             {"stale", directory_stale}});
            category_name = c->name;
        }
        for (const auto& f : directory) {
            if (!language_fits(f)) continue;
            if (category_name &&
                std::find(f.categories.begin(), f.categories.end(), *category_name) == f.categories.end())
                continue;
            result.push_back(f);
        }
        if (kind == "recent")
            std::stable_sort(result.begin(), result.end(), [](const DirectoryFeed& a, const DirectoryFeed& b) {
                // Newest first, with undated feeds counted as 0. The sort is stable, so equal
                // dates keep the directory's order; trending uses that order as it is.
                return a.last_published.value_or(0) > b.last_published.value_or(0);
            });
    } else if (kind == "similar") {
        auto id = value("feed_id");
        auto url = value("feed_url");
        if (!id && !url) return SyncReply::error(400, "bad_request", "feed_id oder feed_url fehlt");
        auto named = std::find_if(directory.begin(), directory.end(), [&](const DirectoryFeed& f) {
            // With both parameters present, the id decides and the URL is ignored.
            return id ? f.feed_id == *id : f.feed_url == *url;
        });
        if (named == directory.end()) return SyncReply::error(404, "not_found", "Podcast nicht im Verzeichnis");
        for (const auto& f : directory) {
            // Compared by address, so exactly the named entry is left out, even if another one has
            // equal fields.
            if (&f == &*named) continue;
            const bool shares = std::any_of(f.categories.begin(), f.categories.end(), [&](const std::string& c) {
                return std::find(named->categories.begin(), named->categories.end(), c) != named->categories.end();
            });
            if (shares) result.push_back(f);
        }
    } else {
        auto q = value("q");
        if (!q) return SyncReply::error(400, "bad_request", "q fehlt");
        const std::string needle = lower_ascii(*q);
        for (const auto& f : directory) {
            for (const auto* text : {&f.title, f.author ? &*f.author : nullptr, f.description ? &*f.description : nullptr}) {
                // Plain substring search in title, author and description. An empty q is found in
                // every title and so lists the whole directory.
                if (text != nullptr && lower_ascii(*text).find(needle) != std::string::npos) {
                    result.push_back(f);
                    // One hit is enough; without the break a feed matching in title and author
                    // would be listed twice.
                    break;
                }
            }
        }
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : result) list.push_back(directory_feed_json(f));
    return ordered(nlohmann::ordered_json{{"feeds", list}, {"stale", directory_stale}});
}

SyncReply FakeSyncServer::Impl::discover_categories(const LoggedRequest&, Lock&) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& c : categories) list.push_back({{"id", c.id}, {"name", c.name}});
    return ordered(nlohmann::ordered_json{{"categories", list}, {"stale", directory_stale}});
}

void FakeSyncServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged;
    logged.method = req.method;
    logged.path = req.path;
    // Taken from the raw target, so the logged query is still percent-encoded; query_values
    // decodes it later.
    if (auto q = req.target.find('?'); q != std::string::npos) logged.query = req.target.substr(q + 1);
    logged.body = req.body;
    // The client's port stands for the connection: requests over one kept-alive connection share
    // it.
    logged.connection = req.remote_port;
    for (const auto& [name, value] : req.headers)
        if (!is_pseudo_header(name)) logged.headers.emplace_back(name, value);

    SyncHandler handler;
    {
        std::lock_guard lock(mutex);
        // Logged before the answer is worked out, so tests can see a request that is still being
        // held or delayed.
        log.push_back(logged);
        if (auto it = routes.find({logged.method, logged.path}); it != routes.end()) {
            if (!it->second.once.empty()) {
                // Moved out and removed under the lock, so two requests at the same time can't get
                // the same one-time handler.
                handler = std::move(it->second.once.front());
                it->second.once.pop_front();
            } else {
                handler = it->second.standing;
            }
        }
    }
    SyncReply reply;
    if (handler) {
        // Runs without the mutex. It isn't recursive, so a handler calling auth_failure or
        // add_change would otherwise block itself. A standing handler may therefore run in several
        // requests at once.
        reply = handler(logged);
    } else {
        std::unique_lock lock(mutex);
        reply = answer_stateful(logged, lock);
    }

    // The delay is spent outside the lock, so other requests go on. When pause returns false, the
    // reply is not sent and the connection is cut.
    if (reply.delay.count() > 0 && !pause(reply.delay)) reply.cut = true;
    if (reply.cut) {
        shut_connection(req.local_port, req.remote_port);
        return;
    }

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    const std::string content_type = reply.content_type.empty() ? "text/plain" : reply.content_type;
    if (reply.content_type.empty()) res.set_header(OMIT_CONTENT_TYPE, "1");
    // Empty bodies end here, ahead of the endless and stalled cases. The content type is set by
    // hand because no content call follows that would do it.
    if (reply.body.empty()) {
        if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
        return;
    }
    if (reply.endless) {
        // Shared ownership, because the library calls the provider after this method has returned
        // and its locals are gone.
        auto piece = std::make_shared<std::string>(std::move(reply.body));
        res.set_chunked_content_provider(content_type, [this, piece](std::size_t, httplib::DataSink& sink) {
            {
                std::lock_guard lock(mutex);
                // Lets stop() end an endless body whose client keeps on reading.
                if (stopping) return false;
            }
            // False once the client has gone: the provider is not called again.
            return sink.write(piece->data(), piece->size());
        });
        return;
    }
    if (!reply.stall_after) {
        res.set_content(reply.body, content_type);
        return;
    }
    struct Stalled {
        std::string body;
        std::size_t after = 0;
        bool waited = false;
    };
    auto state = std::make_shared<Stalled>(Stalled{std::move(reply.body), *reply.stall_after});
    // The head announces the full body length, so during the stall the client knows that bytes are
    // still to come.
    res.set_content_provider(state->body.size(), content_type,
                             [this, state](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // With 10 bytes and a stall after 4, the first call sends bytes 0
                                 // to 3. The second, at offset 4, waits and then sends the other
                                 // 6. waited keeps it from stalling twice.
                                 if (!state->waited && offset >= state->after) {
                                     state->waited = true;
                                     if (!pause(std::nullopt)) return false;
                                 }
                                 const std::size_t end =
                                     state->waited ? state->body.size() : std::min(state->after, state->body.size());
                                 // Starts at the offset asked for, as the sink may call again from
                                 // any point already sent.
                                 return sink.write(state->body.data() + offset, end - offset);
                             });
}

FakeSyncServer::FakeSyncServer() : impl_(std::make_unique<Impl>()) {
    auto* impl = impl_.get();
    LocalServer::Options options;
    options.name = "fake sync server";
    options.keep_alive_max_count = 1000000;
    // A cut connection is written to once more by the library: it must give
    // EPIPE, not a SIGPIPE that ends the test program.
    options.block_sigpipe = true;
    // The callback holds a plain pointer to the Impl. It lives on the heap at a fixed address and
    // has to outlast the running server, so the destructor stops the server first.
    impl->start([impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); }, options);
}

FakeSyncServer::~FakeSyncServer() { stop(); }

void FakeSyncServer::stop() { impl_->stop(); }

std::uint16_t FakeSyncServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string FakeSyncServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeSyncServer::script(const std::string& method, const std::string& path, SyncReply reply) {
    // Hands each request a fresh copy, as handle moves the body out of the reply it gets. No lock
    // is taken here, because the overload called does that itself.
    script(method, path, SyncHandler([reply = std::move(reply)](const LoggedRequest&) { return reply; }));
}

void FakeSyncServer::script(const std::string& method, const std::string& path, SyncHandler handler) {
    std::lock_guard lock(impl_->mutex);
    // Replaces only the standing handler; one-time replies still queued for the route come first.
    impl_->routes[{method, path}].standing = std::move(handler);
}

void FakeSyncServer::script_once(const std::string& method, const std::string& path, SyncReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}].once.push_back([reply = std::move(reply)](const LoggedRequest&) { return reply; });
}

void FakeSyncServer::unscript(const std::string& method, const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    // Drops the queued replies together with the standing handler, so the built-in endpoint
    // answers again.
    impl_->routes.erase({method, path});
}

std::vector<LoggedRequest> FakeSyncServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::size_t FakeSyncServer::count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const LoggedRequest& r) {
        return r.method == method && r.path == path;
    }));
}

std::size_t FakeSyncServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    // Counts distinct client ports in the log, so clear_log restarts it, and a port used again by
    // a later connection counts once.
    std::set<int> ports;
    for (const auto& r : impl_->log) ports.insert(r.connection);
    return ports.size();
}

void FakeSyncServer::clear_log() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

TokenSet FakeSyncServer::create_account(const std::string& account_id, const std::string& device_id) {
    std::lock_guard lock(impl_->mutex);
    impl_->accounts.insert(account_id);
    impl_->deleted_accounts.erase(account_id);
    return impl_->issue(account_id, device_id);
}

void FakeSyncServer::expire_access_tokens() {
    std::lock_guard lock(impl_->mutex);
    // Marks only the tokens that exist now. Refresh tokens are untouched, so a client can still
    // get a new pair that works.
    for (auto& [token, record] : impl_->access_tokens) record.expired = true;
}

void FakeSyncServer::delete_account(const std::string& account_id) {
    std::lock_guard lock(impl_->mutex);
    impl_->accounts.erase(account_id);
    impl_->deleted_accounts.insert(account_id);
    impl_->data.erase(account_id);
}

bool FakeSyncServer::account_exists(const std::string& account_id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accounts.count(account_id) != 0;
}

std::optional<std::string> FakeSyncServer::account_of(const std::string& access_token) const {
    std::lock_guard lock(impl_->mutex);
    LoggedRequest probe;
    // Wraps the token in a made-up request so that it is judged by the same rules as a real one;
    // an expired or revoked token gives nullopt.
    probe.headers.emplace_back("Authorization", "Bearer " + access_token);
    Impl::Identity who;
    if (impl_->refuse(probe, &who)) return std::nullopt;
    return who.account_id;
}

// Lets a scripted handler apply the built-in token check, which scripted routes otherwise bypass.
std::optional<SyncReply> FakeSyncServer::auth_failure(const LoggedRequest& request) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refuse(request, nullptr);
}

// Stores a change as if device_id had pushed it, skipping the token check and the rejections. Held
// watches of the account wake up, and pulls by that same device won't return it.
std::int64_t FakeSyncServer::add_change(const std::string& account_id, const Change& change,
                                        const std::string& device_id) {
    std::lock_guard lock(impl_->mutex);
    return impl_->store_change(account_id, change, device_id);
}

void FakeSyncServer::pull_every_version(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->every_version = on;
}

// The newest version of each entity from all devices, ordered by revision. Unlike a pull it leaves
// out nothing by writer, and it uses find so that asking doesn't create the account's data.
std::vector<Change> FakeSyncServer::changes(const std::string& account_id) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Change> out;
    auto it = impl_->data.find(account_id);
    if (it == impl_->data.end()) return out;
    std::map<std::pair<std::string, std::string>, std::int64_t> newest;
    for (const auto& stored : it->second.log) newest[{stored.entity, stored.entity_key}] = stored.rev;
    for (const auto& stored : it->second.log)
        if (newest[{stored.entity, stored.entity_key}] == stored.rev) out.push_back(stored.change);
    return out;
}

std::int64_t FakeSyncServer::revision(const std::string& account_id) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->data.find(account_id);
    return it == impl_->data.end() ? 0 : it->second.rev;
}

void FakeSyncServer::reject(const std::string& entity_key, std::string code, std::string message) {
    std::lock_guard lock(impl_->mutex);
    impl_->rejections[entity_key] = {std::move(code), std::move(message)};
}

void FakeSyncServer::set_watch_hold(std::chrono::milliseconds hold) {
    std::lock_guard lock(impl_->mutex);
    // Read when a watch starts to wait; watches already held keep the time they began with.
    impl_->watch_hold = hold;
}

// Lets a test wait until a watch is really parked before it makes the change that should wake it.
std::size_t FakeSyncServer::watches_held() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->watches;
}

void FakeSyncServer::put_feed(Feed feed) {
    std::lock_guard lock(impl_->mutex);
    // The URL is used as the key before the feed is moved away. An existing entry keeps its
    // episodes and only raises its revision.
    auto& stored = impl_->feeds[feed.url];
    stored.feed = std::move(feed);
    ++stored.rev;
}

std::int64_t FakeSyncServer::add_episode(const std::string& feed_url, nlohmann::json episode) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->feeds.find(feed_url);
    if (it == impl_->feeds.end()) throw std::invalid_argument("fake sync server: no feed " + feed_url);
    const std::int64_t rev = ++it->second.rev;
    episode["rev"] = rev;
    it->second.episodes.push_back(std::move(episode));
    return rev;
}

void FakeSyncServer::set_snapshot_page(std::size_t episodes) {
    std::lock_guard lock(impl_->mutex);
    // A page of 0 episodes would report more without moving the revision, and a client would ask
    // for the same page for ever.
    impl_->snapshot_page = std::max<std::size_t>(1, episodes);
}

void FakeSyncServer::set_pairing_timing(std::uint32_t interval_s, std::uint32_t expires_in_s) {
    std::lock_guard lock(impl_->mutex);
    impl_->interval_s = interval_s;
    impl_->expires_in_s = expires_in_s;
}

std::vector<FakeSyncServer::Pairing> FakeSyncServer::pairings() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Pairing> out;
    for (const auto& p : impl_->pairing_list) out.push_back(p.pairing);
    return out;
}

void FakeSyncServer::approve_pairing(const std::string& user_code, const std::string& account_id) {
    std::lock_guard lock(impl_->mutex);
    for (auto& p : impl_->pairing_list)
        if (p.pairing.user_code == user_code) {
            // Sets the state whatever it was before, so a denied or expired pairing can be
            // approved as well. The token pair is made only when the device polls next.
            p.state = Impl::PairingData::State::Approved;
            p.account_id = account_id;
        }
}

void FakeSyncServer::deny_pairing(const std::string& user_code) {
    std::lock_guard lock(impl_->mutex);
    for (auto& p : impl_->pairing_list)
        if (p.pairing.user_code == user_code) p.state = Impl::PairingData::State::Denied;
}

void FakeSyncServer::expire_pairing(const std::string& user_code) {
    std::lock_guard lock(impl_->mutex);
    for (auto& p : impl_->pairing_list)
        if (p.pairing.user_code == user_code) p.state = Impl::PairingData::State::Expired;
}

void FakeSyncServer::slow_down_pairing(const std::string& user_code, std::optional<std::uint32_t> retry_after_s) {
    std::lock_guard lock(impl_->mutex);
    // Assigning fills the outer optional even when retry_after_s is empty, so the next pending
    // poll is slowed down either way.
    for (auto& p : impl_->pairing_list)
        if (p.pairing.user_code == user_code) p.slow_down = retry_after_s;
}

void FakeSyncServer::approve_pairings_after(std::size_t pending_polls, const std::string& account_id) {
    std::lock_guard lock(impl_->mutex);
    // Applies to all pairings, those already open included, and is checked when they are polled.
    impl_->auto_approve = std::make_pair(pending_polls, account_id);
}

void FakeSyncServer::set_directory(std::vector<DirectoryFeed> feeds, std::vector<DirectoryCategory> categories,
                                   bool stale) {
    std::lock_guard lock(impl_->mutex);
    impl_->directory = std::move(feeds);
    impl_->categories = std::move(categories);
    impl_->directory_stale = stale;
}

void FakeSyncServer::release_stalls() { impl_->release_stalls(); }

}  // namespace tidelark::testing
