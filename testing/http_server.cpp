/*
 * Answers HTTP requests from a table of handlers per path, and can slow, stall, cut or chunk a
 * body on demand. `Impl::handle` logs a request and looks up its route under the mutex, then turns
 * the handler's `Reply` into a status, headers and, unless the body is empty, a `BodySender` that
 * httplib calls for one piece after another. A shared `Flight` keeps the request counted
 * meanwhile. Tests change routes and read the log while requests are running, so the routes, the
 * log and the in-flight counters are touched only under the mutex inherited from `LocalServer`.
 */
#include "testing/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "feed/strings.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"

namespace tidelark::testing {

namespace {

// Accepts plain decimal digits only. The digit check is needed because `from_chars` alone would
// read "12x" as 12; a value too large for 64 bits gives none.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc()) return {};
    return n;
}

// `first` and `last` count only when `satisfiable` is true; then first <= last < size holds.
struct ByteRange {
    bool satisfiable = true;
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
};

// One range of "bytes=a-b", "bytes=a-" or "bytes=-n"; none when the header is
// malformed or asks for several ranges (then the whole body is sent).
std::optional<ByteRange> parse_range(std::string_view header, std::size_t size) {
    constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit) return {};
    header.remove_prefix(unit.size());
    if (header.find(',') != std::string_view::npos) return {};
    auto dash = header.find('-');
    if (dash == std::string_view::npos) return {};
    auto from = header.substr(0, dash);
    auto to = header.substr(dash + 1);
    if (from.empty()) {
        auto n = number(to);
        if (!n) return {};
        // An empty body must stop here, or `size - 1` below would wrap around.
        if (*n == 0 || size == 0) return ByteRange{false};
        // With a size of 1000, "bytes=-200" gives 800 to 999; asking for more than the size gives
        // the whole body.
        std::size_t count = std::min<std::uint64_t>(*n, size);
        return ByteRange{true, size - count, size - 1};
    }
    auto first = number(from);
    if (!first) return {};
    std::optional<std::uint64_t> last;
    if (!to.empty()) {
        last = number(to);
        // A reversed range such as "bytes=9-5" counts as malformed, not as unsatisfiable, so it
        // leads to the whole body and not to 416.
        if (!last || *last < *first) return {};
    }
    // This also catches size 0, so `size - 1` below cannot wrap. With a size of 1000,
    // "bytes=900-5000" is clamped to 900 to 999.
    if (*first >= size) return ByteRange{false};
    std::size_t end = last ? std::min<std::uint64_t>(*last, size - 1) : size - 1;
    return ByteRange{true, static_cast<std::size_t>(*first), end};
}

}  // namespace

