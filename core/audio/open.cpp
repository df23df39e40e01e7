/*
 * Builds a playable source in stages: the bytes go into a decoder, the decoder into a stretch
 * source, and that is moved to the start position. The first stage that fails ends the build with
 * a message for the user.
 */
#include "core/audio/open.h"

#include <chrono>
#include <exception>

#include "core/audio/decoder_input.h"

namespace tidelark::audio {

tl::expected<PreparedSource, std::string> prepare_source(std::unique_ptr<ByteSource> input,
                                                         std::shared_ptr<PlayerShared> shared, std::uint64_t start_ms) {
    // Declared outside the try block so the result outlives it; the empty error is replaced by
    // open, or the catch returns.
    Result<std::unique_ptr<Decoder>> decoder = fail(Error::message(""));
    try {
        decoder = Decoder::open(std::move(input));
    } catch (...) {
        return tl::unexpected(std::string(
            "Diese Aufnahme konnte nicht gelesen werden: Der Decoder ist beim Erkennen des Formats abgestürzt."));
    }
    if (!decoder) return tl::unexpected("Dekodierfehler: " + decoder.error().text);

    // `shared` is copied here because the returned PreparedSource needs it too.
    auto source = StretchSource::create(std::make_unique<DecoderInput>(std::move(*decoder)), shared);
    if (!source) return tl::unexpected("Dekodierfehler: " + source.error().text);

    if (start_ms > 0) {
        constexpr std::uint64_t max_ms = 9'223'372'036'854;  // the largest whole ms in signed nanoseconds
        // One millisecond above max_ms, times 1,000,000, would pass 9,223,372,036,854,775,807 and
        // overflow, so larger starts are clamped.
        const auto position = start_ms > max_ms ? std::chrono::nanoseconds::max()
                                                : std::chrono::nanoseconds(std::chrono::milliseconds(start_ms));
        // A failed seek drops the whole source instead of playing from the beginning.
        if (auto done = (*source)->try_seek(position); !done)
            return tl::unexpected("Fortsetzen nicht möglich: " + done.error().text);
    }
    return PreparedSource{std::move(*source), std::move(shared)};
}

tl::expected<PreparedSource, std::string> build_stream_source(std::unique_ptr<ByteSource> reader, float speed,
                                                              std::uint64_t start_ms) {
    auto shared = std::make_shared<PlayerShared>();
    shared->speed.store(speed);
    return prepare_source(std::move(reader), std::move(shared), start_ms);
}

}  // namespace tidelark::audio
