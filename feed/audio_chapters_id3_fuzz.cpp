// Feeds arbitrary bytes to the ID3v2 readers, once as they are and once behind
// a valid tag header so that the frame walk is reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "feed/audio_chapters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ac = tidelark::audio_chapters;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    (void)ac::into_chapters(ac::id3_chapters(raw));
    (void)ac::id3_picture(raw);
    if (size > 0) {
        // The first byte picks version and flags; the rest is the body.
        const auto v = static_cast<char>((data[0] & 1) ? 4 : 3);
        const auto flags = static_cast<char>(data[0] & 0xF0);
        const auto n = static_cast<std::uint32_t>(size - 1);
        std::string tagged = std::string("ID3") + v + '\0' + flags + static_cast<char>((n >> 21) & 0x7F) +
                             static_cast<char>((n >> 14) & 0x7F) + static_cast<char>((n >> 7) & 0x7F) +
                             static_cast<char>(n & 0x7F) + raw.substr(1);
        (void)ac::into_chapters(ac::id3_chapters(tagged));
        (void)ac::id3_picture(tagged);
    }
    return 0;
}
