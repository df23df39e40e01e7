#pragma once
// Measuring one episode's loudness and silences from its downloaded file or
// from its stream (through a streaming reader of its own, apart from the one
// that plays). The calls block for the whole decode: run them on a blocking
// thread of the runtime.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "core/audio/byte_source.h"
#include "core/error.h"
#include "core/loudness/loudness.h"
#include "core/runtime/runtime.h"

namespace tidelark {

// What a measurement reads.
struct MeasureSource {
    struct File {
        std::filesystem::path path;  // the downloaded episode
    };
    struct Stream {
        std::string url;  // the episode's audio address
    };
    std::variant<File, Stream> value;
};

namespace measure {

// The analysis, Stopped when the progress callback answered no, or the error text.
using Outcome = Result<loudness::Measured>;

// Opens the file (through an 8192-byte buffer) and measures it.
// Failure to open: "Datei für die Messung: {e}".
Outcome measure_file(const std::filesystem::path& path, const loudness::ProgressCallback& progress,
                     std::int64_t episode_id);

// Opens the decoder over `reader` (gapless always on) and measures the samples.
// Failure to open: "Dekodieren für die Messung: {e}".
Outcome measure_reader(std::unique_ptr<audio::ByteSource> reader, const loudness::ProgressCallback& progress,
                       std::int64_t episode_id);

// Opens a streaming reader on `url` and measures it on a blocking task of
// `runtime`. Blocks its caller: call it from a blocking job. Failures:
// "Ungültige URL: {e}", "Abruf für die Messung: {e}", "Messung abgebrochen: {e}".
Outcome measure_episode(runtime::Runtime& runtime, const std::string& url, loudness::ProgressCallback progress,
                        std::int64_t episode_id);

}  // namespace measure
}  // namespace tidelark
