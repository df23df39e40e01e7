// Downloading a transcript: one GET with the program's HTTP client, then the
// body is recognised and converted like any other transcript.
#include <chrono>

#include "core/transcript.h"
#include "feed/encoding.h"
#include "feed/http_client.h"
#include "feed/strings.h"

namespace tidelark::transcript {

namespace {

using namespace std::chrono_literals;

// Lower-cased; empty when missing or holding anything but tab and visible ASCII.
std::string content_type_of(const std::optional<std::string>& header) {
    if (!header) return {};
    std::string out;
    out.reserve(header->size());
    for (char c : *header) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// The body as UTF-8; invalid sequences become U+FFFD.
std::string lossy_utf8(std::string body) {
    if (feed::is_valid_utf8(body)) return body;
    std::string out;
    out.reserve(body.size() + body.size() / 4);
    for (std::size_t pos = 0; pos < body.size();) feed::append_utf8(out, feed::next_code_point(body, pos));
    return out;
}

}  // namespace

tl::expected<std::string, std::string> fetch_transcript(const std::string& url) {
    auto client = http_client::new_builder().connect_timeout(15s).timeout(30s).build();
    if (!client) return tl::unexpected(client.error().text);

    auto response = client->get(http_client::Request(url), http_client::DOCUMENT_BODY_LIMIT);
    if (!response) {
        const auto& e = response.error();
        switch (e.kind) {
        case http_client::ErrorKind::Status: return tl::unexpected(server_error(e.text));
        case http_client::ErrorKind::Body:
        case http_client::ErrorKind::Incomplete:
        case http_client::ErrorKind::TooLarge: return tl::unexpected("Transkript-Download-Fehler: " + e.text);
        default: return tl::unexpected("Transkript-Download fehlgeschlagen: " + e.text);
        }
    }
    const long status = response->head.status;
    if (status < 200 || status > 299) return tl::unexpected(server_error(http_client::status_text(status)));
    return parse_transcript(content_type_of(response->head.content_type), lossy_utf8(std::move(response->body)));
}

}  // namespace tidelark::transcript
