#include "app/artwork/thumbnail.h"

#include <cmath>
#include <thread>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/images.h"

namespace tidelark::artwork {
namespace {

using testing::RgbaImage;

tl::expected<Thumbnail, std::string> thumb(const std::vector<std::uint8_t>& bytes) { return thumbnail(bytes); }

// A plain area average in doubles: each target pixel integrates the source
// over its share of the picture, partial pixels by their covered fraction.
Thumbnail reference_average(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
    Thumbnail out{std::vector<std::uint8_t>(std::size_t(width) * height * 4), width, height};
    const double sx = double(source.width) / width;
    const double sy = double(source.height) / height;
    for (std::uint32_t ty = 0; ty < height; ++ty) {
        for (std::uint32_t tx = 0; tx < width; ++tx) {
            const double x0 = tx * sx, x1 = (tx + 1) * sx, y0 = ty * sy, y1 = (ty + 1) * sy;
            double sums[4] = {0, 0, 0, 0};
            for (auto y = std::uint32_t(y0); y < std::uint32_t(std::ceil(y1)) && y < source.height; ++y) {
                const double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
                for (auto x = std::uint32_t(x0); x < std::uint32_t(std::ceil(x1)) && x < source.width; ++x) {
                    const double wx = std::min(x1, x + 1.0) - std::max(x0, double(x));
                    for (int c = 0; c < 4; ++c) {
                        sums[c] += source.pixel(x, y)[c] * wx * wy;
                    }
                }
            }
            for (int c = 0; c < 4; ++c) {
                out.rgba[(std::size_t(ty) * width + tx) * 4 + c] = std::uint8_t(std::lround(sums[c] / (sx * sy)));
            }
        }
    }
    return out;
}

int max_difference(const Thumbnail& a, const Thumbnail& b) {
    int worst = 0;
    for (std::size_t k = 0; k < a.rgba.size() && k < b.rgba.size(); ++k) {
        worst = std::max(worst, std::abs(int(a.rgba[k]) - int(b.rgba[k])));
    }
    return worst;
}

// Catches wrong rounding of the fitted size (48.5 must round up, 0 must
// become 1), enlarged small pictures, and a byte count that does not match.
TEST(Thumbnail, FitsIntoTheBoxKeepingTheAspectRatio) {
    struct Case {
        std::uint32_t width, height, expected_width, expected_height;
    };
    const Case cases[] = {
        {96, 96, 96, 96},   {40, 30, 40, 30},      {1, 1, 1, 1},     {1400, 1400, 96, 96}, {1500, 1000, 96, 64},
        {97, 10, 96, 10},   {192, 97, 96, 49},     {10000, 10, 96, 1}, {10, 10000, 1, 96},  {97, 97, 96, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const auto result = thumb(testing::encode_png(testing::gradient_image(c.width, c.height), testing::PngKind::Rgb));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->width, c.expected_width);
        EXPECT_EQ(result->height, c.expected_height);
        EXPECT_EQ(result->rgba.size(), std::size_t(c.expected_width) * c.expected_height * 4);
    }
}

// Catches a resampler that samples instead of averaging, that drops partial
// pixels at the share boundaries, or that premultiplies alpha.
TEST(Thumbnail, AveragesTheAreaOfEachTargetPixel) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{300, 170}, {192, 97}, {1000, 7}, {97, 200}};
    for (const auto& [w, h] : sizes) {
        const RgbaImage source = testing::noise_image(w, h);
        const auto result = thumb(testing::encode_png(source, testing::PngKind::Rgba));
        ASSERT_TRUE(result) << result.error();
        EXPECT_LE(max_difference(*result, reference_average(source, result->width, result->height)), 1)
            << w << "x" << h;
    }
}

// Catches small pictures being resampled or losing their alpha.
TEST(Thumbnail, KeepsASmallPictureExactly) {
    const RgbaImage source = testing::noise_image(40, 30, 7);
    const auto result = thumb(testing::encode_png(source, testing::PngKind::Rgba));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->rgba, source.rgba);
}

