#pragma once
// Text services for descriptions: HTML to one line, to blocks of spans and to
// links; character references; file-name-safe titles; display dates.
// Pure functions on UTF-8 text; nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tidelark {

struct TextLink {
    std::string text;  // what the reader sees
    std::string href;  // as written in the source, references decoded, trimmed, never empty

    bool operator==(const TextLink&) const = default;
};

// A run of text or a link.
using TextSpan = std::variant<std::string, TextLink>;

struct TextBlock {
    enum class Kind { Paragraph, Bullet, Heading };
    Kind kind = Kind::Paragraph;
    std::vector<TextSpan> spans;  // at least one; no empty or adjacent text spans
    std::uint8_t level = 0;       // headings only: 1 to 6 as written (h1 gives 1)

    bool operator==(const TextBlock&) const = default;
};

namespace text {

// One line of plain text: tags dropped, references decoded, white space collapsed.
std::string plain_text(std::string_view html);

// The blocks of a description in source order.
std::vector<TextBlock> html_to_blocks(std::string_view html);

// Every link of `html_to_blocks`, first occurrence of each href only.
std::vector<TextLink> description_links(std::string_view html);

// Decimal, hexadecimal and named character references, decoded in one pass.
std::string decode_entities(std::string_view text);

// A title made safe as one file name: never empty, never "." or "..", no path
// separator, no control character, at most 200 bytes.
std::string sanitize_file_name(std::string_view title);

// A feed date as "DD.MM.YYYY" in the offset written in the text, or none.
std::optional<std::string> format_display_date(std::string_view date);

// Unicode White_Space helpers for one end (both ends: trim_white_space of core/trim.h).
std::size_t white_space_length(std::string_view s, std::size_t i);  // bytes of the white-space character at i, or 0
std::string_view trim_white_space_start(std::string_view s);
std::string_view trim_white_space_end(std::string_view s);

}  // namespace text
}  // namespace tidelark
