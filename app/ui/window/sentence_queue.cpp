/*
 * Hands out sentences first in, first out, and never reads the clock itself: the caller passes the
 * time to each call that depends on it. The gap counts from the moment take() last returned a
 * sentence.
 */
#include "app/ui/window/sentence_queue.h"

#include <algorithm>
#include <utility>

namespace tidelark::ui {

SentenceQueue::SentenceQueue(std::chrono::milliseconds gap) : gap_(gap) {}

void SentenceQueue::push(std::string sentence) {
    last_ = sentence;
    waiting_.push_back(std::move(sentence));
}

std::optional<std::string> SentenceQueue::take(Clock::time_point now) {
    if (waiting_.empty() || held(now)) return std::nullopt;
    if (shown_at_ && now < *shown_at_ + gap_) return std::nullopt;
    std::string sentence = std::move(waiting_.front());
    waiting_.pop_front();
    shown_at_ = now;
    return sentence;
}

// With a gap of 250 ms and a sentence shown at 0, take() at 10 gives nothing, this returns 250,
// and take() at 250 succeeds.
std::optional<SentenceQueue::Clock::time_point> SentenceQueue::next_try(Clock::time_point now) const {
    if (waiting_.empty()) return std::nullopt;
    if (held(now)) return held_until_;
    return shown_at_ ? std::max(now, *shown_at_ + gap_) : now;
}

void SentenceQueue::hold(std::optional<Clock::time_point> until) {
    held_ = true;
    held_until_ = until;
}

void SentenceQueue::release() {
    held_ = false;
    held_until_.reset();
}

bool SentenceQueue::held(Clock::time_point now) const { return held_ && (!held_until_ || now < *held_until_); }

}  // namespace tidelark::ui
