/*
 * Fills RGBA pictures by formula and passes them to libjpeg, libpng and libwebp, each of which
 * writes to memory that ends up in a std::vector. The same arguments give the same pixels. JPEG
 * rows are converted one at a time during encoding, while PNG rows and palette are laid out
 * beforehand, because libpng reports errors by longjmp and C++ objects must live outside the frame
 * it jumps to. Failures differ: the PNG and WebP encoders throw std::runtime_error, but a fatal
 * libjpeg error under its standard handler prints a message and exits the process.
 */
#include "testing/images.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <tuple>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

namespace tidelark::testing {

RgbaImage gradient_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            // Dividing by width - 1 makes the last column exactly 255: at width 5 the reds are 0,
            // 63, 127, 191 and 255. The max keeps a picture one pixel wide from dividing by zero.
            p[0] = static_cast<std::uint8_t>(255 * x / std::max<std::uint32_t>(width - 1, 1));
            p[1] = static_cast<std::uint8_t>(255 * y / std::max<std::uint32_t>(height - 1, 1));
            p[2] = static_cast<std::uint8_t>((x + y) % 256);
            p[3] = 255;
        }
    }
    return image;
}

RgbaImage quadrant_image(std::uint32_t width, std::uint32_t height) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Integer halving gives the spare column of an odd width to the right: at width 5,
            // columns 0 and 1 are left and 2 to 4 are right. A 1x1 picture is therefore all bottom
            // right, the half-transparent white.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            std::uint8_t* p = image.pixel(x, y);
            if (!bottom && !right) {
                p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
            } else if (!bottom) {
                p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 255;
            } else if (!right) {
                p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
            } else {
                p[0] = 255, p[1] = 255, p[2] = 255, p[3] = 128;
            }
        }
    }
    return image;
}

RgbaImage noise_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    // Unsigned arithmetic wraps, so a large seed is fine, and the odd multiplier gives each seed
    // its own starting state.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : image.rgba) {
        state = state * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat quickly; the lowest
        // one merely alternates.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, JpegKind kind, int quality) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one itself and enlarges it as needed. The pointer and
    // size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    int components = 3;
    info.in_color_space = JCS_RGB;
    if (kind == JpegKind::Grey) {
        components = 1;
        info.in_color_space = JCS_GRAYSCALE;
    } else if (kind == JpegKind::Cmyk) {
        // A red pixel 255, 0, 0 is stored as 255, 0, 0, 255: read as inverted inks, no cyan, full
        // magenta and yellow, no black.
        components = 4;
        info.in_color_space = JCS_CMYK;
    }
    info.input_components = components;
    // The defaults depend on in_color_space, so that is set first. They also reset quality and
    // scan order, so the calls that change those come afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (kind == JpegKind::Progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(image.width) * components);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            std::uint8_t* q = &row[std::size_t(x) * components];
            if (kind == JpegKind::Grey) {
                q[0] = p[0];
            } else if (kind == JpegKind::Cmyk) {
                // Inverted inks with no black: C' = R, M' = G, Y' = B, K' = 255.
                q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = 255;
            } else {
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    // The buffer came from malloc inside libjpeg and jpeg_destroy_compress does not release it.
    std::free(out);
    return bytes;
}

