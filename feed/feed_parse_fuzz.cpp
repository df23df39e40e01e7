// libFuzzer target over everything that reads untrusted feed bytes.
//
// Build and run (clang; the fuzz build instruments the core library as well):
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DTIDELARK_FUZZ=ON -DTIDELARK_GUI=OFF
//   cmake --build build-fuzz --target feed_parse_fuzz
//   mkdir -p /tmp/feed-corpus && cp feed/testdata/*.xml feed/testdata/*.json /tmp/feed-corpus/
//   build-fuzz/core/feed_parse_fuzz -max_total_time=120 -max_len=65536 -rss_limit_mb=2048 /tmp/feed-corpus

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "feed/encoding.h"
#include "feed/extras.h"
#include "feed/feed.h"
#include "feed/url.h"

using namespace tidelark;

namespace {

void require_utf8(const std::string& s) {
    if (!feed::is_valid_utf8(s)) std::abort();
}
void require_utf8(const std::optional<std::string>& s) {
    if (s) require_utf8(*s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    auto parsed = feed::parse_fetched_body("https://fuzz.example/feed", bytes);
    if (parsed) {
        // Whatever the input encoding, the records hold valid UTF-8.
        require_utf8(parsed->title);
        require_utf8(parsed->description);
        for (const auto& ep : parsed->episodes) {
            if (ep.audio_url.empty()) std::abort();
            require_utf8(ep.title);
            require_utf8(ep.audio_url);
            require_utf8(ep.description);
            require_utf8(ep.guid);
            for (const auto& ch : ep.chapters) require_utf8(ch.title);
        }
    }
    // The fetch's road parses its own body in place: it must read the same.
    auto in_place = feed::parse_body_in_place("https://fuzz.example/feed", std::string(bytes));
    if (parsed.has_value() != in_place.has_value()) std::abort();
    if (!parsed && parsed.error() != in_place.error()) std::abort();
    if (parsed) {
        if (parsed->title != in_place->title || parsed->description != in_place->description) std::abort();
        if (parsed->episodes.size() != in_place->episodes.size()) std::abort();
        for (std::size_t i = 0; i < parsed->episodes.size(); ++i) {
            const auto& a = parsed->episodes[i];
            const auto& b = in_place->episodes[i];
            if (a.title != b.title || a.audio_url != b.audio_url || a.guid != b.guid ||
                a.description != b.description || a.transcript_url != b.transcript_url ||
                a.chapters.size() != b.chapters.size()) {
                std::abort();
            }
        }
    }
    auto extras = feed::scan_item_extras(bytes);
    (void)extras;
    auto chapters = feed::parse_chapters_json(bytes);
    (void)chapters;

    std::string_view line = bytes.substr(0, 4096);
    if (auto url = feed::normalize_url(line)) {
        // The normalised form is a fixed point.
        if (feed::normalize_url(*url) != url) std::abort();
    }
    (void)feed::parse_date_unix(line);
    (void)feed::format_duration(static_cast<std::int64_t>(size) * 1000003 - 5);
    (void)feed::audio_extension(line);
    (void)feed::is_audio_url(line);
    (void)feed::clean_http_url(line);
    (void)feed::collapse_whitespace(line);
    return 0;
}
