/*
 * Turns HTML descriptions into text blocks, plain text or a list of links, and cleans up titles
 * and dates for display. Both HTML paths find tags in a lower-cased copy with the same byte
 * offsets, take the text from the original, and decode references only after the tags are gone, so
 * an escaped "&lt;b&gt;" stays text. BlockScanner gathers raw text, turns it into spans at each
 * tag and closes a block at headings, list items and other block tags. The date readers are tried
 * from the strictest form to the loosest, and each rejects text it cannot read to the end.
 */
#include "feed/text.h"

#include <array>
#include <charconv>
#include <unordered_set>

#include "core/trim.h"
#include "core/utf8.h"
#include "feed/html_entities.h"

namespace tidelark::text {

// Returns the byte length of the white space character at i, or 0 for anything else and at the end
// of the text. That 0 is what stops the loops that add up its result.
std::size_t white_space_length(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
    // Reads past the end give 0, which matches none of the trail bytes tested below, so a
    // truncated sequence is not white space.
    auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (b0 == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;
    if (b0 == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;
    if (b0 == 0xE2) {
        const auto b1 = at(1), b2 = at(2);
        // These are U+2000 to U+200A, U+2028, U+2029 and U+202F; for instance E2 80 A8 is the line
        // separator U+2028.
        if (b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
        if (b1 == 0x81 && b2 == 0x9F) return 3;
        return 0;
    }
    if (b0 == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;
    return 0;
}

std::string_view trim_white_space_start(std::string_view s) {
    std::size_t i = 0;
    while (std::size_t n = white_space_length(s, i)) i += n;
    return s.substr(i);
}

std::string_view trim_white_space_end(std::string_view s) {
    while (!s.empty()) {
        std::size_t p = s.size() - 1;
        // Back to the first byte of the last character.
        while (p > 0 && s.size() - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        // The white space must fill the whole tail. Stray continuation bytes after a blank make
        // the lengths differ and end the trimming.
        if (white_space_length(s, p) != s.size() - p) break;
        s.remove_suffix(s.size() - p);
    }
    return s;
}

namespace {

// An unsigned 32-bit number with an optional leading '+'; all of `digits` must be used.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) {
    // std::from_chars does not accept a '+', so it is removed first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // Overflow is reported in ec; the pointer test rejects leftovers such as the "x" in "12x".
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Appends the character of one reference name ("amp", "#x41"); false when not recognised.
bool decode_reference(std::string_view name, std::string& out) {
    // name comes without '&' and ';'. On false nothing has been appended, so the caller can copy
    // the reference as written.
    if (name.empty()) return false;
    if (name.front() == '#') {
        std::optional<std::uint32_t> cp;
        if (name.size() > 1 && (name[1] == 'x' || name[1] == 'X')) {
            cp = parse_u32(name.substr(2), 16);
        } else {
            cp = parse_u32(name.substr(1), 10);
        }
        // Surrogates and values past U+10FFFF have no valid UTF-8 form; the reference then stays
        // visible in the text.
        if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
        utf8::append(out, *cp);
        return true;
    }
    // Descriptions show a non-breaking space as an ordinary blank.
    if (name == "nbsp") {
        out += ' ';
        return true;
    }
    // The entity table is keyed with the trailing ';', which the caller cut off.
    std::string key(name);
    key += ';';
    if (auto hit = html_entities::lookup(key)) {
        out.append(*hit);
        return true;
    }
    return false;
}

// Every run of white space becomes one blank (at the ends too).
std::string collapse_runs(std::string_view s) {
    // End blanks matter because text is flushed at every tag: "one <b>two</b>" arrives as "one "
    // and "two" and has to join as "one two". close_block trims the outer ends later.
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (std::size_t n = white_space_length(s, i)) {
            out += ' ';
            i += n;
            while (std::size_t m = white_space_length(s, i)) i += m;
        } else {
            out += s[i++];
        }
    }
    return out;
}

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The '>' that ends the tag opened by the '<' at lt, or npos. A '>' inside a
// quoted attribute value belongs to the value, as a browser reads it; a quote
// that is never closed falls back to the first '>' so the text after it stays.
std::size_t tag_end(std::string_view s, std::size_t lt) {
    std::size_t i = lt + 1;
    while (i < s.size() && s[i] != '>') {
        // A quote counts only directly after '=' and optional blanks, so a loose apostrophe
        // elsewhere in the tag does not hide its '>'.
        if (s[i++] != '=') continue;
        while (i < s.size() && is_ascii_ws(s[i])) ++i;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            const std::size_t close = s.find(s[i], i + 1);
            if (close == std::string_view::npos) return s.find('>', lt);
            i = close + 1;
        }
    }
    return i < s.size() ? i : std::string_view::npos;
}

// name is a view into the lower-cased text given to read_tag, so that string must outlive the Tag.
struct Tag {
    std::size_t gt = 0;  // the '>' that ends it
    bool closing = false;
    std::string_view name;  // lower-case, may be empty
};

// The tag whose '<' is at lt, read in the lower-cased copy of the text.
std::optional<Tag> read_tag(std::string_view lower, std::size_t lt) {
    Tag tag;
    tag.gt = tag_end(lower, lt);
    // A '<' without a closing '>' is no tag; both callers then stop reading.
    if (tag.gt == std::string_view::npos) return std::nullopt;
    std::string_view body = lower.substr(lt + 1, tag.gt - lt - 1);
    tag.closing = !body.empty() && body.front() == '/';
    while (!body.empty() && body.front() == '/') body.remove_prefix(1);
    // The name ends at a blank or slash: "br/" gives "br". With a blank right after '<' the name
    // is empty, and the tag is still removed from the text.
    std::size_t name_end = 0;
    while (name_end < body.size() && body[name_end] != '\t' && body[name_end] != '\n' && body[name_end] != ' ' &&
           body[name_end] != '/')
        ++name_end;
    tag.name = body.substr(0, name_end);
    return tag;
}

// Where reading goes on after a tag: past its '>', or, after an opening script
// or style tag, past the element's end tag, so code and style rules never
// become text. An element that is never closed takes the rest of the text.
std::size_t after_tag(std::string_view lower, const Tag& tag) {
    // For "<style>p{}</style>x" the result is the index of "x". Other tags, and any closing tag,
    // only skip to just after their own '>'.
    if (tag.closing || (tag.name != "script" && tag.name != "style")) return tag.gt + 1;
    std::string end_tag = "</";
    end_tag += tag.name;
    for (std::size_t at = lower.find(end_tag, tag.gt + 1); at != std::string_view::npos;
         at = lower.find(end_tag, at + 1)) {
        const std::size_t after = at + end_tag.size();
        if (after < lower.size() && !is_ascii_ws(lower[after]) && lower[after] != '/' && lower[after] != '>')
            continue;  // "</scripts" does not end a script
        // Read with tag_end because the end tag may carry blanks or attributes before its '>'. If
        // it has no '>', the rest of the text is skipped.
        const std::size_t gt = tag_end(lower, at);
        return gt == std::string_view::npos ? lower.size() : gt + 1;
    }
    return lower.size();
}

// The length never changes, so an offset found in the lower-cased copy is valid in the original
// text too.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Builds the blocks in one pass. Text moves from raw_ to spans_ at each tag and from spans_ to
// blocks_ when a block closes. The object holds only a view of the HTML, which must outlive it,
// and run() moves the result out, so use it once per text.
class BlockScanner {
public:
    explicit BlockScanner(std::string_view html) : in_(html), lower_(ascii_lower(html)) {}

    std::vector<TextBlock> run() {
        std::size_t pos = 0;
        while (true) {
            const std::size_t lt = in_.find('<', pos);
            if (lt == std::string_view::npos) {
                raw_.append(in_.substr(pos));
                break;
            }
            // Buffered before the tag is read, so text in front of a '<' that never closes is
            // kept.
            raw_.append(in_.substr(pos, lt - pos));
            const std::optional<Tag> tag = read_tag(lower_, lt);
            if (!tag) break;  // the '<' and the rest are dropped
            const std::size_t gt = tag->gt;
            const bool closing = tag->closing;
            const std::string_view name = tag->name;

            // Must come before the tag acts, because the text so far belongs to the block the tag
            // may close.
            flush_text();
            pos = after_tag(lower_, *tag);
            if (name == "a") {
                // link usually returns the position after "</a>", so tags inside the link text do
                // not split the block. A closing "a" tag met here has no effect.
                if (!closing) pos = link(lt, gt);
            } else if (!act_on_heading(name, closing)) {
                act_on_block_tag(name, closing);
            }
        }
        // Text after the last tag is still in raw_, so it has to become a span before the last
        // block closes.
        flush_text();
        close_block();
        return std::move(blocks_);
    }

private:
    // True when the name was a heading tag (with or without effect).
    bool act_on_heading(std::string_view name, bool closing) {
        // Names such as "hr" and "header" also begin with 'h'; they fail the number test and go on
        // to act_on_block_tag.
        if (name.size() < 2 || name.front() != 'h') return false;
        std::string_view digits = name.substr(1);
        if (digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty()) return false;
        unsigned level = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), level);
        // "h7" counts as a heading name but does nothing, while "h256" is not a heading name at
        // all.
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || level > 255) return false;
        if (level >= 1 && level <= 6) {
            // close_block resets pending_ and level_, so the new heading's values must be set
            // after it. For a closing tag that reset makes the following text a paragraph.
            close_block();
            if (!closing) {
                pending_ = TextBlock::Kind::Heading;
                level_ = static_cast<std::uint8_t>(level);
            }
        }
        return true;
    }

    void act_on_block_tag(std::string_view name, bool closing) {
        static constexpr std::array<std::string_view, 16> BLOCK_TAGS{
            "p",  "br",  "ul",    "ol",     "tr",     "hr",      "dt",         "dd",
            "div", "table", "header", "footer", "section", "article", "blockquote", "figcaption"};
        if (name == "li") {
            // Closed first for the same reason as in act_on_heading: close_block would overwrite
            // the Bullet kind.
            close_block();
            if (!closing) pending_ = TextBlock::Kind::Bullet;
            return;
        }
        // Opening and closing tags act alike: "a<br>b" gives two blocks, and "<p></p>" gives none
        // because a block without spans is not stored.
        for (auto t : BLOCK_TAGS) {
            if (t == name) {
                close_block();
                return;
            }
        }
    }

    // The link rule for an opening "a" tag from '<' at lt to '>' at gt; returns the next cursor.
    std::size_t link(std::size_t lt, std::size_t gt) {
        // The attribute name is searched in the lower-cased copy, but the value is later cut from
        // in_, since letter case matters in addresses.
        const std::string_view tag = std::string_view(lower_).substr(lt, gt - lt);
        std::size_t eq = std::string_view::npos;
        for (std::size_t h = tag.find("href"); h != std::string_view::npos; h = tag.find("href", h + 1)) {
            // Requiring a blank before the name skips "data-href". For "hreflang" the character
            // after "href" is not '=', so the search goes on.
            if (h == 0 || !is_ascii_ws(tag[h - 1])) continue;
            std::size_t k = h + 4;
            while (k < tag.size() && is_ascii_ws(tag[k])) ++k;
            if (k < tag.size() && tag[k] == '=') {
                // k counts from the start of the tag; adding lt makes it an offset into the whole
                // text.
                eq = lt + k;
                break;
            }
        }
        if (eq == std::string_view::npos) return gt + 1;

        std::string_view rest = trim_white_space_start(in_.substr(eq + 1, gt - eq - 1));
        std::string_view value;
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
            const char q = rest.front();
            rest.remove_prefix(1);
            // Without a closing quote, find gives npos and the value runs up to the tag's '>'.
            value = rest.substr(0, rest.find(q));
        } else {
            std::size_t k = 0;
            while (k < rest.size() && white_space_length(rest, k) == 0) ++k;
            value = rest.substr(0, k);
        }
        // Decoded before it is trimmed and tested, so "?a=1&amp;b=2" is stored as "?a=1&b=2" and
        // an encoded blank at the end is trimmed too.
        const std::string decoded = decode_entities(value);
        const std::string href(trim_white_space(decoded));
        // Going on right after '>' leaves the words of a rejected link to the normal scan, which
        // keeps them as ordinary text.
        if (href.empty() || href.starts_with("javascript:")) return gt + 1;

        std::string link_text;
        std::size_t next = gt + 1;
        // Searches only move forward, so the last hit stays valid until the cursor passes it;
        // many unclosed links thus cost one scan, not one scan each.
        if (next_close_ != std::string::npos && (!close_searched_ || next_close_ <= gt)) {
            // Once this search gives npos it is not repeated, since no later start could find a
            // "</a>" either.
            next_close_ = lower_.find("</a>", gt + 1);
            close_searched_ = true;
        }
        // Without an end tag the link shows its address, and the text after the tag is read as
        // ordinary text.
        const std::size_t end = next_close_;
        if (end != std::string::npos) {
            link_text = plain_text(in_.substr(gt + 1, end - gt - 1));
            next = end + 4;
        }
        // A link around nothing but an image has no text, so its address is shown instead.
        if (trim_white_space(link_text).empty()) link_text = href;
        spans_.emplace_back(TextLink{std::move(link_text), href});
        return next;
    }

    void flush_text() {
        if (raw_.empty()) return;
        // Decoding happens after the tags were cut out, so a decoded '<' cannot start a tag.
        std::string t = collapse_runs(decode_entities(raw_));
        raw_.clear();
        if (t.empty()) return;
        // Inline tags do not split text: "a<b>b</b>c" ends up as the single span "abc". A link in
        // between starts a new text span.
        if (!spans_.empty() && std::holds_alternative<std::string>(spans_.back())) {
            std::get<std::string>(spans_.back()) += t;
        } else {
            spans_.emplace_back(std::move(t));
        }
    }

    void close_block() {
        if (!spans_.empty()) {
            // Only the outer ends are trimmed, because a blank next to a link inside the block
            // separates words. With a single span, both lines work on the same one.
            if (auto* first = std::get_if<std::string>(&spans_.front())) *first = std::string(trim_white_space_start(*first));
            if (auto* last = std::get_if<std::string>(&spans_.back())) *last = std::string(trim_white_space_end(*last));
            // Trimming can leave an end span empty. With only white space between two block tags,
            // no span remains and no block is stored.
            std::erase_if(spans_, [](const TextSpan& s) {
                const auto* t = std::get_if<std::string>(&s);
                return t && t->empty();
            });
        }
        if (!spans_.empty()) {
            TextBlock b;
            b.kind = pending_;
            // The level is 1 to 6 for headings and 0 for the other kinds.
            b.level = pending_ == TextBlock::Kind::Heading ? level_ : 0;
            b.spans = std::move(spans_);
            blocks_.push_back(std::move(b));
        }
        // A moved-from vector has no guaranteed content, so it is cleared before reuse. The resets
        // below also run for an empty block, so "<h2></h2>text" gives a paragraph.
        spans_.clear();
        pending_ = TextBlock::Kind::Paragraph;
        level_ = 0;
    }

    std::string_view in_;
    std::string lower_;  // ASCII letters lower-cased, same byte positions
    std::size_t next_close_ = 0;  // first "</a>" after the last search start, or npos
    // Tells the initial 0 in next_close_ apart from a real search result.
    bool close_searched_ = false;
    // Text since the last tag, with its references not yet decoded.
    std::string raw_;
    std::vector<TextSpan> spans_;
    // Kind the open block will get when it closes.
    TextBlock::Kind pending_ = TextBlock::Kind::Paragraph;
    std::uint8_t level_ = 0;
    std::vector<TextBlock> blocks_;
};

// ---------------------------------------------------------------------------
// Dates

struct Date {
    int year = 0, month = 0, day = 0;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool valid_date(const Date& d) {
    static constexpr std::array<int, 12> DAYS{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked first because it indexes DAYS below.
    if (d.month < 1 || d.month > 12 || d.day < 1) return false;
    // For February 2023 max is 28, so the 29th is rejected; for 2024 it is 29.
    const int max = DAYS[static_cast<std::size_t>(d.month - 1)] + (d.month == 2 && leap(d.year) ? 1 : 0);
    return d.day <= max;
}

// A small cursor over ASCII text for the date readers.
struct Cursor {
    // The readers advance i only through input they accept. A failed eat or num leaves it where it
    // was, so an alternative can be tried at the same place.
    std::string_view s;
    std::size_t i = 0;

    bool end() const { return i >= s.size(); }
    bool eat(char c) {
        if (!end() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // min..max decimal digits.
    std::optional<int> num(std::size_t min, std::size_t max) {
        // max limits how much is read and is no error by itself: num(2, 2) on "123" gives 12 and
        // leaves "3" for the next step to reject. Callers ask for at most 9 digits, which fits an
        // int.
        std::size_t k = i;
        int v = 0;
        while (k < s.size() && k - i < max && s[k] >= '0' && s[k] <= '9') v = v * 10 + (s[k++] - '0');
        if (k - i < min) return std::nullopt;
        i = k;
        return v;
    }
    void skip_blanks() {
        while (!end() && (s[i] == ' ' || s[i] == '\t')) ++i;
    }
};

// Second 60 is allowed for leap seconds.
bool valid_time(int h, int m, int s) { return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s <= 60; }

// Needs a full time and a numeric offset; a 'Z' is not read here, so format_display_date replaces
// it beforehand.
std::optional<Date> read_rfc3339(std::string_view text) {
    Cursor c{text};
    Date d;
    auto y = c.num(4, 4);
    if (!y || !c.eat('-')) return std::nullopt;
    auto mo = c.num(2, 2);
    if (!mo || !c.eat('-')) return std::nullopt;
    auto da = c.num(2, 2);
    if (!da) return std::nullopt;
    if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
    auto h = c.num(2, 2);
    if (!h || !c.eat(':')) return std::nullopt;
    auto mi = c.num(2, 2);
    if (!mi || !c.eat(':')) return std::nullopt;
    auto se = c.num(2, 2);
    if (!se) return std::nullopt;
    if (c.eat('.')) {
        // The first nine digits of the fraction are read as a number and any further ones are
        // skipped; the value is not used.
        if (!c.num(1, 9)) return std::nullopt;
        while (!c.end() && c.s[c.i] >= '0' && c.s[c.i] <= '9') ++c.i;
    }
    if (!(c.eat('+') || c.eat('-'))) return std::nullopt;
    auto oh = c.num(2, 2);
    if (!oh || !c.eat(':')) return std::nullopt;
    auto om = c.num(2, 2);
    if (!om || !c.end()) return std::nullopt;
    // The time and offset are checked but not applied: "2024-01-01T00:30:00+02:00" gives 1
    // January, the day as written.
    if (!valid_time(*h, *mi, *se) || *oh > 23 || *om > 59) return std::nullopt;
    d = {*y, *mo, *da};
    if (!valid_date(d)) return std::nullopt;
    return d;
}

std::optional<Date> read_rfc2822(std::string_view text) {
    static constexpr std::array<std::string_view, 7> WEEKDAYS{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 12> MONTHS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // ASCII comparison without regard to case, so "MON" and "jan" are accepted.
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t k = 0; k < a.size(); ++k) {
            char x = a[k], y = b[k];
            if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
            if (x != y) return false;
        }
        return true;
    };
    Cursor c{text};
    c.skip_blanks();
    // Optional day of week ("Wed,"); feeds often name the wrong one, so it is not checked.
    if (c.i + 3 < text.size() && text[c.i + 3] == ',') {
        bool known = false;
        for (auto w : WEEKDAYS) known = known || same(text.substr(c.i, 3), w);
        if (!known) return std::nullopt;
        // Three letters and the comma.
        c.i += 4;
        c.skip_blanks();
    }
    auto da = c.num(1, 2);
    if (!da) return std::nullopt;
    c.skip_blanks();
    // Ensures that three characters are left for the month name.
    if (c.i + 3 > text.size()) return std::nullopt;
    int month = 0;
    for (std::size_t k = 0; k < MONTHS.size(); ++k) {
        if (same(text.substr(c.i, 3), MONTHS[k])) month = static_cast<int>(k) + 1;
    }
    if (!month) return std::nullopt;
    // Only the three-letter form works: for "June" the "e" is left over and the year fails to
    // read.
    c.i += 3;
    c.skip_blanks();
    const std::size_t ys = c.i;
    auto y = c.num(2, 4);
    if (!y) return std::nullopt;
    const std::size_t ylen = c.i - ys;
    int year = *y;
    // Two digits below 50 belong to this century: 49 gives 2049, 50 gives 1950. Three digits count
    // from 1900, so 124 gives 2024; four are taken as written.
    if (ylen == 2) year += year < 50 ? 2000 : 1900;
    if (ylen == 3) year += 1900;
    c.skip_blanks();
    auto h = c.num(2, 2);
    if (!h || !c.eat(':')) return std::nullopt;
    auto mi = c.num(2, 2);
    if (!mi) return std::nullopt;
    int se = 0;
    // Seconds are optional and default to 0.
    if (c.eat(':')) {
        auto s = c.num(2, 2);
        if (!s) return std::nullopt;
        se = *s;
    }
    c.skip_blanks();
    if (!valid_time(*h, *mi, se)) return std::nullopt;
    // Zone: +hhmm / -hhmm or a name.
    if (c.eat('+') || c.eat('-')) {
        // The offset must have four digits; its value does not change the date.
        auto z = c.num(4, 4);
        if (!z) return std::nullopt;
    } else {
        static constexpr std::array<std::string_view, 10> ZONES{"UT",  "GMT", "EST", "EDT", "CST",
                                                                "CDT", "MST", "MDT", "PST", "PDT"};
        const std::size_t zs = c.i;
        while (!c.end() && ((text[c.i] >= 'A' && text[c.i] <= 'Z') || (text[c.i] >= 'a' && text[c.i] <= 'z'))) ++c.i;
        const std::string_view zone = text.substr(zs, c.i - zs);
        // Any single letter passes. Without letters the zone is empty, matches no name and the
        // text is rejected, so a zone is required.
        bool known = zone.size() == 1;  // military zones
        for (auto z : ZONES) known = known || same(zone, z);
        if (!known) return std::nullopt;
    }
    c.skip_blanks();
    if (!c.end()) return std::nullopt;
    Date d{year, month, *da};
    if (!valid_date(d)) return std::nullopt;
    return d;
}

// "%Y-%m-%d", "%d.%m.%Y", "%d/%m/%Y", "%m/%d/%Y": the first that reads the whole text.
std::optional<Date> read_calendar(std::string_view text) {
    struct Pattern {
        char sep;
        int order;  // 0: Y M D, 1: D M Y, 2: M D Y
    };
    // Day first wins for slashes: "03/04/2024" is 3 April. "03/25/2024" has no month 25, so the
    // last pattern reads it as 25 March.
    static constexpr std::array<Pattern, 4> PATTERNS{{{'-', 0}, {'.', 1}, {'/', 1}, {'/', 2}}};
    for (const auto& p : PATTERNS) {
        Cursor c{text};
        std::optional<int> a, b, y;
        if (p.order == 0) {
            y = c.num(4, 4);
            if (!y || !c.eat(p.sep)) continue;
            a = c.num(1, 2);
            if (!a || !c.eat(p.sep)) continue;
            b = c.num(1, 2);
        } else {
            a = c.num(1, 2);
            if (!a || !c.eat(p.sep)) continue;
            b = c.num(1, 2);
            if (!b || !c.eat(p.sep)) continue;
            y = c.num(4, 4);
        }
        // Covers the last number of either order, which the branches above do not test, and
        // rejects trailing text.
        if (!a || !b || !y || !c.end()) continue;
        Date d;
        // a and b are in reading order, so their meaning depends on the pattern: month then day
        // for 0 and 2, day then month for 1.
        if (p.order == 0) d = {*y, *a, *b};
        if (p.order == 1) d = {*y, *b, *a};
        if (p.order == 2) d = {*y, *a, *b};
        if (valid_date(d)) return d;
    }
    return std::nullopt;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

// Works in one pass, so "&amp;lt;" becomes "&lt;" and is not decoded again. Text without '&' is
// returned as a plain copy.
std::string decode_entities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        // A reference's ';' stands at most 11 bytes after its '&'.
        const std::size_t semi = text.substr(amp + 1, 11).find(';');
        if (semi != std::string_view::npos && decode_reference(text.substr(amp + 1, semi), out)) {
            // semi counts from the byte after '&', hence the two added ones: one for the '&', one
            // for the ';'.
            i = amp + 1 + semi + 1;
        } else {
            // Only the '&' is copied, so a reference that starts inside the rejected stretch is
            // still found.
            out += '&';
            i = amp + 1;
        }
    }
    return out;
}

// Works in three steps: tags are removed, references decoded, then white space reduced to single
// blanks. In this order "&lt;b&gt;" survives as the text "<b>", and blanks that come from
// references are collapsed too.
std::string plain_text(std::string_view html) {
    std::string stripped;
    stripped.reserve(html.size());
    const std::string lower = ascii_lower(html);
    std::size_t i = 0;
    while (i < html.size()) {
        const std::size_t lt = html.find('<', i);
        for (const char c : html.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i)) {
            if (c != '>') stripped += c;  // a stray '>' is dropped
        }
        if (lt == std::string_view::npos) break;
        const std::optional<Tag> tag = read_tag(lower, lt);
        if (!tag) break;  // an open '<' hides the rest
        i = after_tag(lower, *tag);
    }
    const std::string decoded = decode_entities(stripped);
    std::string out;
    i = 0;
    while (i < decoded.size()) {
        if (std::size_t n = white_space_length(decoded, i)) {
            i += n;
            continue;
        }
        std::size_t j = i;
        while (j < decoded.size() && white_space_length(decoded, j) == 0) ++j;
        // The blank goes in front of every word but the first, so the result has none at either
        // end: "  a \n b " gives "a b".
        if (!out.empty()) out += ' ';
        out.append(decoded, i, j - i);
        i = j;
    }
    return out;
}

std::vector<TextBlock> html_to_blocks(std::string_view html) { return BlockScanner(html).run(); }

// Links keep the order of the text. When an address occurs twice, the first link and its wording
// win; addresses are compared exactly, including letter case.
std::vector<TextLink> description_links(std::string_view html) {
    std::vector<TextLink> links;
    std::unordered_set<std::string> seen;
    for (const auto& block : html_to_blocks(html)) {
        for (const auto& span : block.spans) {
            const auto* l = std::get_if<TextLink>(&span);
            if (l && seen.insert(l->href).second) links.push_back(*l);
        }
    }
    return links;
}

std::string sanitize_file_name(std::string_view title) {
    std::string name;
    name.reserve(title.size());
    // Working byte by byte is enough, since the bytes of a multi-byte UTF-8 character never equal
    // an ASCII character.
    for (char c : title) {
        switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            name += '_';
            break;
        default:
            name += c;
        }
    }
    if (name.size() > 200) {
        // Limits the name to 200 bytes without splitting a character. If a two-byte character
        // fills bytes 199 and 200, cut moves back to 199 and the whole character is dropped.
        std::size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    // Trimmed after the cut, which may have exposed a blank at the end. Windows does not keep
    // trailing dots and blanks in names, so they go too; "..." becomes empty and gets the fallback
    // name below.
    std::string_view v = trim_white_space(name);
    while (!v.empty() && (v.back() == '.' || v.back() == ' ')) v.remove_suffix(1);
    std::string out(v);
    // Control characters that survive the trim would be invisible or break
    // listings; they become '_' like the other unsafe characters.
    for (auto& c : out) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '_';
    }
    // Never a name that refers to the folder itself or its parent.
    if (out.empty() || out == "." || out == "..") return "unbenannt";
    return out;
}

std::optional<std::string> format_display_date(std::string_view date) {
    const std::string_view t = trim_white_space(date);
    if (t.empty()) return std::nullopt;
    std::string zulu;
    // Only read_rfc3339 gets this copy. read_rfc2822 reads the original text, where a 'Z' may be
    // the zone letter.
    for (char c : t) {
        if (c == 'Z') zulu += "+00:00";
        else zulu += c;
    }
    std::optional<Date> d = read_rfc3339(zulu);
    if (!d) d = read_rfc2822(t);
    if (!d) {
        // Cuts off a time that neither reader accepted: "2024-03-05T10:00" has no seconds or
        // offset, but its first part still gives "05.03.2024". Without a separator the whole text
        // is tried.
        const std::size_t cut = t.find_first_of("T ");
        d = read_calendar(t.substr(0, cut));
    }
    if (!d) return std::nullopt;
    // Keeps the year at four digits: a year written as "0099" is read as 99 and padded back.
    std::string year = std::to_string(d->year);
    while (year.size() < 4) year.insert(year.begin(), '0');
    return two(d->day) + "." + two(d->month) + "." + year;
}

}  // namespace tidelark::text
