#pragma once
// Loudness and silence analysis: one sequential read of an episode's decoded
// samples gives its integrated loudness (EBU R128), its true peak and its
// quiet passages; silences become the spans that playback skips. The meter
// runs in segments of about ten seconds on a few threads while the samples
// are decoded, and the segments' gating blocks are joined at the end.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/audio/sample_source.h"
#include "core/error.h"
#include "core/loudness/analysis.h"

namespace tidelark::loudness {

namespace detail {
class Meters;
struct MetersCloser {
    void operator()(Meters* m) const;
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
inline constexpr std::uint64_t SEGMENT_STEPS = 100;       // a segment is this many 100 ms gating steps
inline constexpr std::uint32_t MAX_MEASURE_THREADS = 4;    // segment threads of one measurement, at most
inline constexpr std::uint32_t ONE_PASS = 0;               // thread count for one meter on the feeding thread

// Segment threads for a measurement: one core is left to the decoder, and no
// more than MAX_MEASURE_THREADS, since the machine serves playback and the
// window too (four keep up with decoding); at least one.
std::uint32_t measure_threads();

// The measuring state of one measurement. It is fed from one thread; with
// segment threads, it hands whole segments to threads of its own, which end
// with it.
//
// Segments: segment k owns the frames from k·L to (k+1)·L, L being
// SEGMENT_STEPS gating steps, and has a meter of its own that is fed from
// 300 ms before its start, so that every 400 ms gating block (one every
// 100 ms from the start of the audio) lies whole in exactly one segment: the
// one in which it ends. Joined, the segments' blocks are those of one meter
// over the whole audio, and only the first block of each segment differs, by
// its loudness filter starting from rest. Those 300 ms also fill the true-peak
// filter, whose values over them the previous segment has already taken, so
// the true peak is the one-pass value exactly. The silence envelope is
// computed here on the feeding thread, in order.
class Analyzer {
public:
    // A fresh analyzer measuring on `threads` segment threads (ONE_PASS: one meter on
    // the feeding thread), or "Lautheitsmessung: {e}" when the meter refuses the format.
    static Result<Analyzer> create(std::uint32_t channels, std::uint32_t sample_rate,
                                   std::uint32_t threads = measure_threads());

    // Feeds interleaved samples; only whole frames are accepted. Waits while the
    // segment threads are behind.
    Result<void> add_samples(std::span<const float> samples);
    // The analysis of the first measured_frames() frames (closed envelope windows only);
    // waits for the segments handed over. Changes nothing.
    Result<EpisodeAnalysis> result() const;
    // The same of the first `frames` frames, a count measured_frames() gave before; empty
    // while segment threads still measure some of them, unless `wait`.
    std::optional<Result<EpisodeAnalysis>> result_of(std::uint64_t frames, bool wait) const;
    // Closes the open window, measures what is left, gives the result and releases the meters.
    Result<EpisodeAnalysis> finish() &&;

    std::uint64_t total_frames() const { return total_frames_; }
    // Frames handed to the meters: all of them in one pass, else whole segments.
    std::uint64_t measured_frames() const;
    const std::deque<float>& envelope() const { return rms_; }  // one RMS value per closed window

private:
    Analyzer() = default;
    EpisodeAnalysis silences_up_to(EpisodeAnalysis out, std::size_t windows) const;

    std::unique_ptr<detail::Meters, detail::MetersCloser> meters_;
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

// Measures the whole source, reading it once. Interim results, each of the audio from its
// start, go to `progress` after 90 s of measured audio, then every 60 s of audio, never
// closer than 200 ms of wall-clock time (`clock`, monotonic).
Result<Measured> analyze(audio::SampleSource& source, const ProgressCallback& progress, std::int64_t episode_id,
                         const Clock& clock = [] { return std::chrono::steady_clock::now(); },
                         std::uint32_t threads = measure_threads());

}  // namespace tidelark::loudness
