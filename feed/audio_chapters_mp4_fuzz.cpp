// Feeds arbitrary bytes to the MP4 chapter reader, as they are and wrapped in
// moov/udta so that the chpl reader is reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "feed/audio_chapters.h"

namespace {
std::string box(const char* type, const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size() + 8);
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           type + payload;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ac = tidelark::audio_chapters;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    (void)ac::into_chapters(ac::mp4_chapters(raw));
    (void)ac::into_chapters(ac::mp4_chapters(box("moov", box("udta", raw))));
    (void)ac::into_chapters(ac::mp4_chapters(box("moov", box("udta", box("chpl", raw)))));
    return 0;
}
