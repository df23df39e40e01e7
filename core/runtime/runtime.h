#pragma once
// The task runtime of the program: two worker threads with timers for short
// work, and a thread of its own for every job that may block (libcurl calls,
// a one-minute long poll, a decode that takes minutes), so that no job ever
// waits behind another. Jobs are spawned and not awaited.
//
// Shutdown (the destructor, or `shutdown`) fires the shutdown token, drops
// every task and timer that has not started (destroying what they own, so a
// job guard among it reports the abort), and waits for running jobs to notice
// the token. It returns within a second: a job that ignores the token is left
// to finish on its own, detached.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "core/runtime/shutdown.h"
#include "core/runtime/task.h"

namespace tidelark::runtime {

// How long shutdown waits for running jobs before it leaves them behind.
inline constexpr std::chrono::milliseconds SHUTDOWN_GRACE{750};

// Why a blocking call of `Runtime::run_blocking` gave no value.
struct BlockingError {
    enum class Kind { TimedOut, Crashed, ShutDown };
    Kind kind;
    std::string text;  // a description for "…: {e}" error texts
};

class Runtime {
public:
    explicit Runtime(unsigned worker_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs short work that never blocks on one of the worker threads.
    void spawn(Task task);
    // Runs work on the worker threads once `delay` has passed.
    void spawn_after(std::chrono::steady_clock::duration delay, Task task);
    // Runs work that may block on a thread of its own, started at once.
    void spawn_blocking(Task task);

    // Runs `fn` on a thread of its own and waits for its value, at most
    // `timeout` (none: no limit), and never past shutdown. When the wait ends
    // first the thread is not interrupted; its value is dropped later. The
    // wait blocks the caller: call it from a blocking job, not from a worker.
    template <class F, class T = std::invoke_result_t<F&>>
    tl::expected<T, BlockingError> run_blocking(F fn, std::optional<std::chrono::steady_clock::duration> timeout = {});

    ShutdownToken token() const;
    bool is_shut_down() const;

    // Fires the token, drops what has not started and waits at most
    // SHUTDOWN_GRACE for running jobs. Idempotent.
    void shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Logs a job that ended by an exception, as the crash log does for a crash
// ("panic on thread {name}: {info}").
void log_panic(std::string_view info) noexcept;
// The text of the exception being handled; call only inside a catch block.
std::string current_exception_text();

template <class F, class T>
tl::expected<T, BlockingError> Runtime::run_blocking(F fn, std::optional<std::chrono::steady_clock::duration> timeout) {
    struct State {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::optional<T> value;
        std::optional<std::string> crash;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    spawn_blocking([state, fn = std::move(fn)]() mutable {
        std::optional<T> value;
        std::optional<std::string> crash;
        try {
            value.emplace(fn());
        } catch (...) {
            crash = current_exception_text();
            log_panic(*crash);
        }
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->crash = std::move(crash);
        state->done = true;
        state->cv.notify_all();
    });

    const ShutdownToken shutdown_token = token();
    std::unique_lock lock(state->mutex);
    const auto is_done = [&] { return state->done; };
    if (timeout) {
        state->cv.wait_for(lock, shutdown_token.stop_token(), *timeout, is_done);
    } else {
        state->cv.wait(lock, shutdown_token.stop_token(), is_done);
    }
    if (state->done) {
        if (state->crash) {
            return tl::unexpected(BlockingError{BlockingError::Kind::Crashed, "Aufgabe abgestürzt: " + *state->crash});
        }
        return std::move(*state->value);
    }
    if (shutdown_token.stop_requested()) {
        return tl::unexpected(BlockingError{BlockingError::Kind::ShutDown, "Programm wird beendet"});
    }
    return tl::unexpected(BlockingError{BlockingError::Kind::TimedOut, "Zeitlimit überschritten"});
}

}  // namespace tidelark::runtime
