/*
 * Reads chapters and cover pictures from ID3v2 tags and chapters from MP4 boxes. The parsers work
 * on views into a buffer and check lengths before slicing; damaged input mostly ends a walk early
 * and keeps what was found so far. The functions for local files read only the head, the tag or
 * the boxes they need, hand those bytes to the parsers, and report just open and read failures as
 * errors. Raw chapters from either format are then cleaned, sorted and freed of repeats in one
 * shared step.
 */
#include "feed/audio_chapters.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/utf8.h"
#include "feed/extras.h"

namespace tidelark::audio_chapters {
namespace {

std::uint8_t byte_at(Bytes b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// Big-endian, as ID3 and MP4 store their numbers. No bounds check here: the caller guarantees four
// bytes from i.
std::uint32_t be32(Bytes b, std::size_t i) {
    return (std::uint32_t{byte_at(b, i)} << 24) | (std::uint32_t{byte_at(b, i + 1)} << 16) |
           (std::uint32_t{byte_at(b, i + 2)} << 8) | std::uint32_t{byte_at(b, i + 3)};
}

std::uint64_t be64(Bytes b, std::size_t i) { return (std::uint64_t{be32(b, i)} << 32) | be32(b, i + 4); }

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes UTF-8; each maximal invalid subpart becomes one U+FFFD.
std::u32string decode_utf8_lossy(Bytes b) {
    std::u32string out;
    out.reserve(b.size());
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = byte_at(b, i);
        if (c < 0x80) {
            out += c;
            ++i;
            continue;
        }
        int need = 0;
        char32_t cp = 0;
        // Allowed range of the next continuation byte. The first one is narrower after E0 and F0
        // (overlong forms), ED (surrogates) and F4 (above U+10FFFF).
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, cp = c & 0x0F;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, cp = c & 0x07;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= b.size()) {
                ok = false;
                break;
            }
            const std::uint8_t t = byte_at(b, j);
            if (t < lo || t > hi) {
                ok = false;
                break;
            }
            // Only the first continuation byte has a special range; later ones use the full one.
            lo = 0x80, hi = 0xBF;
            cp = (cp << 6) | (t & 0x3F);
        }
        out += ok ? cp : REPLACEMENT;
        // Resumes at the byte that did not fit, not behind it. E2 82 41 thus gives one U+FFFD and
        // then the letter A.
        i = j;
    }
    return out;
}

std::u32string decode_latin1_until_nul(Bytes b) {
    std::u32string out;
    for (std::size_t i = 0; i < b.size() && b[i] != '\0'; ++i) out += byte_at(b, i);
    return out;
}

// 16-bit units from `from`, up to the first 0 unit or the end; a last odd byte is ignored.
std::u32string decode_utf16(Bytes b, std::size_t from, bool big_endian) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = from; i + 1 < b.size(); i += 2) {
        const std::uint16_t u = big_endian ? static_cast<std::uint16_t>((byte_at(b, i) << 8) | byte_at(b, i + 1))
                                           : static_cast<std::uint16_t>((byte_at(b, i + 1) << 8) | byte_at(b, i));
        if (u == 0) break;
        units.push_back(u);
    }
    std::u32string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t u = units[i];
        // A high surrogate counts only with a low one right behind it: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600. A lone surrogate becomes U+FFFD in the next branch.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += REPLACEMENT;
        } else {
            out += u;
        }
    }
    return out;
}

// The Unicode White_Space set.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trimmed_utf8(std::u32string_view text) {
    std::size_t a = 0, e = text.size();
    while (a < e && is_white_space(text[a])) ++a;
    while (e > a && is_white_space(text[e - 1])) --e;
    std::string out;
    for (std::size_t i = a; i < e; ++i) utf8::append(out, text[i]);
    return out;
}

// Each byte above 7F grows to two bytes of UTF-8, so the result may be longer than the input.
std::string latin1_url(Bytes b) {
    std::string out;
    for (char32_t c : decode_latin1_until_nul(b)) utf8::append(out, c);
    return out;
}

