#pragma once
// Transcripts: recognition of the format (JSON segments, WebVTT, SRT, HTML,
// plain text) from the Content-Type and the body, and conversion into display
// text: paragraphs separated by one blank line, with speaker names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace tidelark::transcript {

// One entry of a JSON transcript.
struct Segment {
    std::optional<std::string> speaker;
    std::string body;  // from "body", or its alias "text"

    bool operator==(const Segment&) const = default;
};

// Collects paragraphs; `current` is the one being filled.
struct Paragraphs {
    std::vector<std::string> paragraphs;
    std::string current;
};

// The display text of a transcript; `content_type` lower-cased (may be empty). Never fails.
std::string parse_transcript(std::string_view content_type, std::string_view body);

// A JSON document {"segments": [...]} (or [segments]), else a JSON list of segments;
// none when neither reads the whole text.
std::optional<std::vector<Segment>> json_segments(std::string_view text);

// Markup removed, then &amp; &lt; &gt; &quot; &#39; &nbsp; replaced one after the other.
std::string clean_text(std::string_view line);

// Adds trimmed text to the current paragraph; closes it at 350 bytes or more
// when it ends with a closing punctuation mark.
void append_text(Paragraphs& p, std::string_view text);

// The paragraphs, the unfinished one included.
std::vector<std::string> finish_paragraphs(Paragraphs p);

// The text of each HTML block whose text is not only white space.
std::vector<std::string> block_texts(std::string_view html);

// All white-space runs become one blank; no white space at either end.
std::string collapse_whitespace(std::string_view text);

// Downloads the transcript at `url` (connect time-out 15 s, total 30 s) and
// converts it; the error is the text to show ("Server-Fehler: ...",
// "Transkript-Download fehlgeschlagen: ...", "Transkript-Download-Fehler: ...").
// The background job around it only adds its guard and the result message.
tl::expected<std::string, std::string> fetch_transcript(const std::string& url);

// "Server-Fehler: " and the cause.
std::string server_error(std::string_view cause);

}  // namespace tidelark::transcript
