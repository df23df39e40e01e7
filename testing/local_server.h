#pragma once
// The plumbing the two test servers share (the loopback host in
// http_server.h and the fake sync server): a cpp-httplib server on
// 127.0.0.1 with every method of every path sent to one handler, the thread
// it listens on, and the waits of delayed or stalled answers, which end when
// the stalls are released or the server stops. Each server's Impl derives
// from it and keeps its own state under `mutex`.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tidelark::testing {

// cpp-httplib gives every body a Content-Type; a handler sets this marker to
// ask the post-routing step, which runs after that default, to take it out.
inline constexpr const char* OMIT_CONTENT_TYPE = "X-Test-Omit-Content-Type";

// Fields that cpp-httplib adds to a request's headers itself.
bool is_pseudo_header(const std::string& name);

struct LocalServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;  // guards `stopping`, `releases` and the deriving server's state
    std::condition_variable wake;
    bool stopping = false;
    std::uint64_t releases = 0;

    struct Options {
        std::string_view name;  // in the errors of a failed start
        std::optional<std::size_t> keep_alive_max_count;  // unset: the library's
        // Block SIGPIPE in the listening thread and so in its workers: writing
        // to a connection the server cut then gives EPIPE instead of ending the
        // test program.
        bool block_sigpipe = false;
    };

    // Sends every GET, POST, PUT and DELETE to `handler`, binds an ephemeral
    // port on 127.0.0.1 and returns once the server listens. Throws when it
    // gets no port or does not listen within ten seconds.
    void start(std::function<void(const httplib::Request&, httplib::Response&)> handler, const Options& options);
    // Ends every wait, stops the server and joins its thread; again does nothing.
    void stop();
    // Ends the current waits without stopping.
    void release_stalls();
    // Sleeps for `limit` (unset: indefinitely) or until the server stops or
    // stalls are released. False when the server is stopping.
    bool pause(std::optional<std::chrono::milliseconds> limit);
};

}  // namespace tidelark::testing
