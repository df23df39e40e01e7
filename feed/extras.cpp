/*
 * Collects chapters, transcript, chapter-file and enclosure links from the items of a feed, and
 * reads chapter lists from JSON. `scan_item_extras` is a small tag scanner that works on the UTF-8
 * text: it tracks the open elements and the current item, and passes the attributes of tags to
 * `on_extra_element`, which fills that item. It stops at the first markup it cannot follow and
 * keeps the items finished by then. Chapters from both sources end in `finish_chapters`, which
 * tidies titles and sorts by start.
 */
#include "feed/extras.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "feed/encoding.h"
#include "feed/feed.h"
#include "feed/strings.h"

namespace tidelark::feed {

namespace {

// Prefixes are ignored rather than resolved, so "podcast:chapters" and "psc:chapters" both count
// as "chapters".
std::string_view local_part(std::string_view name) {
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits the attribute text of a tag; stops at the first malformed attribute.
RawAttributes split_attributes(std::string_view s) {
    // Returns the values as written, with entities still in them; `attribute_value` decodes them.
    // Attributes read before a malformed one are kept.
    RawAttributes out;
    std::size_t p = 0;
    while (true) {
        while (p < s.size() && is_space(s[p])) ++p;
        if (p >= s.size() || s[p] == '/') break;
        std::size_t name_start = p;
        while (p < s.size() && !is_space(s[p]) && s[p] != '=' && s[p] != '/') ++p;
        std::string_view name = s.substr(name_start, p - name_start);
        while (p < s.size() && is_space(s[p])) ++p;
        if (name.empty() || p >= s.size() || s[p] != '=') break;
        ++p;
        while (p < s.size() && is_space(s[p])) ++p;
        if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) break;
        // Just the same kind of quote closes a value, so `title="it's"` stays whole.
        char quote = s[p++];
        std::size_t close = s.find(quote, p);
        if (close == std::string_view::npos) break;
        out.push_back({name, s.substr(p, close - p)});
        p = close + 1;
    }
    return out;
}

// Looks for words anywhere in the type, so "application/x-subrip" ranks as `Srt`. The table's
// order decides when a type contains several of them, and a missing type ranks as `Other`.
TranscriptFormat transcript_rank(std::optional<std::string> type) {
    if (!type) return TranscriptFormat::Other;
    std::string t = lower_ascii(*type);
    struct Word {
        const char* word;
        TranscriptFormat rank;
    };
    static constexpr Word WORDS[] = {{"vtt", TranscriptFormat::Vtt},   {"srt", TranscriptFormat::Srt},
                                     {"subrip", TranscriptFormat::Srt}, {"json", TranscriptFormat::Json},
                                     {"html", TranscriptFormat::Html}, {"plain", TranscriptFormat::Plain}};
    for (const auto& w : WORDS)
        if (t.find(w.word) != std::string::npos) return w.rank;
    return TranscriptFormat::Other;
}

// Which field of the current item the text between tags belongs to.
enum class Target { None, Title, Guid };

// Where the ">" that closes the markup begun before `from` stands, or s.size():
// a ">" inside a quoted value does not close it, nor, with `brackets`, one
// inside square brackets (a document type's internal subset).
std::size_t markup_end(std::string_view s, std::size_t from, bool brackets) {
    // In `<!DOCTYPE rss [<!ENTITY a "b">]>` the first ">" stands at depth 1 and is passed over;
    // the last one, at depth 0, is returned. A result of `s.size()` means the markup is not
    // closed, and callers stop there.
    std::size_t q = from;
    int depth = 0;
    char quote = 0;
    for (; q < s.size(); ++q) {
        char c = s[q];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (brackets && c == '[') {
            ++depth;
        } else if (brackets && c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            break;
        }
    }
    return q;
}

// An item is kept for its transcript, chapter file or chapters; an enclosure, title or guid alone
// is not enough. The current item is cleared either way, so text after it is not added to it.
void finish_item(std::vector<ItemExtras>& kept, std::optional<ItemExtras>& current) {
    if (current && (current->transcript_url || current->chapters_url || !current->chapters.empty()))
        kept.push_back(std::move(*current));
    current.reset();
}

}  // namespace

// Returns the first value that is not blank, decoded and trimmed. A blank one lets the search go
// on to another attribute with the same local name, but an entity that cannot be decoded ends it
// without a result.
std::optional<std::string> attribute_value(const RawAttributes& attributes, std::string_view name) {
    for (const auto& a : attributes) {
        if (!iequals_ascii(local_part(a.name), name)) continue;
        std::string decoded;
        if (!decode_entities(a.value, decoded)) return std::nullopt;
        std::string_view v = trim(decoded);
        if (!v.empty()) return std::string(v);
    }
    return std::nullopt;
}

// Reads a start time in milliseconds: "1:02:03.5" gives 3723 seconds and 500, so 3723500. Unlike
// `parse_duration_ns` it takes signs and any number of pieces, and it does not trim. A bad clock
// or an overflow gives nothing, while a bad fraction counts as zero.
std::optional<std::int64_t> parse_chapter_start(std::string_view text) {
    std::size_t dot = text.find('.');
    std::string_view clock = text.substr(0, dot);
    std::int64_t seconds = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = clock.find(':', start);
        std::string_view piece = clock.substr(start, colon == std::string_view::npos ? clock.npos : colon - start);
        bool negative = false;
        // Each piece has its own sign, which applies to that piece alone: "-1:30" is -60 + 30, so
        // -30 seconds.
        if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
            negative = piece[0] == '-';
            piece.remove_prefix(1);
        }
        if (piece.empty()) return std::nullopt;
        std::int64_t value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return std::nullopt;
            // The builtins report overflow instead of leaving it undefined, so a very long number
            // is refused.
            if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value))
                return std::nullopt;
        }
        if (negative) value = -value;
        if (__builtin_mul_overflow(seconds, 60, &seconds) || __builtin_add_overflow(seconds, value, &seconds))
            return std::nullopt;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    std::int64_t fraction = 0;
    if (dot != std::string_view::npos && dot + 1 < text.size()) {
        // Cuts or fills the fraction to three characters, which makes it milliseconds: "25"
        // becomes "250" and "2345" becomes "234".
        std::string digits(text.substr(dot + 1, 3));
        digits.resize(3, '0');
        std::string_view d = digits;
        bool negative = false;
        if (d[0] == '+' || d[0] == '-') {
            negative = d[0] == '-';
            d.remove_prefix(1);
        }
        bool ok = !d.empty();
        std::int64_t v = 0;
        for (char c : d) {
            if (c < '0' || c > '9') ok = false;
            else v = v * 10 + (c - '0');
        }
        fraction = ok ? (negative ? -v : v) : 0;
    }
    std::int64_t ms;
    if (__builtin_mul_overflow(seconds, 1000, &ms) || __builtin_add_overflow(ms, fraction, &ms)) return std::nullopt;
    return ms;
}

