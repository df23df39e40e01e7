// Cover thumbnails: a 3000 x 3000 JPEG and a 1400 x 1400 PNG (the common
// podcast cover size) and WebP, each shrunk to 96 x 96. Prints the median
// time of one thumbnail and the peak memory it adds above what the process
// held before (the bytes of the file excluded), as "name: value unit" lines.

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/artwork/thumbnail.h"
#include "testing/images.h"

using namespace tidelark;

namespace {

// A cover-like picture: colour ramps with fine grain, so the encoder has
// detail to keep, as in a photograph.
testing::RgbaImage photo_like(std::uint32_t width, std::uint32_t height) {
    testing::RgbaImage image = testing::gradient_image(width, height);
    const testing::RgbaImage grain = testing::noise_image(width, height, 3);
    for (std::size_t k = 0; k < image.rgba.size(); ++k) {
        if (k % 4 != 3) {
            image.rgba[k] = static_cast<std::uint8_t>(std::clamp(int(image.rgba[k]) + (grain.rgba[k] % 24) - 12, 0, 255));
        }
    }
    return image;
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
        }
    }
    return -1;
}

// The peak resident memory one call adds, in MB; -1 where the peak cannot be reset.
double peak_mb(const std::vector<std::uint8_t>& bytes) {
    malloc_trim(0);
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    if (!reset) {
        return -1;
    }
    const long before = status_kib("VmRSS:");
    const auto result = artwork::thumbnail(bytes);
    const long peak = status_kib("VmHWM:");
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        std::exit(1);
    }
    return (peak - before) / 1024.0;
}

double cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Times {
    double wall_ms;
    double cpu_ms;
};

// Medians of the wall-clock time and of the thread's processor time (the
// steadier figure on a busy machine).
Times median_times(const std::vector<std::uint8_t>& bytes, int runs) {
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < runs; ++i) {
        const double cpu_start = cpu_ms();
        const auto start = std::chrono::steady_clock::now();
        const auto result = artwork::thumbnail(bytes);
        const auto end = std::chrono::steady_clock::now();
        cpus.push_back(cpu_ms() - cpu_start);
        if (!result || result->width == 0) {
            std::fprintf(stderr, "thumbnail failed: %s\n", result ? "empty" : result.error().c_str());
            std::exit(1);
        }
        walls.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    return {walls[walls.size() / 2], cpus[cpus.size() / 2]};
}

void report(const char* name, const std::vector<std::uint8_t>& bytes, int runs) {
    const double memory = peak_mb(bytes);
    std::printf("%s_file: %.2f MB\n", name, bytes.size() / 1e6);
    const Times times = median_times(bytes, runs);
    std::printf("%s_time: %.1f ms\n", name, times.wall_ms);
    std::printf("%s_cpu_time: %.1f ms\n", name, times.cpu_ms);
    if (memory >= 0) {
        std::printf("%s_peak_memory: %.1f MB\n", name, memory);
    }
}

}  // namespace

int main() {
    const auto jpeg = testing::encode_jpeg(photo_like(3000, 3000), testing::JpegKind::Baseline, 90);
    report("thumbnail_jpeg_3000x3000", jpeg, 15);
    const auto progressive = testing::encode_jpeg(photo_like(3000, 3000), testing::JpegKind::Progressive, 90);
    report("thumbnail_progressive_jpeg_3000x3000", progressive, 9);
    const auto png = testing::encode_png(photo_like(1400, 1400), testing::PngKind::Rgb);
    report("thumbnail_png_1400x1400", png, 15);
    const auto webp = testing::encode_webp(photo_like(1400, 1400), false, 85);
    report("thumbnail_webp_1400x1400", webp, 15);
    return 0;
}
