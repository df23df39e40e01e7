#pragma once
// The one place where HTTP clients are made. Every request of the program goes
// through a client built from `http_client::new_builder`, which fixes the
// identity (User-Agent, Accept "*/*") and the safety rules: only http and
// https (also on redirects), at most 10 redirects (or none, when the caller
// turns following off), TLS verification always on,
// no Authorization carried to another host, nothing compressed asked for.
// The caller adds its own time-outs. A client belongs to one job: it is not
// shared and not safe to use from two threads at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tidelark::http_client {

// Sent as the User-Agent header of every request.
inline constexpr std::string_view USER_AGENT = "TideLark/0.1.0 (Podcast Player)";
// Longest redirect chain that is followed; one more fails.
inline constexpr long MAX_REDIRECTS = 10;
// Body caps of whole-body reads: a feed, and every other document.
inline constexpr std::uint64_t FEED_BODY_LIMIT = 128ull * 1024 * 1024;
inline constexpr std::uint64_t DOCUMENT_BODY_LIMIT = 32ull * 1024 * 1024;

enum class ErrorKind {
    Build,       // the client could not be set up
    Request,     // no final response head: bad address, lookup, connect, TLS, time-out, redirect limit
    Status,      // the final status was 400–599 (only from `get` with `StatusCheck::Fail`)
    Body,        // the body broke off after the head (connection lost, time-out)
    Incomplete,  // the connection ended cleanly before the announced length was reached
    TooLarge,    // the body is larger than the caller's cap
    Cancelled,   // the caller cancelled the transfer
};

// A failure as a value. `text` is the client's own German description (the
// caller puts its prefix in front); `status` is set for `ErrorKind::Status`.
struct HttpError {
    ErrorKind kind = ErrorKind::Request;
    std::string text;
    long status = 0;
    // The connection could not be set up (name lookup, TCP, TLS handshake)
    // or the exchange ran out of time before any answer: the other end was
    // not reached. Only with `ErrorKind::Request`.
    bool unreachable = false;

    // True when the response head had arrived before the failure.
    bool after_head() const {
        return kind == ErrorKind::Body || kind == ErrorKind::Incomplete || kind == ErrorKind::TooLarge ||
               kind == ErrorKind::Status;
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post, Delete, Head };  // Head: the answer's head only, no body

struct Request {
    Request() = default;
    explicit Request(std::string address, Headers extra = {}) : url(std::move(address)), headers(std::move(extra)) {}

    std::string url;  // used as given; must be an absolute http or https address
    Headers headers;  // added to the defaults, e.g. {"Range", "bytes=0-65535"}
    Method method = Method::Get;
    std::string body;  // sent with Post and Delete when not empty
    // Polled about every 50 ms during the transfer; returning true stops it
    // with `ErrorKind::Cancelled` (a blocked transfer at shutdown).
    std::function<bool()> cancelled;
    // Sent on a new connection. A request on a reused connection that dies
    // before any answer is sent once more by libcurl on its own; a request
    // that must never reach the server twice asks for a fresh connection.
    bool fresh_connection = false;
};

// The head of the final response (after redirects).
struct ResponseHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // the announced length when it is exact, else none
    std::optional<std::string> content_type;      // value of the first Content-Type header, blanks trimmed
    std::string url;                              // the address that answered
};

struct Response {
    ResponseHead head;
    std::string body;
};

// Sees the final head once; returning false ends the exchange without the body.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Sees each piece of the body as it arrives; returning false cancels.
using ChunkHandler = std::function<bool(std::string_view)>;

enum class StatusCheck {
    Fail,  // a final status of 400–599 fails with `ErrorKind::Status`; its body is not read
    Read,  // any status: the body is read and the caller looks at the status
};

// "404 Not Found"; "<unknown status code>" after the number when the status has no standard phrase.
std::string status_text(long status);

class ClientBuilder;

class Client {
public:
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // Sends the request and streams the body of the final response. `on_head`
    // runs once when that head is complete; `on_chunk` runs for each piece of
    // the body. Returns the head, also when `on_head` declined the body.
    tl::expected<ResponseHead, HttpError> stream(const Request& request, const HeadHandler& on_head,
                                                 const ChunkHandler& on_chunk);

    // Sends the request and reads the whole body, at most `body_limit` bytes
    // (a larger body, or a larger announced length, fails with TooLarge).
    tl::expected<Response, HttpError> get(const Request& request, std::uint64_t body_limit,
                                          StatusCheck check = StatusCheck::Fail);

private:
    friend class ClientBuilder;
    struct Impl;
    explicit Client(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// No time-out of any kind is set until the caller sets it.
class ClientBuilder {
public:
    // Limit on establishing a connection (name lookup, TCP, TLS).
    ClientBuilder& connect_timeout(std::chrono::milliseconds limit);
    // Limit on a whole exchange, from sending until the last byte of the body.
    ClientBuilder& timeout(std::chrono::milliseconds limit);
    // Limit on each single wait for further data; no overall limit.
    ClientBuilder& read_timeout(std::chrono::milliseconds limit);
    // Off: a redirect is answered to the caller as it came (status 3xx) and
    // never followed, so nothing of the request reaches another address.
    ClientBuilder& follow_redirects(bool follow);

    tl::expected<Client, HttpError> build() const;

private:
    std::optional<std::chrono::milliseconds> connect_;
    std::optional<std::chrono::milliseconds> total_;
    std::optional<std::chrono::milliseconds> read_;
    bool follow_redirects_ = true;
};

ClientBuilder new_builder();

}  // namespace tidelark::http_client