// Called for tags with their prefix removed; a null `item` means the tag stands outside an item
// and is ignored. The element name picks the field to fill.
void on_extra_element(std::string_view local_name, const RawAttributes& attributes, ItemExtras* item) {
    if (!item) return;
    if (iequals_ascii(local_name, "chapter")) {
        auto start_text = attribute_value(attributes, "start");
        // A chapter without a readable start is dropped, as it could not be put in order.
        if (!start_text) return;
        auto start = parse_chapter_start(*start_text);
        if (!start) return;
        Chapter ch;
        ch.start_ms = *start;
        ch.title = attribute_value(attributes, "title").value_or("");
        ch.url = attribute_value(attributes, "href");
        if (auto image = attribute_value(attributes, "image")) ch.image_url = clean_http_url(*image);
        item->chapters.push_back(std::move(ch));
    } else if (iequals_ascii(local_name, "chapters")) {
        // The first address wins. An element without a usable one leaves the field empty for a
        // later element.
        if (!item->chapters_url) item->chapters_url = attribute_value(attributes, "url");
    } else if (iequals_ascii(local_name, "enclosure")) {
        if (!item->enclosure_url) item->enclosure_url = attribute_value(attributes, "url");
    } else if (iequals_ascii(local_name, "transcript")) {
        auto url = attribute_value(attributes, "url");
        if (!url) return;
        TranscriptFormat rank = transcript_rank(attribute_value(attributes, "type"));
        // A lower rank is preferred. The strict comparison keeps the first of two transcripts with
        // equal rank.
        if (!item->transcript_url || rank < item->transcript_rank) {
            item->transcript_url = std::move(url);
            item->transcript_rank = rank;
        }
    }
}

