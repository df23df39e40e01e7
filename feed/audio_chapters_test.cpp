/*
 * Checks the chapter and picture readers first on buffers built in memory, then on files written
 * to a temporary directory. The writers below produce ID3v2 frames and MP4 boxes, with parameters
 * that let a case lie about a count, flag or version. In the table tests the raw result of a
 * buffer reader goes through into_chapters, and lists are compared as text made by to_string.
 * Damaged or foreign bytes are expected to give fewer or no chapters; an error is expected only
 * for a file that does not exist. The read-back tests run ffmpeg and python3 with mutagen through
 * the shell, so they need these tools installed.
 */
#include "feed/audio_chapters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace ac = tidelark::audio_chapters;
using tidelark::Chapter;
using tidelark::testing::TempDir;
using namespace std::string_literals;

namespace {

// ---- a small writer of ID3v2 tags and MP4 boxes ----

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The high half comes first, so a 100 ns start such as 10'000'000 has four zero bytes in front.
std::string be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)); }
// Seven bits go in each byte: 257 is 2 * 128 + 1 and gives 00 00 02 01, the bytes that the test of
// synchsafe_u32 reads back.
std::string synchsafe(std::uint32_t v) {
    return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F), static_cast<char>((v >> 7) & 0x7F),
            static_cast<char>(v & 0x7F)};
}
// Takes int so that values above 0x7F can be listed without a narrowing error, and appends one by
// one so that zeros are kept.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// Version 4 stores the frame size synchsafe, other versions as a plain integer. Below 128 both
// look the same; 200 is 00 00 01 48 in version 4 and 00 00 00 C8 in version 3. `format_flags`
// fills the second of the two flag bytes.
std::string frame(int version, const std::string& id, const std::string& data, int format_flags = 0) {
    const auto size = static_cast<std::uint32_t>(data.size());
    return id + (version == 4 ? synchsafe(size) : be32(size)) + bytes({0, format_flags}) + data;
}
// The tag size is synchsafe in each version, unlike the frame size, and leaves out the ten header
// bytes. In `flags`, 0x80 marks an unsynchronised tag and 0x40 an extended header.
std::string tag(int version, const std::string& body, int flags = 0) {
    return "ID3" + bytes({version, 0, flags}) + synchsafe(static_cast<std::uint32_t>(body.size())) + body;
}
// Sub-frames come ready-made from the caller, so a case can pass none, two titles or links in a
// chosen order. `element` matters only where a case wants several chapters with distinct ids; the
// end is fixed at one second after the start.
std::string chap(int version, std::uint32_t start, const std::string& subframes, const std::string& element = "ch") {
    return frame(version, "CHAP", element + '\0' + be32(start) + be32(start + 1000) + be32(0xFFFFFFFF) +
                                      be32(0xFFFFFFFF) + subframes);
}
// The leading zero byte selects Latin-1, so `latin1` must not be given as UTF-8.
std::string title(int version, const std::string& latin1) { return frame(version, "TIT2", '\0' + latin1); }
std::string apic(int version, int type, const std::string& picture, int encoding = 0, const std::string& desc = "") {
    // Encodings 1 and 2 are UTF-16, where a description ends with two zero bytes; the others end
    // with one. The MIME type before it always ends with one.
    const std::string terminator = (encoding == 1 || encoding == 2) ? std::string(2, '\0') : std::string(1, '\0');
    return frame(version, "APIC", bytes({encoding}) + "image/png" + '\0' + bytes({type}) + desc + terminator + picture);
}
// Inserts a 0 after every 0xFF, as a writer of unsynchronised tags does.
std::string unsynchronise(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        // Where char is signed, 0xFF is stored as -1 and would never equal 0xFF without the cast.
        if (static_cast<unsigned char>(c) == 0xFF) out += '\0';
    }
    return out;
}
// The size field counts its own 8-byte header, so an empty box says 8.
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
// `count` is separate from `entries` so that a case can claim more or fewer than it holds. Starts
// are in units of 100 ns, and a title may have at most 255 bytes, as its length is one byte.
std::string chpl(int count, const std::vector<std::pair<std::uint64_t, std::string>>& entries) {
    std::string p = bytes({1, 0, 0, 0, 0, 0, 0, 0, count});
    for (const auto& [start, text] : entries) p += be64(start) + static_cast<char>(text.size()) + text;
    return box("chpl", p);
}

