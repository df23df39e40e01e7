// Cover thumbnails. libjpeg, libpng and libwebp decode straight from memory;
// each call owns all of its decoder state, so jobs may decode at the same time
// on any thread (no global image handlers, no toolkit log). Decoded rows flow
// into an area-averaging accumulator of at most 96 x 96 pixels as they come,
// so a large JPEG or PNG never needs its whole picture in memory.
//
// libjpeg and libpng report errors by longjmp. Each decoder runs in a function
// whose frame holds no object with a destructor; everything that must be
// cleaned up lives in a run object of the caller, so a jump skips nothing.

#include "app/artwork/thumbnail.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

namespace tidelark::artwork {
namespace {

tl::unexpected<std::string> unreadable(std::string_view cause) {
    return tl::unexpected(std::string("Bild nicht lesbar: ").append(cause));
}

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The largest picture decoded: covers are a few megapixels; far larger
// claims come from damaged or hostile files and would only cost time and memory.
constexpr std::uint64_t MAX_PICTURE_PIXELS = 100'000'000;

bool too_large(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t(width) * height > MAX_PICTURE_PIXELS;
}

std::string too_large_text(std::uint32_t width, std::uint32_t height) {
    return "zu groß (" + std::to_string(width) + " x " + std::to_string(height) + " Pixel)";
}

// The thumbnail's size: the picture's own when it fits, else scaled by the
// smaller of the two ratios, rounded half away from zero, at least 1.
Size fitted(std::uint32_t width, std::uint32_t height) {
    if (width <= THUMBNAIL_SIDE && height <= THUMBNAIL_SIDE) {
        return {width, height};
    }
    const double ratio = std::min(double(THUMBNAIL_SIDE) / width, double(THUMBNAIL_SIDE) / height);
    const auto side = [ratio](std::uint32_t v) {
        return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::llround(v * ratio)), 1, THUMBNAIL_SIDE);
    };
    return {side(width), side(height)};
}

// Area averaging. Along one axis, a picture of n pixels maps onto m <= n
// target pixels. Measured in units of 1/(n·m) of the picture, pixel p covers
// [p·m, (p+1)·m) and target pixel j covers [j·n, (j+1)·n). The decoder may
// deliver each `step` x `step` block of pixels as one pixel (its mean); the
// delivered pixel i then covers [i·step·m, min((i+1)·step, n)·m). Such a span
// is never longer than a target pixel, so it falls into one or two of them,
// and the integer overlaps are its exact weights.
struct Share {
    std::uint32_t target = 0;
    std::uint64_t weight = 0;       // in `target`
    std::uint64_t next_weight = 0;  // in `target + 1`
};

Share share_of(std::uint64_t i, std::uint64_t step, std::uint64_t n, std::uint64_t m) {
    const std::uint64_t begin = i * step * m;
    const std::uint64_t end = std::min((i + 1) * step, n) * m;
    const std::uint64_t target = begin / n;
    const std::uint64_t boundary = (target + 1) * n;
    if (end <= boundary) {
        return {static_cast<std::uint32_t>(target), end - begin, 0};
    }
    return {static_cast<std::uint32_t>(target), boundary - begin, end - boundary};
}

std::uint32_t delivered(std::uint32_t n, std::uint32_t step) { return (n + step - 1) / step; }

class Shrinker {
public:
    // `picture` is the full size, `target` the result's (each side at most
    // the picture's); rows come `step` pixels to a delivered pixel.
    Shrinker(Size picture, Size target, std::uint32_t step = 1)
        : picture_(picture), target_(target), step_(step), rows_(delivered(picture.height, step)),
          sums_(std::size_t(target.width) * target.height * 4, 0), line_(std::size_t(target.width) * 4, 0) {
        const std::uint32_t width = delivered(picture.width, step);
        columns_.reserve(width);
        for (std::uint32_t x = 0; x < width; ++x) {
            columns_.push_back(share_of(x, step, picture.width, target.width));
        }
    }

