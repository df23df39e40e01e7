#pragma once
// A loopback feed host in a child process of its own, so that its copies of
// the feeds are not counted in the benchmark's own memory. Create it before
// anything starts a thread (it forks).

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tidelark::bench {

class ChildFeedHost {
public:
    // The documents to serve as (path, body), made in the child by `make`.
    using Documents = std::vector<std::pair<std::string, std::string>>;

    explicit ChildFeedHost(const std::function<Documents()>& make);
    ~ChildFeedHost();
    ChildFeedHost(const ChildFeedHost&) = delete;
    ChildFeedHost& operator=(const ChildFeedHost&) = delete;

    // Empty when the child could not be started.
    const std::string& base_url() const { return base_; }

private:
    pid_t pid_ = -1;
    int stop_fd_ = -1;
    std::string base_;
};

}  // namespace tidelark::bench