Chapter ch(std::int64_t start, std::string text, std::optional<std::string> url = std::nullopt) {
    Chapter c;
    c.start_ms = start;
    c.title = std::move(text);
    c.url = std::move(url);
    return c;
}

// Comparing text instead of Chapter objects makes a failure print both lists in full. A chapter
// without a link shows "-".
std::string to_string(const std::vector<Chapter>& list) {
    std::ostringstream out;
    for (const auto& c : list) out << "[" << c.start_ms << " '" << c.title << "' " << c.url.value_or("-") << "]";
    return out.str();
}

// Zero means the command ran and succeeded. Its output is thrown away, so the callers put the
// command or a hint into their failure message.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

using tidelark::testing::read_file;

}  // namespace

// Each case is one way a tag writer lays out chapters; a wrong decoder or frame walk shows as a wrong list.
TEST(AudioChaptersTest, Id3ChapterCases) {
    // Byte 1 announces UTF-16 with a mark, FF FE means low byte first, and the text ends with a
    // zero pair. The next string uses byte 2, big-endian with neither mark nor terminator, so both
    // forms must decode to the same title.
    const std::string utf16le_intro = bytes({1, 0xFF, 0xFE, 'I', 0, 'n', 0, 't', 0, 'r', 0, 'o', 0, 0, 0});
    const std::string utf16be_intro = bytes({2, 0, 'I', 0, 'n', 0, 't', 0, 'r', 0, 'o'});
    struct Case {
        const char* name;
        std::string tag;
        std::vector<Chapter> expected;
    };
    // D8 3D DE 00 is a surrogate pair: 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600, in UTF-8 F0 9F 98
    // 80; the DC 00 after it has no partner and becomes EF BF BD. Titles X, X, Y, X at one start
    // give X, Y, X, so only neighbours are merged. A version 3 extended header size leaves out its
    // own four bytes, so 6 means ten in all; in version 4 it includes them. The short CHAP has 15
    // bytes where four 4-byte fields need 16.
    const std::vector<Case> cases = {
        {"version 2 is not read", tag(2, chap(3, 0, title(3, "Intro"))), {}},
        {"v3 latin-1 byte E4 is a-umlaut", tag(3, chap(3, 0, title(3, "K\xe4se"))), {ch(0, "K\xc3\xa4se")}},
        {"v4 utf-16 with FF FE mark", tag(4, chap(4, 5, frame(4, "TIT2", utf16le_intro))), {ch(5, "Intro")}},
        {"v4 utf-16 big-endian without mark", tag(4, chap(4, 5, frame(4, "TIT2", utf16be_intro))), {ch(5, "Intro")}},
        {"utf-16 FE FF mark", tag(3, chap(3, 1, frame(3, "TIT2", bytes({1, 0xFE, 0xFF, 0, 'A', 0, 'b'})))),
         {ch(1, "Ab")}},
        {"utf-16 without mark is little-endian", tag(3, chap(3, 1, frame(3, "TIT2", bytes({1, 'A', 0, 'b', 0})))),
         {ch(1, "Ab")}},
        {"surrogate pair joined, lone surrogate replaced",
         tag(4, chap(4, 1, frame(4, "TIT2", bytes({2, 0xD8, 0x3D, 0xDE, 0x00, 0xDC, 0x00, 0, 'x'})))),
         {ch(1, "\xf0\x9f\x98\x80\xef\xbf\xbdx")}},
        {"utf-8 keeps text after a 0 byte, drops trailing zeros and blanks",
         tag(4, chap(4, 2, frame(4, "TIT2", "\x03 Gr\xc3\xbc\xc3\x9f" + std::string(1, '\0') + "e \0\0"s))),
         {ch(2, "Gr\xc3\xbc\xc3\x9f" + std::string(1, '\0') + "e")}},
        {"invalid utf-8 becomes U+FFFD", tag(4, chap(4, 2, frame(4, "TIT2", "\x03" "a\xff" "b"))),
         {ch(2, "a\xef\xbf\xbd" "b")}},
        {"chapter without TIT2 or with blanks is dropped",
         tag(3, chap(3, 0, "") + chap(3, 1, title(3, "   ")) + chap(3, 2, title(3, "Kept"))), {ch(2, "Kept")}},
        {"later TIT2 replaces earlier", tag(3, chap(3, 0, title(3, "A") + title(3, "B"))), {ch(0, "B")}},
        {"WXXX before WOAF wins",
         tag(3, chap(3, 0, title(3, "T") + frame(3, "WXXX", bytes({0}) + "desc" + '\0' + "http://a/x") +
                               frame(3, "WOAF", "http://b/y"))),
         {ch(0, "T", "http://a/x")}},
        {"WOAF before WXXX wins",
         tag(3, chap(3, 0, frame(3, "WOAF", "http://b/y") + frame(3, "WXXX", bytes({0, 'd', 0}) + "http://a/x") +
                               title(3, "T"))),
         {ch(0, "T", "http://b/y")}},
        {"WXXX utf-16 description ends at an aligned 0 pair",
         tag(3, chap(3, 0, title(3, "T") + frame(3, "WXXX", bytes({1, 0xFF, 0xFE, 'd', 0, 0, 0}) + "http://w"))),
         {ch(0, "T", "http://w")}},
        {"WXXX without terminator and empty WOAS set nothing",
         tag(3, chap(3, 0, title(3, "T") + frame(3, "WXXX", bytes({0, 'd'})) + frame(3, "WOAS", bytes({0})) +
                               frame(3, "WOAS", "http://s"))),
         {ch(0, "T", "http://s")}},
        {"same start and title kept once, different titles both in tag order",
         tag(3, chap(3, 7, title(3, "X"), "a") + chap(3, 7, title(3, "X"), "b") + chap(3, 7, title(3, "Y"), "c") +
                    chap(3, 7, title(3, "X"), "d")),
         {ch(7, "X"), ch(7, "Y"), ch(7, "X")}},
        {"chapters come out sorted by start",
         tag(3, chap(3, 60000, title(3, "Zwei"), "a") + chap(3, 0, title(3, "Eins"), "b")),
         {ch(0, "Eins"), ch(60000, "Zwei")}},
        {"title white space collapsed", tag(3, chap(3, 0, title(3, " a \t b\nc "))), {ch(0, "a b c")}},
        {"v4 stops at a plain size with the top bit set",
         tag(4, chap(4, 0, title(4, "First")) + "CHAP" + be32(0x80) + bytes({0, 0}) + std::string(0x80, 'x')),
         {ch(0, "First")}},
        {"padding ends the frames", tag(3, chap(3, 0, title(3, "A")) + std::string(20, '\0') + chap(3, 1, title(3, "B"))),
         {ch(0, "A")}},
        {"v3 extended header skipped",
         tag(3, be32(6) + std::string(6, '\0') + chap(3, 3, title(3, "E")), 0x40), {ch(3, "E")}},
        {"v4 extended header skipped (size counts itself)",
         tag(4, synchsafe(6) + bytes({1, 0}) + chap(4, 3, title(4, "E")), 0x40), {ch(3, "E")}},
        {"unsynchronised tag: FF 00 in the start reads as FF",
         tag(3, unsynchronise(chap(3, 0x00FFE000, title(3, "U"))), 0x80), {ch(0x00FFE000, "U")}},
        {"v4 frame flags: data-length indicator and frame unsynchronisation",
         tag(4, frame(4, "CHAP",
                      be32(0) + unsynchronise("c" + std::string(1, '\0') + be32(0x00FFE000) + be32(0) +
                                              be32(0xFFFFFFFF) + be32(0xFFFFFFFF) + title(4, "F")),
                      0x03)),
         {ch(0x00FFE000, "F")}},
        {"CHAP without element terminator or too short is ignored",
         tag(3, frame(3, "CHAP", "abc") + frame(3, "CHAP", "a" + std::string(1, '\0') + "0123456789abcde") +
                    chap(3, 4, title(3, "ok"))),
         {ch(4, "ok")}},
    };
    // The expected lists describe both steps together: id3_chapters reads the frames, and the
    // result counts only after into_chapters. In the frame-flags case the data length ahead of the
    // content is zero, yet the chapter must come out, so the reader may not depend on that value.
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(ac::into_chapters(ac::id3_chapters(c.tag))), to_string(c.expected)) << c.name;
    }
}

