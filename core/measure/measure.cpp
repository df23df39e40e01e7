#include "core/measure/measure.h"

#include "core/audio/decoder.h"
#include "core/audio/stream_reader.h"

namespace tidelark::measure {

Outcome measure_file(const std::filesystem::path& path, const loudness::ProgressCallback& progress,
                     std::int64_t episode_id) {
    auto file = audio::FileSource::open(path);
    if (!file) return fail(Error::file_system("Datei für die Messung: " + file.error().text, file.error().code));
    return measure_reader(std::move(*file), progress, episode_id);
}

Outcome measure_reader(std::unique_ptr<audio::ByteSource> reader, const loudness::ProgressCallback& progress,
                       std::int64_t episode_id) {
    // Unlike playback the silence encoders add is always cut (the decoder can
    // do so only where the byte length is known).
    auto decoder = audio::Decoder::open(std::move(reader), audio::DecoderOptions{.gapless = true});
    if (!decoder) return fail(Error::message("Dekodieren für die Messung: " + decoder.error().text));
    return loudness::analyze(**decoder, progress, episode_id);
}

Outcome measure_episode(runtime::Runtime& runtime, const std::string& url, loudness::ProgressCallback progress,
                        std::int64_t episode_id) {
    auto parsed = audio::parse_stream_url(url);
    if (!parsed) return fail(Error::message("Ungültige URL: " + parsed.error().text));
    // No time limit here: the reader gives up on its own when the server stops sending.
    auto reader = audio::StreamReader::open(*parsed, {}, runtime.token());
    if (!reader) return fail(Error::message("Abruf für die Messung: " + reader.error().text));
    auto done = runtime.run_blocking(
        [reader = std::move(*reader), progress = std::move(progress), episode_id]() mutable {
            return measure_reader(std::move(reader), progress, episode_id);
        });
    if (!done) return fail(Error::message("Messung abgebrochen: " + done.error().text));
    return std::move(*done);
}

}  // namespace tidelark::measure