// Offset just past the terminator of a text of the given encoding that starts
// at `from`; none when there is no terminator.
std::optional<std::size_t> after_terminator(Bytes data, std::size_t from, std::uint8_t encoding) {
    if (encoding == 1 || encoding == 2) {
        // Steps by whole units from the start of the text. In 41 00 00 42 the two zeros belong to
        // different units and must not pass for a terminator.
        for (std::size_t i = from; i + 1 < data.size(); i += 2) {
            if (data[i] == '\0' && data[i + 1] == '\0') return i + 2;
        }
        return std::nullopt;
    }
    for (std::size_t i = from; i < data.size(); ++i) {
        if (data[i] == '\0') return i + 1;
    }
    return std::nullopt;
}

// The tag body of an ID3v2.3/2.4 buffer, unsynchronised and without its
// extended header, with the major version; none when it is no such tag. An
// unsynchronised body is copied into `storage`, which the view then refers to.
struct TagBody {
    Bytes body;
    int version = 0;
};

std::optional<TagBody> tag_body(Bytes bytes, std::string& storage) {
    if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3") return std::nullopt;
    const int version = byte_at(bytes, 3);
    if (version != 3 && version != 4) return std::nullopt;
    const auto size = synchsafe_u32(bytes.substr(6, 4));
    if (!size) return std::nullopt;
    const std::uint8_t flags = byte_at(bytes, 5);

    TagBody tag;
    tag.version = version;
    // The tag size leaves out the 10 header bytes. A buffer shorter than the tag is accepted and
    // read as far as it goes; the check for 10 bytes above keeps end - 10 from wrapping.
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), std::uint64_t{*size} + 10));
    tag.body = bytes.substr(10, end - 10);
    if (flags & 0x80) {
        storage = remove_unsync(tag.body);
        // The view now points into the caller's string, which must outlive the returned tag and
        // stay unchanged.
        tag.body = storage;
    }
    if ((flags & 0x40) && tag.body.size() >= 4) {
        std::uint64_t skip = 0;
        if (version == 3) {
            // In version 2.3 the extended header's size does not count its own four bytes: a
            // stored 6 skips 10. In 2.4 the size is synchsafe and includes them, so it is used as
            // it is.
            skip = std::uint64_t{be32(tag.body, 0)} + 4;
        } else {
            skip = synchsafe_u32(tag.body.substr(0, 4)).value_or(0);
        }
        // A skip that reaches or passes the end leaves an empty body, in which the frame walk
        // finds nothing.
        tag.body = skip >= tag.body.size() ? Bytes{} : tag.body.substr(static_cast<std::size_t>(skip));
    }
    return tag;
}

// One MP4 box header; none for a header that ends a walk.
struct BoxHeader {
    std::uint64_t size = 0;
    std::string_view type;
    std::size_t header = 8;
};

std::optional<BoxHeader> box_header(Bytes data, std::size_t pos) {
    if (pos > data.size() || data.size() - pos < 8) return std::nullopt;
    BoxHeader h;
    h.type = data.substr(pos + 4, 4);
    const std::uint32_t size32 = be32(data, pos);
    // A 32-bit size of 1 announces a 64-bit size behind the type, which makes the header 16 bytes
    // long.
    if (size32 == 1) {
        if (data.size() - pos < 16) return std::nullopt;
        h.size = be64(data, pos + 8);
        h.header = 16;
        if (h.size < 8) return std::nullopt;
    } else {
        // Refusing sizes below 8 also guarantees that a walk moves forward with each box.
        if (size32 < 8) return std::nullopt;
        h.size = size32;
    }
    return h;
}

