/*
 * Downloads transcripts, mostly from a test server, and compares either the converted text or the
 * start of the error text. One test serves bodies under content types that mostly do not fit them,
 * the other makes the download fail in different ways. Both register their replies before the
 * first fetch.
 */
#include <gtest/gtest.h>

#include "core/transcript.h"
#include "testing/http_server.h"

namespace tidelark {
namespace {

using testing::HttpServer;
using testing::Reply;

// Catches recognition trusting the Content-Type: every form is served under a misleading one.
TEST(TranscriptFetchTest, FiveFormsUnderMisleadingContentTypes) {
    HttpServer server;
    struct Case {
        std::string path;
        std::string body;
        std::string content_type;
        std::string expect;
    };
    // In the /latin1 row the bytes FC and DF are not valid UTF-8, so each becomes one U+FFFD (EF
    // BF BD). The /plain row pins that a blank line in plain text does not start a new paragraph.
    const std::vector<Case> cases = {
        {"/json", R"({"segments":[{"speaker":"Anna","body":"Hallo."},{"speaker":"Ben","text":"Gut."}]})",
         "text/plain", "Anna: Hallo.\n\nBen: Gut."},
        {"/vtt", "WEBVTT\n\n1\n00:00.000 --> 00:01.000\n<v Anna>Hallo &amp; willkommen</v>\n", "application/octet-stream",
         "Hallo & willkommen"},
        {"/srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\nErste Zeile\r\n", "text/html; charset=utf-8", "Erste Zeile"},
        {"/html", "<p>Erster Absatz.</p><p>Zweiter <a href='#'>Teil</a>.</p>", "application/json",
         "Erster Absatz.\n\nZweiter Teil."},
        {"/plain", "Erster Absatz.\n\nZweiter Absatz.", "image/png", "Erster Absatz. Zweiter Absatz."},
        {"/upper", "WEBVTT\n\nHallo\n", "TEXT/VTT", "Hallo"},
        {"/latin1", "Gr\xfc\xdf" "e", "text/plain", "Gr\xef\xbf\xbd\xef\xbf\xbd" "e"},
        {"/none", "nur Text", "", "nur Text"},
    };
    for (const auto& c : cases) server.serve_bytes(c.path, c.body, c.content_type);
    for (const auto& c : cases) {
        auto r = transcript::fetch_transcript(server.url(c.path));
        // Ends the test at the first failed fetch, since *r may only be read when r holds a value.
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_EQ(*r, c.expect) << c.path;
    }
}

// Catches failures reported as an empty transcript, or with the wrong prefix.
TEST(TranscriptFetchTest, FailuresCarryTheirPrefix) {
    HttpServer server;
    server.serve_status("/missing", 404);
    // The shortened body must surface as a body error, not as a shorter transcript.
    server.on("/cut", Reply::bytes(std::string(100000, 'x'), "text/plain").cut(1000));
    auto missing = transcript::fetch_transcript(server.url("/missing"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Server-Fehler: ")) << missing.error();
    auto cut = transcript::fetch_transcript(server.url("/cut"));
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("Transkript-Download-Fehler: ")) << cut.error();
    auto refused = transcript::fetch_transcript("http://127.0.0.1:1/t.vtt");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Transkript-Download fehlgeschlagen: ")) << refused.error();
    // Must be reported as neither a status nor a body error, so it gets the same default prefix as
    // the refused connection.
    auto scheme = transcript::fetch_transcript("file:///etc/passwd");
    ASSERT_FALSE(scheme);
    EXPECT_TRUE(scheme.error().starts_with("Transkript-Download fehlgeschlagen: ")) << scheme.error();
}

}  // namespace
}  // namespace tidelark
