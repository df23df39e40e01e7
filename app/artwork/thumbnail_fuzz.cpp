// Fuzzes the cover decoder with any bytes: it must never crash, and a
// picture it returns must fit 96 x 96 and carry four bytes a pixel.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/artwork/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = tidelark::artwork::thumbnail(std::span<const std::uint8_t>(data, size));
    if (result) {
        const auto& t = *result;
        if (t.width == 0 || t.height == 0 || t.width > 96 || t.height > 96 ||
            t.rgba.size() != std::size_t(t.width) * t.height * 4) {
            std::abort();
        }
    }
    return 0;
}