// The payload of the first box of `type` among the boxes of `data`, each of
// which must lie wholly inside `data`; none when a box ends the walk first.
std::optional<Bytes> child_payload(Bytes data, std::string_view type) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        const auto h = box_header(data, pos);
        if (!h || h->size > data.size() - pos) return std::nullopt;
        if (h->type == type) {
            // A 64-bit size of 8 to 15 passes box_header but is smaller than its 16-byte header;
            // the subtraction below would wrap.
            if (h->size < h->header) return std::nullopt;
            return data.substr(pos + h->header, static_cast<std::size_t>(h->size) - h->header);
        }
        pos += static_cast<std::size_t>(h->size);
    }
    return std::nullopt;
}

// Byte 8 holds the number of entries; each entry is an 8-byte start time, a length byte and the
// title. The declared number is only an upper limit, and an entry cut off by the end of the
// payload is dropped.
std::vector<Chapter> chpl_chapters(Bytes p) {
    std::vector<Chapter> out;
    if (p.size() <= 8) return out;
    const unsigned count = byte_at(p, 8);
    std::size_t pos = 9;
    while (out.size() < count && p.size() - pos >= 9) {
        const std::size_t len = byte_at(p, pos + 8);
        if (p.size() - pos < 9 + len) break;
        Chapter c;
        // Dividing by 10000 turns the stored time into milliseconds: 25,000,000 becomes 2500.
        c.start_ms = static_cast<std::int64_t>(be64(p, pos) / 10000);
        c.title = trimmed_utf8(decode_utf8_lossy(p.substr(pos + 9, len)));
        out.push_back(std::move(c));
        pos += 9 + len;
    }
    return out;
}

std::string system_error_text(int code) { return std::strerror(code); }

// A file opened for reading with direct blocking calls, closed on scope exit.
class ReadFile {
public:
    explicit ReadFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns the descriptor; a copy would close it a second time.
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    bool is_open() const { return fd_ >= 0; }

    // Up to `count` bytes at `offset`; fewer when the file ends.
    tl::expected<std::string, std::string> read_at(std::uint64_t offset, std::uint64_t count) const {
        std::string out;
        constexpr auto max_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
        // An offset that off_t cannot hold is treated like one past the end of the file: an empty
        // result, no error.
        if (offset > max_offset) return out;
        // The whole count is allocated before anything is read, so a size taken from the file must
        // be capped by the caller.
        out.resize(static_cast<std::size_t>(count));
        std::size_t got = 0;
        // pread may deliver less than asked, so it is repeated until the buffer is full or the
        // file ends. A call interrupted by a signal is retried at the same place.
        while (got < out.size()) {
            if (offset + got > max_offset) break;
            const ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(system_error_text(errno));
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // Cuts off the unread rest, so the result's size tells the caller how much there was.
        out.resize(got);
        return out;
    }

private:
    int fd_;
};

}  // namespace

// Joins four groups of 7 bits: 00 00 02 01 gives 2 * 128 + 1 = 257. A byte with its top bit set
// makes the number invalid, which is different from a valid 0.
std::optional<std::uint32_t> synchsafe_u32(Bytes bytes) {
    if (bytes.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    for (char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b & 0x80) return std::nullopt;
        v = (v << 7) | b;
    }
    return v;
}

std::string remove_unsync(Bytes bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Looks at the input, not at the output, so FF 00 00 loses only its first zero and becomes
        // FF 00.
        if (bytes[i] == '\0' && i > 0 && byte_at(bytes, i - 1) == 0xFF) continue;
        out += bytes[i];
    }
    return out;
}

