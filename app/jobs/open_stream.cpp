#include "app/jobs/open_stream.h"

#include <chrono>

#include <fmt/format.h>

#include "app/jobs/ui_message.h"
#include "core/audio/open.h"
#include "core/audio/stream_reader.h"

namespace tidelark::audio {

namespace {

tl::expected<PreparedSource, std::string> open_outcome(runtime::Runtime& runtime, const StreamOpening& opening) {
    auto url = parse_stream_url(opening.url);
    if (!url) return tl::unexpected("Ungültige URL: " + url.error().text);
    // Not covered by the 60 s below: the reader ends on its own (connect
    // time-out, then the retry window) when the server does not answer.
    auto reader = StreamReader::open(*url, {}, runtime.token());
    if (!reader) return tl::unexpected("Streaming-Fehler: " + reader.error().text);
    auto built = runtime.run_blocking(
        [reader = std::move(*reader), speed = opening.speed, start_ms = opening.start_ms]() mutable {
            return build_stream_source(std::move(reader), speed, start_ms);
        },
        std::chrono::seconds(CONNECT_TIMEOUT_SECS));
    if (!built) {
        if (built.error().kind == runtime::BlockingError::Kind::TimedOut)
            return tl::unexpected(fmt::format("Zeitüberschreitung beim Verbinden ({} s)", CONNECT_TIMEOUT_SECS));
        return tl::unexpected("Dekodieren abgebrochen: " + built.error().text);
    }
    return std::move(*built);
}

}  // namespace

void open_stream(runtime::Runtime& runtime, StreamOpening opening) {
    auto outcome = open_outcome(runtime, opening);
    // A closed channel hands the message back; the source in it is dropped here.
    (void)opening.guard.report(ui::UiMessage::PlaybackOpened{std::move(outcome), std::move(opening.episode),
                                                             opening.generation});
}

}  // namespace tidelark::audio
