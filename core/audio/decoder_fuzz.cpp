// Opens arbitrary bytes as audio, decodes a bounded amount, seeks and decodes again.
// Nothing an input does may crash, hang or touch memory it does not own.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/audio/decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidelark::audio;
    auto decoder = Decoder::open(std::make_unique<MemorySource>(std::vector<std::uint8_t>(data, data + size)));
    if (!decoder) return 0;
    Decoder& d = **decoder;
    std::vector<float> buf(4096);
    std::size_t total = 0;
    // Bounded so that a tiny input claiming hours of audio cannot time the fuzzer out.
    while (total < 200000) {
        auto n = d.read(buf);
        if (!n || *n == 0) break;
        total += *n;
    }
    if (d.seekable()) {
        std::uint64_t target = size % 7 == 0 ? 0 : (d.total_frames().value_or(1000) * (size % 5)) / 4;
        if (d.seek_frame(target)) (void)d.read(buf);
    }
    return 0;
}
