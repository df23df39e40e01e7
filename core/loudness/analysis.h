#pragma once
// The result of a loudness and silence measurement of one episode, and the
// spans that playback jumps over.

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tidelark {

// One quiet passage; `end_ms` is exclusive and always above `start_ms`.
struct Silence {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;

    bool operator==(const Silence&) const = default;
};

struct EpisodeAnalysis {
    std::vector<Silence> silences;  // ascending, not overlapping
    float loudness_lufs = 0.0f;     // integrated loudness; not finite when nothing passed the gate
    float peak_dbtp = 0.0f;         // true peak; minus infinity for digital silence

    bool operator==(const EpisodeAnalysis&) const = default;
};

// A span that playback jumps over; the same shape as a Silence.
struct SkipSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;

    bool operator==(const SkipSpan&) const = default;
};

// JSON form of a Silence: an object with exactly the keys "start_ms" and "end_ms".
void to_json(nlohmann::json& j, const Silence& s);
void from_json(const nlohmann::json& j, Silence& s);

}  // namespace tidelark
