#pragma once
// The one text form of a media address. It names an episode across devices,
// so the output for a given input must never change.

#include <optional>
#include <string>
#include <string_view>

namespace tidelark::feed {

// Parses an absolute URL and writes it back normalised: scheme and host in
// lower case, default port dropped, "/" for an empty path of http(s), dot
// segments resolved, spaces, controls and non-ASCII bytes percent-encoded.
// None for a relative or invalid address.
std::optional<std::string> normalize_url(std::string_view text);

}  // namespace tidelark::feed