// Calls the handler for each frame in order and stops at the first header that makes no sense;
// frames already handed over stay handled. It serves both the tag itself and the frames nested in
// a CHAP frame.
void walk_id3_frames(Bytes body, int version, const FrameHandler& handler) {
    std::size_t pos = 0;
    while (body.size() - pos >= 10) {
        // A zero where a frame name should start means padding, so no more frames follow.
        if (body[pos] == '\0') return;
        std::uint64_t size = 0;
        if (version == 4) {
            const auto s = synchsafe_u32(body.substr(pos + 4, 4));
            if (!s || *s == 0) return;
            size = *s;
        } else {
            size = be32(body, pos + 4);
            if (size == 0) return;
        }
        // Subtracting on this side avoids overflow, and the check keeps pos within the body, on
        // which the unsigned loop condition depends.
        if (size > body.size() - pos - 10) return;
        const std::string_view id = body.substr(pos, 4);
        Bytes data = body.substr(pos + 10, static_cast<std::size_t>(size));
        std::string unsynced;
        if (version == 4) {
            const std::uint8_t format = byte_at(body, pos + 9);
            // Version 2.4 can put a 4-byte data length in front of the content. It is dropped
            // before the unsynchronisation is undone.
            if (format & 0x01) data = data.size() < 4 ? Bytes{} : data.substr(4);
            if (format & 0x02) {
                unsynced = remove_unsync(data);
                // From here data refers to a buffer that lives for this round only, so a handler
                // must not keep the view.
                data = unsynced;
            }
        }
        handler(id, data);
        pos += 10 + static_cast<std::size_t>(size);
    }
}

// The first byte selects the encoding and the rest is the text. Latin-1 and UTF-16 stop at the
// first zero, while UTF-8 loses only zeros at its end. Those go before trimming, because a zero is
// not white space and would shield the blanks in front of it.
std::string decode_id3_text(Bytes data) {
    std::u32string text;
    if (!data.empty()) {
        const std::uint8_t encoding = byte_at(data, 0);
        switch (encoding) {
            case 0:
                text = decode_latin1_until_nul(data.substr(1));
                break;
            case 1:
                if (data.size() >= 3) {
                    const std::uint8_t b1 = byte_at(data, 1), b2 = byte_at(data, 2);
                    if (b1 == 0xFE && b2 == 0xFF) {
                        text = decode_utf16(data, 3, true);
                    } else if (b1 == 0xFF && b2 == 0xFE) {
                        text = decode_utf16(data, 3, false);
                    } else {
                        // Without a byte order mark the text starts right at byte 1 and is read as
                        // little-endian.
                        text = decode_utf16(data, 1, false);
                    }
                }
                break;
            case 2:
                text = decode_utf16(data, 1, true);
                break;
            default:
                text = decode_utf8_lossy(data.substr(1));
                break;
        }
    }
    while (!text.empty() && text.back() == U'\0') text.pop_back();
    return trimmed_utf8(text);
}

// Fills one chapter from its nested frames. A later title replaces an earlier one, whereas the
// link stays as first set.
void on_chap_subframe(std::string_view id, Bytes data, Chapter& chapter) {
    if (id == "TIT2") {
        chapter.title = decode_id3_text(data);
        return;
    }
    if (chapter.url) return;  // the first link wins
    std::string url;
    if (id == "WXXX") {
        if (data.empty()) return;
        // A WXXX frame has a description in front of the link. Its encoding decides how wide the
        // terminator is; the link itself is read as Latin-1 in any case.
        const auto start = after_terminator(data, 1, byte_at(data, 0));
        if (!start) return;
        url = latin1_url(data.substr(*start));
    } else if (id == "WOAS" || id == "WOAF") {
        url = latin1_url(data);
    } else {
        return;
    }
    // An empty link is not stored, so a later frame can still supply one.
    if (!url.empty()) chapter.url = std::move(url);
}

void on_chap_frame(std::string_view id, Bytes data, int version, std::vector<Chapter>& out) {
    if (id != "CHAP" || data.empty()) return;
    const std::size_t n = data.find('\0');
    // Behind the zero that ends the element name come four 4-byte fields, so 1 + 16 = 17 bytes
    // must be there. The first field is the start time; nested frames begin after the last.
    if (n == Bytes::npos || data.size() - n < 17) return;
    Chapter chapter;
    chapter.start_ms = be32(data, n + 1);
    walk_id3_frames(data.substr(n + 17), version,
                    [&](std::string_view sub_id, Bytes sub) { on_chap_subframe(sub_id, sub, chapter); });
    // Added even without a title; into_chapters drops such entries later.
    out.push_back(std::move(chapter));
}

