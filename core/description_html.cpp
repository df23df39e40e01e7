/*
 * Turns text blocks or plain text into complete HTML pages. The two page builders assemble a body
 * from pieces they have already escaped, then pass it to document, which adds the head, the
 * content policy and a style sheet made from the palette. document inserts the body as it stands,
 * so whoever calls it must have escaped the text first. Link targets pass a scheme and character
 * check, and a refused target leaves just its text on the page.
 */
#include "core/description_html.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "core/trim.h"
#include "feed/strings.h"

namespace tidelark::description_html {

namespace {

// default-src blocks scripts, images and other loads; the style exception is needed because the
// page carries its own style element. form-action and base-uri do not fall back to default-src, so
// they are named separately. The text stands inside a double-quoted attribute and must stay free
// of double quotes.
constexpr std::string_view CSP = "default-src 'none'; style-src 'unsafe-inline'; form-action 'none'; base-uri 'none'";
constexpr std::string_view CAP_CLOSING = "\n</main></body></html>\n";

// Appends pieces in place. `"literal" + std::string` chains make g++ 12 at -O3
// report a false -Wrestrict inside libstdc++, and they copy every piece twice.
template <class... Pieces>
void append_all(std::string& out, const Pieces&... pieces) {
    (out.append(std::string_view(pieces)), ...);
}

template <class... Pieces>
std::string concat(const Pieces&... pieces) {
    std::string out;
    append_all(out, pieces...);
    return out;
}

// Also escapes quotes, which would otherwise end the attribute value. One pass over the input
// means that the ampersand of a new entity is not escaped again.
std::string escape_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The shortest decimal that reads back as the same float, without exponent.
std::string font_size_text(float pt) {
    // NaN is handled first because clamp would return it unchanged. So 12.5 gives "12.5", 100
    // gives "48" and NaN gives "6".
    const float v = std::isnan(pt) ? 6.0f : std::clamp(pt, 6.0f, 48.0f);
    // The clamped range keeps the fixed notation far below 64 characters, so the conversion cannot
    // run out of room.
    std::array<char, 64> buf{};
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    return std::string(buf.data(), r.ptr);
}

std::string css(const DetailPalette& p) {
    std::string font = "system-ui, sans-serif";
    if (!p.font_family.empty()) font = concat("\"", escape_html(p.font_family), "\", ", font);
    std::string s;
    s += ":root{color-scheme:";
    s += p.dark ? "dark" : "light";
    s += "}body{margin:.5rem .75rem;max-width:70ch;line-height:1.5;background:";
    s += css_color(p.background);
    s += ";color:";
    s += css_color(p.text);
    s += ";font-family:";
    s += font;
    s += ";font-size:";
    s += font_size_text(p.font_size_pt);
    s += "pt}h1{font-size:1.3em}h2{font-size:1.15em}h3{font-size:1.05em}p{margin:.6em 0}ul,ol{margin:.6em 0;"
         "padding-left:1.4em}a{color:";
    s += css_color(p.link);
    s += ";text-decoration:underline}:focus-visible{outline:2px solid currentColor;outline-offset:2px}.meta,.hint{"
         "color:";
    s += css_color(p.muted);
    s += "}@media (forced-colors: active){body{background:Canvas;color:CanvasText}a{color:LinkText}}";
    return s;
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The result enters the style sheet unescaped, so only "#" followed by hex digits passes, nine
// characters at most; "red" or "#fff;x" becomes "inherit".
std::string css_color(std::string_view value) {
    if (value.empty() || value.size() > 9 || value.front() != '#') return "inherit";
    for (char c : value.substr(1)) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return "inherit";
    }
    return std::string(value);
}

std::optional<std::string> safe_link(std::string_view href) {
    if (href.size() > 2048) return std::nullopt;
    for (std::size_t i = 0; i < href.size(); ++i) {
        const auto b = static_cast<unsigned char>(href[i]);
        if (b < 0x20 || b == 0x7F) return std::nullopt;
        // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < href.size()) {
            const auto n = static_cast<unsigned char>(href[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return std::nullopt;
        }
        if (text::white_space_length(href, i)) return std::nullopt;
    }
    // Relative addresses and other schemes, such as mailto, fail here. The accepted text is
    // returned unchanged and still needs attribute escaping.
    if (!feed::istarts_with_ascii(href, "http://") && !feed::istarts_with_ascii(href, "https://")) return std::nullopt;
    return std::string(href);
}

std::string render_spans(const std::vector<TextSpan>& spans) {
    std::string out;
    for (const auto& span : spans) {
        if (const auto* t = std::get_if<std::string>(&span)) {
            out += escape_html(*t);
            continue;
        }
        // std::get throws if the span holds another alternative, so a new span type needs its own
        // branch above.
        const auto& link = std::get<TextLink>(span);
        if (auto href = safe_link(link.href)) {
            append_all(out, "<a href=\"", escape_attribute(*href), "\">", escape_html(link.text), "</a>");
        } else {
            out += escape_html(link.text);
        }
    }
    return out;
}

std::string document(std::string_view lang, std::string_view title, std::string_view body, const DetailPalette& palette) {
    std::string doc;
    doc.reserve(body.size() + 1024);
    doc += "<!DOCTYPE html>\n<html lang=\"";
    // Any language other than "en" becomes "de", which also keeps the caller's text out of the
    // attribute.
    doc += lang == "en" ? "en" : "de";
    doc += "\">\n<head>\n<meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" content=\"";
    doc += CSP;
    doc += "\">\n<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
    doc += escape_html(title);
    doc += "</title>\n<style>";
    doc += css(palette);
    doc += "</style>\n</head>\n<body>\n<main>\n";
    doc += body;
    doc += "</main>\n</body>\n</html>\n";
    if (doc.size() > MAX_DOCUMENT_BYTES) {
        // Moves back over UTF-8 continuation bytes so that no character is split: if a three-byte
        // character starts one byte before the limit, the cut lands on its first byte and drops it
        // whole. The closing tags come on top of the limit.
        std::size_t cut = MAX_DOCUMENT_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(doc[cut]) & 0xC0) == 0x80) --cut;
        doc.resize(cut);
        doc += CAP_CLOSING;
    }
    return doc;
}

std::string blocks_page(const DetailPage& page) {
    std::string body;
    append_all(body, "<h1>", escape_html(page.heading), "</h1>\n");
    if (page.meta) append_all(body, "<p class=\"meta\">", escape_html(*page.meta), "</p>\n");
    bool in_list = false;
    // Blocks past the limit are dropped without notice.
    const std::size_t n = std::min(page.blocks.size(), MAX_BLOCKS);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& block = page.blocks[i];
        const bool is_bullet = block.kind == TextBlock::Kind::Bullet;
        // List tags are written only where the kind changes, before the block itself: bullet,
        // bullet, paragraph gives one list with two items, closed ahead of the paragraph.
        if (is_bullet && !in_list) body += "<ul>\n";
        if (!is_bullet && in_list) body += "</ul>\n";
        in_list = is_bullet;
        const std::string spans = render_spans(block.spans);
        switch (block.kind) {
        case TextBlock::Kind::Paragraph: append_all(body, "<p>", spans, "</p>\n"); break;
        case TextBlock::Kind::Bullet: append_all(body, "<li>", spans, "</li>\n"); break;
        case TextBlock::Kind::Heading: {
            // Shifted by one because h1 is the page heading: level 1 becomes h2, and levels 5 and
            // above all become h6.
            const std::string level = std::to_string(std::min(block.level + 1, 6));
            append_all(body, "<h", level, ">", spans, "</h", level, ">\n");
            break;
        }
        }
    }
    // Closes a list that ran to the last block, since no later block did so.
    if (in_list) body += "</ul>\n";
    for (const auto& hint : page.hints) append_all(body, "<p class=\"hint\">", escape_html(hint), "</p>\n");
    for (const auto& section : page.sections) {
        if (section.items.empty()) continue;
        append_all(body, "<h2>", escape_html(section.heading), "</h2>\n<ol class=\"list\">\n");
        for (const auto& item : section.items) append_all(body, "<li>", escape_html(item), "</li>\n");
        body += "</ol>\n";
    }
    return document(page.lang, page.title, body, page.palette);
}

std::string plain_text_page(std::string_view lang, std::string_view title, std::string_view heading,
                            std::string_view text, const DetailPalette& palette) {
    std::string body = concat("<h1>", escape_html(heading), "</h1>\n");
    std::size_t start = 0;
    // The equality lets empty text or text ending in a blank line take one last pass with an empty
    // piece, which is skipped. For "a\n\n\nb" the pieces are "a" and "\nb", and trimming removes
    // the spare newline. A single newline inside a piece does not start a new paragraph.
    while (start <= text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = trim_white_space(text.substr(start, end - start));
        if (!piece.empty()) append_all(body, "<p>", escape_html(piece), "</p>\n");
        start = end + 2;
    }
    return document(lang, title, body, palette);
}

}  // namespace tidelark::description_html
