#pragma once
// A decoded cover picture for display, at most 96 by 96 pixels.

#include <cstdint>
#include <vector>

namespace tidelark {

struct Thumbnail {
    std::vector<std::uint8_t> rgba;  // four bytes a pixel, rows from the top
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Thumbnail&) const = default;
};

}  // namespace tidelark
