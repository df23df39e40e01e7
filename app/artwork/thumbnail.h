#pragma once
// A decoded cover picture for display, at most 96 by 96 pixels, and the
// decoder that makes one from the bytes of a JPEG, PNG or WebP file.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace tidelark {

struct Thumbnail {
    std::vector<std::uint8_t> rgba;  // four bytes a pixel, rows from the top
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const Thumbnail&) const = default;
};

namespace artwork {

// The box a thumbnail fits into.
inline constexpr std::uint32_t THUMBNAIL_SIDE = 96;

// Decodes a JPEG, PNG or WebP picture (recognised by its content) and shrinks
// it by area averaging to fit 96 x 96, keeping its aspect ratio; smaller
// pictures keep their size. RGBA, alpha not premultiplied. The error text
// names the cause ("Bild nicht lesbar: …"). Safe on any thread.
tl::expected<Thumbnail, std::string> thumbnail(std::span<const std::uint8_t> bytes);

}  // namespace artwork
}  // namespace tidelark
