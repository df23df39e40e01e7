/*
 * Converts silences to and from JSON through the overloads nlohmann finds by argument-dependent
 * lookup.
 */
#include "core/loudness/analysis.h"

#include <nlohmann/json.hpp>

namespace tidelark {

void to_json(nlohmann::json& j, const Silence& s) { j = nlohmann::json{{"start_ms", s.start_ms}, {"end_ms", s.end_ms}}; }

void from_json(const nlohmann::json& j, Silence& s) {
    j.at("start_ms").get_to(s.start_ms);
    // A missing key throws here, after start_ms was already overwritten.
    j.at("end_ms").get_to(s.end_ms);
}

}  // namespace tidelark
