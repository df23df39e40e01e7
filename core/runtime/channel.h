#pragma once
// An unbounded channel with many senders and one receiver. Sending never
// waits; it fails only when the receiver is gone, and then hands the value
// back. Values arrive in the order they were sent (so each sender's values
// keep their order). The receiver can poll, or block until a value arrives or
// every sender is gone, or have a waker called when a value arrives.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tidelark::runtime {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::function<void()> waker;  // see Receiver::set_waker
};

}  // namespace detail

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
public:
    // A sender of no channel: every send fails.
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { detach(); }

    // Queues `value`; hands it back when the receiver is gone.
    tl::expected<void, T> send(T value) const {
        if (!state_) return tl::unexpected(std::move(value));
        std::unique_lock lock(state_->mutex);
        if (!state_->receiver_alive) return tl::unexpected(std::move(value));
        const bool was_empty = state_->queue.empty();
        state_->queue.push_back(std::move(value));
        if (was_empty && state_->waker) state_->waker();
        lock.unlock();
        state_->cv.notify_one();
        return {};
    }

    bool is_closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::unique_lock lock(state_->mutex);
        const bool last = --state_->senders == 0;
        lock.unlock();
        if (last) state_->cv.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    // Dropping the receiver closes the channel and drops what was waiting.
    ~Receiver() { close(); }

    // The next value, when one is waiting.
    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }

    // Waits for the next value; none once every sender is gone and nothing
    // is left.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // As recv(), giving up after `timeout`.
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        state_->cv.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    // `waker` is called on the sending thread whenever a value arrives while
    // none is waiting (so once until the receiver takes what waits), under
    // the channel's lock: never once the receiver is gone, and it must
    // neither block nor use the channel. An empty one calls nothing.
    void set_waker(std::function<void()> waker) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->waker = std::move(waker);
    }

    // Every value waiting now, in arrival order.
    std::vector<T> drain() {
        std::vector<T> out;
        if (!state_) return out;
        std::lock_guard lock(state_->mutex);
        out.reserve(state_->queue.size());
        while (!state_->queue.empty()) {
            out.push_back(std::move(state_->queue.front()));
            state_->queue.pop_front();
        }
        return out;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop_locked() {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::move(state_->queue.front()));
        state_->queue.pop_front();
        return value;
    }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        std::function<void()> waker;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            waker.swap(state_->waker);
        }
        // `dropped` and `waker` are destroyed here, outside the lock: a
        // value's destructor may itself send.
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tidelark::runtime
