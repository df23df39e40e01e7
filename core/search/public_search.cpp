/*
 * Asks the podcast search service for a term over HTTP and turns its JSON answer into directory
 * records. public_search builds the address, sends one GET and gives each kind of failure its own
 * text. A good body goes to parse_results, which hands the array elements to result_to_feed and
 * keeps those that yield a record. Nothing is remembered between calls; each search builds its own
 * client.
 */
#include "core/search/public_search.h"

#include <chrono>

#include "core/json_fields.h"
#include "core/transcript.h"
#include "core/trim.h"
#include "feed/http_client.h"

namespace tidelark::search {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Form encoding of a query value: letters, digits and "*-._" stay, a blank
// becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte above 0x7F would be negative and the shift below would
        // index before HEX. As unsigned, the UTF-8 bytes C3 A4 of "ä" become "%C3%A4".
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
            b == '.' || b == '_') {
            out += c;
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        }
    }
    return out;
}

// The member as trimmed, non-blank text; none otherwise.
std::optional<std::string> text_member(const json& object, std::string_view key) {
    const auto it = object.find(key);
    // The type has to be checked before get_ref, which throws when the value is not a string.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const std::string_view trimmed = trim_white_space(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::string search_address(std::string_view base, std::string_view term) {
    std::string out(base);
    out += "/search?term=";
    out += form_encode(term);
    out += "&media=podcast&limit=50";
    return out;
}

std::string map_search_error(std::string_view cause) { return "Suche fehlgeschlagen: " + std::string(cause); }

std::string map_response_error(std::string_view cause) { return "Antwortfehler: " + std::string(cause); }

std::optional<DirectoryFeed> result_to_feed(const json& element) {
    if (!element.is_object()) return std::nullopt;
    auto feed_url = text_member(element, "feedUrl");
    if (!feed_url) return std::nullopt;

    DirectoryFeed feed;
    feed.feed_url = std::move(*feed_url);
    if (const auto it = element.find("collectionId"); it != element.end()) {
        // An id that as_i64 does not accept, such as 12.5 or the text "12", leaves feed_id unset;
        // the record is still kept.
        if (const auto id = json_fields::as_i64(*it)) feed.feed_id = std::to_string(*id);
    }
    feed.title = text_member(element, "collectionName").value_or(std::string(UNKNOWN_TITLE));
    feed.author = text_member(element, "artistName");
    feed.image_url = text_member(element, "artworkUrl600");
    // text_member gives none for a blank text too, so a blank large image also falls back to the
    // small one.
    if (!feed.image_url) feed.image_url = text_member(element, "artworkUrl100");
    if (const auto it = element.find("genres"); it != element.end() && it->is_array()) {
        for (const json& genre : *it) {
            if (!genre.is_string()) continue;
            const std::string_view name = trim_white_space(genre.get_ref<const std::string&>());
            if (!name.empty()) feed.categories.emplace_back(name);
        }
    }
    if (const auto it = element.find("trackCount"); it != element.end()) {
        // The service's counts are 64-bit; the record keeps the low 32 bits.
        if (const auto count = json_fields::as_u64(*it)) feed.episode_count = static_cast<std::uint32_t>(*count);
    }
    return feed;
}

std::vector<DirectoryFeed> parse_results(const json& answer) {
    std::vector<DirectoryFeed> out;
    if (!answer.is_object()) return out;
    const auto it = answer.find("results");
    if (it == answer.end() || !it->is_array()) return out;
    for (const json& element : *it) {
        // An unusable element is skipped on its own, so the others survive and stay in the order
        // of the answer.
        if (auto feed = result_to_feed(element)) out.push_back(std::move(*feed));
    }
    return out;
}

tl::expected<std::vector<DirectoryFeed>, std::string> public_search(std::string_view term, std::string_view base) {
    auto client = http_client::new_builder().connect_timeout(15s).timeout(30s).build();
    if (!client) return tl::unexpected(client.error().text);

    auto response =
        client->get(http_client::Request(search_address(base, term)), http_client::DOCUMENT_BODY_LIMIT);
    if (!response) {
        const auto& e = response.error();
        // The order decides the prefix: a status failure is picked out first, then whatever broke
        // after the head had arrived, and the rest counts as a failed request.
        if (e.kind == http_client::ErrorKind::Status) return tl::unexpected(transcript::server_error(e.text));
        if (e.after_head()) return tl::unexpected(map_response_error(e.text));
        return tl::unexpected(map_search_error(e.text));
    }
    const long status = response->head.status;
    // Both bounds belong to success: 204 goes on to the parser, while a 304 that gets this far is
    // reported as a server error.
    if (status < 200 || status > 299) {
        return tl::unexpected(transcript::server_error(http_client::status_text(status)));
    }

    json answer;
    try {
        // parse wants exactly one JSON value: white space after it is fine, but "{} x" throws. The
        // catch turns that into an error value, which is how this function reports failures.
        answer = json::parse(response->body);
    } catch (const json::exception& e) {
        return tl::unexpected(map_response_error(e.what()));
    }
    // Valid JSON of another shape, such as "[]", ends as an empty list and not as an error.
    return parse_results(answer);
}

}  // namespace tidelark::search
