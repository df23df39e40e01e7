#pragma once
// The result of a loudness and silence measurement of one episode.

#include <cstdint>
#include <vector>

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

}  // namespace tidelark
