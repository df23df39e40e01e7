#pragma once
// A strict JSON reader for the texts the program stores itself: one JSON value,
// surrounded by nothing but spaces, tabs, carriage returns and line feeds, and
// no object that names a member twice (the ordinary reader would silently
// keep the last one).

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace tidelark::strict_json {

// The parsed value, or a Json error with the reader's message.
Result<nlohmann::json> parse(std::string_view text);

}  // namespace tidelark::strict_json
