#pragma once
// The runtime's shutdown signal as seen by a job. Blocking jobs poll it
// between steps, transfer progress callbacks poll it to abort a stalled
// transfer, and sleeps and waits end early when it fires.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace tidelark::runtime {

class ShutdownToken {
public:
    // A token that never fires (for code run outside a runtime, and tests).
    ShutdownToken() = default;
    explicit ShutdownToken(std::stop_token token) : token_(std::move(token)) {}

    bool stop_requested() const noexcept { return token_.stop_requested(); }

    // Sleeps for `duration` unless shutdown comes first. True when the whole
    // time passed, false when the runtime is shutting down.
    template <class Rep, class Period>
    bool sleep_for(std::chrono::duration<Rep, Period> duration) const {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, token_, duration, [] { return false; });
        return !token_.stop_requested();
    }

    const std::stop_token& stop_token() const noexcept { return token_; }

private:
    std::stop_token token_;
};

}  // namespace tidelark::runtime