// Catches colour types that come out wrong: grey and palette expanded to RGB
// with alpha 255 (or kept transparency), 16 bits scaled down, CMYK inks read
// inverted, progressive and interlaced pictures, WebP alpha.
TEST(Thumbnail, DecodesEveryColourTypeToRgba) {
    using testing::JpegKind;
    using testing::PngKind;
    const RgbaImage source = testing::quadrant_image(200, 200);
    RgbaImage opaque = source;
    for (std::size_t k = 3; k < opaque.rgba.size(); k += 4) {
        opaque.rgba[k] = 255;
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool grey;        // only the red channel was stored
        bool with_alpha;  // the white quadrant keeps alpha 128
        int tolerance;
    };
    const Case cases[] = {
        {"baseline JPEG", testing::encode_jpeg(source, JpegKind::Baseline), false, false, 6},
        {"progressive JPEG", testing::encode_jpeg(source, JpegKind::Progressive), false, false, 6},
        {"grey JPEG", testing::encode_jpeg(source, JpegKind::Grey), true, false, 6},
        {"CMYK JPEG", testing::encode_jpeg(source, JpegKind::Cmyk), false, false, 6},
        {"RGB PNG", testing::encode_png(source, PngKind::Rgb), false, false, 0},
        {"RGBA PNG", testing::encode_png(source, PngKind::Rgba), false, true, 0},
        {"grey PNG", testing::encode_png(source, PngKind::Grey), true, false, 0},
        {"palette PNG", testing::encode_png(opaque, PngKind::Palette), false, false, 0},
        {"palette PNG with transparency", testing::encode_png(source, PngKind::Palette), false, true, 0},
        {"16-bit PNG", testing::encode_png(source, PngKind::Rgb16), false, false, 0},
        {"interlaced PNG", testing::encode_png(source, PngKind::InterlacedRgba), false, true, 0},
        {"lossless WebP", testing::encode_webp(source, true), false, true, 0},
        {"lossy WebP", testing::encode_webp(source, false, 95), false, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = thumb(c.bytes);
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->width, 96u);
        ASSERT_EQ(result->height, 96u);
        // The middle of each quadrant, away from the averaged edges.
        const std::pair<std::uint32_t, std::uint32_t> spots[] = {{24, 24}, {72, 24}, {24, 72}, {72, 72}};
        for (const auto& [x, y] : spots) {
            const std::uint8_t* want = source.pixel(x * 200 / 96, y * 200 / 96);
            const std::uint8_t* got = &result->rgba[(std::size_t(y) * 96 + x) * 4];
            for (int ch = 0; ch < 3; ++ch) {
                const int expected = c.grey ? want[0] : want[ch];
                EXPECT_NEAR(got[ch], expected, c.tolerance) << "pixel " << x << "," << y << " channel " << ch;
            }
            EXPECT_NEAR(got[3], c.with_alpha ? want[3] : 255, c.tolerance) << "alpha at " << x << "," << y;
        }
        if (!c.with_alpha) {
            for (std::size_t k = 3; k < result->rgba.size(); k += 4) {
                ASSERT_EQ(result->rgba[k], 255) << "alpha of pixel " << k / 4;
            }
        }
    }
}

double mean_difference(const Thumbnail& a, const Thumbnail& b) {
    double sum = 0;
    for (std::size_t k = 0; k < a.rgba.size(); ++k) {
        sum += std::abs(int(a.rgba[k]) - int(b.rgba[k]));
    }
    return sum / double(a.rgba.size());
}

// Catches a large JPEG, decoded as 8 x 8 block means, drifting away from the
// area average of the full picture (a shifted or stretched mapping, blocks at
// the right and bottom edge weighted wrongly). Only where a thumbnail pixel's
// share cuts through a block with a hard edge (this picture's blue channel
// wraps from 255 to 0) may a pixel differ by a few steps.
TEST(Thumbnail, ShrinksALargeJpegLikeTheFullPicture) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{3000, 3000}, {3001, 1999}, {1600, 900}, {1401, 999}};
    for (const auto& [w, h] : sizes) {
        const auto bytes = testing::encode_jpeg(testing::gradient_image(w, h), testing::JpegKind::Baseline, 90);
        const auto result = thumb(bytes);
        ASSERT_TRUE(result) << result.error();
        const Thumbnail expected = reference_average(testing::decode_jpeg(bytes), result->width, result->height);
        EXPECT_LE(mean_difference(*result, expected), 0.5) << w << "x" << h;
        EXPECT_LE(max_difference(*result, expected), 20) << w << "x" << h;
    }
}

