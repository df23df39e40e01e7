// The network side of the audio chapter readers: byte ranges of remote audio
// files, the chapters job's order of sources and the embedded cover.
#include <algorithm>
#include <chrono>
#include <limits>

#include "feed/audio_chapters.h"
#include "feed/extras.h"
#include "feed/http_client.h"

namespace tidelark::audio_chapters {
namespace {

using namespace std::chrono_literals;

// Callers make one client and pass it by reference to each fetch_range call that follows, so the
// header, tag and box requests of one lookup share it and its time limits. A failed build comes
// back as plain text without a prefix.
tl::expected<http_client::Client, std::string> make_client() {
    auto client = http_client::new_builder().connect_timeout(15s).timeout(30s).build();
    if (!client) return tl::unexpected(client.error().text);
    return std::move(*client);
}

// The ID3v2 tag of a remote file: the head when it holds the whole tag, else
// the tag fetched anew (at most TAG_AND_BOX_LIMIT); none without a tag.
tl::expected<std::optional<std::string>, std::string> remote_tag(const std::string& url, const std::string& head,
                                                                  http_client::Client& client) {
    // An answer without a tag is a success holding nullopt, so callers can tell "no tag" from a
    // failed fetch.
    const auto length = id3_tag_length(head);
    if (!length) return std::optional<std::string>{};
    // The head is handed on uncut, so bytes after the tag may come along. A tag of 2000 bytes
    // costs no second request; one of 300000 bytes is fetched again from byte 0, so that the
    // result still starts with the tag header the ID3 readers need.
    if (*length <= head.size()) return std::optional<std::string>{head};
    auto tag = fetch_range(url, 0, std::min(*length, TAG_AND_BOX_LIMIT), client);
    if (!tag) return tl::unexpected(tag.error());
    return std::optional<std::string>{std::move(*tag)};
}

}  // namespace

tl::expected<std::string, std::string> fetch_range(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                                   http_client::Client& client) {
    // Range ends are inclusive: offset 0 and length 65536 ask for bytes=0-65535. Length 0 is split
    // off because length - 1 would wrap; it asks for one byte, which on_chunk then drops.
    const std::uint64_t last = length == 0 ? offset : offset + (length - 1);
    http_client::Request request(url, {{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(last)}});

    std::string out;
    std::optional<std::string> failure;
    bool not_satisfiable = false;
    bool partial = false;
    bool window_complete = false;
    std::uint64_t position = 0;  // offset in the resource of the next body byte (whole-file answers)

    const auto on_head = [&](const http_client::ResponseHead& head) {
        if (head.status == 416) {
            not_satisfiable = true;
            return false;
        }
        if (head.status >= 400 && head.status <= 599) {
            failure = "Server-Fehler: HTTP-Status " + http_client::status_text(head.status);
            return false;
        }
        // Only a 206 body starts at `offset`. Other accepted answers are taken as the resource
        // from byte 0, and on_chunk has to skip up to the window.
        partial = head.status == 206;
        return true;
    };
    // Both kinds of answer stop once the asked-for window is complete: a server
    // that ignores Range never makes us hold or even receive the whole file.
    const auto on_chunk = [&](std::string_view chunk) {
        // Example with offset 100, length 16 and chunks of 64 bytes: the first covers 0 to 64 and
        // is dropped; the second covers 64 to 128, loses its first 36 bytes, and 16 of the
        // remaining 28 are kept, which completes the window.
        if (!partial) {
            const std::uint64_t chunk_end = position + chunk.size();
            if (chunk_end > offset) {
                const std::uint64_t skip = offset > position ? offset - position : 0;
                chunk.remove_prefix(static_cast<std::size_t>(skip));
            } else {
                chunk = {};
            }
            position = chunk_end;
        }
        // Cannot wrap: each append is capped at `room`, so `out` never grows beyond `length`.
        const std::uint64_t room = length - out.size();
        out.append(chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size()))));
        if (out.size() >= length) {
            window_complete = true;
            return false;
        }
        return true;
    };

    const auto result = client.stream(request, on_head, on_chunk);
    // The flags set by the handlers are looked at before the stream's own result, because a
    // handler that returns false ends the transfer on purpose. An error after the window is
    // complete is ignored for the same reason. A body that ends early without an error is returned
    // short.
    if (failure) return tl::unexpected(*failure);
    if (not_satisfiable) return std::string{};
    if (!result && !window_complete) {
        if (result.error().after_head()) return tl::unexpected("Kapitel-Abruf abgebrochen: " + result.error().text);
        return tl::unexpected("Kapitel-Abruf fehlgeschlagen: " + result.error().text);
    }
    return out;
}

