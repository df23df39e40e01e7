#pragma once
// A strict JSON reader: one JSON value, surrounded by nothing but spaces,
// tabs, carriage returns and line feeds, and no object that names a member
// twice (the ordinary reader would silently keep the last one). `parse` is
// for the texts the program stores itself; `read` says why a text was refused,
// for readers that word their own failures (the sync server's answers).

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/error.h"

namespace tidelark::strict_json {

// Why `read` refused a text.
struct Refusal {
    enum class Kind {
        Syntax,        // not JSON; `byte` is where the reader stopped
        Other,         // the reader failed otherwise
        DuplicateKey,  // an object names `key` twice (the first such key)
    };
    Kind kind = Kind::Syntax;
    std::string reader_message;  // the reader's own message (Syntax, Other); may quote the text
    std::size_t byte = 0;
    std::string key;
};

// The parsed value, or why it was refused. A leading byte-order mark is
// skipped, as the ordinary reader does.
tl::expected<nlohmann::json, Refusal> read(std::string_view text);

// The parsed value, or a Json error with the reader's message. Stored JSON
// never starts with a byte-order mark: one is refused.
Result<nlohmann::json> parse(std::string_view text);

}  // namespace tidelark::strict_json
