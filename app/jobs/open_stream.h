#pragma once
// The job that opens an episode's stream for playback: a streaming reader
// over the address, the source built on a blocking worker within 60 s, and
// one `PlaybackOpened` with the opening's generation, which the window
// compares with its newest before it plays anything.

#include <cstdint>
#include <string>

#include "app/jobs/job_guard.h"
#include "core/library/records.h"
#include "core/runtime/runtime.h"

namespace tidelark::audio {

// What the window captures when it starts an opening.
struct StreamOpening {
    std::string url;
    float speed = 1.0f;  // already clamped by the UI
    std::uint64_t start_ms = 0;
    std::uint64_t generation = 0;
    Episode episode;
    jobs::JobGuard guard;  // kind Playback(generation); holds the UI sender
};

// The job's body. It blocks (the reader's first answer, then the probe), so
// the starter runs it with `runtime.spawn_blocking`. Sends exactly one
// `PlaybackOpened`; a closed UI channel is ignored.
void open_stream(runtime::Runtime& runtime, StreamOpening opening);

}  // namespace tidelark::audio
