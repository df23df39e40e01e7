#include "testing/fake_sync_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

namespace tidelark::testing {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// cpp-httplib gives every body a Content-Type; this marker asks the
// post-routing step, which runs after that default, to take it out again.
constexpr const char* OMIT_CONTENT_TYPE = "X-Test-Omit-Content-Type";

bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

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
        if (fd <= 2 || fd == dirfd(dir)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) continue;
        if (port_of(local) == local_port && port_of(peer) == remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

}  // namespace

// ---- SyncReply ----

SyncReply SyncReply::json(std::string body, int status) {
    SyncReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

SyncReply SyncReply::value(const nlohmann::json& body, int status) { return json(body.dump(), status); }

SyncReply SyncReply::error(int status, std::string_view code, std::string_view message,
                           std::optional<nlohmann::json> retry_after_s) {
    nlohmann::json body{{"code", code}, {"message", message}};
    if (retry_after_s) body["retry_after_s"] = *retry_after_s;
    return json(body.dump(), status);
}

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

SyncReply& SyncReply::with_delay(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
}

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
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

std::optional<std::string> LoggedRequest::bearer() const {
    auto value = header("Authorization");
    if (!value || value->rfind("Bearer ", 0) != 0) return std::nullopt;
    return value->substr(7);
}

nlohmann::json LoggedRequest::json() const {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// ---- the server ----

struct FakeSyncServer::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::uint64_t releases = 0;

    struct Route {
        std::deque<SyncHandler> once;
        SyncHandler standing;
    };
    std::map<std::pair<std::string, std::string>, Route> routes;
    std::vector<LoggedRequest> log;

    // Accounts and tokens.
    struct AccessToken {
        std::string account_id;
        std::string device_id;
        bool expired = false;
        bool revoked = false;
    };
    struct RefreshToken {
        std::string account_id;
        std::string device_id;
        bool spent = false;
        bool revoked = false;
    };
    std::set<std::string> accounts;
    std::set<std::string> deleted_accounts;
    std::map<std::string, AccessToken> access_tokens;
    std::map<std::string, RefreshToken> refresh_tokens;
    std::uint64_t issued = 0;
    std::mt19937_64 random{std::random_device{}()};

    // Sleeps for `limit` (none: until released) or until the server stops or
    // stalls are released. False when the server is stopping.
    bool pause(std::optional<std::chrono::milliseconds> limit) {
        std::unique_lock lock(mutex);
        const std::uint64_t seen = releases;
        auto done = [&] { return stopping || releases != seen; };
        if (limit)
            wake.wait_for(lock, *limit, done);
        else
            wake.wait(lock, done);
        return !stopping;
    }

    // -- with `mutex` held --
    TokenSet issue(const std::string& account_id, const std::string& device_id);
    std::optional<SyncReply> refuse(const LoggedRequest& request, std::string* account_id) const;
    SyncReply answer_stateful(const LoggedRequest& request, std::unique_lock<std::mutex>& lock);
    SyncReply refresh(const LoggedRequest& request);
    SyncReply delete_account(const LoggedRequest& request);

    void handle(const httplib::Request& req, httplib::Response& res);
};

TokenSet FakeSyncServer::Impl::issue(const std::string& account_id, const std::string& device_id) {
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

std::optional<SyncReply> FakeSyncServer::Impl::refuse(const LoggedRequest& request, std::string* account_id) const {
    auto bearer = request.bearer();
    if (!bearer) return SyncReply::error(401, "unauthorized", "Anmeldung erforderlich");
    auto it = access_tokens.find(*bearer);
    if (it == access_tokens.end() || it->second.revoked)
        return SyncReply::error(401, "unauthorized", "Unbekanntes Zugangs-Token");
    if (deleted_accounts.count(it->second.account_id) != 0)
        return SyncReply::error(401, "account_deleted", "Das Konto wurde gelöscht");
    if (it->second.expired) return SyncReply::error(401, "token_expired", "Das Zugangs-Token ist abgelaufen");
    if (account_id != nullptr) *account_id = it->second.account_id;
    return std::nullopt;
}

SyncReply FakeSyncServer::Impl::refresh(const LoggedRequest& request) {
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("refresh_token") || !body["refresh_token"].is_string())
        return SyncReply::error(400, "bad_request", "refresh_token fehlt");
    const std::string presented = body["refresh_token"].get<std::string>();
    auto it = refresh_tokens.find(presented);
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
    record.spent = true;
    const std::string account_id = record.account_id, device_id = record.device_id;
    const TokenSet set = issue(account_id, device_id);
    return SyncReply::value(nlohmann::json{{"access_token", set.access_token},
                                          {"refresh_token", set.refresh_token},
                                          {"access_expires_in_s", set.access_expires_in_s},
                                          {"account_id", set.account_id},
                                          {"device_id", set.device_id},
                                          {"protocol", set.protocol},
                                          {"min_supported_protocol", set.min_supported_protocol}});
}

SyncReply FakeSyncServer::Impl::delete_account(const LoggedRequest& request) {
    std::string account_id;
    if (auto refused = refuse(request, &account_id)) return *refused;
    const nlohmann::json body = request.json();
    if (!body.is_object() || !body.contains("account_id") || !body["account_id"].is_string())
        return SyncReply::error(400, "bad_request", "account_id fehlt");
    if (body["account_id"].get<std::string>() != account_id)
        return SyncReply::error(403, "unauthorized", "Das Token gehört zu einem anderen Konto");
    accounts.erase(account_id);
    deleted_accounts.insert(account_id);
    return SyncReply::empty(204);
}

SyncReply FakeSyncServer::Impl::answer_stateful(const LoggedRequest& request, std::unique_lock<std::mutex>&) {
    using Route = SyncReply (Impl::*)(const LoggedRequest&);
    static const std::map<std::pair<std::string_view, std::string_view>, Route> table = {
        {{"POST", "/v1/auth/refresh"}, &Impl::refresh},
        {{"DELETE", "/v1/account"}, &Impl::delete_account},
    };
    auto it = table.find({request.method, request.path});
    if (it == table.end()) return SyncReply::error(404, "not_found", "Unbekannter Pfad " + request.path);
    return (this->*(it->second))(request);
}

void FakeSyncServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    LoggedRequest logged;
    logged.method = req.method;
    logged.path = req.path;
    if (auto q = req.target.find('?'); q != std::string::npos) logged.query = req.target.substr(q + 1);
    logged.body = req.body;
    logged.connection = req.remote_port;
    for (const auto& [name, value] : req.headers)
        if (!is_pseudo_header(name)) logged.headers.emplace_back(name, value);

    SyncHandler handler;
    {
        std::lock_guard lock(mutex);
        log.push_back(logged);
        if (auto it = routes.find({logged.method, logged.path}); it != routes.end()) {
            if (!it->second.once.empty()) {
                handler = std::move(it->second.once.front());
                it->second.once.pop_front();
            } else {
                handler = it->second.standing;
            }
        }
    }
    SyncReply reply;
    if (handler) {
        reply = handler(logged);
    } else {
        std::unique_lock lock(mutex);
        reply = answer_stateful(logged, lock);
    }

    if (reply.delay.count() > 0 && !pause(reply.delay)) reply.cut = true;
    if (reply.cut) {
        shut_connection(req.local_port, req.remote_port);
        return;
    }

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    const std::string content_type = reply.content_type.empty() ? "text/plain" : reply.content_type;
    if (reply.content_type.empty()) res.set_header(OMIT_CONTENT_TYPE, "1");
    if (reply.body.empty()) {
        if (!reply.content_type.empty()) res.set_header("Content-Type", reply.content_type);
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
    res.set_content_provider(state->body.size(), content_type,
                             [this, state](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (!state->waited && offset >= state->after) {
                                     state->waited = true;
                                     if (!pause(std::nullopt)) return false;
                                 }
                                 const std::size_t end =
                                     state->waited ? state->body.size() : std::min(state->after, state->body.size());
                                 return sink.write(state->body.data() + offset, end - offset);
                             });
}

FakeSyncServer::FakeSyncServer() : impl_(std::make_unique<Impl>()) {
    auto* impl = impl_.get();
    impl->server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    impl->server.set_keep_alive_timeout(1);
    impl->server.set_keep_alive_max_count(1000000);
    impl->server.set_tcp_nodelay(true);
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    impl->server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.has_header(OMIT_CONTENT_TYPE)) {
            res.headers.erase(OMIT_CONTENT_TYPE);
            res.headers.erase("Content-Type");
        }
    });
    impl->server.Get(".*", handler);
    impl->server.Post(".*", handler);
    impl->server.Put(".*", handler);
    impl->server.Delete(".*", handler);
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port <= 0) throw std::runtime_error("fake sync server: no port on 127.0.0.1");
    impl->thread = std::thread([impl] {
        // A cut connection is written to once more by the library; the
        // worker threads, which inherit this mask, must get EPIPE from that,
        // not a SIGPIPE that ends the test program.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        impl->server.listen_after_bind();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl->server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("fake sync server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeSyncServer::~FakeSyncServer() { stop(); }

void FakeSyncServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeSyncServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string FakeSyncServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeSyncServer::script(const std::string& method, const std::string& path, SyncReply reply) {
    script(method, path, SyncHandler([reply = std::move(reply)](const LoggedRequest&) { return reply; }));
}

void FakeSyncServer::script(const std::string& method, const std::string& path, SyncHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}].standing = std::move(handler);
}

