#include "core/runtime/runtime.h"

#include <pthread.h>

#include <stop_token>
#include <system_error>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "core/log.h"

namespace tidelark::runtime {

namespace {

std::string thread_name() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
    return name;
}

// Runs a task at the job boundary: an exception ends the job like a crash
// ends a task, and the task (with its job guard) is destroyed right after.
void run_task(Task& task) noexcept {
    try {
        task();
    } catch (...) {
        log_panic(current_exception_text());
    }
    try {
        task.reset();
    } catch (...) {
        log_panic(current_exception_text());
    }
}

// The threads the runtime started, counted while they run. Each is detached
// at once, so a finished job leaves nothing behind to join; the set is shared
// with its threads, so a thread left running at shutdown can still count
// itself out.
struct ThreadSet {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t running = 0;

    // Starts `body` on a new thread named `name`.
    static void start(const std::shared_ptr<ThreadSet>& set, const char* name, Task body) {
        std::lock_guard lock(set->mutex);
        try {
            std::thread([set, name, body = std::move(body)]() mutable {
                pthread_setname_np(pthread_self(), name);
                run_task(body);
                std::lock_guard lock(set->mutex);
                --set->running;
                set->cv.notify_all();
            }).detach();
            ++set->running;
        } catch (const std::system_error& e) {
            // The system refused a thread: the task was dropped unrun (a job
            // guard in it has reported the abort).
            log::target("tidelark::jobs")->error("no thread for a background job: {}", e.what());
        }
    }

    // Waits until every thread has ended or `deadline` has passed. Returns
    // how many are still running.
    std::size_t finish(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex);
        cv.wait_until(lock, deadline, [&] { return running == 0; });
        return running;
    }
};

}  // namespace

void log_panic(std::string_view info) noexcept {
    try {
        log::target("tidelark::logging")->error("panic on thread {}: {}", thread_name(), info);
    } catch (...) {
        // Logging must never end the job boundary itself.
    }
}

std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unbekannte Ausnahme";
    }
}

struct Runtime::Impl {
    std::stop_source stop;
    std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io->get_executor()};
    std::shared_ptr<ThreadSet> workers = std::make_shared<ThreadSet>();
    std::shared_ptr<ThreadSet> blocking = std::make_shared<ThreadSet>();
    std::mutex mutex;  // guards `shut` against spawns racing the shutdown
    bool shut = false;
};

Runtime::Runtime(unsigned worker_threads) : impl_(std::make_unique<Impl>()) {
    if (worker_threads == 0) worker_threads = 1;
    for (unsigned i = 0; i < worker_threads; ++i) {
        ThreadSet::start(impl_->workers, "rt-worker", [io = impl_->io] {
            // A handler that throws is already caught inside; run() only
            // returns when the runtime stops.
            io->run();
        });
    }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task task) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->shut) {
        lock.unlock();
        task.reset();
        return;
    }
    asio::post(*impl_->io, [task = std::move(task)]() mutable { run_task(task); });
}

void Runtime::spawn_after(std::chrono::steady_clock::duration delay, Task task) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->shut) {
        lock.unlock();
        task.reset();
        return;
    }
    auto timer = std::make_shared<asio::steady_timer>(*impl_->io, delay);
    timer->async_wait([timer, task = std::move(task)](const asio::error_code& ec) mutable {
        if (!ec) run_task(task);
    });
}

void Runtime::spawn_blocking(Task task) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->shut) {
        lock.unlock();
        task.reset();
        return;
    }
    ThreadSet::start(impl_->blocking, "rt-blocking", std::move(task));
}

ShutdownToken Runtime::token() const { return ShutdownToken(impl_->stop.get_token()); }

bool Runtime::is_shut_down() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->shut;
}

void Runtime::shutdown() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->shut) return;
        impl_->shut = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + SHUTDOWN_GRACE;
    impl_->stop.request_stop();
    impl_->work.reset();
    impl_->io->stop();

    const std::size_t workers_left = impl_->workers->finish(deadline);
    const std::size_t blocking_left = impl_->blocking->finish(deadline);
    if (workers_left + blocking_left > 0) {
        log::target("tidelark::jobs")
            ->warn("{} background threads still running at shutdown; left to finish on their own",
                   workers_left + blocking_left);
    }
    // Destroying the context drops every task and timer that has not run,
    // and with them what they own. A worker left behind keeps it alive until
    // its handler returns.
    impl_->io.reset();
}

}  // namespace tidelark::runtime