// Hostile sizes must end the walk without reading past the buffer (ASan/fuzz catch the read; this the result).
TEST(AudioChaptersTest, HostileId3SizesEndCleanly) {
    // One intact chapter. Where it stands before the damage, 1 is expected, since what was read
    // before a bad size is kept; where the tag header or extended header is bad, 0.
    const std::string good = chap(3, 0, title(3, "A"));
    struct Case {
        const char* name;
        std::string tag;
        std::size_t chapters;
    };
    // In the sub-frame case the 17 zeros are the terminator of "c" and the four 4-byte fields, so
    // TIT2 stands exactly where sub-frames begin; without a usable title the chapter is dropped.
    // The largest synchsafe value, 0x0FFFFFFF, claims about 256 MiB, but a tag cut short by its
    // buffer is still read as far as it goes.
    const std::vector<Case> cases = {
        {"tag size beyond the buffer reads what is there", "ID3" + bytes({3, 0, 0}) + synchsafe(0x0FFFFFFF) + good, 1},
        {"frame size beyond the body", tag(3, good + "CHAP" + be32(0xFFFFFFF0) + bytes({0, 0}) + "xx"), 1},
        {"sub-frame size beyond its CHAP", tag(3, frame(3, "CHAP", "c" + std::string(17, '\0') + "TIT2" + be32(1000))), 0},
        {"invalid synchsafe tag size", "ID3" + bytes({4, 0, 0, 0x80, 0, 0, 0}) + good, 0},
        {"extended header longer than the body", tag(3, be32(0x7FFFFFFF) + good, 0x40), 0},
        {"extended header in a body shorter than 4 bytes", tag(3, "ab", 0x40), 0},
        {"truncated header", "ID3" + bytes({3, 0}), 0},
        // A short unsynchronised body is held in a small string; the walk must not see a moved-from copy.
        {"short unsynchronised body", tag(4, bytes({0xFF, 0, 0x40, 0x60, 0, 0, 3}), 0x80), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ac::into_chapters(ac::id3_chapters(c.tag)).size(), c.chapters) << c.name;
        // No case holds a picture, so this runs the picture reader over the same bad sizes and
        // expects nothing from it.
        EXPECT_FALSE(ac::id3_picture(c.tag)) << c.name;
    }
}

