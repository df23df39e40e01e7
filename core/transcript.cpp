/*
 * Turns a transcript body of uncertain format into plain text with a blank line between
 * paragraphs. The content type and the look of the body choose the reader: JSON segments first,
 * then caption cues, HTML and plain text, and JSON that yields no text falls through to the later
 * tests. The segment and cue readers feed a `Paragraphs` value through `append_text`, which closes
 * long paragraphs as it goes, so `finish_paragraphs` has to come last to collect the unfinished
 * one.
 */
#include "core/transcript.h"

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "core/trim.h"
#include "feed/text.h"

namespace tidelark::transcript {

namespace {

using json = nlohmann::json;

// A lower limit for splitting, in bytes, not a maximum: a paragraph grows past it until an added
// piece of text ends with a closing mark.
constexpr std::size_t PARAGRAPH_BYTES = 350;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool ends_paragraph(std::string_view s) {
    static constexpr std::array<std::string_view, 7> CLOSERS{".", "!", "?", "\"", "\xc2\xbb", "\xe2\x80\x9d",
                                                             "\xe2\x80\xa6"};
    s = text::trim_white_space_end(s);
    for (auto c : CLOSERS) {
        if (s.ends_with(c)) return true;
    }
    return false;
}

// Parses the whole text (trailing JSON white space allowed); none on a syntax
// error or when a member of a segment or document is named twice, which the
// default reader would silently accept.
std::optional<json> parse_json(std::string_view text) {
    static const std::set<std::string, std::less<>> KNOWN{"segments", "speaker", "body", "text"};
    std::vector<std::set<std::string>> keys;
    bool duplicate = false;
    json::parser_callback_t cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: keys.emplace_back(); break;
        case json::parse_event_t::object_end:
            if (!keys.empty()) keys.pop_back();
            break;
        case json::parse_event_t::key:
            if (!keys.empty() && parsed.is_string()) {
                const auto& k = parsed.get_ref<const std::string&>();
                // Only the four known names count, so a repeated unknown member is let through;
                // each object has its own set.
                if (KNOWN.count(k) && !keys.back().insert(k).second) duplicate = true;
            }
            break;
        default: break;
        }
        return true;
    };
    json j = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
    if (j.is_discarded() || duplicate) return std::nullopt;
    return j;
}

// Unknown members are skipped and a missing body stays at its default, but a known one of the
// wrong type refuses the segment. A null speaker counts as none.
std::optional<Segment> read_segment(const json& j) {
    Segment s;
    if (j.is_object()) {
        bool have_body = false;
        for (auto it = j.begin(); it != j.end(); ++it) {
            const auto& k = it.key();
            if (k == "speaker") {
                if (it->is_string()) s.speaker = it->get<std::string>();
                else if (!it->is_null()) return std::nullopt;
            } else if (k == "body" || k == "text") {
                if (have_body || !it->is_string()) return std::nullopt;  // both keys, or not a string
                have_body = true;
                s.body = it->get<std::string>();
            }
        }
        return s;
    }
    if (j.is_array()) {
        // Positional form [speaker, body].
        if (j.size() > 2) return std::nullopt;
        if (j.size() >= 1) {
            if (j[0].is_string()) s.speaker = j[0].get<std::string>();
            else if (!j[0].is_null()) return std::nullopt;
        }
        if (j.size() == 2) {
            if (!j[1].is_string()) return std::nullopt;
            s.body = j[1].get<std::string>();
        }
        return s;
    }
    return std::nullopt;
}

// One unreadable segment refuses the whole list; an empty array is a valid, empty list.
std::optional<std::vector<Segment>> read_segment_list(const json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<Segment> out;
    for (const auto& item : j) {
        auto s = read_segment(item);
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

std::optional<std::vector<Segment>> read_doc(const json& j) {
    if (j.is_object()) {
        auto it = j.find("segments");
        if (it == j.end()) return std::nullopt;
        return read_segment_list(*it);
    }
    // The positional form of a document is an array holding just the segment list, as in
    // [[["A","hi"]]].
    if (j.is_array() && j.size() == 1) return read_segment_list(j[0]);
    return std::nullopt;
}

// A name is written only when the speaker changes, and a segment without one continues the last. A
// "Hi", A "there", B "Yes" gives "A: Hi there" and "B: Yes" as two paragraphs.
std::string from_segments(const std::vector<Segment>& segments) {
    Paragraphs p;
    std::optional<std::string> last_speaker;
    for (const auto& s : segments) {
        if (s.speaker && (!last_speaker || *last_speaker != *s.speaker)) {
            if (!p.current.empty()) p.paragraphs.push_back(std::move(p.current));
            // A moved-from string has no specified content, so it must be cleared before reuse.
            p.current.clear();
            append_text(p, *s.speaker);
            p.current += ':';
            last_speaker = s.speaker;
        }
        append_text(p, s.body);
    }
    return join(finish_paragraphs(std::move(p)), "\n\n");
}

bool only_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string from_cues(std::string_view body) {
    Paragraphs p;
    std::string last;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (line.ends_with('\r') && end < body.size()) line.remove_suffix(1);
        line = trim_white_space(line);
        start = end + 1;
        // Tested before cleaning, since `clean_text` drops ">" and would make a timing line
        // unrecognisable.
        if (line.empty() || line == "WEBVTT" || line.starts_with("NOTE") ||
            line.find("-->") != std::string_view::npos || only_digits(line))
            continue;
        std::string cleaned = clean_text(line);
        // Skipped lines do not touch `last`, so a repeat is noticed across the cue number and
        // timing between two captions; once a different caption intervenes, the text is kept.
        if (cleaned == last) continue;  // a caption repeated across cues appears once
        append_text(p, cleaned);
        last = std::move(cleaned);
    }
    return join(finish_paragraphs(std::move(p)), "\n\n");
}

std::string from_html(std::string_view body) {
    const auto texts = block_texts(body);
    if (!texts.empty()) return join(texts, "\n\n");
    // Markup without a single non-blank block falls back to stripping tags and decoding entities.
    return collapse_whitespace(clean_text(body));
}

// One pass from left to right: inserted text is not searched again. `from` must not be empty, or
// the position would never advance and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (true) {
        const std::size_t at = s.find(from, i);
        if (at == std::string::npos) break;
        out.append(s, i, at - i);
        out += to;
        i = at + from.size();
    }
    out.append(s, i);
    s = std::move(out);
}

}  // namespace