RgbaImage decode_jpeg(const std::vector<std::uint8_t>& bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Must stand between reading the header, which picks a default output space, and starting
    // decompression, which fixes it. This libjpeg-turbo format fills alpha with 255. There is no
    // conversion to it from CMYK, so the input must be a colour or grey JPEG.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    // The output size is known only once decompression has started.
    RgbaImage image{info.output_width, info.output_height,
                    std::vector<std::uint8_t>(std::size_t(info.output_width) * info.output_height * 4)};
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the row
    // of the picture to decode into.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {image.pixel(0, info.output_scanline)};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

namespace {

// libpng delivers the stream in many pieces, so each is appended to the vector registered as the
// I/O pointer.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// With a null flush function libpng would fall back on stdio and treat the I/O pointer as a FILE.
void no_flush(png_structp) {}

}  // namespace

namespace {

// The defaults describe 8-bit RGB. `colours` and `alphas` run in parallel, and `palette_index`
// maps an RGBA value to its position in both; all three stay empty unless the kind is Palette.
struct PngLayout {
    int color = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int bytes_per_pixel = 3;
    std::map<std::tuple<int, int, int, int>, int> palette_index;
    std::vector<png_color> colours;
    std::vector<png_byte> alphas;
    bool any_alpha = false;
    std::vector<std::vector<std::uint8_t>> rows;
};

PngLayout png_layout(const RgbaImage& image, PngKind kind) {
    PngLayout layout;
    switch (kind) {
    case PngKind::Rgb: break;
    case PngKind::Rgba:
    case PngKind::InterlacedRgba:
        layout.color = PNG_COLOR_TYPE_RGBA;
        layout.bytes_per_pixel = 4;
        break;
    case PngKind::Grey:
        layout.color = PNG_COLOR_TYPE_GRAY;
        layout.bytes_per_pixel = 1;
        break;
    case PngKind::Palette:
        layout.color = PNG_COLOR_TYPE_PALETTE;
        layout.bytes_per_pixel = 1;
        break;
    case PngKind::Rgb16:
        layout.depth = 16;
        layout.bytes_per_pixel = 6;
        break;
    }
    if (kind == PngKind::Palette) {
        for (std::size_t k = 0; k < image.rgba.size(); k += 4) {
            const auto key = std::make_tuple(image.rgba[k], image.rgba[k + 1], image.rgba[k + 2], image.rgba[k + 3]);
            // Only a new colour is inserted, and its index is the size before the push, hence its
            // position. A 4x4 quadrant picture gives red, green, blue and white the indices 0 to
            // 3. Alpha is part of the key, so one RGB value at two opacities takes two entries.
            if (layout.palette_index.emplace(key, int(layout.colours.size())).second) {
                layout.colours.push_back({image.rgba[k], image.rgba[k + 1], image.rgba[k + 2]});
                layout.alphas.push_back(image.rgba[k + 3]);
                layout.any_alpha = layout.any_alpha || image.rgba[k + 3] != 255;
            }
        }
        // Checked before the rows are filled, since an index is narrowed to one byte there and 255
        // is the highest that fits.
        if (layout.colours.size() > 256) {
            throw std::runtime_error("too many colours for a palette");
        }
    }
    layout.rows.assign(image.height, std::vector<std::uint8_t>(std::size_t(image.width) * layout.bytes_per_pixel));
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            std::uint8_t* q = &layout.rows[y][std::size_t(x) * layout.bytes_per_pixel];
            switch (kind) {
            case PngKind::Rgb: q[0] = p[0], q[1] = p[1], q[2] = p[2]; break;
            case PngKind::Rgba:
            case PngKind::InterlacedRgba: q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = p[3]; break;
            case PngKind::Grey: q[0] = p[0]; break;
            case PngKind::Palette:
                q[0] = static_cast<std::uint8_t>(layout.palette_index.at(std::make_tuple(p[0], p[1], p[2], p[3])));
                break;
            case PngKind::Rgb16:
                // v times 257, big-endian: both bytes are v.
                for (int c = 0; c < 3; ++c) {
                    // For example 18 becomes the bytes 18, 18, which read as 4626, and 255 becomes
                    // 65535, full scale again.
                    q[2 * c] = p[c];
                    q[2 * c + 1] = p[c];
                }
                break;
            }
        }
    }
    return layout;
}

// libpng leaves by longjmp: this frame changes nothing after setjmp.
bool write_png(png_structp png, png_infop info, const RgbaImage& image, PngLayout& layout, bool interlaced) {
    // setjmp first returns 0; a later libpng error jumps back here with a nonzero value. The
    // vectors belong to the caller, so the jump skips no destructor in this frame.
    if (setjmp(png_jmpbuf(png)) != 0) {
        return false;
    }
    png_set_IHDR(png, info, image.width, image.height, layout.depth, layout.color,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info writes the header chunks.
    if (!layout.colours.empty()) {
        png_set_PLTE(png, info, layout.colours.data(), int(layout.colours.size()));
        if (layout.any_alpha) {
            png_set_tRNS(png, info, layout.alphas.data(), int(layout.alphas.size()), nullptr);
        }
    }
    png_write_info(png, info);
    // Gives 7 passes for Adam7 and 1 otherwise. Every pass receives all the full rows and libpng
    // picks the pixels it needs, so 8 interlaced rows take 56 calls.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (auto& row : layout.rows) {
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encode_png(const RgbaImage& image, PngKind kind) {
    // Comes first because it can throw, and no libpng structure needs releasing yet.
    PngLayout layout = png_layout(image, kind);
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_bytes, no_flush);
    const bool written = write_png(png, info, image, layout, kind == PngKind::InterlacedRgba);
    png_destroy_write_struct(&png, &info);
    if (!written) {
        throw std::runtime_error("PNG encoding failed");
    }
    return out;
}

std::vector<std::uint8_t> encode_webp(const RgbaImage& image, bool lossless, float quality) {
    std::uint8_t* out = nullptr;
    // Bytes from one row to the next: 40 for a width of 10.
    const int stride = static_cast<int>(image.width * 4);
    // The lossless call takes no quality. It may still change the RGB of fully transparent pixels,
    // since libwebp does not preserve those by default.
    const std::size_t size =
        lossless ? WebPEncodeLosslessRGBA(image.rgba.data(), int(image.width), int(image.height), stride, &out)
                 : WebPEncodeRGBA(image.rgba.data(), int(image.width), int(image.height), stride, quality, &out);
    if (size == 0) {
        throw std::runtime_error("WebP encoding failed");
    }
    std::vector<std::uint8_t> bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

}  // namespace tidelark::testing