// Layout: encoding byte, MIME type ended by one zero, picture type, description in the given
// encoding, then the image bytes. A frame without one of the terminators is ignored.
void on_apic_frame(std::string_view id, Bytes data, PictureSlots& slots) {
    if (id != "APIC" || data.size() < 2) return;
    const std::uint8_t encoding = byte_at(data, 0);
    const std::size_t mime_end = data.find('\0', 1);
    if (mime_end == Bytes::npos || mime_end + 1 >= data.size()) return;
    const std::uint8_t picture_type = byte_at(data, mime_end + 1);
    const auto start = after_terminator(data, mime_end + 2, encoding);
    if (!start) return;
    const Bytes bytes = data.substr(*start);
    // Type 3 is the front cover. A second front cover goes to the other slot, and a slot that is
    // taken keeps its first picture.
    auto& slot = (picture_type == 3 && !slots.front) ? slots.front : slots.other;
    if (slot) return;
    slot = Picture(bytes.begin(), bytes.end());
}

std::vector<Chapter> id3_chapters(Bytes bytes) {
    std::vector<Chapter> out;
    // Must live as long as the walk below, since the tag's body may point into it.
    std::string storage;
    const auto tag = tag_body(bytes, storage);
    if (!tag) return out;
    walk_id3_frames(tag->body, tag->version,
                    [&](std::string_view id, Bytes data) { on_chap_frame(id, data, tag->version, out); });
    return out;
}

std::optional<Picture> id3_picture(Bytes bytes) {
    std::string storage;
    const auto tag = tag_body(bytes, storage);
    if (!tag) return std::nullopt;
    PictureSlots slots;
    walk_id3_frames(tag->body, tag->version, [&](std::string_view id, Bytes data) { on_apic_frame(id, data, slots); });
    // Any front cover is preferred to another picture, whatever their order in the tag. A chosen
    // picture without bytes counts as none.
    auto chosen = slots.front ? std::move(slots.front) : std::move(slots.other);
    if (chosen && chosen->empty()) return std::nullopt;
    return chosen;
}

// Follows the path moov, udta, chpl; a missing step gives an empty list. Only a moov at the very
// start may be cut short, while the boxes inside it must be complete to be found.
std::vector<Chapter> mp4_chapters(Bytes bytes) {
    std::optional<Bytes> moov;
    const auto first = box_header(bytes, 0);
    if (first && first->type == "moov") {
        // A moov box cut short by the fetch limit is read as far as it goes.
        if (first->size < first->header) return {};
        const std::uint64_t end = std::min<std::uint64_t>(first->size, bytes.size());
        moov = bytes.substr(first->header, static_cast<std::size_t>(end) - first->header);
    } else {
        moov = child_payload(bytes, "moov");
    }
    if (!moov) return {};
    const auto udta = child_payload(*moov, "udta");
    if (!udta) return {};
    const auto chpl = child_payload(*udta, "chpl");
    if (!chpl) return {};
    return chpl_chapters(*chpl);
}

std::vector<Chapter> into_chapters(std::vector<Chapter> raw) {
    std::vector<Chapter> kept;
    kept.reserve(raw.size());
    for (auto& c : raw) {
        // Comes before the tests on the title, so that emptiness and equality are judged on the
        // collapsed form.
        c.title = feed::collapse_whitespace(c.title);
        if (!c.title.empty()) kept.push_back(std::move(c));
    }
    // Stable, so chapters with the same start keep their order from the file.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Chapter& a, const Chapter& b) { return a.start_ms < b.start_ms; });
    std::vector<Chapter> out;
    out.reserve(kept.size());
    for (auto& c : kept) {
        // Compares with the last kept chapter only, which is why the sort comes first. Same start
        // with a different title is kept.
        if (!out.empty() && out.back().start_ms == c.start_ms && out.back().title == c.title) continue;
        out.push_back(std::move(c));
    }
    return out;
}

