#pragma once
// A counting semaphore that can be closed: `acquire` waits while every permit
// is taken and fails once the semaphore is closed; closing wakes every waiter.
// It limits how many jobs of one kind run at once (four feed fetches of one
// refresh run). Thread-safe; shared through a shared_ptr.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/runtime/shutdown.h"

namespace tidelark::runtime {

class Semaphore {
public:
    // One taken permit; gives it back when destroyed. The semaphore must
    // outlive its permits.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        // Gives the permit back now; a second call does nothing.
        void release();
        bool held() const { return owner_ != nullptr; }

    private:
        friend class Semaphore;
        explicit Permit(Semaphore* owner) : owner_(owner) {}
        Semaphore* owner_ = nullptr;
    };

    // The cause after "…fehlgeschlagen: " when the semaphore was closed.
    static constexpr const char* CLOSED_TEXT = "Semaphore geschlossen";
    // The cause when the runtime shut down while waiting.
    static constexpr const char* SHUTDOWN_TEXT = "Programm wird beendet";

    explicit Semaphore(std::size_t permits);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Waits for a permit; fails with CLOSED_TEXT when the semaphore is or
    // becomes closed while waiting, and with SHUTDOWN_TEXT when `shutdown`
    // fires first.
    tl::expected<Permit, std::string> acquire(const ShutdownToken& shutdown = {});
    // A permit when one is free at once and the semaphore is open.
    std::optional<Permit> try_acquire();
    // Refuses every later `acquire` and wakes all waiters; permits already
    // handed out stay valid and come back as usual.
    void close();
    bool is_closed() const;
    std::size_t available_permits() const;

private:
    void give_back();

    mutable std::mutex mutex_;
    std::condition_variable_any freed_;
    std::size_t available_;
    bool closed_ = false;
};

}  // namespace tidelark::runtime
