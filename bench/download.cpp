// Episode download throughput against `curl -o` on the same loopback file,
// the CPU the download costs, and the bytes one chapter probe transfers.
//
//   download_throughput: <MB/s>          our download of a 500 MB file
//   curl_throughput: <MB/s>              curl -o of the same file
//   download_vs_curl: <percent>          ours as a share of curl's throughput
//   download_cpu: <percent of a core>    CPU time of the downloading thread / wall time
//   curl_cpu, *_cpu_per_gb               the same for curl, and CPU seconds per GB for both
//   download_cpu_throttled               CPU share of a 5 MB download at about 1 MB/s (with its wall time and rate)
//   chapter_probe_mp3: <bytes>           bytes served for the chapters of an MP3 (tag in the head)
//   chapter_probe_m4a_late_moov: <bytes> bytes served for an M4A whose moov follows a 200 MB mdat
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/download/download.h"
#include "feed/audio_chapters.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Serves `body` and counts the bytes each ranged or whole answer carries.
void serve_counted(testing::HttpServer& server, const std::string& path, std::string body, std::uint64_t& served,
                   std::mutex& mutex) {
    auto shared = std::make_shared<std::string>(std::move(body));
    server.on(path, [shared, &served, &mutex](const testing::ReceivedRequest& r) {
        std::uint64_t n = shared->size();
        if (auto range = r.header("Range")) {
            unsigned long long a = 0, b = 0;
            if (std::sscanf(range->c_str(), "bytes=%llu-%llu", &a, &b) == 2) {
                n = a >= shared->size() ? 0 : std::min<std::uint64_t>(b, shared->size() - 1) - a + 1;
            }
        }
        {
            std::lock_guard lock(mutex);
            served += n;
        }
        return testing::Reply::bytes(*shared, "audio/mpeg");
    });
}

}  // namespace

int main() {
    constexpr std::size_t SIZE = 500u * 1000 * 1000;
    testing::TempDir dir;
    testing::HttpServer server;
    {
        std::string body(SIZE, '\0');
        for (std::size_t i = 0; i < SIZE; i += 4096) body[i] = static_cast<char>(i >> 12);
        server.serve_bytes("/big.mp3", std::move(body), "audio/mpeg");
    }
    const std::string url = server.url("/big.mp3");

    // Warm-up so that neither side pays for the first touch of the server's pages.
    (void)download::download_episode(url, dir / "warm.mp3");
    std::filesystem::remove(dir / "warm.mp3");

    const double cpu_before = cpu_seconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    const auto ours = download::download_episode(url, dir / "ours.mp3");
    const double ours_s = std::chrono::duration<double>(Clock::now() - start).count();
    const double ours_cpu = cpu_seconds(RUSAGE_THREAD) - cpu_before;
    if (!ours || std::filesystem::file_size(dir / "ours.mp3") != SIZE) {
        std::fprintf(stderr, "download failed: %s\n", ours ? "wrong size" : ours.error().c_str());
        return 1;
    }
    std::filesystem::remove(dir / "ours.mp3");

    const double child_before = cpu_seconds(RUSAGE_CHILDREN);
    const auto curl_start = Clock::now();
    const std::string cmd = "curl -s -o '" + (dir / "curl.mp3").string() + "' '" + url + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "curl failed\n");
        return 1;
    }
    const double curl_s = std::chrono::duration<double>(Clock::now() - curl_start).count();
    const double curl_cpu = cpu_seconds(RUSAGE_CHILDREN) - child_before;

    const double mb = static_cast<double>(SIZE) / 1e6;
    std::printf("download_throughput: %.0f MB/s\n", mb / ours_s);
    std::printf("curl_throughput: %.0f MB/s\n", mb / curl_s);
    std::printf("download_vs_curl: %.0f %%\n", 100.0 * curl_s / ours_s);
    std::printf("download_cpu: %.1f %%\n", 100.0 * ours_cpu / ours_s);
    std::printf("curl_cpu: %.1f %%\n", 100.0 * curl_cpu / curl_s);
    std::printf("download_cpu_per_gb: %.2f s\n", ours_cpu / (mb / 1000.0));
    std::printf("curl_cpu_per_gb: %.2f s\n", curl_cpu / (mb / 1000.0));

    // The same at a rate a real network gives (about 1 MB/s; the test server's throttle
    // tops out near 1.3 MB/s), where the CPU share is what a user notices.
    {
        constexpr std::size_t THROTTLED = 5u * 1000 * 1000;
        server.on("/slow.mp3", testing::Reply::bytes(std::string(THROTTLED, 'x'), "audio/mpeg").throttle(1'000'000));
        const double before = cpu_seconds(RUSAGE_THREAD);
        const auto t0 = Clock::now();
        const auto slow = download::download_episode(server.url("/slow.mp3"), dir / "slow.mp3");
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!slow) {
            std::fprintf(stderr, "throttled download failed: %s\n", slow.error().c_str());
            return 1;
        }
        std::printf("download_cpu_throttled: %.1f %%\n", 100.0 * (cpu_seconds(RUSAGE_THREAD) - before) / wall);
        std::printf("download_throttled_wall: %.1f s\n", wall);
        std::printf("download_throttled_rate: %.2f MB/s\n", static_cast<double>(THROTTLED) / 1e6 / wall);
    }

    // Chapter probes: what one look for chapters costs on the wire.
    std::mutex mutex;
    std::uint64_t mp3_served = 0, m4a_served = 0;
    {
        std::string chap;
        const std::string title = std::string(1, '\0') + "Kapitel";
        const std::string tit2 = "TIT2" + be32(static_cast<std::uint32_t>(title.size())) + std::string(2, '\0') + title;
        const std::string data = "c" + std::string(1, '\0') + be32(0) + be32(1) + be32(~0u) + be32(~0u) + tit2;
        chap = "CHAP" + be32(static_cast<std::uint32_t>(data.size())) + std::string(2, '\0') + data;
        std::string tag = "ID3" + std::string{3, 0, 0} + std::string{0, 0, 0x10, 0} + chap;  // size 2048
        tag.resize(2058, '\0');
        serve_counted(server, "/probe.mp3", tag + std::string(50'000'000, 'x'), mp3_served, mutex);
    }
    {
        auto box = [](const std::string& type, const std::string& payload) {
            return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
        };
        const std::string chpl = std::string{1, 0, 0, 0, 0, 0, 0, 0, 1} + std::string(8, '\0') + "\x07Kapitel";
        const std::string moov = box("moov", box("mvhd", std::string(100, '\0')) + box("udta", box("chpl", chpl)));
        serve_counted(server, "/probe.m4a",
                      box("ftyp", "M4A isom") + box("mdat", std::string(200'000'000, '\0')) + moov, m4a_served, mutex);
    }
    const auto mp3 = audio_chapters::remote_chapters(server.url("/probe.mp3"));
    const auto m4a = audio_chapters::remote_chapters(server.url("/probe.m4a"));
    if (!mp3 || mp3->size() != 1 || !m4a || m4a->size() != 1) {
        std::fprintf(stderr, "chapter probe failed\n");
        return 1;
    }
    std::printf("chapter_probe_mp3: %llu bytes\n", static_cast<unsigned long long>(mp3_served));
    std::printf("chapter_probe_m4a_late_moov: %llu bytes\n", static_cast<unsigned long long>(m4a_served));
    return 0;
}
