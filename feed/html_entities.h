#pragma once
// Lookup of HTML named character references.

#include <optional>
#include <string_view>

namespace tidelark::html_entities {

// `name` without the leading "&", with its ";" when written with one ("nbsp;",
// "amp;"); legacy names such as "amp" also match without it. Returns the
// characters as UTF-8, or none for an unknown name.
std::optional<std::string_view> lookup(std::string_view name);

}  // namespace tidelark::html_entities