// The first front cover wins over any other picture; a wrong slot rule picks the back cover.
TEST(AudioChaptersTest, PictureChoice) {
    struct Case {
        const char* name;
        std::string tag;
        std::optional<std::string> expected;
    };
    // The UTF-16 description is FF FE 64 00 followed by 00 00. A search at odd offsets would stop
    // one byte early, at the zero that belongs to 'd', and leave a stray zero before the picture.
    // An empty front cover still takes the slot, so BACK is not used instead; a frame that cannot
    // be parsed takes no slot, and the next picture is used. In the unsynchronised case FF 00 FF
    // is stored as FF 00 00 FF 00 and must come back unchanged.
    const std::vector<Case> cases = {
        {"type 0 then type 3 gives type 3", tag(3, apic(3, 0, "BACK") + apic(3, 3, "FRONT")), "FRONT"},
        {"two front covers give the first", tag(4, apic(4, 3, "ONE") + apic(4, 3, "TWO")), "ONE"},
        {"only another picture", tag(3, apic(3, 4, "OTHER") + apic(3, 5, "LATER")), "OTHER"},
        {"utf-16 description ends at an aligned 0 pair",
         tag(3, apic(3, 3, bytes({0xFF, 0xD8, 0, 0, 1}), 1, bytes({0xFF, 0xFE, 'd', 0}))),
         bytes({0xFF, 0xD8, 0, 0, 1})},
        {"empty front cover gives none", tag(3, apic(3, 3, "") + apic(3, 0, "BACK")), std::nullopt},
        {"no mime terminator ignores the frame", tag(3, frame(3, "APIC", bytes({0}) + "image/png") + apic(3, 0, "B")),
         "B"},
        {"missing picture type ignores the frame", tag(3, frame(3, "APIC", bytes({0}) + "x" + '\0')), std::nullopt},
        {"picture inside an unsynchronised tag", tag(3, unsynchronise(apic(3, 3, bytes({0xFF, 0, 0xFF}))), 0x80),
         bytes({0xFF, 0, 0xFF})},
    };
    for (const auto& c : cases) {
        const auto got = ac::id3_picture(c.tag);
        // Stops the test on a mismatch, so that below both optionals are known to hold a value
        // whenever `got` does.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.expected) << c.name;
        }
    }
}

