#include "feed/encoding.h"

#include <gtest/gtest.h>

#include "feed/strings.h"

namespace tidelark::feed {
namespace {

using namespace std::string_literals;

// Catches mojibake or invalid UTF-8 reaching the library from mislabelled feeds.
TEST(ToUtf8Test, EncodingFromMarkOrDeclaration) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF<a>\xC3\xA4</a>", "<a>\xC3\xA4</a>"},
        {"\xFF\xFE<\0a\0>\0"s, "<a>"},
        {"\xFE\xFF\0<\0a\0>"s, "<a>"},
        {"<\0?\0x\0"s, "<?x"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE4\x96</a>",
         "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA4\xE2\x80\x93</a>"},
        {"<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\x93q\x94", "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\xE2\x80\x9Cq\xE2\x80\x9D"},
        // No declaration and not UTF-8: read as Windows-1252.
        {"<a>\xE4</a>", "<a>\xC3\xA4</a>"},
        // Declared UTF-8 but broken: the bad bytes become U+FFFD.
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\xE4x", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\xEF\xBF\xBDx"},
        // An unknown or unsafe encoding name: treated as UTF-8.
        {"<?xml version=\"1.0\" encoding=\"x-nonsense\"?>\xC3\xA4", "<?xml version=\"1.0\" encoding=\"x-nonsense\"?>\xC3\xA4"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8//TRANSLIT\"?>a", "<?xml version=\"1.0\" encoding=\"UTF-8//TRANSLIT\"?>a"},
        // Truncated UTF-16: the odd byte becomes U+FFFD.
        {"\xFF\xFE<\0a"s, "<\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string got = to_utf8(c.in);
        EXPECT_EQ(got, c.out) << c.in;
        EXPECT_TRUE(is_valid_utf8(got));
    }
}

// Catches "&nbsp;" failing a feed, double decoding ("&amp;nbsp;") and unknown names being lost.
TEST(DecodeEntitiesTest, XmlNumericAndHtmlNames) {
    struct Case {
        const char* in;
        const char* out;
        bool resolved;
    };
    const Case cases[] = {
        {"a&nbsp;b", "a\xC2\xA0" "b", true},
        {"&amp;nbsp;", "&nbsp;", true},
        {"&lt;p&gt; &quot;&apos;", "<p> \"'", true},
        {"&#228;&#xE4;&#XE4;", "\xC3\xA4\xC3\xA4\xC3\xA4", true},
        {"&#146;", "\xE2\x80\x99", true},
        {"&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"&bogus; & &#; &#x; &amp", "&bogus; & &#; &#x; &amp", false},
        {"&lol9;", "&lol9;", false},
        {"plain", "plain", true},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(decode_entities(c.in, out), c.resolved) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// Catches Unicode blanks surviving a trim (they are White_Space) or text being cut.
TEST(TrimTest, UnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
    EXPECT_EQ(trim("\xE2\x80\x83"), "");
    EXPECT_EQ(trim("\xC3\xA4"), "\xC3\xA4");
    EXPECT_EQ(trim("\xA0x\xC2"), "\xA0x\xC2");  // stray bytes are not blanks
}

}  // namespace
}  // namespace tidelark::feed