    // The next delivered row, top to bottom, as RGBA.
    void add_row(const std::uint8_t* rgba) {
        if (row_ >= rows_) {
            return;
        }
        std::fill(line_.begin(), line_.end(), 0);
        for (std::size_t x = 0; x < columns_.size(); ++x) {
            const Share& s = columns_[x];
            const std::uint8_t* p = rgba + x * 4;
            std::uint64_t* first = &line_[std::size_t(s.target) * 4];
            for (int c = 0; c < 4; ++c) {
                first[c] += p[c] * s.weight;
            }
            if (s.next_weight != 0) {
                for (int c = 0; c < 4; ++c) {
                    first[4 + c] += p[c] * s.next_weight;
                }
            }
        }
        const Share rows = share_of(row_, step_, picture_.height, target_.height);
        add_line(rows.target, rows.weight);
        if (rows.next_weight != 0) {
            add_line(rows.target + 1, rows.next_weight);
        }
        ++row_;
    }

    Thumbnail finish() const {
        const std::uint64_t total = std::uint64_t(picture_.width) * picture_.height;
        Thumbnail out;
        out.width = target_.width;
        out.height = target_.height;
        out.rgba.resize(sums_.size());
        for (std::size_t k = 0; k < sums_.size(); ++k) {
            out.rgba[k] = static_cast<std::uint8_t>((sums_[k] + total / 2) / total);
        }
        return out;
    }

private:
    void add_line(std::uint32_t target_row, std::uint64_t weight) {
        std::uint64_t* sums = &sums_[std::size_t(target_row) * target_.width * 4];
        for (std::size_t k = 0; k < line_.size(); ++k) {
            sums[k] += line_[k] * weight;
        }
    }

    Size picture_;
    Size target_;
    std::uint32_t step_;
    std::uint32_t rows_;
    std::vector<Share> columns_;
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint64_t> line_;
    std::uint32_t row_ = 0;
};

// ---- JPEG ----

