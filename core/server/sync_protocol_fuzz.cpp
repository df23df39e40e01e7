// Fuzzes the change reader; whatever it accepts must write and read back unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/server/sync_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tidelark;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    auto c = sync_protocol::parse_change(in);
    if (!c) return 0;
    // A speed that is not finite is written as null and reads back as none, so the comparison
    // below cannot hold for it.
    if (auto* p = std::get_if<PodcastPrefs>(&*c); p && p->speed && !std::isfinite(*p->speed)) return 0;
    auto text = sync_protocol::serialize_change(*c);
    // An abort makes the fuzzer keep the input as a finding.
    if (!text) std::abort();
    auto back = sync_protocol::parse_change(*text);
    if (!back || !(*back == *c)) std::abort();
    return 0;
}