void FakeSyncServer::script_once(const std::string& method, const std::string& path, SyncReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[{method, path}].once.push_back([reply = std::move(reply)](const LoggedRequest&) { return reply; });
}

void FakeSyncServer::unscript(const std::string& method, const std::string& path) {
    std::lock_guard lock(impl_->mutex);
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
    for (auto& [token, record] : impl_->access_tokens) record.expired = true;
}

void FakeSyncServer::delete_account(const std::string& account_id) {
    std::lock_guard lock(impl_->mutex);
    impl_->accounts.erase(account_id);
    impl_->deleted_accounts.insert(account_id);
}

bool FakeSyncServer::account_exists(const std::string& account_id) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accounts.count(account_id) != 0;
}

std::optional<std::string> FakeSyncServer::account_of(const std::string& access_token) const {
    std::lock_guard lock(impl_->mutex);
    LoggedRequest probe;
    probe.headers.emplace_back("Authorization", "Bearer " + access_token);
    std::string account_id;
    if (impl_->refuse(probe, &account_id)) return std::nullopt;
    return account_id;
}

std::optional<SyncReply> FakeSyncServer::auth_failure(const LoggedRequest& request) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refuse(request, nullptr);
}

void FakeSyncServer::release_stalls() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->releases;
    }
    impl_->wake.notify_all();
}

}  // namespace tidelark::testing