std::optional<std::vector<Segment>> json_segments(std::string_view text) {
    auto j = parse_json(text);
    if (!j) return std::nullopt;
    auto doc = read_doc(*j);
    // A bare list such as [["A","hi"]] is first tried as a one-element document, but "A" is no
    // segment, so that reading fails and the list reading below takes it. An empty document gets
    // the same second try.
    if (doc && !doc->empty()) return doc;
    return read_segment_list(*j);
}

std::string clean_text(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool in_markup = false;
    for (char c : line) {
        if (c == '<') in_markup = true;
        else if (c == '>') in_markup = false;
        else if (!in_markup) out += c;
    }
    // Entities are decoded after the markup is gone, so an escaped "&lt;b&gt;" survives as the
    // text "<b>" instead of being removed as a tag.
    replace_all(out, "&amp;", "&");
    replace_all(out, "&lt;", "<");
    replace_all(out, "&gt;", ">");
    replace_all(out, "&quot;", "\"");
    replace_all(out, "&#39;", "'");
    replace_all(out, "&nbsp;", " ");
    return out;
}

void append_text(Paragraphs& p, std::string_view t) {
    t = trim_white_space(t);
    if (t.empty()) return;
    if (!p.current.empty()) p.current += ' ';
    p.current += t;
    if (p.current.size() >= PARAGRAPH_BYTES && ends_paragraph(p.current)) {
        p.paragraphs.push_back(std::move(p.current));
        p.current.clear();
    }
}

std::vector<std::string> finish_paragraphs(Paragraphs p) {
    if (!p.current.empty()) p.paragraphs.push_back(std::move(p.current));
    // The explicit move is needed: a member of a local object is not moved implicitly on return.
    return std::move(p.paragraphs);
}

std::vector<std::string> block_texts(std::string_view html) {
    std::vector<std::string> out;
    for (const auto& block : text::html_to_blocks(html)) {
        std::string t;
        for (const auto& span : block.spans) {
            // A link adds just its text. Only these two alternatives are handled; std::get throws
            // if a span holds another.
            if (const auto* s = std::get_if<std::string>(&span)) t += *s;
            else t += std::get<TextLink>(span).text;
        }
        if (!trim_white_space(t).empty()) out.push_back(std::move(t));
    }
    return out;
}

std::string collapse_whitespace(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t n = text::white_space_length(s, i)) {
            i += n;
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && text::white_space_length(s, j) == 0) ++j;
        // The space goes in front of a word rather than behind it, so white space at both ends
        // vanishes: " a \n b " becomes "a b".
        if (!out.empty()) out += ' ';
        out.append(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string server_error(std::string_view cause) { return "Server-Fehler: " + std::string(cause); }

std::string parse_transcript(std::string_view content_type, std::string_view body) {
    const std::string_view trimmed = text::trim_white_space_start(body);
    auto has = [&](std::string_view word) { return content_type.find(word) != std::string_view::npos; };

    if (has("json") || trimmed.starts_with('{') || trimmed.starts_with('[')) {
        if (auto segments = json_segments(trimmed)) {
            std::string t = from_segments(*segments);
            if (!trim_white_space(t).empty()) return t;
        }
    }
    if (has("vtt") || has("srt") || (trimmed.size() >= 6 && trimmed.starts_with("WEBVTT")) ||
        body.find("-->") != std::string_view::npos) {
        return from_cues(body);
    }
    if (has("html")) return from_html(body);
    if (trimmed.empty()) return collapse_whitespace(body);
    if (trimmed.starts_with('<')) return from_html(body);
    // A body that looks like JSON but gave no text yields an empty result, so raw JSON is not
    // returned as a transcript.
    if (trimmed.starts_with('[') || trimmed.starts_with('{')) return std::string();
    return collapse_whitespace(body);
}

}  // namespace tidelark::transcript
