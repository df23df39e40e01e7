#pragma once
// Pictures made in tests with the real encoders: JPEG (baseline, progressive,
// grey, CMYK), PNG (RGB, RGBA, grey, palette, 16-bit, interlaced) and WebP,
// from an RGBA picture held in memory.

#include <cstdint>
#include <vector>

namespace tidelark::testing {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // rows from the top, four bytes a pixel

    const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
    std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// A picture with smooth colour ramps, opaque.
RgbaImage gradient_image(std::uint32_t width, std::uint32_t height);
// Four quadrants, opaque red, green, blue and half-transparent white (alpha 128).
RgbaImage quadrant_image(std::uint32_t width, std::uint32_t height);
// Pseudo-random pixels (fixed seed), alpha included.
RgbaImage noise_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

enum class JpegKind { Baseline, Progressive, Grey, Cmyk };
// Alpha is dropped; Grey keeps the red channel; Cmyk writes Adobe's inverted inks.
std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, JpegKind kind, int quality = 95);
// The full-size RGBA decode of a JPEG (alpha 255), as a reference.
RgbaImage decode_jpeg(const std::vector<std::uint8_t>& bytes);

// Palette needs at most 256 distinct colours (alpha through a tRNS chunk);
// Grey keeps the red channel; Rgb16 writes each value times 257.
enum class PngKind { Rgb, Rgba, Grey, Palette, Rgb16, InterlacedRgba };
std::vector<std::uint8_t> encode_png(const RgbaImage& image, PngKind kind);

std::vector<std::uint8_t> encode_webp(const RgbaImage& image, bool lossless, float quality = 90);

}  // namespace tidelark::testing
