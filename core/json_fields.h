#pragma once
// Reading a server answer record by its field table, all or nothing: members
// with other names are skipped, a wrong JSON type or an integer outside its
// width fails the whole record, null counts as absent only for optional
// members, and absent members take their default or fail. Members given twice
// are refused earlier, by `strict_json::parse`.
//
//   FieldReader r(value);
//   r.required("title", feed.title);
//   r.optional("author", feed.author);
//   if (!r.ok()) return tl::unexpected(r.error());
//
// The first failure is kept; later calls do nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidelark::json_fields {

class FieldReader {
public:
    // `where` names the record in error texts ("Eintrag 3 von \"feeds\""); a
    // value that is not an object fails at once.
    explicit FieldReader(const nlohmann::json& value, std::string where = {});

    bool ok() const { return error_.empty(); }
    // The first failure, e.g. `Feld "title" fehlt`.
    const std::string& error() const { return error_; }

    // Present and not null.
    void required(std::string_view key, std::string& out);
    void required(std::string_view key, std::uint32_t& out);
    void required(std::string_view key, std::int64_t& out);
    // Absent and null give none.
    void optional(std::string_view key, std::optional<std::string>& out);
    void optional(std::string_view key, std::optional<std::uint32_t>& out);
    void optional(std::string_view key, std::optional<std::int64_t>& out);
    // Absent gives `fallback`; null fails.
    void defaulted(std::string_view key, bool& out, bool fallback);
    void defaulted(std::string_view key, std::vector<std::string>& out);
    // The member's array, absent gives none; null or another type fails.
    const nlohmann::json* array(std::string_view key);

    // Records a failure of the caller's own (a bad element of an array).
    void fail(std::string text);

private:
    // The member, or none when absent; fails when null and `null_ok` is false.
    const nlohmann::json* member(std::string_view key, bool required, bool null_ok);

    const nlohmann::json* object_ = nullptr;
    std::string where_;
    std::string error_;
};

// The JSON type's German name for error texts ("Text", "Zahl", "null", ...).
std::string_view type_name(const nlohmann::json& value);

// A JSON integer within the width, else none (fractions and numbers written
// with an exponent are not integers).
std::optional<std::uint32_t> as_u32(const nlohmann::json& value);
std::optional<std::int64_t> as_i64(const nlohmann::json& value);
std::optional<std::uint64_t> as_u64(const nlohmann::json& value);

}  // namespace tidelark::json_fields
