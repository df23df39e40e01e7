#include "core/transcript.h"

#include <gtest/gtest.h>

namespace tidelark {
namespace {

using transcript::parse_transcript;

// Catches wrong recognition order and wrong conversion of each of the five forms.
TEST(TranscriptTest, RecognitionAndConversion) {
    struct Case {
        std::string content_type;
        std::string body;
        std::string expect;
    };
    const std::string vtt =
        "WEBVTT\n\n1\n00:00:00.000 --> 00:00:02.000\n<v Anna>Hallo &amp; willkommen</v>\n\n"
        "2\n00:00:02.000 --> 00:00:04.000\n<v Anna>Hallo &amp; willkommen</v>\n";
    const std::string srt =
        "1\r\n00:00:01,000 --> 00:00:02,000\r\nErste Zeile\r\n\r\n2\r\n00:00:02,000 --> 00:00:03,000\r\n"
        "<i>Zweite</i> Zeile\r\n2024\r\n";
    const std::vector<Case> cases = {
        {"application/json",
         R"({"version":"1.0","segments":[{"speaker":"Anna","body":"Hallo.","startTime":0},)"
         R"({"speaker":"Anna","text":"Wie geht's?"},{"speaker":"Ben","body":"Gut."}]})",
         "Anna: Hallo. Wie geht's?\n\nBen: Gut."},
        {"", R"([{"body":"a"},{"body":"b"}])", "a b"},
        {"", R"({"segments":[{"speaker":"A","body":"x"},{"body":"y"},{"speaker":"A","body":"z"}]})", "A: x y z"},
        {"", R"([["Anna","Hallo"],[null,"da"]])", "Anna: Hallo da"},
        {"", R"([[["Anna","Hallo"]]])", "Anna: Hallo"},
        {"", R"({"segments":[]})", ""},
        {"", "[]", ""},
        {"text/vtt", vtt, "Hallo & willkommen"},
        {"text/plain", vtt, "Hallo & willkommen"},
        {"", srt, "Erste Zeile Zweite Zeile"},
        {"text/plain", srt, "Erste Zeile Zweite Zeile"},
        {"application/json", srt, "Erste Zeile Zweite Zeile"},  // misleading type: JSON fails, cues follow
        {"text/vtt", "WEBVTT\nNOTE eine Notiz\nzweite Notizzeile\n", "zweite Notizzeile"},
        {"text/html", "<p>Erster Absatz.</p><p>Zweiter <a href='#'>Teil</a>.</p>", "Erster Absatz.\n\nZweiter Teil."},
        {"text/plain", "  <p>Erster Absatz.</p>\n<p>Zweiter.</p>", "Erster Absatz.\n\nZweiter."},
        {"text/html", "<p> </p><br>", ""},
        {"text/plain", "Erster Absatz.\n\nZweiter   Absatz.\n", "Erster Absatz. Zweiter Absatz."},
        {"text/html; charset=utf-8", "nur Text", "nur Text"},
        {"", "{nicht json", ""},
        {"application/octet-stream", "[1, 2", ""},
        {"", "   \n\t ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_transcript(c.content_type, c.body), c.expect) << c.body;
}

// Catches segments that the reader should refuse as a whole (then the body falls through).
TEST(TranscriptTest, JsonSegmentsRefusals) {
    const std::vector<std::string> bad = {
        R"({"segments":[{"speaker":5,"body":"a"}]})",
        R"({"segments":[{"body":1}]})",
        R"({"segments":[{"body":"a","text":"b"}]})",
        R"({"segments":[{"body":"a","body":"b"}]})",
        R"([{"body":"a"}] x)",
        R"({"segments":{}})",
    };
    for (const auto& b : bad) EXPECT_FALSE(transcript::json_segments(b)) << b;
    auto ok = transcript::json_segments(R"({"segments":[{"speaker":null,"start":1,"start":2}]} )");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (std::vector<transcript::Segment>{{std::nullopt, ""}}));
}

// Catches the 350-byte rule closing too early, too late, or on the wrong characters.
TEST(TranscriptTest, ParagraphRule) {
    {
        transcript::Paragraphs p;
        transcript::append_text(p, std::string(348, 'a') + ".");  // 349 bytes
        EXPECT_TRUE(p.paragraphs.empty());
        transcript::append_text(p, "b");  // 351 bytes, ends in 'b'
        EXPECT_TRUE(p.paragraphs.empty());
        transcript::append_text(p, "Ende\xe2\x80\xa6  ");
        ASSERT_EQ(p.paragraphs.size(), 1u);
        EXPECT_TRUE(p.current.empty());
    }
    {
        transcript::Paragraphs p;
        transcript::append_text(p, std::string(349, 'a') + "\xc2\xbb");
        EXPECT_EQ(p.paragraphs.size(), 1u);
        transcript::append_text(p, "   ");
        transcript::append_text(p, "x");
        EXPECT_EQ(transcript::finish_paragraphs(p).size(), 2u);
    }
    // Speaker-less segments are split only by the rule.
    std::string segs = "[";
    for (int i = 0; i < 40; ++i) segs += std::string(i ? "," : "") + R"({"body":"Ein Satz mit Inhalt."})";
    segs += "]";
    const auto t = parse_transcript("application/json", segs);
    EXPECT_NE(t.find("\n\n"), std::string::npos);
    for (std::size_t start = 0; start < t.size();) {
        const auto end = std::min(t.find("\n\n", start), t.size());
        if (end < t.size()) {
            EXPECT_GE(end - start, 350u);
        }
        start = end + 2;
    }
}

// Catches decoding done in one pass instead of one replacement after the other.
TEST(TranscriptTest, CleanText) {
    EXPECT_EQ(transcript::clean_text("<c.yellow>&amp;lt;</c> a&nbsp;b &#39;x&#39; &quot;q&quot; > &eacute;"),
              "< a b 'x' \"q\"  &eacute;");
}

// Catches the server error prefix drifting from the one the search job shares.
TEST(TranscriptTest, ServerError) { EXPECT_EQ(transcript::server_error("404 Not Found"), "Server-Fehler: 404 Not Found"); }

}  // namespace
}  // namespace tidelark
