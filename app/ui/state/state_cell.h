#pragma once
// The one cell that holds the window's state, shared by every event handler
// and both timers, and the re-entry rule by which each of them enters it: a
// handler that finds the state in use (a handler further up the stack runs a
// modal dialog or a nested event loop) logs "re-entrant UI event skipped
// while the state was borrowed" at debug level and does nothing. No handler
// waits and none is retried. Everything here runs on the UI thread, so the
// borrow flag needs no lock; it only detects nesting.

#include <memory>
#include <utility>

#include "app/ui/state/ui_state.h"

namespace tidelark::ui {

class StateCell {
public:
    explicit StateCell(std::unique_ptr<UiState> state) : state_(std::move(state)) {}
    StateCell(const StateCell&) = delete;
    StateCell& operator=(const StateCell&) = delete;

    bool borrowed() const { return borrowed_; }

    // Runs `body(state)` with the state borrowed exclusively, or skips it (and
    // logs) when the state is already borrowed. True when the body ran.
    template <class Body>
    bool enter(Body&& body);

private:
    // Clears the flag however the body ends.
    class Borrow {
    public:
        explicit Borrow(bool& flag) : flag_(flag) { flag_ = true; }
        ~Borrow() { flag_ = false; }
        Borrow(const Borrow&) = delete;
        Borrow& operator=(const Borrow&) = delete;

    private:
        bool& flag_;
    };

    static void log_skipped();

    std::unique_ptr<UiState> state_;
    bool borrowed_ = false;
};

// Every handler holds one of these; the state goes with the last one.
using SharedState = std::shared_ptr<StateCell>;

template <class Body>
bool StateCell::enter(Body&& body) {
    if (borrowed_) {
        log_skipped();
        return false;
    }
    Borrow borrow(borrowed_);
    std::forward<Body>(body)(*state_);
    return true;
}

// The handler of the 1000 ms timer.
void on_tick(StateCell& cell);
// The handler of the 100 ms job-poll timer: the pump and nothing else.
void on_poll_timer(StateCell& cell);

}  // namespace tidelark::ui
