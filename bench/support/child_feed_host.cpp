/*
 * Forks a child that builds the feed documents and serves them over loopback HTTP, while the
 * parent keeps only the base address. Two pipes join them. The child writes its address to one and
 * closes it, which ends the constructor's reading. The other carries no data: when the destructor
 * closes it, the child stops, and the destructor then waits for it to exit.
 */
#include "bench/support/child_feed_host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "testing/http_server.h"

namespace tidelark::bench {

namespace {

// Serves the documents until the parent closes its end of the pipe.
[[noreturn]] void serve(const std::function<ChildFeedHost::Documents()>& make, int report_fd, int stop_fd) {
    {
        testing::HttpServer host;
        for (auto& [path, body] : make()) host.serve_bytes(path, std::move(body), "application/rss+xml");
        const std::string base = host.url("");
        (void)!write(report_fd, base.data(), base.size());
        close(report_fd);
        char byte = 0;
        while (read(stop_fd, &byte, 1) > 0) {
        }
    }
    // Skips the exit handlers and stdio buffers inherited from the parent. It runs no destructors
    // either, hence the inner block that ends the server first.
    _exit(0);
}

}  // namespace

ChildFeedHost::ChildFeedHost(const std::function<Documents()>& make) {
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        serve(make, to_parent[1], to_child[0]);
    }
    // The parent must drop the child's ends, or its read below would never see the end of the
    // pipe.
    close(to_parent[1]);
    close(to_child[0]);
    stop_fd_ = to_child[1];
    if (pid_ < 0) {
        close(to_parent[0]);
        return;
    }
    char buffer[256];
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof buffer)) {
        const ssize_t n = read(to_parent[0], buffer + got, sizeof buffer - static_cast<std::size_t>(got));
        if (n <= 0) break;
        got += n;
    }
    close(to_parent[0]);
    base_.assign(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
}

ChildFeedHost::~ChildFeedHost() {
    if (stop_fd_ >= 0) close(stop_fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

}  // namespace tidelark::bench
