#pragma once
// A real HTTP server on 127.0.0.1 (ephemeral port) for tests of everything
// that talks to the network. It starts in its constructor and stops in its
// destructor (waking any stall it is in).
//
//   HttpServer server;
//   server.serve_fixture("/feed.xml", "feed/testdata/rss2_itunes_podcast.xml", "application/rss+xml");
//   server.serve_bytes("/a.mp3", bytes, "audio/mpeg");          // Range honoured: 206 / 416
//   server.serve_status("/gone", 404);
//   server.redirect("/old", "/feed.xml");                        // 302 with Location
//   std::string first = server.redirect_chain("/r", 11, "/feed.xml");  // 11 redirects, then the feed
//   server.on("/slow", Reply::bytes(big).throttle(100'000));     // 100 kB/s
//   server.on("/stall", Reply::bytes(big).stall_body(1000));     // 1000 bytes, then silence
//   server.on("/cut", Reply::bytes(big).cut(1000));              // full Content-Length, 1000 bytes, close
//   server.on("/echo", [](const ReceivedRequest& r) { return Reply::bytes(r.body); });
//   server.url("/feed.xml")            -> "http://127.0.0.1:<port>/feed.xml"
//   server.received()                  -> every request with the headers the client sent
//   server.max_in_flight()             -> most requests being answered at the same time
//
// Any method (GET, HEAD, POST, PUT, DELETE) reaches the reply of its path; an
// unknown path answers 404. Range handling is the server's own ("bytes=a-b",
// "bytes=a-", "bytes=-n"; one range), so it can be switched off per reply; no
// Accept-Ranges header is sent. A stall lasts until `release_stalls` or the
// server's end unless the reply gives its length. The listen backlog is 5:
// keep bursts of simultaneous connections small.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tidelark::testing {

// What one path answers.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";  // empty: no Content-Type header
    std::vector<std::pair<std::string, std::string>> headers;  // further response headers (Location, ...)
    bool honour_range = true;  // false: a Range header is ignored and the whole body sent with 200
    bool chunked = false;      // send the body chunked, without Content-Length
    std::size_t bytes_per_second = 0;  // throttle; 0 sends as fast as possible
    // Wait before sending the head (nothing at all arrives meanwhile).
    std::chrono::milliseconds stall_before_head{0};
    // After this many body bytes, stop sending for `stall_for` (unset: until
    // the server stops or `release_stalls`), then go on.
    std::optional<std::size_t> stall_after;
    std::optional<std::chrono::milliseconds> stall_for;
    // After this many body bytes, close the connection (the announced length
    // stays that of the whole body).
    std::optional<std::size_t> cut_after;

    // Builders (designated initializers of this struct would trip -Wextra).
    static Reply bytes(std::string body, std::string content_type = "application/octet-stream");
    static Reply status_only(int status);  // empty body, no Content-Type
    Reply& with_status(int code);
    Reply& with_header(std::string name, std::string value);
    Reply& ignore_range();
    Reply& as_chunked();
    Reply& throttle(std::size_t bytes_per_second);
    Reply& stall_head(std::chrono::milliseconds wait);
    Reply& stall_body(std::size_t after, std::optional<std::chrono::milliseconds> wait = std::nullopt);
    Reply& cut(std::size_t after);
};

// A request as the server received it.
struct ReceivedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // path with query, as sent
    std::vector<std::pair<std::string, std::string>> headers;  // names as the client wrote them, in name order
    std::string body;

    // Value of the first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

class HttpServer {
public:
    HttpServer();   // listening when it returns
    ~HttpServer();  // stops; stalls end at once
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;

    // Replaces what `path` answers.
    void on(const std::string& path, Reply reply);
    void on(const std::string& path, Handler handler);

    void serve_bytes(const std::string& path, std::string body, std::string content_type);
    void serve_file(const std::string& path, const std::filesystem::path& file, std::string content_type);
    // A committed fixture: `relative` below the source folder.
    void serve_fixture(const std::string& path, const std::string& relative, std::string content_type);
    // Status with an empty body.
    void serve_status(const std::string& path, int status);
    // `target` is a path on this server or an absolute address.
    void redirect(const std::string& path, const std::string& target, int status = 302);
    // `hops` redirects: <prefix>/1 -> <prefix>/2 -> ... -> <prefix>/<hops> -> target.
    // Returns the full address of the first.
    std::string redirect_chain(const std::string& prefix, int hops, const std::string& target);

    std::vector<ReceivedRequest> received() const;
    std::size_t request_count(const std::string& path) const;
    int in_flight() const;
    // Most requests in flight at once: counted from the arrival of a request
    // until the last piece of its body is about to be sent.
    int max_in_flight() const;
    // Forgets the received requests and the in-flight maximum.
    void reset_counts();
    // Ends every current stall now; later ones still stall.
    void release_stalls();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tidelark::testing
