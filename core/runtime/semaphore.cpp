/*
 * Counts free permits under one mutex and lets callers wait for them. Taking a permit lowers the
 * count; releasing it raises the count again and wakes one waiter. Closing wakes all waiters,
 * whose acquire then fails.
 */
#include "core/runtime/semaphore.h"

namespace tidelark::runtime {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        // Gives back the permit held so far, which overwriting owner_ would lose.
        release();
        owner_ = other.owner_;
        other.owner_ = nullptr;
    }
    return *this;
}

void Semaphore::Permit::release() {
    if (owner_ != nullptr) {
        owner_->give_back();
        // A second release then gives nothing back.
        owner_ = nullptr;
    }
}

Semaphore::Semaphore(std::size_t permits) : available_(permits) {}

tl::expected<Semaphore::Permit, std::string> Semaphore::acquire(const ShutdownToken& shutdown) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, shutdown.stop_token(), [&] { return closed_ || available_ > 0; });
    if (closed_) return tl::unexpected(std::string(CLOSED_TEXT));
    // The count is zero here only after a stop request; a free permit still wins over shutdown.
    if (available_ == 0) return tl::unexpected(std::string(SHUTDOWN_TEXT));
    --available_;
    return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
    std::lock_guard lock(mutex_);
    if (closed_ || available_ == 0) return std::nullopt;
    --available_;
    return Permit(this);
}

void Semaphore::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    freed_.notify_all();
}

bool Semaphore::is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t Semaphore::available_permits() const {
    std::lock_guard lock(mutex_);
    return available_;
}

void Semaphore::give_back() {
    {
        std::lock_guard lock(mutex_);
        ++available_;
    }
    freed_.notify_one();
}

}  // namespace tidelark::runtime