// A byte rule off by one keeps or drops the wrong zero.
TEST(AudioChaptersTest, RemoveUnsyncAndSynchsafe) {
    EXPECT_EQ(ac::remove_unsync(bytes({0xFF, 0})), bytes({0xFF}));
    // Only the first zero after an FF is dropped; the second is data.
    EXPECT_EQ(ac::remove_unsync(bytes({0xFF, 0, 0})), bytes({0xFF, 0}));
    EXPECT_EQ(ac::remove_unsync(bytes({0, 0xFF})), bytes({0, 0xFF}));
    // A zero after FE stays, and so does an E0 after FF: only the pair FF 00 is changed.
    EXPECT_EQ(ac::remove_unsync(bytes({0xFE, 0, 0xFF, 0xE0})), bytes({0xFE, 0, 0xFF, 0xE0}));
    EXPECT_EQ(ac::synchsafe_u32(bytes({0, 0, 2, 1})), 257u);
    // Four times seven one-bits make 28, the largest value the format can hold.
    EXPECT_EQ(ac::synchsafe_u32(bytes({0x7F, 0x7F, 0x7F, 0x7F})), 0x0FFFFFFFu);
    // A top bit that is set, or fewer than four bytes, gives no value instead of a guess.
    EXPECT_FALSE(ac::synchsafe_u32(bytes({0, 0, 0x80, 0})));
    EXPECT_FALSE(ac::synchsafe_u32(bytes({0, 0, 0})));
}

