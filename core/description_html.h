#pragma once
// The self-contained HTML document of the detail pane: escaped content, a
// strict content security policy, no script and nothing loaded from outside.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/text.h"

namespace tidelark {

// Colours and font of the detail pane.
struct DetailPalette {
    std::string background;
    std::string text;
    std::string link;
    std::string muted;
    std::string font_family;  // empty: the system font
    float font_size_pt = 10.0f;
    bool dark = false;
};

struct DetailSection {
    std::string heading;
    std::vector<std::string> items;  // plain text, never links
};

// The content of one detail page.
struct DetailPage {
    std::string lang;  // "de" or "en"
    std::string title;
    std::string heading;
    std::optional<std::string> meta;  // one line of facts under the heading
    std::vector<TextBlock> blocks;
    std::vector<std::string> hints;
    std::vector<DetailSection> sections;
    DetailPalette palette;
};

namespace description_html {

constexpr std::size_t MAX_BLOCKS = 5000;
constexpr std::size_t MAX_DOCUMENT_BYTES = 524288;

// Wraps an already rendered body into the whole document.
std::string document(std::string_view lang, std::string_view title, std::string_view body, const DetailPalette& palette);

std::string blocks_page(const DetailPage& page);

// For a description that is plain text: paragraphs at every blank line.
std::string plain_text_page(std::string_view lang, std::string_view title, std::string_view heading,
                            std::string_view text, const DetailPalette& palette);

// '&', '<' and '>' escaped; quotes stay.
std::string escape_html(std::string_view text);

// A '#' colour of 1 to 9 bytes unchanged, anything else "inherit".
std::string css_color(std::string_view value);

// Text spans escaped, links as anchors when `safe_link` accepts them.
std::string render_spans(const std::vector<TextSpan>& spans);

// The href when it is an http or https address of at most 2048 bytes without
// white space or control characters; none otherwise.
std::optional<std::string> safe_link(std::string_view href);

}  // namespace description_html
}  // namespace tidelark
