#include "core/runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tidelark::runtime {
namespace {

using namespace std::chrono_literals;

// Records the order in which events happen, across threads.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// Counts destructions of what a task owns (stands in for a job guard).
struct DropCounter {
    explicit DropCounter(std::atomic<int>& n) : count(&n) {}
    DropCounter(DropCounter&& o) noexcept : count(std::exchange(o.count, nullptr)) {}
    DropCounter(const DropCounter&) = delete;
    ~DropCounter() {
        if (count) ++*count;
    }
    std::atomic<int>* count;
};

// Catches: blocking jobs sharing a fixed pool, so that long jobs started
// first hold up a short job started after them.
TEST(Runtime, LongBlockingJobsNeverDelayAShortJobStartedAfterThem) {
    Runtime rt;
    EventLog log;
    std::promise<void> short_done;
    std::shared_future<void> short_done_f = short_done.get_future().share();

    // More long jobs than there are worker threads; each waits until the
    // short jobs have finished (or gives up after a long time).
    constexpr int kLong = 6;
    std::atomic<int> saw_short{0};
    for (int i = 0; i < kLong; ++i) {
        rt.spawn_blocking([&, i, short_done_f] {
            log.add("long " + std::to_string(i) + " started");
            if (short_done_f.wait_for(20s) == std::future_status::ready) ++saw_short;
            log.add("long done");
        });
    }
    std::promise<void> pool_done;
    rt.spawn([&] {
        log.add("pool task done");
        pool_done.set_value();
    });
    rt.spawn_blocking([&] {
        log.add("short done");
        short_done.set_value();
    });

    ASSERT_EQ(pool_done.get_future().wait_for(20s), std::future_status::ready);
    rt.shutdown();
    EXPECT_EQ(saw_short.load(), kLong);
    const auto events = log.events();
    const auto first_long_end = std::find(events.begin(), events.end(), "long done");
    const auto short_end = std::find(events.begin(), events.end(), "short done");
    ASSERT_NE(short_end, events.end());
    EXPECT_LT(short_end, first_long_end);
}

// Catches: timers served by a thread that a blocking job occupies.
TEST(Runtime, TimerFiresWhileBlockingJobsWait) {
    Runtime rt;
    std::promise<void> timer_fired;
    std::shared_future<void> fired = timer_fired.get_future().share();
    std::atomic<bool> long_saw_timer{false};
    for (int i = 0; i < 3; ++i) {
        rt.spawn_blocking([&, fired] {
            if (fired.wait_for(20s) == std::future_status::ready) long_saw_timer = true;
        });
    }
    rt.spawn_after(20ms, [&] { timer_fired.set_value(); });
    EXPECT_EQ(fired.wait_for(20s), std::future_status::ready);
    rt.shutdown();
    EXPECT_TRUE(long_saw_timer);
}

// Catches: shutdown hanging on a sleeping job, a job blocked in a transfer
// whose progress callback polls the token, a pending timer or a queued task,
// and dropped work that never releases what it owns.
TEST(Runtime, ShutdownEndsSleepingBlockedAndPendingWorkWithinASecond) {
    std::atomic<int> dropped{0};
    std::atomic<int> ran_after_stop{0};
    auto rt = std::make_unique<Runtime>();
    const ShutdownToken token = rt->token();
    std::promise<void> sleeping_started, blocked_started;

    rt->spawn_blocking([&, owned = DropCounter(dropped)] {
        sleeping_started.set_value();
        if (token.sleep_for(60s)) ++ran_after_stop;
    });
    rt->spawn_blocking([&, owned = DropCounter(dropped)] {
        // A stalled transfer: the progress callback asks to stop on shutdown.
        auto progress = [&] { return !token.stop_requested(); };
        blocked_started.set_value();
        while (progress()) std::this_thread::sleep_for(5ms);
    });
    rt->spawn_after(60s, [&, owned = DropCounter(dropped)] { ++ran_after_stop; });
    sleeping_started.get_future().wait();
    blocked_started.get_future().wait();

    const auto start = std::chrono::steady_clock::now();
    rt->shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1s);
    EXPECT_EQ(dropped.load(), 3);
    EXPECT_EQ(ran_after_stop.load(), 0);

    // Work spawned after shutdown is dropped at once, never run.
    rt->spawn([&, owned = DropCounter(dropped)] { ++ran_after_stop; });
    rt->spawn_blocking([&, owned = DropCounter(dropped)] { ++ran_after_stop; });
    EXPECT_EQ(dropped.load(), 5);
    EXPECT_EQ(ran_after_stop.load(), 0);
}

// Catches: a job that ignores the token holding shutdown (and the window's
// close) hostage.
TEST(Runtime, ShutdownLeavesAJobThatIgnoresTheTokenBehind) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    Runtime rt;
    std::promise<void> started;
    rt.spawn_blocking([&started, released, finished] {
        started.set_value();
        released.wait();
        *finished = true;
    });
    started.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    rt.shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(*finished);
    release->set_value();
    for (int i = 0; i < 200 && !*finished; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(*finished);
}

// Catches: a throwing job taking a worker thread (or the process) down.
TEST(Runtime, AThrowingTaskIsContainedAndWorkGoesOn) {
    Runtime rt;
    std::atomic<int> dropped{0};
    rt.spawn([owned = DropCounter(dropped)] { throw std::runtime_error("kaputt"); });
    rt.spawn_blocking([owned = DropCounter(dropped)] { throw 42; });
    std::promise<void> later;
    // Two workers: send more tasks than workers after the throwing one.
    for (int i = 0; i < 3; ++i) rt.spawn([] {});
    rt.spawn([&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 400 && dropped.load() < 2; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(dropped.load(), 2);
}

// Catches: a sleep that ignores shutdown, or one that returns early.
TEST(Runtime, SleepRunsItsTimeUnlessShutdownComes) {
    EXPECT_TRUE(ShutdownToken().sleep_for(10ms));
    std::stop_source source;
    source.request_stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ShutdownToken(source.get_token()).sleep_for(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// Catches: run_blocking mixing up its outcomes (value, time-out, crash,
// shutdown), as the stream opening and the measurement tell them apart.
TEST(Runtime, RunBlockingTellsValueTimeoutCrashAndShutdownApart) {
    Runtime rt;
    auto value = rt.run_blocking([] { return 7; }, 10s);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 7);

    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto late = rt.run_blocking([released] {
        released.wait();
        return std::string("zu spät");
    },
                                50ms);
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().kind, BlockingError::Kind::TimedOut);
    release->set_value();

    auto crashed = rt.run_blocking([]() -> int { throw std::runtime_error("Decoder kaputt"); });
    ASSERT_FALSE(crashed.has_value());
    EXPECT_EQ(crashed.error().kind, BlockingError::Kind::Crashed);
    EXPECT_NE(crashed.error().text.find("Decoder kaputt"), std::string::npos);

    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        rt.shutdown();
    });
    const ShutdownToken token = rt.token();
    auto stopped = rt.run_blocking([token] {
        while (!token.stop_requested()) std::this_thread::sleep_for(5ms);
        return 1;
    });
    stopper.join();
    // The job may have returned its value just before the waiter saw the
    // shutdown; either way nothing hangs.
    if (!stopped) {
        EXPECT_EQ(stopped.error().kind, BlockingError::Kind::ShutDown);
    }
}

}  // namespace
}  // namespace tidelark::runtime