tl::expected<std::vector<Chapter>, std::string> remote_chapters(const std::string& url) {
    auto client = make_client();
    if (!client) return tl::unexpected(client.error());
    const auto head = fetch_range(url, 0, HEAD_SIZE, *client);
    if (!head) return tl::unexpected(head.error());

    if (id3_tag_length(*head)) {
        // remote_tag tests the same head as the condition above, so on success the inner optional
        // is set and the double dereference below holds.
        const auto tag = remote_tag(url, *head, *client);
        if (!tag) return tl::unexpected(tag.error());
        auto chapters = into_chapters(id3_chapters(**tag));
        // A tag without chapters does not settle the matter; the same head is still tested for
        // MP4.
        if (!chapters.empty()) return chapters;
    }
    if (!looks_like_mp4(*head)) return std::vector<Chapter>{};

    std::uint64_t position = 0;
    // Walks the top-level boxes by their sizes and skips their contents. A round makes at most one
    // header request, and only the round that finds moov may make one more for the box.
    for (int boxes = 0; boxes < BOX_LIMIT; ++boxes) {
        std::string header;
        // The first test keeps the unsigned subtraction from wrapping once `position` lies beyond
        // the head. A header cut by the head's end is fetched whole: at position 65530 of 65536
        // only 6 bytes are left.
        if (position <= head->size() && head->size() - position >= BOX_HEADER_SIZE) {
            header = head->substr(static_cast<std::size_t>(position), BOX_HEADER_SIZE);
        } else {
            auto fetched = fetch_range(url, position, BOX_HEADER_SIZE, *client);
            if (!fetched) return tl::unexpected(fetched.error());
            header = std::move(*fetched);
        }
        // A position at or past the end of the file yields few or no bytes (416 gives an empty
        // string). That ends the search with no chapters, not with an error.
        if (header.size() < 8) return std::vector<Chapter>{};
        // Big-endian size of the whole box, header included: 00 00 00 20 is 32. The casts to
        // uint8_t matter because a signed char of 0x80 or more would spread its sign over the
        // upper bits.
        std::uint64_t size = (std::uint64_t{static_cast<std::uint8_t>(header[0])} << 24) |
                             (std::uint64_t{static_cast<std::uint8_t>(header[1])} << 16) |
                             (std::uint64_t{static_cast<std::uint8_t>(header[2])} << 8) |
                             std::uint64_t{static_cast<std::uint8_t>(header[3])};
        // Size 1 means that the real size is the 64-bit number in bytes 8 to 15, which is why 16
        // header bytes are read.
        if (size == 1) {
            if (header.size() < 16) return std::vector<Chapter>{};
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<std::uint8_t>(header[static_cast<std::size_t>(i)]);
            if (size < 8) return std::vector<Chapter>{};
        } else if (size < 8) {
            return std::vector<Chapter>{};
        }
        if (header.compare(4, 4, "moov") == 0) {
            // A moov box above the limit is read only up to it, and mp4_chapters works on that
            // beginning. The first moov decides: its result is returned even when empty.
            const std::uint64_t n = std::min(size, TAG_AND_BOX_LIMIT);
            std::string box;
            if (position <= head->size() && head->size() - position >= n) {
                box = head->substr(static_cast<std::size_t>(position), static_cast<std::size_t>(n));
            } else {
                auto fetched = fetch_range(url, position, n, *client);
                if (!fetched) return tl::unexpected(fetched.error());
                box = std::move(*fetched);
            }
            return into_chapters(mp4_chapters(box));
        }
        // Saturates, since a huge 64-bit size could otherwise wrap `position` back to an earlier
        // part of the file.
        position = size > std::numeric_limits<std::uint64_t>::max() - position ? std::numeric_limits<std::uint64_t>::max()
                                                                                : position + size;
    }
    return std::vector<Chapter>{};
}

tl::expected<std::vector<Chapter>, std::string> load_chapters(const ChaptersRequest& request) {
    std::vector<Chapter> chapters;
    std::optional<std::string> error;
    if (request.chapters_url) {
        // The lambda gives the early returns a place to land: a failure becomes `error` below and
        // the audio file still gets its turn.
        auto document = [&]() -> tl::expected<std::vector<Chapter>, std::string> {
            auto client = make_client();
            if (!client) return tl::unexpected(client.error());
            auto response =
                client->get(http_client::Request(*request.chapters_url), http_client::DOCUMENT_BODY_LIMIT);
            if (!response) {
                const auto& e = response.error();
                using Kind = http_client::ErrorKind;
                // Tested before after_head() so that a status error keeps its own prefix whatever
                // after_head() says.
                if (e.kind == Kind::Status) return tl::unexpected("Server-Fehler: " + e.text);
                if (e.after_head()) return tl::unexpected("Kapitel-Download-Fehler: " + e.text);
                return tl::unexpected("Kapitel-Download fehlgeschlagen: " + e.text);
            }
            return feed::parse_chapters_json(response->body);
        }();
        if (document) {
            chapters = std::move(*document);
        } else {
            error = document.error();
        }
    }
    // A document that parses but holds no chapters also leads here, not only a failed one.
    if (chapters.empty() && request.source) {
        auto from_audio = request.local ? local_file_chapters(*request.source) : remote_chapters(*request.source);
        if (from_audio) {
            chapters = std::move(*from_audio);
        } else if (!error) {
            error = from_audio.error();
        }
    }
    // If the document failed and the audio file was read but has no chapters, the document's error
    // is returned. With no error recorded, the empty list is a success.
    if (!chapters.empty() || !error) return chapters;
    return tl::unexpected(*error);
}

std::optional<Picture> embedded_cover(const std::string& source, bool local) {
    std::optional<std::string> tag;
    if (local) {
        auto read = local_file_picture(source);
        if (!read) return std::nullopt;
        tag = std::move(*read);
    } else {
        auto client = make_client();
        if (!client) return std::nullopt;
        const auto head = fetch_range(source, 0, HEAD_SIZE, *client);
        // An ID3v2 tag header takes 10 bytes, so a shorter head cannot hold one.
        if (!head || head->size() < 10) return std::nullopt;
        auto fetched = remote_tag(source, *head, *client);
        if (!fetched) return std::nullopt;
        tag = std::move(*fetched);
    }
    if (!tag) return std::nullopt;
    return id3_picture(*tag);
}

}  // namespace tidelark::audio_chapters