struct JpegErrors {
    jpeg_error_mgr manager;  // first, so libjpeg's pointer is ours
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpeg_failed(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// A file that ends early, or whose picture data breaks off, is decoded by
// libjpeg as grey to the end, with only a warning: that is a damaged picture
// here (and a few bytes claiming a huge picture would otherwise keep a job
// busy filling it). Other warnings (stray bytes between markers, which many
// real covers carry) are ignored, as viewers do.
void jpeg_message(j_common_ptr info, int level) {
    if (level < 0 && (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER)) {
        jpeg_failed(info);
    }
}

struct JpegRun {
    std::span<const std::uint8_t> bytes;
    jpeg_decompress_struct info{};
    JpegErrors errors;
    bool created = false;
    bool cmyk = false;
    std::uint32_t step = 1;
    std::optional<Shrinker> shrinker;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgba;

    ~JpegRun() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }

    void begin() {
        const Size picture{info.image_width, info.image_height};
        shrinker.emplace(picture, fitted(picture.width, picture.height), step);
        row.resize(std::size_t(info.output_width) * 4);
        rgba.resize(row.size());
    }

    // Adobe's CMYK JPEGs (the common kind) store the inks inverted.
    void take_row() {
        if (!cmyk) {
            shrinker->add_row(row.data());
            return;
        }
        const bool inverted = info.saw_Adobe_marker;
        for (std::size_t k = 0; k < row.size(); k += 4) {
            unsigned ink[4];
            for (int c = 0; c < 4; ++c) {
                ink[c] = inverted ? row[k + c] : 255u - row[k + c];
            }
            for (int c = 0; c < 3; ++c) {
                rgba[k + c] = static_cast<std::uint8_t>((ink[c] * ink[3] + 127) / 255);
            }
            rgba[k + 3] = 255;
        }
        shrinker->add_row(rgba.data());
    }
};

// A big JPEG is decoded at 1/8 scale: libjpeg then computes only the mean
// of each 8 x 8 block (the DC term of its transform), skipping most of the
// work. The area averaging takes those means as the blocks' pixels, which is
// exact wherever a thumbnail pixel's share ends on a block edge and off by a
// part of one block elsewhere; with at least two blocks per thumbnail pixel
// that shows only beside hard edges, by a few steps (the tests bound it).
// Smaller pictures are decoded whole.
// (libjpeg's 1/2 and 1/4 scales are not plain means, so they are not used.)
std::uint32_t jpeg_step_for(std::uint32_t width, std::uint32_t height) {
    constexpr std::uint32_t BLOCK = 8;
    const Size target = fitted(width, height);
    const bool big = delivered(width, BLOCK) >= 2 * target.width && delivered(height, BLOCK) >= 2 * target.height;
    return big ? BLOCK : 1;
}

bool run_jpeg(JpegRun& run) {
    if (setjmp(run.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&run.info);
    run.created = true;
    jpeg_mem_src(&run.info, run.bytes.data(), static_cast<unsigned long>(run.bytes.size()));
    jpeg_read_header(&run.info, TRUE);
    if (too_large(run.info.image_width, run.info.image_height)) {
        std::snprintf(run.errors.message, sizeof run.errors.message, "%s",
                      too_large_text(run.info.image_width, run.info.image_height).c_str());
        return false;
    }
    run.cmyk = run.info.jpeg_color_space == JCS_CMYK || run.info.jpeg_color_space == JCS_YCCK;
    run.info.out_color_space = run.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    run.step = jpeg_step_for(run.info.image_width, run.info.image_height);
    run.info.scale_num = 1;
    run.info.scale_denom = run.step;
    jpeg_start_decompress(&run.info);
    if (run.info.output_width != delivered(run.info.image_width, run.step) ||
        run.info.output_height != delivered(run.info.image_height, run.step)) {
        std::snprintf(run.errors.message, sizeof run.errors.message, "%s", "unexpected JPEG scaling");
        return false;
    }
    run.begin();
    while (run.info.output_scanline < run.info.output_height) {
        JSAMPROW rows[1] = {run.row.data()};
        if (jpeg_read_scanlines(&run.info, rows, 1) != 1) {
            std::snprintf(run.errors.message, sizeof run.errors.message, "%s", "JPEG data incomplete");
            return false;
        }
        run.take_row();
    }
    jpeg_finish_decompress(&run.info);
    return true;
}

tl::expected<Thumbnail, std::string> decode_jpeg(std::span<const std::uint8_t> bytes) {
    JpegRun run;
    run.bytes = bytes;
    run.info.err = jpeg_std_error(&run.errors.manager);
    run.errors.manager.error_exit = jpeg_failed;
    run.errors.manager.emit_message = jpeg_message;
    if (!run_jpeg(run)) {
        return unreadable(run.errors.message);
    }
    return run.shrinker->finish();
}

// ---- PNG ----

struct PngRun {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    std::optional<Shrinker> shrinker;
    std::vector<std::uint8_t> image;
    std::vector<png_bytep> rows;

    ~PngRun() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
};

[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    auto* run = static_cast<PngRun*>(png_get_error_ptr(png));
    std::snprintf(run->message, sizeof run->message, "%s", message);
    png_longjmp(png, 1);
}

void png_warned(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
    auto* run = static_cast<PngRun*>(png_get_io_ptr(png));
    if (length > run->bytes.size() - run->offset) {
        png_error(png, "PNG file ends early");
    }
    std::memcpy(out, run->bytes.data() + run->offset, length);
    run->offset += length;
}

bool run_png(PngRun& run) {
    if (setjmp(png_jmpbuf(run.png)) != 0) {
        return false;
    }
    png_set_read_fn(run.png, &run, png_read_bytes);
    png_read_info(run.png, run.info);
    if (too_large(png_get_image_width(run.png, run.info), png_get_image_height(run.png, run.info))) {
        // Returned, not raised: a jump would skip the text's destructor.
        std::snprintf(run.message, sizeof run.message, "%s",
                      too_large_text(png_get_image_width(run.png, run.info), png_get_image_height(run.png, run.info))
                          .c_str());
        return false;
    }
    const png_byte color = png_get_color_type(run.png, run.info);
    // Everything to 8-bit RGBA: palettes and small grey depths expanded,
    // transparency chunks to alpha, 16 bits scaled down, grey to RGB, and
    // full alpha added where the picture has none.
    png_set_expand(run.png);
    png_set_scale_16(run.png);
    if ((color & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(run.png);
    }
    if ((color & PNG_COLOR_MASK_ALPHA) == 0 && png_get_valid(run.png, run.info, PNG_INFO_tRNS) == 0) {
        png_set_add_alpha(run.png, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(run.png);
    png_read_update_info(run.png, run.info);
    const Size source{png_get_image_width(run.png, run.info), png_get_image_height(run.png, run.info)};
    if (png_get_rowbytes(run.png, run.info) != std::size_t(source.width) * 4) {
        png_error(run.png, "unexpected PNG row layout");
    }
    run.shrinker.emplace(source, fitted(source.width, source.height));
    run.image.resize(std::size_t(source.width) * (passes > 1 ? source.height : 1) * 4);
    if (passes > 1) {
        // Interlaced rows are complete only after the last pass.
        run.rows.resize(source.height);
        for (std::uint32_t y = 0; y < source.height; ++y) {
            run.rows[y] = run.image.data() + std::size_t(y) * source.width * 4;
        }
        png_read_image(run.png, run.rows.data());
        for (std::uint32_t y = 0; y < source.height; ++y) {
            run.shrinker->add_row(run.rows[y]);
        }
    } else {
        for (std::uint32_t y = 0; y < source.height; ++y) {
            png_read_row(run.png, run.image.data(), nullptr);
            run.shrinker->add_row(run.image.data());
        }
    }
    return true;
}

tl::expected<Thumbnail, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    PngRun run;
    run.bytes = bytes;
    run.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run, png_failed, png_warned);
    if (run.png != nullptr) {
        run.info = png_create_info_struct(run.png);
    }
    if (run.png == nullptr || run.info == nullptr) {
        return unreadable("PNG-Decoder nicht verfügbar");
    }
    if (!run_png(run)) {
        return unreadable(run.message);
    }
    return run.shrinker->finish();
}

// ---- WebP ----

std::string_view webp_status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP: unsupported feature";
    case VP8_STATUS_SUSPENDED: return "WebP: suspended";
    case VP8_STATUS_USER_ABORT: return "WebP: aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP: not enough data";
    case VP8_STATUS_OK: break;
    }
    return "WebP: unknown error";
}

tl::expected<Thumbnail, std::string> decode_webp(std::span<const std::uint8_t> bytes) {
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) {
        return unreadable("WebP-Decoder nicht verfügbar");
    }
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
    if (status != VP8_STATUS_OK) {
        return unreadable(webp_status_text(status));
    }
    const Size source{static_cast<std::uint32_t>(config.input.width), static_cast<std::uint32_t>(config.input.height)};
    if (too_large(source.width, source.height)) {
        return unreadable(too_large_text(source.width, source.height));
    }
    // Left uninitialised: the decoder writes every byte, and pages it never
    // reaches (a file that breaks off early) are never touched.
    const std::size_t byte_count = std::size_t(source.width) * source.height * 4;
    const std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[byte_count]);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.get();
    config.output.u.RGBA.stride = static_cast<int>(source.width * 4);
    config.output.u.RGBA.size = byte_count;
    status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        return unreadable(webp_status_text(status));
    }
    Shrinker shrinker(source, fitted(source.width, source.height));
    for (std::uint32_t y = 0; y < source.height; ++y) {
        shrinker.add_row(pixels.get() + std::size_t(y) * source.width * 4);
    }
    return shrinker.finish();
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

tl::expected<Thumbnail, std::string> thumbnail(std::span<const std::uint8_t> bytes) {
    try {
        if (starts_with(bytes, 0, "\xFF\xD8\xFF")) {
            return decode_jpeg(bytes);
        }
        if (starts_with(bytes, 0, "\x89PNG\r\n\x1A\n")) {
            return decode_png(bytes);
        }
        if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WEBP")) {
            return decode_webp(bytes);
        }
        return unreadable(bytes.empty() ? "keine Daten" : "kein JPEG-, PNG- oder WebP-Bild");
    } catch (const std::bad_alloc&) {
        return unreadable("zu wenig Speicher für das Bild");
    }
}

}  // namespace tidelark::artwork
