#pragma once
// A generation counter kept on the UI thread (the playback generation, the
// watch generation). Each start takes the next value and hands a copy to its
// job; a result that comes back with any other value than the newest is
// stale. Only the UI thread reads and writes it, so it is a plain value.

#include <cstdint>

namespace tidelark::jobs {

class Generation {
public:
    std::uint64_t current() const { return value_; }
    // Starts a new generation and returns its value.
    std::uint64_t advance() { return ++value_; }
    bool is_current(std::uint64_t generation) const { return generation == value_; }

private:
    std::uint64_t value_ = 0;
};

}  // namespace tidelark::jobs
