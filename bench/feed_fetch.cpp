// Refreshing 200 feeds of about 1 MB each from a loopback server through
// `feed::fetch_feed` (four at a time, as a refresh run does) and parsing them.
// Prints the wall time and the peak resident memory of the process (the
// server's copies included). Each result is reduced to its episode count as
// soon as it arrives, so the figure is that of fetching and parsing, not of
// keeping 200 parsed feeds.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/semaphore.h"
#include "feed/feed_fetch.h"
#include "testing/http_server.h"

namespace {

constexpr int FEEDS = 200;
constexpr int VARIANTS = 8;
constexpr std::size_t FEED_BYTES = 1'000'000;

// An RSS 2.0 podcast feed with iTunes fields, grown to about `target` bytes.
std::string make_feed(int variant, std::size_t target) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\n<channel>\n"
        "<title>Benchmark-Podcast " +
        std::to_string(variant) +
        "</title>\n<link>https://example.com/</link>\n"
        "<description>Ein Podcast zum Messen.</description>\n<language>de</language>\n"
        "<itunes:image href=\"https://example.com/cover.jpg\"/>\n"
        "<itunes:category text=\"Technology\"/>\n";
    const std::string text =
        "Wir sprechen über Tastaturkürzel, Bildschirmleser und die Frage, warum gute Werkzeuge für alle "
        "besser sind. &lt;p&gt;Mit Links &lt;a href=\"https://example.com\"&gt;hier&lt;/a&gt; und "
        "Absätzen.&lt;/p&gt; ";
    for (int i = 0; s.size() < target; ++i) {
        const std::string n = std::to_string(i);
        s += "<item>\n<title>Folge " + n + ": Über Barrierefreiheit</title>\n<guid isPermaLink=\"false\">bench-" +
             std::to_string(variant) + "-" + n + "</guid>\n<pubDate>Mon, 07 Dec 2026 08:" +
             std::to_string(10 + i % 50) + ":00 +0000</pubDate>\n<description>" + text + text + text +
             "</description>\n<enclosure url=\"https://example.com/audio/" + n +
             ".mp3\" type=\"audio/mpeg\" length=\"45678901\"/>\n<itunes:duration>01:02:03</itunes:duration>\n"
             "</item>\n";
    }
    return s + "</channel>\n</rss>\n";
}

long peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;  // kB
    return -1;
}

}  // namespace

int main() {
    using namespace tidelark;
    testing::HttpServer server;
    std::vector<std::shared_ptr<const std::string>> variants;
    for (int v = 0; v < VARIANTS; ++v) variants.push_back(std::make_shared<const std::string>(make_feed(v, FEED_BYTES)));
    for (int i = 0; i < FEEDS; ++i) {
        auto body = variants[i % VARIANTS];
        server.on("/feeds/" + std::to_string(i) + ".xml", testing::Handler([body](const testing::ReceivedRequest&) {
                      return testing::Reply::bytes(*body, "application/rss+xml");
                  }));
    }

    auto permits = std::make_shared<runtime::Semaphore>(feed::FEED_FETCH_PERMITS);
    std::atomic<int> failures{0};
    std::atomic<long> episodes{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> jobs;
    jobs.reserve(FEEDS);
    for (int i = 0; i < FEEDS; ++i) {
        jobs.emplace_back([&, i] {
            auto result = feed::fetch_feed(server.url("/feeds/" + std::to_string(i) + ".xml"), permits);
            if (!result) {
                if (failures++ == 0) std::fprintf(stderr, "fetch failed: %s\n", result.error().c_str());
                return;
            }
            episodes += static_cast<long>(result->episodes.size());
        });
    }
    for (auto& j : jobs) j.join();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

    std::printf("refresh_200_feeds: %lld ms\n", static_cast<long long>(ms));
    std::printf("refresh_200_feeds_peak: %ld MB\n", peak_mb());
    std::fflush(stdout);
    std::fprintf(stderr, "feeds: %d, failed: %d, episodes: %ld, most in flight: %d\n", FEEDS, failures.load(),
                 episodes.load(), server.max_in_flight());
    return failures.load() == 0 ? 0 : 1;
}
