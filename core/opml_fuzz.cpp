// Fuzzes the OPML reader; every address it returns must be unique and not blank.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/opml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    auto r = tidelark::opml::import_opml(in);
    if (r) {
        std::set<std::string> seen;
        for (const auto& a : *r) {
            if (a.empty() || !seen.insert(a).second) std::abort();
        }
    }
    return 0;
}