// Catches decoder state shared between calls: jobs decode at the same time.
TEST(Thumbnail, DecodesOnSeveralThreadsAtOnce) {
    const RgbaImage source = testing::noise_image(500, 300, 5);
    const std::vector<std::vector<std::uint8_t>> files = {
        testing::encode_jpeg(source, testing::JpegKind::Progressive),
        testing::encode_png(source, testing::PngKind::InterlacedRgba),
        testing::encode_webp(source, true),
        std::vector<std::uint8_t>(40, 0xFF),
    };
    std::vector<tl::expected<Thumbnail, std::string>> alone;
    for (const auto& file : files) {
        alone.push_back(thumb(file));
    }
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (std::size_t f = 0; f < files.size(); ++f) {
                    if (thumb(files[f]) != alone[f]) {
                        ++mismatches[t];
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void put_be(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
    }
}

// A small JPEG whose frame header claims another size; its data then breaks off.
std::vector<std::uint8_t> jpeg_claiming(std::uint32_t width, std::uint32_t height) {
    auto bytes = testing::encode_jpeg(testing::gradient_image(64, 64), testing::JpegKind::Baseline);
    for (std::size_t k = 2; k + 9 < bytes.size(); ++k) {
        if (bytes[k] == 0xFF && bytes[k + 1] == 0xC0) {
            put_be(bytes, k + 5, height, 2);
            put_be(bytes, k + 7, width, 2);
            break;
        }
    }
    return bytes;
}

// A small PNG whose header claims another size (with a valid checksum).
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
    auto bytes = testing::encode_png(testing::gradient_image(64, 64), testing::PngKind::Rgb);
    put_be(bytes, 16, width, 4);
    put_be(bytes, 20, height, 4);
    put_be(bytes, 29, crc32(&bytes[12], 17), 4);
    return bytes;
}

// Catches damaged and foreign files returned as (partial) pictures, and a
// few bytes that claim a huge picture keeping the job busy.
TEST(Thumbnail, RefusesWhatIsNoSoundPicture) {
    const RgbaImage source = testing::gradient_image(300, 200);
    auto half = [](std::vector<std::uint8_t> bytes) {
        bytes.resize(bytes.size() / 2);
        return bytes;
    };
    auto bytes_of = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    auto jpeg_body_garbled = testing::encode_jpeg(source, testing::JpegKind::Baseline);
    for (std::size_t k = 2; k < 40 && k < jpeg_body_garbled.size(); ++k) {
        jpeg_body_garbled[k] = 0x00;
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", bytes_of("<html><body>Not found</body></html>")},
        {"GIF", bytes_of("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                         "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")},
        {"truncated JPEG", half(testing::encode_jpeg(source, testing::JpegKind::Baseline))},
        {"truncated progressive JPEG", half(testing::encode_jpeg(source, testing::JpegKind::Progressive))},
        {"garbled JPEG", jpeg_body_garbled},
        {"truncated PNG", half(testing::encode_png(source, testing::PngKind::Rgb))},
        {"PNG signature only", bytes_of("\x89PNG\r\n\x1a\n")},
        {"truncated WebP", half(testing::encode_webp(source, false))},
        {"RIFF without WebP", bytes_of("RIFF\x04\x00\x00\x00WAVE")},
        {"JPEG whose data breaks off", jpeg_claiming(9000, 9000)},
        {"JPEG over 100 megapixels", jpeg_claiming(60000, 40000)},
        {"PNG whose data breaks off", png_claiming(9000, 9000)},
        {"PNG over 100 megapixels", png_claiming(20000, 20000)},
    };
    for (const Case& c : cases) {
        const auto result = thumb(c.bytes);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().starts_with("Bild nicht lesbar: ")) << c.name << ": " << result.error();
        EXPECT_GT(result.error().size(), std::string_view("Bild nicht lesbar: ").size()) << c.name;
    }
    EXPECT_EQ(thumb(png_claiming(20000, 20000)).error(), "Bild nicht lesbar: zu groß (20000 x 20000 Pixel)");
}

}  // namespace
}  // namespace tidelark::artwork
