/*
 * Runs an HTTP server on a background thread and coordinates its paused handlers with shutdown.
 * Handlers sleep in pause() on one condition variable, which stop() and release_stalls() signal
 * after changing state under the mutex. start() returns only once the listening thread is up, so a
 * test can connect at once.
 */
#include "testing/local_server.h"

#include <signal.h>

#include <stdexcept>

namespace tidelark::testing {

bool is_pseudo_header(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

void LocalServer::start(std::function<void(const httplib::Request&, httplib::Response&)> handler,
                        const Options& options) {
    // Enough workers that the server never limits how many requests run at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_keep_alive_timeout(1);
    if (options.keep_alive_max_count) server.set_keep_alive_max_count(*options.keep_alive_max_count);
    server.set_tcp_nodelay(true);
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.has_header(OMIT_CONTENT_TYPE)) {
            res.headers.erase(OMIT_CONTENT_TYPE);
            res.headers.erase("Content-Type");
        }
    });
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error(std::string(options.name) + ": no port on 127.0.0.1");
    // The flag is copied into the lambda because `options` is only a reference to the caller's
    // object. The signal mask is set before listening, since threads created later inherit it.
    thread = std::thread([this, block_sigpipe = options.block_sigpipe] {
        if (block_sigpipe) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        }
        server.listen_after_bind();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Joins the thread before throwing; destroying a joinable std::thread would terminate
            // the program.
            stop();
            throw std::runtime_error(std::string(options.name) + " did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LocalServer::stop() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    // Paused handlers must wake before the join below, or it would wait for them.
    wake.notify_all();
    server.stop();
    if (thread.joinable()) thread.join();
}

void LocalServer::release_stalls() {
    {
        std::lock_guard lock(mutex);
        ++releases;
    }
    wake.notify_all();
}

bool LocalServer::pause(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex);
    // A counter rather than a flag: a pause that begins at 2 ends when it reaches 3, while one
    // that begins at 3 waits for the next release.
    const std::uint64_t seen = releases;
    auto done = [&] { return stopping || releases != seen; };
    if (limit)
        wake.wait_for(lock, *limit, done);
    else
        wake.wait(lock, done);
    return !stopping;
}

}  // namespace tidelark::testing
