#pragma once
// Minimal form of the library's episode record: only what the job messages
// need until the full record with every column lands here.

#include <cstdint>
#include <optional>
#include <string>

namespace tidelark {

// One row of `episodes` (id and title only, for now).
struct Episode {
    std::optional<std::int64_t> id;
    std::string title;
    std::string audio_url;

    bool operator==(const Episode&) const = default;
};

}  // namespace tidelark
