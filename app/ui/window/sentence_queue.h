#pragma once
// The order and pace in which announced sentences reach the screen reader.
//
// The screen reader reads a sentence when it gets to the event that shows
// it, not when the event was sent: a second sentence shown a few
// milliseconds after the first replaces it before it is read, so the first
// is lost and the second heard twice. So the sentences wait here: each is
// handed on only when the one before it has been shown for `gap`.
//
// The screen reader also drops a sentence shown while no window of the
// program is active, as while a dialog closes and before the main window
// has the focus again. So the queue can be held: while held nothing is
// handed on, and a hold with a deadline lapses by itself then, so that a
// focus that never comes back loses no sentence.
//
// No toolkit here: the announcer asks `take` with the time, and asks again
// at `next_try`.

#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace tidelark::ui {

class SentenceQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit SentenceQueue(std::chrono::milliseconds gap);

    // Queues a sentence; a repeated sentence is queued again.
    void push(std::string sentence);

    // The next sentence to show now, if one may be shown.
    std::optional<std::string> take(Clock::time_point now);
    // When to ask `take` again; none while nothing waits or while held
    // without a deadline.
    std::optional<Clock::time_point> next_try(Clock::time_point now) const;

    // Holds the sentences back until `release`, or until `until` when given.
    void hold(std::optional<Clock::time_point> until = std::nullopt);
    void release();
    bool held(Clock::time_point now) const;

    // The sentence queued last (also when it has not been shown yet).
    const std::string& last() const { return last_; }
    bool empty() const { return waiting_.empty(); }

private:
    std::chrono::milliseconds gap_;
    std::deque<std::string> waiting_;
    std::optional<Clock::time_point> shown_at_;
    bool held_ = false;
    std::optional<Clock::time_point> held_until_;
    std::string last_;
};

}  // namespace tidelark::ui
