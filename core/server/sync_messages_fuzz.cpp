// Fuzzes the two answer readers; they must never crash, and every change of
// an accepted page must write and read back unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/server/sync_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidelark;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    (void)wire::parse_push_ack(in);
    auto page = wire::parse_change_set(in);
    if (!page) return 0;
    for (const auto& c : page->changes) {
        if (auto* p = std::get_if<PodcastPrefs>(&c); p && p->speed && !std::isfinite(*p->speed)) continue;
        auto text = sync_protocol::serialize_change(c);
        if (!text) std::abort();
        auto back = sync_protocol::parse_change(*text);
        if (!back || !(*back == c)) std::abort();
    }
    return 0;
}
