// Fuzzes transcript recognition: the cue (WebVTT/SRT), JSON, HTML and plain readers.
#include <cstdint>
#include <string_view>

#include "core/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)tidelark::transcript::parse_transcript("text/vtt", in);
    (void)tidelark::transcript::parse_transcript("", in);
    (void)tidelark::transcript::parse_transcript("text/html", in);
    return 0;
}
