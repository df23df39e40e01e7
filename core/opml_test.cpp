#include "core/opml.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace tidelark {
namespace {

using Addresses = std::vector<std::string>;

std::string fixture(const std::string& name) {
    return testing::read_file(testing::source_path("core/testdata/" + name));
}

Addresses import_ok(std::string_view bytes) {
    auto r = opml::import_opml(bytes);
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : Addresses{};
}

// Catches files of other players losing feeds: nested categories, attribute name case,
// references in addresses, a byte-order mark, CRLF lines, a Latin-1 file.
TEST(OpmlTest, ImportsFilesOfOtherPlayers) {
    struct Case {
        std::string file;
        Addresses expect;
    };
    const std::vector<Case> cases = {
        {"opml_nested_categories.opml",
         {"https://news.example.com/brief.xml", "http://local.example.org/feed?format=rss&lang=de",
          "https://bits.example.net/podcast.rss"}},
        {"opml_attribute_cases.opml",
         {"https://a.example/feed", "https://b.example/feed", "https://c.example/x?a=1&b=23",
          "https://d.example/%C3%A4.xml"}},
        {"opml_latin1.opml", {"https://kaffee.example.de/gr\xc3\xbc\xc3\x9f" "e.xml"}},
    };
    for (const auto& c : cases) EXPECT_EQ(import_ok(fixture(c.file)), c.expect) << c.file;
}

// Catches the element and attribute rules: exact element name, first usable attribute only,
// an undecodable reference ending the element, duplicates dropped.
TEST(OpmlTest, ImportRules) {
    const std::string head = "<opml version=\"2.0\"><body>";
    const std::string tail = "</body></opml>";
    struct Case {
        std::string body;
        Addresses expect;
    };
    const std::vector<Case> cases = {
        {"<outline xmlUrl=\"https://a/\"/><outline xmlUrl=\"https://a/\"/>", {"https://a/"}},
        {"<outline xmlUrl=\"  \" XMLURL=\"https://b/\"/>", {"https://b/"}},
        {"<outline xmlUrl=\"https://a/?x=1&amp;y=2\"/>", {"https://a/?x=1&y=2"}},
        {"<OUTLINE xmlUrl=\"https://a/\"/><x:outline xmlns:x=\"u\" xmlUrl=\"https://b/\"/>", {}},
        {"<outline xmlUrl=\"https://first/\" xmlurl=\"https://second/\"/>", {"https://first/"}},
        {"<outline xmlUrl=\"https://a/&nbsp;\" xmlurl=\"https://b/\"/><outline xmlUrl=\"https://c/\"/>", {"https://c/"}},
        {"<outline url=\"https://a/\" htmlUrl=\"https://b/\"/>", {}},
        {"<outline text=\"c\"><outline xmlUrl=\"https://n1/\"><outline xmlUrl=\"https://n2/\"/></outline></outline>",
         {"https://n1/", "https://n2/"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(import_ok(head + c.body + tail), c.expect) << c.body;
}

// Catches malformed documents yielding a partial list instead of the error.
TEST(OpmlTest, MalformedXmlFails) {
    const std::vector<std::string> bad = {
        "<opml><body><outline xmlUrl=\"https://a/\"></body></opml>",
        "<opml><body><outline xmlUrl=\"https://a/\"/>",
        "",
        "<opml><body><outline xmlUrl=https://a/ /></body></opml>",
    };
    for (const auto& b : bad) {
        auto r = opml::import_opml(b);
        ASSERT_FALSE(r) << b;
        EXPECT_TRUE(r.error().text.starts_with("OPML-Parsing-Fehler: ")) << r.error().text;
    }
}

// Catches entity expansion from a document type (no "billion laughs", no external files).
TEST(OpmlTest, DocumentTypeEntitiesAreNotExpanded) {
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE opml [<!ENTITY a \"https://evil/\"><!ENTITY b SYSTEM \"file:///etc/passwd\">"
        "<!ENTITY l \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
        "<opml><body><outline xmlUrl=\"&l;\"/><outline xmlUrl=\"&b;\"/><outline xmlUrl=\"https://ok/\"/></body></opml>";
    EXPECT_EQ(import_ok(doc), Addresses{"https://ok/"});
}

// Catches missing or partial escaping in the fixed export, and a changed head or tail.
TEST(OpmlTest, ExportIsFixedAndEscaped) {
    EXPECT_EQ(opml::export_opml({}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<opml version=\"2.0\">\n  <head>\n    <title>TideLark</title>\n"
              "  </head>\n  <body>\n  </body>\n</opml>\n");
    const auto doc = opml::export_opml({{"Tom & Jerry's \"Show\"", "https://a/?x=1&y=<2>"}});
    EXPECT_NE(doc.find("    <outline type=\"rss\" text=\"Tom &amp; Jerry&apos;s &quot;Show&quot;\" "
                       "title=\"Tom &amp; Jerry&apos;s &quot;Show&quot;\" xmlUrl=\"https://a/?x=1&amp;y=&lt;2&gt;\"/>\n"),
              std::string::npos)
        << doc;
}

// Catches export and import disagreeing: every address comes back, in order, once.
TEST(OpmlTest, ExportImportRoundTrip) {
    const std::vector<OpmlFeed> feeds = {{"Eins & Zwei", "https://a.example/feed?x=1&y=2"},
                                         {"<Drei>", "https://b.example/\"q\"'s"},
                                         {"Vier", "https://c.example/ä"},
                                         {"", "https://d.example/"},
                                         {"Doppelt", "https://a.example/feed?x=1&y=2"}};
    EXPECT_EQ(import_ok(opml::export_opml(feeds)),
              (Addresses{"https://a.example/feed?x=1&y=2", "https://b.example/\"q\"'s", "https://c.example/ä",
                         "https://d.example/"}));
}

// Catches a recursive walk running out of stack on deeply nested outlines.
TEST(OpmlTest, DeepNestingIsWalked) {
    std::string doc = "<opml><body>";
    for (int i = 0; i < 100000; ++i) doc += "<outline>";
    doc += "<outline xmlUrl=\"https://deep/\"/>";
    for (int i = 0; i < 100000; ++i) doc += "</outline>";
    doc += "</body></opml>";
    EXPECT_EQ(import_ok(doc), Addresses{"https://deep/"});
}

}  // namespace
}  // namespace tidelark
