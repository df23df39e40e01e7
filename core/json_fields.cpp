/*
 * Reads typed fields out of a parsed JSON object and words each mismatch in German, naming what
 * was expected and what was found. A FieldReader keeps a pointer to the caller's value, so that
 * value must outlive the reader and the array pointers taken from it. The typed readers go through
 * member, which settles absence, null and earlier failures, then check type or width and report
 * through fail. A non-empty error_ is itself the failure state, so the first failure stops later
 * reads.
 */
#include "core/json_fields.h"

#include <limits>
#include <utility>

#include <fmt/format.h>

namespace tidelark::json_fields {

using nlohmann::json;

std::string_view type_name(const json& value) {
    switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "Objekt";
    case json::value_t::array: return "Liste";
    case json::value_t::string: return "Text";
    case json::value_t::boolean: return "Wahrheitswert";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "Ganzzahl";
    case json::value_t::number_float: return "Zahl mit Nachkommastellen";
    // Binary and discarded values end up here.
    default: return "unbekannter Wert";
    }
}

std::optional<std::uint64_t> as_u64(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Integers held as signed land here, such as one built from a C++ int: 7 is accepted, -1 gives
    // none.
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const json& value) {
    const auto n = as_u64(value);
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::int64_t> as_i64(const json& value) {
    // Must come before the is_number_integer test, which is also true for unsigned values:
    // 9223372036854775808 would pass there and wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

FieldReader::FieldReader(const json& value, std::string where) : where_(std::move(where)) {
    if (value.is_object()) {
        object_ = &value;
    } else {
        // object_ stays null in this case; the recorded error makes member return before using it.
        fail(fmt::format("Objekt erwartet, gefunden {}", type_name(value)));
    }
}

// With where_ set to "Eintrag 3", the text `Feld "id" fehlt` is stored as `Eintrag 3: Feld "id"
// fehlt`.
void FieldReader::fail(std::string text) {
    if (!error_.empty()) return;
    error_ = where_.empty() ? std::move(text) : fmt::format("{}: {}", where_, text);
}

// A null result means either a permitted absence or a recorded failure; callers return in both
// cases and leave the difference to ok().
const json* FieldReader::member(std::string_view key, bool required, bool null_ok) {
    if (!ok()) return nullptr;
    const auto it = object_->find(key);
    if (it == object_->end()) {
        if (required) fail(fmt::format("Feld \"{}\" fehlt", key));
        return nullptr;
    }
    if (it->is_null()) {
        if (!null_ok) fail(fmt::format("Feld \"{}\" ist null", key));
        return nullptr;
    }
    return &*it;
}

namespace {

std::string wrong_type(std::string_view key, std::string_view expected, const json& found) {
    return fmt::format("Feld \"{}\": {} erwartet, gefunden {}", key, expected, type_name(found));
}

// Numbers are quoted with their value, so -1 in a 32-bit field reads `-1 liegt nicht in
// 0..4294967295`; other types are reported as a wrong type.
std::string out_of_range(std::string_view key, std::string_view range, const json& found) {
    if (found.is_number()) return fmt::format("Feld \"{}\": {} liegt nicht in {}", key, found.dump(), range);
    return wrong_type(key, "Ganzzahl", found);
}

constexpr std::string_view U32_RANGE = "0..4294967295";
constexpr std::string_view I64_RANGE = "dem 64-Bit-Bereich";

}  // namespace

// On failure `out` keeps its old value; the integer overloads behave the same way.
void FieldReader::required(std::string_view key, std::string& out) {
    const json* v = member(key, true, false);
    if (!v) return;
    if (!v->is_string()) return fail(wrong_type(key, "Text", *v));
    out = v->get<std::string>();
}

void FieldReader::required(std::string_view key, std::uint32_t& out) {
    const json* v = member(key, true, false);
    if (!v) return;
    const auto n = as_u32(*v);
    if (!n) return fail(out_of_range(key, U32_RANGE, *v));
    out = *n;
}

void FieldReader::required(std::string_view key, std::int64_t& out) {
    const json* v = member(key, true, false);
    if (!v) return;
    const auto n = as_i64(*v);
    if (!n) return fail(out_of_range(key, I64_RANGE, *v));
    out = *n;
}

void FieldReader::optional(std::string_view key, std::optional<std::string>& out) {
    // Cleared before the read, so a failure, even an earlier one, leaves none rather than the
    // caller's old value.
    out.reset();
    const json* v = member(key, false, true);
    if (!v) return;
    if (!v->is_string()) return fail(wrong_type(key, "Text", *v));
    out = v->get<std::string>();
}

void FieldReader::optional(std::string_view key, std::optional<std::uint32_t>& out) {
    out.reset();
    const json* v = member(key, false, true);
    if (!v) return;
    out = as_u32(*v);
    if (!out) fail(out_of_range(key, U32_RANGE, *v));
}

void FieldReader::optional(std::string_view key, std::optional<std::int64_t>& out) {
    out.reset();
    const json* v = member(key, false, true);
    if (!v) return;
    out = as_i64(*v);
    if (!out) fail(out_of_range(key, I64_RANGE, *v));
}

void FieldReader::defaulted(std::string_view key, bool& out, bool fallback) {
    // Set before the read, so `out` is defined even when the reader has already failed.
    out = fallback;
    const json* v = member(key, false, false);
    if (!v) return;
    if (!v->is_boolean()) return fail(wrong_type(key, "Wahrheitswert", *v));
    out = v->get<bool>();
}

void FieldReader::defaulted(std::string_view key, std::vector<std::string>& out) {
    out.clear();
    const json* list = array(key);
    if (!list) return;
    out.reserve(list->size());
    for (const json& item : *list) {
        if (!item.is_string()) {
            // Drops the elements already copied: ["a", 5] fails with an empty list, not with "a"
            // alone.
            out.clear();
            return fail(fmt::format("Feld \"{}\": Liste von Texten erwartet, Element ist {}", key, type_name(item)));
        }
        out.push_back(item.get<std::string>());
    }
}

const json* FieldReader::array(std::string_view key) {
    const json* v = member(key, false, false);
    if (!v) return nullptr;
    if (!v->is_array()) {
        fail(wrong_type(key, "Liste", *v));
        return nullptr;
    }
    return v;
}

}  // namespace tidelark::json_fields
