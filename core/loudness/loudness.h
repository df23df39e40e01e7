#pragma once
// Loudness and silence analysis: one pass over an episode's decoded samples
// gives its integrated loudness (EBU R128), its true peak and its quiet
// passages; silences become the spans that playback skips.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include <ebur128.h>

#include "core/audio/sample_source.h"
#include "core/error.h"
#include "core/loudness/analysis.h"

namespace tidelark::loudness {

namespace detail {
class TruePeakMeter;
struct TruePeakMeterCloser {
    void operator()(TruePeakMeter* m) const;
};
}  // namespace detail

inline constexpr std::uint64_t SILENCE_WINDOW_MS = 20;     // what one envelope window counts for
inline constexpr float SILENCE_THRESHOLD_DB = 25;          // silent: this far below the integrated loudness
inline constexpr std::uint64_t MIN_SILENCE_MS = 400;       // shortest silence reported; shortest skip span
inline constexpr std::uint64_t SKIP_MARGIN_MS = 150;       // left audible at each end of a skipped silence
inline constexpr std::size_t MEASURE_CHUNK_SAMPLES = 8192; // samples handed to the Analyzer at once
inline constexpr std::uint64_t FIRST_PROGRESS_MS = 90000;  // measured audio before the first interim result
inline constexpr std::uint64_t PROGRESS_STEP_MS = 60000;   // measured audio between interim results
inline constexpr std::chrono::milliseconds MIN_PROGRESS_INTERVAL{200};  // wall-clock time between them
inline constexpr std::uint32_t TRUE_PEAK_THREADS = 2;      // the true peak's share of channels runs on these

// The measuring state of one measurement; never shared between threads.
class Analyzer {
public:
    // A fresh analyzer, or "Lautheitsmessung: {e}" when the meter refuses the format.
    static Result<Analyzer> create(std::uint32_t channels, std::uint32_t sample_rate);

    // Feeds interleaved samples; only whole frames are accepted.
    Result<void> add_samples(std::span<const float> samples);
    // The analysis of everything fed so far (closed envelope windows only). Changes nothing.
    Result<EpisodeAnalysis> result() const;
    // Closes the open window, gives the result and releases the meter.
    Result<EpisodeAnalysis> finish() &&;

    std::uint64_t total_frames() const { return total_frames_; }
    const std::deque<float>& envelope() const { return rms_; }  // one RMS value per closed window

private:
    struct MeterCloser {
        void operator()(ebur128_state* s) const;
    };
    Analyzer() = default;

    std::unique_ptr<ebur128_state, MeterCloser> meter_;  // integrated loudness and sample peaks
    std::vector<std::unique_ptr<detail::TruePeakMeter, detail::TruePeakMeterCloser>> true_peak_;  // by channel
    std::deque<float> rms_;  // grows in blocks: no doubling copies over hours of audio
    std::uint32_t channels_ = 1;
    std::uint64_t window_frames_ = 1;
    double sum_ = 0;
    std::uint64_t frames_in_window_ = 0;
    std::uint64_t total_frames_ = 0;
    std::uint32_t sample_rate_ = 0;
};

// The spans playback skips: each silence shortened by SKIP_MARGIN_MS at both ends, kept
// when at least MIN_SILENCE_MS remain. Saturating arithmetic, in the silences' order.
std::vector<SkipSpan> skip_spans(const std::vector<Silence>& silences);
std::vector<SkipSpan> skip_spans(const EpisodeAnalysis& analysis);

// Answers whether to go on; called with interim results on the measuring thread.
using ProgressCallback = std::function<bool(std::int64_t episode_id, const EpisodeAnalysis& interim)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The progress callback answered no: no analysis.
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
using Measured = std::variant<EpisodeAnalysis, Stopped>;

// Measures the whole source. Interim results go to `progress` after 90 s of audio, then
// every 60 s of audio, never closer than 200 ms of wall-clock time (`clock`, monotonic).
Result<Measured> analyze(audio::SampleSource& source, const ProgressCallback& progress, std::int64_t episode_id,
                         const Clock& clock = [] { return std::chrono::steady_clock::now(); });

}  // namespace tidelark::loudness
