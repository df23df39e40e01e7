#include "core/strict_json.h"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tidelark::strict_json {

Result<nlohmann::json> parse(std::string_view text) {
    using nlohmann::json;
    // The ordinary reader skips a byte-order mark; stored JSON never has one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail(Error::json("JSON-Text beginnt mit einer Bytereihenfolge-Marke"));

    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    bool has_duplicate = false;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !has_duplicate) {
                    has_duplicate = true;
                    duplicate = parsed.get<std::string>();
                }
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            default: break;
        }
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        if (has_duplicate) return fail(Error::json(fmt::format("doppelter Schlüssel `{}`", duplicate)));
        return value;
    } catch (const json::exception& e) {
        return fail(Error::json(e.what()));
    }
}

}  // namespace tidelark::strict_json
