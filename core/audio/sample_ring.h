#pragma once
// A single-producer, single-consumer ring of float samples. Neither side
// ever waits: the producer writes what fits, the consumer takes what is
// there. Counters run on forever (64-bit), so full and empty never mix up.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tidelark::audio {

class SampleRing {
public:
    explicit SampleRing(std::size_t capacity) : buffer_(capacity == 0 ? 1 : capacity) {}

    std::size_t capacity() const { return buffer_.size(); }
    // Samples the consumer can take.
    std::size_t readable() const {
        return static_cast<std::size_t>(written_.load(std::memory_order_acquire) -
                                        read_.load(std::memory_order_acquire));
    }
    // Room the producer can fill.
    std::size_t writable() const { return capacity() - readable(); }

    // Producer: copies as many of the n samples as fit; returns how many.
    std::size_t write(const float* data, std::size_t n) {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        const std::uint64_t r = read_.load(std::memory_order_acquire);
        n = std::min<std::size_t>(n, capacity() - static_cast<std::size_t>(w - r));
        const std::size_t at = static_cast<std::size_t>(w % capacity());
        const std::size_t first = std::min(n, capacity() - at);
        std::copy_n(data, first, buffer_.data() + at);
        std::copy_n(data + first, n - first, buffer_.data());
        written_.store(w + n, std::memory_order_release);
        return n;
    }

    // Consumer: adds up to n samples, times `volume`, onto `out`; returns how many.
    std::size_t mix_into(float* out, std::size_t n, float volume) {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        n = std::min<std::size_t>(n, static_cast<std::size_t>(w - r));
        const std::size_t at = static_cast<std::size_t>(r % capacity());
        const std::size_t first = std::min(n, capacity() - at);
        const float* a = buffer_.data() + at;
        for (std::size_t i = 0; i < first; ++i) out[i] += a[i] * volume;
        const float* b = buffer_.data();
        for (std::size_t i = first; i < n; ++i) out[i] += b[i - first] * volume;
        read_.store(r + n, std::memory_order_release);
        return n;
    }

private:
    std::vector<float> buffer_;
    alignas(64) std::atomic<std::uint64_t> written_{0};
    alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace tidelark::audio