// The chpl reader and its box walk: counts, 100 ns units and every walk-ending header.
TEST(AudioChaptersTest, Mp4ChapterCases) {
    // The count says 2, so "Drei" must not appear. 10'000'000 * 100 ns is 1000 ms, and the blanks
    // around "Zwei" are trimmed.
    const std::string chapters = chpl(2, {{0, "Eins"}, {10'000'000, " Zwei "}, {20'000'000, "Drei"}});
    // mvhd comes first so that the walk has to step over a sibling to reach udta.
    const std::string moov = box("moov", box("mvhd", std::string(10, 'x')) + box("udta", chapters));
    struct Case {
        const char* name;
        std::string buffer;
        std::vector<Chapter> expected;
    };
    // A size field of 1 means that a 64-bit size follows the type. The header is then 16 bytes
    // instead of 8, hence moov.size() + 8 and the substr(8) that drops the old header; a 64-bit
    // size of 12 cannot even cover it. A 32-bit size below 8 would not get past its own header, so
    // the walk ends and the moov behind it stays unread. A payload of 8 bytes stops just before
    // the count, which is the ninth. A title said to have 50 bytes with 5 left is dropped, not
    // shortened.
    const std::vector<Case> cases = {
        {"count 2 of three entries, 10 000 000 is one second", moov, {ch(0, "Eins"), ch(1000, "Zwei")}},
        {"moov after other top-level boxes", box("ftyp", "M4A ") + box("mdat", "abc") + moov,
         {ch(0, "Eins"), ch(1000, "Zwei")}},
        {"moov cut short keeps its complete children", moov + "trailing", {ch(0, "Eins"), ch(1000, "Zwei")}},
        {"64-bit moov size", be32(1) + "moov" + be64(moov.size() + 8) + moov.substr(8),
         {ch(0, "Eins"), ch(1000, "Zwei")}},
        {"moov without udta", box("moov", box("mvhd", "x")), {}},
        {"udta without chpl", box("moov", box("udta", box("meta", "x"))), {}},
        {"count larger than the entries", box("moov", box("udta", chpl(255, {{0, "Only"}}))), {ch(0, "Only")}},
        {"entry title longer than the payload",
         box("moov", box("udta", box("chpl", bytes({1, 0, 0, 0, 0, 0, 0, 0, 2}) + be64(0) + bytes({50}) + "short"))),
         {}},
        {"payload of 8 bytes", box("moov", box("udta", box("chpl", std::string(8, '\0')))), {}},
        {"child beyond its parent", box("moov", be32(1000) + "udta" + chapters), {}},
        {"top-level box beyond the buffer", box("ftyp", "x") + be32(1000) + "free" + moov, {}},
        {"size 0 ends the walk", box("ftyp", "x") + be32(0) + "free" + moov, {}},
        {"size 7 ends the walk", box("ftyp", "x") + be32(7) + "free" + moov, {}},
        {"64-bit size below 8", be32(1) + "free" + be64(7) + moov, {}},
        {"64-bit size far past the end", be32(1) + "free" + be64(~0ull) + moov, {}},
        {"64-bit moov smaller than its header", be32(1) + "moov" + be64(12) + moov, {}},
        {"truncated 64-bit header", be32(1) + "moov" + "abc", {}},
    };
    for (const auto& c : cases) {
        // The entries that were complete before the walk ended are still expected, as with the
        // count of 255 over a single entry.
        EXPECT_EQ(to_string(ac::into_chapters(ac::mp4_chapters(c.buffer))), to_string(c.expected)) << c.name;
    }
}