std::optional<std::uint64_t> id3_tag_length(Bytes head) {
    if (head.size() < 10 || head.substr(0, 3) != "ID3") return std::nullopt;
    const auto size = synchsafe_u32(head.substr(6, 4));
    if (!size) return std::nullopt;
    // The full length in the file, header included. Flag 0x10 announces a footer, which adds
    // another 10 bytes: a stored 257 gives 267, or 277 with footer.
    std::uint64_t length = std::uint64_t{*size} + 10;
    if (byte_at(head, 5) & 0x10) length += 10;
    return length;
}

// The type of the first box stands at bytes 4 to 7, behind its size.
bool looks_like_mp4(Bytes head) {
    if (head.size() < 8) return false;
    const std::string_view type = head.substr(4, 4);
    return type == "ftyp" || type == "moov" || type == "mdat" || type == "styp" || type == "free";
}

tl::expected<std::vector<Chapter>, std::string> local_file_chapters(const std::filesystem::path& path) {
    const ReadFile in(path);
    // errno still belongs to the open call here; another system call in between could overwrite
    // it.
    if (!in.is_open()) return tl::unexpected(system_error_text(errno));
    const auto head = in.read_at(0, HEAD_SIZE);
    if (!head) return tl::unexpected(head.error());

    if (const auto length = id3_tag_length(*head)) {
        const auto tag = in.read_at(0, std::min(*length, TAG_AND_BOX_LIMIT));
        if (!tag) return tl::unexpected(tag.error());
        auto chapters = into_chapters(id3_chapters(*tag));
        // A tag without usable chapters does not end the search; the test for MP4 follows.
        if (!chapters.empty()) return chapters;
    }
    if (!looks_like_mp4(*head)) return std::vector<Chapter>{};

    std::error_code ec;
    const auto file_size = std::filesystem::file_size(path, ec);
    // Without a known file size the walk still ends, either at a header that comes back too short
    // or at BOX_LIMIT.
    const std::uint64_t bound = ec ? std::numeric_limits<std::uint64_t>::max() : file_size;
    std::uint64_t pos = 0;
    for (int boxes = 0; pos < bound && boxes < BOX_LIMIT; ++boxes) {
        // Reads headers only, so large media data in front of moov is skipped, not loaded.
        const auto header = in.read_at(pos, BOX_HEADER_SIZE);
        if (!header) return tl::unexpected(header.error());
        const auto h = box_header(*header, 0);
        if (!h) break;
        if (h->type == "moov") {
            // Starts at the box header, not at the payload, because mp4_chapters expects moov as
            // the first box. Capped, since the size comes from the file.
            const auto box = in.read_at(pos, std::min(h->size, TAG_AND_BOX_LIMIT));
            if (!box) return tl::unexpected(box.error());
            return into_chapters(mp4_chapters(*box));
        }
        // Saturates instead of wrapping: a huge 64-bit size would otherwise lead back to an
        // earlier box. The largest value also ends the loop.
        pos = h->size > std::numeric_limits<std::uint64_t>::max() - pos ? std::numeric_limits<std::uint64_t>::max()
                                                                         : pos + h->size;
    }
    return std::vector<Chapter>{};
}

// Returns the raw bytes of the leading ID3 tag, up to TAG_AND_BOX_LIMIT, in the form id3_picture
// reads; no image is picked out here. A file without such a tag gives an empty optional, not an
// error.
tl::expected<std::optional<std::string>, std::string> local_file_picture(const std::filesystem::path& path) {
    const ReadFile in(path);
    if (!in.is_open()) return tl::unexpected(system_error_text(errno));
    const auto head = in.read_at(0, HEAD_SIZE);
    if (!head) return tl::unexpected(head.error());
    const auto length = id3_tag_length(*head);
    if (!length) return std::optional<std::string>{};
    auto tag = in.read_at(0, std::min(*length, TAG_AND_BOX_LIMIT));
    if (!tag) return tl::unexpected(tag.error());
    return std::optional<std::string>{std::move(*tag)};
}

}  // namespace tidelark::audio_chapters
