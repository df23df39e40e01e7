/*
 * Runs the library parser with a callback that watches object keys, since the parsed value itself
 * no longer shows a repeated name. `parse` adds a check in front and turns each kind of refusal
 * from `read` into an error.
 */
#include "core/strict_json.h"

#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace tidelark::strict_json {

tl::expected<nlohmann::json, Refusal> read(std::string_view text) {
    using nlohmann::json;
    // One set of names per object still open, so a name may recur in a nested or sibling object.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::key:
                if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
                    !duplicate) {
                    duplicate = parsed.get<std::string>();
                }
                break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            default: break;
        }
        // False would make the parser drop the value.
        return true;
    };
    try {
        json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        // Looked at only after the whole text has parsed, so a syntax error further on wins over a
        // duplicate already seen.
        if (duplicate) return tl::unexpected(Refusal{Refusal::Kind::DuplicateKey, {}, 0, *duplicate});
        return value;
    } catch (const json::parse_error& e) {
        // This handler must precede the wider one, as parse_error derives from json::exception.
        return tl::unexpected(Refusal{Refusal::Kind::Syntax, e.what(), e.byte, {}});
    } catch (const json::exception& e) {
        return tl::unexpected(Refusal{Refusal::Kind::Other, e.what(), 0, {}});
    }
}

Result<nlohmann::json> parse(std::string_view text) {
    // The ordinary reader skips a byte-order mark; stored JSON never has one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail(Error::json("JSON-Text beginnt mit einer Bytereihenfolge-Marke"));
    auto value = read(text);
    if (value) return std::move(*value);
    if (value.error().kind == Refusal::Kind::DuplicateKey) {
        return fail(Error::json(fmt::format("doppelter Schlüssel `{}`", value.error().key)));
    }
    return fail(Error::json(value.error().reader_message));
}

}  // namespace tidelark::strict_json
