#include "core/runtime/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace tidelark::runtime {
namespace {

using namespace std::chrono_literals;

// Catches more holders than permits, or a permit that is not given back when its holder ends.
TEST(Semaphore, NeverHandsOutMorePermitsThanItHas) {
    Semaphore sem(3);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&] {
            auto permit = sem.acquire();
            ASSERT_TRUE(permit);
            int now = ++holding;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(5ms);
            --holding;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 2);  // the permits were really used side by side
    EXPECT_EQ(sem.available_permits(), 3u);
}

// Catches a waiter that sleeps on after close (a shut-down refresh would hang).
TEST(Semaphore, CloseWakesWaitersWithAFailure) {
    Semaphore sem(1);
    auto held = sem.acquire();
    ASSERT_TRUE(held);
    std::vector<std::thread> waiters;
    std::atomic<int> failed{0};
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            auto permit = sem.acquire();
            if (!permit && permit.error() == Semaphore::CLOSED_TEXT) ++failed;
        });
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(failed.load(), 0);
    sem.close();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(failed.load(), 3);
    EXPECT_FALSE(sem.acquire());
    EXPECT_FALSE(sem.try_acquire());
    held->release();  // a permit taken before the close still comes back
    EXPECT_EQ(sem.available_permits(), 1u);
}

// Catches a waiter that outlives the runtime: shutdown ends the wait even while the semaphore stays open.
TEST(Semaphore, ShutdownEndsAWait) {
    Semaphore sem(1);
    auto held = sem.acquire();
    ASSERT_TRUE(held);
    std::stop_source stop;
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    auto waited = sem.acquire(ShutdownToken(stop.get_token()));
    later.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), Semaphore::SHUTDOWN_TEXT);
    EXPECT_EQ(sem.available_permits(), 0u);
}

// Catches a moved-from permit that releases twice, or a released permit counted again at destruction.
TEST(Semaphore, PermitIsReturnedExactlyOnce) {
    Semaphore sem(2);
    {
        auto a = sem.try_acquire();
        ASSERT_TRUE(a);
        Semaphore::Permit moved = std::move(*a);
        EXPECT_EQ(sem.available_permits(), 1u);
        moved.release();
        moved.release();
        EXPECT_EQ(sem.available_permits(), 2u);
        auto b = sem.try_acquire();
        auto c = sem.try_acquire();
        EXPECT_TRUE(b && c);
        EXPECT_FALSE(sem.try_acquire());
    }
    EXPECT_EQ(sem.available_permits(), 2u);
}

}  // namespace
}  // namespace tidelark::runtime