std::vector<ItemExtras> scan_item_extras(std::string_view raw) {
    // `s` and the names in `open` point into `converted` or `raw`, so both must stay unchanged
    // until the scan ends.
    std::optional<std::string> converted = to_utf8_if_needed(raw);
    std::string_view s = converted ? std::string_view(*converted) : raw;
    // Converted text carries no byte-order mark, so it is removed just from a body used as it is.
    if (!converted && s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);

    std::vector<ItemExtras> kept;
    std::optional<ItemExtras> current;
    Target target = Target::None;
    std::vector<std::string_view> open;  // element names, to catch mismatched end tags
    std::size_t p = 0;
    auto on_text = [&](std::string_view text) {
        // Text counts while a title or guid inside an item is open. The first piece that decodes
        // and is not blank fills the field, and later pieces leave it alone.
        if (!current || target == Target::None) return;
        auto& field = target == Target::Title ? current->title : current->guid;
        if (field) return;
        std::string decoded;
        if (!decode_entities(text, decoded)) return;
        std::string_view t = trim(decoded);
        if (!t.empty()) field = std::string(t);
    };
    while (p < s.size()) {
        // `memchr` jumps to the next tag without looking at the text byte by byte. Without a
        // further tag, `lt` is the end, and the last text is handled before the loop stops.
        const void* hit = std::memchr(s.data() + p, '<', s.size() - p);
        std::size_t lt = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
        if (lt > p) on_text(s.substr(p, lt - p));
        if (lt >= s.size()) break;
        std::string_view rest = s.substr(lt);
        // The order of these tests matters: comments and CDATA also begin with "<!" and must be
        // recognised before the document type.
        if (rest.substr(0, 4) == "<!--") {
            std::size_t end = s.find("-->", lt + 4);
            if (end == std::string_view::npos) break;
            p = end + 3;
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            // A CDATA section is skipped whole, so anything in it that looks like a tag opens or
            // closes nothing.
            std::size_t end = s.find("]]>", lt + 9);
            if (end == std::string_view::npos) break;
            p = end + 3;
        } else if (rest.substr(0, 2) == "<?") {
            std::size_t end = s.find("?>", lt + 2);
            if (end == std::string_view::npos) break;
            p = end + 2;
        } else if (rest.substr(0, 2) == "<!") {
            // Document type: skip to its ">", past an internal subset in brackets.
            const std::size_t q = markup_end(s, lt + 2, true);
            if (q >= s.size()) break;
            p = q + 1;
        } else if (rest.substr(0, 2) == "</") {
            std::size_t gt = s.find('>', lt + 2);
            if (gt == std::string_view::npos) break;
            std::string_view name = s.substr(lt + 2, gt - lt - 2);
            while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
            // An end tag must match the innermost open element exactly, including case and prefix.
            // Otherwise the scan ends, and an item still open is not kept.
            if (open.empty() || open.back() != name) break;
            open.pop_back();
            std::string_view local = local_part(name);
            if (iequals_ascii(local, "title") || iequals_ascii(local, "guid")) target = Target::None;
            else if (iequals_ascii(local, "item")) finish_item(kept, current);
            p = gt + 1;
        } else {
            // Start or empty tag; ">" inside quoted attribute values does not end it.
            const std::size_t q = markup_end(s, lt + 1, false);
            if (q >= s.size()) break;
            std::string_view inner = s.substr(lt + 1, q - lt - 1);
            bool empty = !inner.empty() && inner.back() == '/';
            // Without this the slash would become part of the name in a tag like `<guid/>`.
            if (empty) inner.remove_suffix(1);
            std::size_t name_end = 0;
            while (name_end < inner.size() && !is_space(inner[name_end])) ++name_end;
            std::string_view name = inner.substr(0, name_end);
            if (name.empty()) break;
            std::string_view local = local_part(name);
            p = q + 1;
            if (empty) {
                // An empty tag has no end tag, so it must not go onto `open`, where it would make
                // the next end tag mismatch.
                on_extra_element(local, split_attributes(inner.substr(name_end)), current ? &*current : nullptr);
                continue;
            }
            open.push_back(name);
            if (iequals_ascii(local, "item")) {
                // Starts a fresh item; everything up to its end tag, at any depth, is added to
                // this one.
                current.emplace();
            } else if (iequals_ascii(local, "title")) {
                // The feed's own title comes before an item is open and is passed over.
                if (current) target = Target::Title;
            } else if (iequals_ascii(local, "guid")) {
                target = Target::Guid;
            } else if (current) {
                on_extra_element(local, split_attributes(inner.substr(name_end)), &*current);
            }
        }
    }
    // Done once each item is complete, since chapters may stand in any order in the feed.
    for (auto& item : kept) finish_chapters(item.chapters);
    return kept;
}

// Joins the words of all lines with single blanks and drops a line equal to the last one that had
// text. "Intro\n\n Intro" gives "Intro", while "A\nB\nA" gives "A B A".
std::string collapse_whitespace(std::string_view text) {
    std::string out;
    std::string previous;
    bool have_previous = false;
    std::size_t line_start = 0;
    // The bound includes the end of the text, and the missing line break ends the loop after the
    // last line.
    while (line_start <= text.size()) {
        std::size_t nl = text.find('\n', line_start);
        std::string_view line = text.substr(line_start, nl == std::string_view::npos ? text.npos : nl - line_start);
        std::string joined;
        std::size_t p = 0;
        bool in_word = false;
        while (p < line.size()) {
            std::size_t start = p;
            char32_t c = next_code_point(line, p);
            if (is_unicode_space(c)) {
                in_word = false;
                continue;
            }
            if (!in_word && !joined.empty()) joined.push_back(' ');
            in_word = true;
            joined.append(line.substr(start, p - start));
        }
        // The comparison uses the cleaned line, so repeats that differ just in blanks are dropped
        // too. Blank lines do not replace `previous`.
        if (!joined.empty() && !(have_previous && joined == previous)) {
            if (!out.empty()) out.push_back(' ');
            out += joined;
            previous = std::move(joined);
            have_previous = true;
        }
        if (nl == std::string_view::npos) break;
        line_start = nl + 1;
    }
    return out;
}

