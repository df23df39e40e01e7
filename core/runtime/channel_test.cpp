#include "core/runtime/channel.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tidelark::runtime {
namespace {

// Catches: values of one sender overtaking each other, or lost values, when
// many senders send at once.
TEST(Channel, ManySendersKeepEachSendersOrder) {
    auto [tx, rx] = make_channel<std::pair<int, int>>();
    constexpr int kSenders = 8;
    constexpr int kEach = 2000;
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([s, sender = tx] {
            for (int i = 0; i < kEach; ++i) ASSERT_TRUE(sender.send({s, i}).has_value());
        });
    }
    tx = Sender<std::pair<int, int>>();  // only the threads' clones remain
    std::vector<int> next(kSenders, 0);
    int total = 0;
    while (auto v = rx.recv()) {
        EXPECT_EQ(v->second, next[v->first]);
        next[v->first] = v->second + 1;
        ++total;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(total, kSenders * kEach);
}

// Catches: a send after the receiver is gone blocking, crashing or losing
// the value silently instead of handing it back.
TEST(Channel, SendAfterReceiverDroppedHandsTheValueBack) {
    auto [tx, rx] = make_channel<std::unique_ptr<std::string>>();
    ASSERT_TRUE(tx.send(std::make_unique<std::string>("wartet")).has_value());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto back = tx.send(std::make_unique<std::string>("zurück"));
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(*back.error(), "zurück");
    EXPECT_FALSE(Sender<int>().send(1).has_value());
}

// Catches: a waker called for every value (a pump per message), not called
// for a value arriving at an empty channel (the value would wait for the
// next timer), or called after the receiver is gone.
TEST(Channel, WakerIsCalledWhenAValueArrivesAtAnEmptyChannel) {
    auto [tx, rx] = make_channel<int>();
    int wakes = 0;
    rx.set_waker([&wakes] { ++wakes; });
    ASSERT_TRUE(tx.send(1).has_value());
    ASSERT_TRUE(tx.send(2).has_value());
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(rx.drain().size(), 2u);
    ASSERT_TRUE(tx.send(3).has_value());
    EXPECT_EQ(wakes, 2);
    ASSERT_TRUE(rx.try_recv().has_value());
    ASSERT_TRUE(tx.send(4).has_value());
    EXPECT_EQ(wakes, 3);
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(5).has_value());
    EXPECT_EQ(wakes, 3);
}

// Catches: recv() hanging after the last sender is gone, or the drain
// losing order.
TEST(Channel, RecvEndsWhenEverySenderIsGoneAndDrainKeepsOrder) {
    auto [tx, rx] = make_channel<int>();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.send(i).has_value());
    EXPECT_EQ(rx.drain(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(rx.try_recv().has_value());
    { auto clone = tx; ASSERT_TRUE(clone.send(9).has_value()); }
    tx = Sender<int>();
    EXPECT_EQ(rx.recv(), 9);
    EXPECT_FALSE(rx.recv().has_value());
}

}  // namespace
}  // namespace tidelark::runtime