Reply Reply::bytes(std::string body, std::string content_type) {
    Reply r;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

Reply Reply::status_only(int status) {
    Reply r;
    r.status = status;
    r.content_type.clear();
    return r;
}

Reply& Reply::with_status(int code) {
    status = code;
    return *this;
}

Reply& Reply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::ignore_range() {
    honour_range = false;
    return *this;
}

Reply& Reply::as_chunked() {
    chunked = true;
    return *this;
}

Reply& Reply::throttle(std::size_t rate) {
    bytes_per_second = rate;
    return *this;
}

Reply& Reply::stall_head(std::chrono::milliseconds wait) {
    stall_before_head = wait;
    return *this;
}

Reply& Reply::stall_body(std::size_t after, std::optional<std::chrono::milliseconds> wait) {
    stall_after = after;
    stall_for = wait;
    return *this;
}

Reply& Reply::cut(std::size_t after) {
    cut_after = after;
    return *this;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (feed::iequals_ascii(n, name)) return v;
    return std::nullopt;
}

struct HttpServer::Impl : LocalServer {
    // Keyed by the exact path without the query.
    std::map<std::string, Handler> routes;
    std::vector<ReceivedRequest> requests;
    int flying = 0;
    int max_flying = 0;

    void handle(const httplib::Request& req, httplib::Response& res);
};

namespace {

// Counts one request as in flight from its arrival until `end` (or its destruction).
class Flight {
public:
    explicit Flight(HttpServer::Impl* impl) : impl_(impl) {
        std::lock_guard lock(impl_->mutex);
        // The count and the maximum change under one lock, so no peak is missed.
        impl_->max_flying = std::max(impl_->max_flying, ++impl_->flying);
    }
    ~Flight() { end(); }
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;
    void end() {
        // The sender ends the flight early and the destructor calls this again; the exchange lets
        // only the first call decrement.
        if (ended_.exchange(true)) return;
        std::lock_guard lock(impl_->mutex);
        --impl_->flying;
    }

private:
    HttpServer::Impl* impl_;
    std::atomic<bool> ended_{false};
};

// Sends the body in pieces, with the throttle, the stall and the cut of its reply.
struct BodySender {
    HttpServer::Impl* impl;
    std::shared_ptr<Flight> flight;
    Reply reply;
    std::string body;  // what this response carries (a range's slice)
    // Set once the stall has begun, so a response stalls at most once.
    bool stalled = false;

    // Sends one piece from `offset`, the number of body bytes already written; returning false
    // makes httplib give up the connection. Stall and cut positions count within the slice: for
    // the range 500-999, `cut(100)` ends after byte 599 of the full body. With a 200000-byte body
    // and `cut(100000)`, the pieces are 65536 and 34464 bytes, and the third call returns false.
    bool send(std::size_t offset, httplib::DataSink& sink) {
        if (reply.cut_after && offset >= *reply.cut_after) return false;
        if (reply.stall_after && !stalled && offset >= *reply.stall_after) {
            stalled = true;
            if (!impl->pause(reply.stall_for)) return false;
        }
        std::size_t n = std::min<std::size_t>(body.size() - offset, 64 * 1024);
        if (reply.cut_after) n = std::min(n, *reply.cut_after - offset);
        // The piece ends exactly at the stall point, so the bytes before it go out first and the
        // next call does the stalling.
        if (reply.stall_after && !stalled) n = std::min(n, *reply.stall_after - offset);
        if (reply.bytes_per_second > 0) {
            constexpr auto tick = std::chrono::milliseconds(50);
            // One piece per 50 ms tick means 20 a second: a rate of 100000 gives 5000 bytes each.
            // The minimum of 1 keeps rates below 20 from producing empty pieces that never
            // advance.
            n = std::min(n, std::max<std::size_t>(1, reply.bytes_per_second / 20));
            if (!impl->pause(tick)) return false;
        }
        // The flight ends before the write, so a client that has read the last byte does not still
        // find its request counted.
        if (offset + n >= body.size()) flight->end();
        return sink.write(body.data() + offset, n);
    }
};

}  // namespace

void HttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    // Ranges are this server's own business (so that they can be ignored);
    // the request object is a local of the library, not a constant.
    const_cast<httplib::Request&>(req).ranges.clear();

    ReceivedRequest received;
    received.method = req.method;
    received.path = req.path;
    received.target = req.target;
    received.body = req.body;
    for (const auto& [name, value] : req.headers)
        if (!is_pseudo_header(name)) received.headers.emplace_back(name, value);

    // Without a sender this is the only owner, and the flight ends when `handle` returns;
    // otherwise the sender keeps it alive while the body is sent.
    auto flight = std::make_shared<Flight>(this);
    Handler handler;
    {
        std::lock_guard lock(mutex);
        // Logged before the handler and any stall, so a test can see a request that is still
        // waiting for its answer.
        requests.push_back(received);
        if (auto it = routes.find(req.path); it != routes.end()) handler = it->second;
    }
    // The handler was copied under the lock but runs outside it, so a slow one does not block
    // other requests and it may itself call methods such as `received()`.
    Reply reply = handler ? handler(received) : Reply::status_only(404);

    if (reply.stall_before_head.count() > 0 && !pause(reply.stall_before_head)) return;

    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);

    std::string body = std::move(reply.body);
    // Only a plain 200 reply with a known length is sliced. A header that `parse_range` rejects
    // falls through to the full body with 200.
    if (reply.honour_range && reply.status == 200 && !reply.chunked && req.has_header("Range")) {
        if (auto range = parse_range(req.get_header_value("Range"), body.size())) {
            if (!range->satisfiable) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(body.size()));
                return;
            }
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" + std::to_string(body.size()));
            // `last` is inclusive, hence the + 1: "bytes=2-5" carries 4 bytes.
            body = body.substr(range->first, range->last - range->first + 1);
        }
    }

    // Copied now because `reply` is moved into the sender below, while the type is still needed
    // afterwards.
    const std::string content_type = reply.content_type;
    if (body.empty() && !reply.chunked) {
        if (!content_type.empty()) res.set_header("Content-Type", content_type);
        return;
    }
    // Shared because httplib keeps the provider and calls it after `handle` has returned; copies
    // of the lambda must see the same `stalled` flag and flight.
    auto sender = std::make_shared<BodySender>(BodySender{this, flight, std::move(reply), std::move(body)});
    if (sender->reply.chunked) {
        res.set_chunked_content_provider(content_type, [sender](std::size_t offset, httplib::DataSink& sink) {
            // No length is announced here, so the provider itself must signal the end with `done`.
            // An empty chunked body comes straight here without `send`, which is why the flight is
            // ended here as well.
            if (offset >= sender->body.size()) {
                sender->flight->end();
                sink.done();
                return true;
            }
            return sender->send(offset, sink);
        });
    } else {
        const std::size_t size = sender->body.size();
        res.set_content_provider(size, content_type, [sender](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return sender->send(offset, sink);
        });
    }
    if (content_type.empty()) res.set_header(OMIT_CONTENT_TYPE, "1");
}

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    // The handler captures the heap object, whose address stays the same for the server's life.
    auto* impl = impl_.get();
    LocalServer::Options options;
    options.name = "test server";
    impl->start([impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); }, options);
}