// The stable sort keeps chapters with equal starts in the order they were given.
void finish_chapters(std::vector<Chapter>& chapters) {
    for (auto& ch : chapters) ch.title = collapse_whitespace(ch.title);
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start_ms < b.start_ms; });
}

namespace {

using nlohmann::json;

// Words for the found value in an error text, with scalars quoted as JSON writes them: 5 becomes
// "integer `5`".
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

std::string wrong_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

}  // namespace

// Gives the chapters or one error text. A document without "chapters" yields an empty list, but a
// single chapter of the wrong shape fails the whole document.
tl::expected<std::vector<Chapter>, std::string> parse_chapters_json(std::string_view body) {
    static constexpr std::string_view PREFIX = "Kapitel-JSON ungültig: ";
    auto failure = [](std::string cause) { return tl::unexpected(std::string(PREFIX) + cause); };

    // The default reader keeps the last of two equal keys; a field given twice is refused.
    std::vector<std::vector<std::string>> seen;
    std::optional<std::string> duplicate;
    // The parser calls this while it reads. `seen` is a stack with one list of keys for each open
    // object, so equal keys in different chapters do not clash.
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            seen.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!seen.empty()) seen.pop_back();
        } else if (event == json::parse_event_t::key && !seen.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            // Depth 1 holds the keys of the outer object, depth 3 those of an object in a list
            // below it. Other keys may repeat.
            bool known = (depth == 1 && key == "chapters") ||
                         (depth == 3 && (key == "startTime" || key == "title" || key == "img" || key == "url"));
            if (known) {
                auto& keys = seen.back();
                if (std::find(keys.begin(), keys.end(), key) != keys.end() && !duplicate) duplicate = key;
                keys.push_back(key);
            }
        }
        // True tells the parser to keep the value; false would remove it from the document.
        return true;
    };
    json doc;
    try {
        doc = json::parse(body.begin(), body.end(), watch);
    } catch (const json::exception& e) {
        return failure(e.what());
    }
    // Checked after parsing, so a syntax error is reported first, and before the shape of the
    // document is looked at.
    if (duplicate) return failure("duplicate field `" + *duplicate + "`");
    if (!doc.is_object()) return failure(wrong_type(doc, "struct Doc"));

    std::vector<Chapter> chapters;
    auto list = doc.find("chapters");
    if (list == doc.end()) return chapters;
    if (!list->is_array()) return failure(wrong_type(*list, "a sequence"));
    for (const auto& raw : *list) {
        if (!raw.is_object()) return failure(wrong_type(raw, "struct Raw"));
        Chapter ch;
        if (auto it = raw.find("startTime"); it != raw.end()) {
            // A null start is refused, while a missing one leaves the field as `Chapter` sets it.
            if (!it->is_number()) return failure(wrong_type(*it, "f64"));
            // Seconds become milliseconds, cut toward zero: 12.5 gives 12500 and 0.0015 gives 1.
            // Converting a double outside the 64-bit range is undefined, so such values are set to
            // the nearest limit first. The bound is 2^63, because the largest 64-bit integer has
            // no exact double.
            double ms = it->get<double>() * 1000.0;
            if (std::isnan(ms)) ch.start_ms = 0;
            else if (ms >= 9.2233720368547758e18) ch.start_ms = std::numeric_limits<std::int64_t>::max();
            else if (ms <= -9.2233720368547758e18) ch.start_ms = std::numeric_limits<std::int64_t>::min();
            else ch.start_ms = static_cast<std::int64_t>(ms);
        }
        if (auto it = raw.find("title"); it != raw.end()) {
            if (!it->is_string()) return failure(wrong_type(*it, "a string"));
            ch.title = it->get<std::string>();
        }
        // Null counts as missing for these two keys, though not for the title. An empty "url"
        // leaves the field unset, and "img" goes through `clean_http_url`.
        for (const char* key : {"img", "url"}) {
            auto it = raw.find(key);
            if (it == raw.end() || it->is_null()) continue;
            if (!it->is_string()) return failure(wrong_type(*it, "a string"));
            const auto& value = it->get_ref<const std::string&>();
            if (key[0] == 'u') {
                if (!value.empty()) ch.url = value;
            } else {
                ch.image_url = clean_http_url(value);
            }
        }
        chapters.push_back(std::move(ch));
    }
    finish_chapters(chapters);
    return chapters;
}

}  // namespace tidelark::feed