// The length a fetch must cover: a lost footer or a top-bit size would fetch too little or a wrong tag.
TEST(AudioChaptersTest, TagLengthAndMp4Recognition) {
    // 199'990 + 10 header bytes = 200'000; the length covers the whole tag from its first byte.
    EXPECT_EQ(ac::id3_tag_length("ID3" + bytes({4, 0, 0}) + synchsafe(199'990)), 200'000u);
    // Flag 0x10 announces a footer of ten more bytes: 10 + 100 + 10 = 120.
    EXPECT_EQ(ac::id3_tag_length("ID3" + bytes({4, 0, 0x10}) + synchsafe(100)), 120u);
    EXPECT_FALSE(ac::id3_tag_length("ID3" + bytes({4, 0, 0, 0, 0, 0x80, 0})));
    // These are eight bytes, two short of a header, so no length can be given.
    EXPECT_FALSE(ac::id3_tag_length("ID3" + bytes({4, 0, 0, 0, 0})));
    EXPECT_TRUE(ac::looks_like_mp4(box("ftyp", "M4A ")));
    EXPECT_TRUE(ac::looks_like_mp4(box("styp", "")));
    EXPECT_FALSE(ac::looks_like_mp4(box("abcd", "")));
    // Seven bytes end inside the type field. The s suffix is needed, as a plain literal would end
    // at its first zero.
    EXPECT_FALSE(ac::looks_like_mp4("\0\0\0\x08moo"s));
}

// ---- real files made by the tools of the system ----

namespace {

// With a time base of 1/1000 the START values are milliseconds. The title before the first
// [CHAPTER] belongs to the file and must not become a chapter. The literal is split after \x9f
// because the following "e" would be read as another hex digit.
const char* const FFMETADATA =
    ";FFMETADATA1\n"
    "title=Sendung\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2500\ntitle=Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=3000\ntitle=Ende\n";

// Must match FFMETADATA entry by entry, so change the two together.
std::vector<Chapter> ffmetadata_chapters() {
    return {ch(0, "Intro"), ch(1000, "Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln"), ch(2500, "Ende")};
}

// Makes a 3 s file with the chapters above; `extra` selects codec and container options.
std::filesystem::path make_with_ffmpeg(const TempDir& dir, const std::string& name, const std::string& extra) {
    const auto meta = dir / "meta.txt";
    // The stream is a temporary that closes here, so ffmpeg finds the complete text.
    std::ofstream(meta) << FFMETADATA;
    const auto out = dir / name;
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -t 3 -i anullsrc=r=22050:cl=mono -f ffmetadata -i '" +
                            meta.string() + "' -map 0 -map_metadata 1 -map_chapters 1 " + extra + " '" + out.string() +
                            "'";
    // ASSERT_EQ cannot be used in a function that returns a value, so the path is returned even
    // after a failure and the caller's own assertion on reading stops the test.
    EXPECT_EQ(run(cmd), 0) << cmd;
    return out;
}

}  // namespace

// ffmpeg's ID3v2.4 (UTF-8 titles) and ID3v2.3 (Latin-1 and UTF-16 titles) CHAP frames read back exactly.
TEST(AudioChaptersTest, FfmpegMp3ChaptersReadBack) {
    TempDir dir;
    for (const std::string extra : {"-c:a libmp3lame -b:a 32k", "-c:a libmp3lame -b:a 32k -id3v2_version 3"}) {
        const auto file = make_with_ffmpeg(dir, "ep.mp3", extra);
        const auto got = ac::local_file_chapters(file);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(to_string(*got), to_string(ffmetadata_chapters())) << extra;
    }
}

// ffmpeg's M4A chpl box read back, with moov at the end (after mdat) and moved to the front.
TEST(AudioChaptersTest, FfmpegM4aChaptersReadBack) {
    TempDir dir;
    for (const std::string extra : {"-c:a aac -b:a 32k", "-c:a aac -b:a 32k -movflags +faststart"}) {
        const auto file = make_with_ffmpeg(dir, "ep.m4a", extra);
        const auto got = ac::local_file_chapters(file);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(to_string(*got), to_string(ffmetadata_chapters())) << extra;
        // The box reader alone on the whole file agrees with the file walk.
        EXPECT_EQ(to_string(ac::into_chapters(ac::mp4_chapters(read_file(file)))), to_string(ffmetadata_chapters()));
    }
}

// Tags written by an independent writer (mutagen): UTF-16 texts, WXXX/WOAF links, two pictures, padding.
TEST(AudioChaptersTest, MutagenTagsReadBack) {
    TempDir dir;
    const auto script = dir / "write_tag.py";
    std::ofstream(script) << R"PY(
import sys
from mutagen.id3 import ID3, CHAP, TIT2, WXXX, WOAF, APIC, Encoding
path, version = sys.argv[1], int(sys.argv[2])
with open(path, 'wb') as f:
    f.write(b'\xff\xfb\x90\x00' + b'\x00' * 413)
tags = ID3()
tags.add(CHAP(element_id='c2', start_time=60000, end_time=90000, start_offset=0xFFFFFFFF, end_offset=0xFFFFFFFF,
              sub_frames=[TIT2(encoding=Encoding.UTF16BE, text=['Zweites Kapitel']),
                          WOAF(url='https://example.org/zwei')]))
tags.add(CHAP(element_id='c1', start_time=0, end_time=60000, start_offset=0xFFFFFFFF, end_offset=0xFFFFFFFF,
              sub_frames=[TIT2(encoding=Encoding.UTF16, text=['Erstes \u2014 Kapitel \U0001F600']),
                          WXXX(encoding=Encoding.UTF16, desc='Link', url='https://example.org/eins')]))
tags.add(APIC(encoding=Encoding.LATIN1, mime='image/png', type=0, desc='hinten', data=b'BACK'))
tags.add(APIC(encoding=Encoding.UTF16, mime='image/jpeg', type=3, desc='vorn', data=b'\xff\xd8FRONT\xff\x00'))
tags.save(path, v2_version=version)
)PY";
    // Sorted by start, unlike the order in the script, and in UTF-8 whatever encoding the tag
    // used.
    const std::vector<Chapter> expected = {
        ch(0, "Erstes \xe2\x80\x94 Kapitel \xf0\x9f\x98\x80", "https://example.org/eins"),
        ch(60000, "Zweites Kapitel", "https://example.org/zwei")};
    for (int version : {3, 4}) {
        const auto file = dir / ("v" + std::to_string(version) + ".mp3");
        ASSERT_EQ(run("/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' " + std::to_string(version)), 0)
            << "python3-mutagen missing?";
        const auto got = ac::local_file_chapters(file);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(to_string(*got), to_string(expected)) << "v2." << version;

        const auto tag_bytes = ac::local_file_picture(file);
        // Two layers: the outer one fails when the file cannot be read, the inner one is empty
        // when it has no tag. Both must hold before the double dereference below.
        ASSERT_TRUE(tag_bytes && *tag_bytes);
        const auto picture = ac::id3_picture(**tag_bytes);
        ASSERT_TRUE(picture);
        // The picture ends in FF 00, the very pair that remove_unsync shortens, so losing the last
        // byte shows that it was applied to plain data. The literal is split because the F of
        // FRONT would be read as a hex digit.
        EXPECT_EQ(std::string(picture->begin(), picture->end()), "\xff\xd8" "FRONT\xff" + std::string(1, '\0'));
    }
}

// The file walk gives up after 24 top-level boxes, and a missing file is an error with the system's text.
TEST(AudioChaptersTest, LocalFileLimitsAndErrors) {
    TempDir dir;
    std::string many = box("ftyp", "M4A ");
    // Empty boxes of 8 bytes keep the file to a few hundred bytes, so it is their number and not
    // the file's size that ends the walk. The moov is box 32 and would give a chapter if reached.
    for (int i = 0; i < 30; ++i) many += box("free", "");
    many += box("moov", box("udta", chpl(1, {{0, "Spaet"}})));
    std::ofstream(dir / "late.m4a", std::ios::binary) << many;
    const auto late = ac::local_file_chapters(dir / "late.m4a");
    // Giving up is not an error: the caller gets an empty list, just as for a file without
    // chapters.
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->empty());

    std::ofstream(dir / "plain.bin", std::ios::binary) << "not an audio file at all";
    const auto plain = ac::local_file_chapters(dir / "plain.bin");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->empty());
    const auto no_tag = ac::local_file_picture(dir / "plain.bin");
    ASSERT_TRUE(no_tag);
    // The read succeeded but there is no tag, so the outer value is set and the inner one empty.
    EXPECT_FALSE(*no_tag);

    const auto missing = ac::local_file_chapters(dir / "missing.mp3");
    ASSERT_FALSE(missing);
    // This is the C library's text for ENOENT, passed on without a prefix, and it is compared in
    // full.
    EXPECT_EQ(missing.error(), "No such file or directory");
}