// Stopping comes before the members are destroyed, since running requests use the routes, the log
// and the counters.
HttpServer::~HttpServer() { impl_->stop(); }

std::uint16_t HttpServer::port() const { return static_cast<std::uint16_t>(impl_->port); }

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

void HttpServer::on(const std::string& path, Reply reply) {
    // Returns a fresh copy for each request, because `handle` moves the body out of the reply it
    // gets.
    on(path, Handler([reply = std::move(reply)](const ReceivedRequest&) { return reply; }));
}

void HttpServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = std::move(handler);
}

void HttpServer::serve_bytes(const std::string& path, std::string body, std::string content_type) {
    on(path, Reply::bytes(std::move(body), std::move(content_type)));
}

void HttpServer::serve_file(const std::string& path, const std::filesystem::path& file, std::string content_type) {
    // The file is read once, at registration; later changes to it are not served.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("test server: cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    serve_bytes(path, bytes.str(), std::move(content_type));
}

void HttpServer::serve_fixture(const std::string& path, const std::string& relative, std::string content_type) {
    serve_file(path, source_path(relative), std::move(content_type));
}

void HttpServer::serve_status(const std::string& path, int status) {
    on(path, Reply::status_only(status));
}

void HttpServer::redirect(const std::string& path, const std::string& target, int status) {
    on(path, Reply::status_only(status).with_header("Location", target));
}

std::string HttpServer::redirect_chain(const std::string& prefix, int hops, const std::string& target) {
    // With prefix "/r" and 3 hops, /r/1 leads to /r/2, /r/2 to /r/3 and /r/3 to the target. With 0
    // hops no route is added, yet the address of /r/1 is still returned.
    for (int i = 1; i <= hops; ++i)
        redirect(prefix + "/" + std::to_string(i), i == hops ? target : prefix + "/" + std::to_string(i + 1));
    return url(prefix + "/1");
}

std::vector<ReceivedRequest> HttpServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpServer::request_count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                                  [&](const ReceivedRequest& r) { return r.path == path; }));
}

int HttpServer::in_flight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->flying;
}

int HttpServer::max_in_flight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->max_flying;
}

void HttpServer::reset_counts() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
    // Restarts from the requests still running, not from zero, so the maximum never falls below
    // the current count.
    impl_->max_flying = impl_->flying;
}

void HttpServer::release_stalls() { impl_->release_stalls(); }

}  // namespace tidelark::testing
