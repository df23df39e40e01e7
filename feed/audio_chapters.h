#pragma once
// Chapters and cover pictures stored inside audio files: the ID3v2.3/2.4 tag
// at the start of an MP3 file (CHAP and APIC frames) and the chapter list box
// moov/udta/chpl of an MP4 file.
//
// The readers are pure functions over one byte buffer. They never fail and
// never read past the buffer: hostile or truncated data ends a walk and the
// result holds what was read before it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/records.h"

namespace tidelark::http_client {
class Client;
}

namespace tidelark::audio_chapters {

// Bytes of an audio file; any byte values.
using Bytes = std::string_view;
using Picture = std::vector<std::uint8_t>;

// First range fetched or read from every audio file.
inline constexpr std::uint64_t HEAD_SIZE = 65536;
// Most bytes fetched or read for one ID3v2 tag or one moov box.
inline constexpr std::uint64_t TAG_AND_BOX_LIMIT = 8388608;
// Most top-level MP4 boxes looked at while searching for moov.
inline constexpr int BOX_LIMIT = 24;
// Bytes fetched for one MP4 box header when the head does not hold it.
inline constexpr std::uint64_t BOX_HEADER_SIZE = 16;

// The raw chapters of an ID3v2.3 or 2.4 tag that starts at byte 0, in tag order.
std::vector<Chapter> id3_chapters(Bytes bytes);

// The picture of an ID3v2 tag: the first front cover, else the first other
// picture; none when there is none or the chosen one is empty.
std::optional<Picture> id3_picture(Bytes bytes);

// The raw chapters of a buffer that starts with a moov box, or holds top-level
// boxes among which one is moov.
std::vector<Chapter> mp4_chapters(Bytes bytes);

// The final list: titles collapsed, empty titles removed, stable sort by
// start, a chapter equal in start and title to the one before it removed.
std::vector<Chapter> into_chapters(std::vector<Chapter> raw);

// Length of the ID3v2 tag announced by the first 10 bytes (header, body and a
// footer when one is announced), or none when they are no ID3v2 tag header.
std::optional<std::uint64_t> id3_tag_length(Bytes head);

// True when bytes 4 to 7 name a box type an MP4 file starts with.
bool looks_like_mp4(Bytes head);

// Chapters of a local audio file, read with direct blocking calls: the ID3v2
// tag, else the chpl box of an MP4 file. Fails with the system's error text.
tl::expected<std::vector<Chapter>, std::string> local_file_chapters(const std::filesystem::path& path);

// The bytes of the ID3v2 tag of a local file (at most TAG_AND_BOX_LIMIT), none
// when the file has no tag. Fails with the system's error text.
tl::expected<std::optional<std::string>, std::string> local_file_picture(const std::filesystem::path& path);

// ---- through the network (blocking: call from a blocking job) ----

// The bytes [offset, offset + length) of the resource, fewer when it is
// shorter, none for 416. A server that ignores Range is read only until the
// window is complete. Fails with "Kapitel-Abruf fehlgeschlagen: ",
// "Server-Fehler: " or "Kapitel-Abruf abgebrochen: " and the cause.
tl::expected<std::string, std::string> fetch_range(const std::string& url, std::uint64_t offset, std::uint64_t length,
                                                   http_client::Client& client);

// Chapters of a remote audio file, read through byte ranges.
tl::expected<std::vector<Chapter>, std::string> remote_chapters(const std::string& url);

// What the chapters job of an episode works from.
struct ChaptersRequest {
    std::optional<std::string> chapters_url;  // the episode's chapters document
    std::optional<std::string> source;        // local file path or audio address
    bool local = false;                       // `source` is a file path
};

// The chapters of an episode: from its chapters document, else from its
// audio file. An error only when nothing was found; the document's error wins.
tl::expected<std::vector<Chapter>, std::string> load_chapters(const ChaptersRequest& request);

// The cover picture in the ID3v2 tag of a file or remote audio file; none when
// there is none or anything fails on the way.
std::optional<Picture> embedded_cover(const std::string& source, bool local);

// ---- inner parts, exposed for tests ----

// Calls `handler` with the id and data of each frame of an ID3v2 tag body.
using FrameHandler = std::function<void(std::string_view id, Bytes data)>;
void walk_id3_frames(Bytes body, int version, const FrameHandler& handler);

// Appends the chapter of one CHAP frame (ignores frames of other ids).
void on_chap_frame(std::string_view id, Bytes data, int version, std::vector<Chapter>& out);

// Applies one sub-frame of a CHAP frame (TIT2, WXXX, WOAS, WOAF) to the chapter.
void on_chap_subframe(std::string_view id, Bytes data, Chapter& chapter);

// The two picture slots of the APIC walk.
struct PictureSlots {
    std::optional<Picture> front;
    std::optional<Picture> other;
};
void on_apic_frame(std::string_view id, Bytes data, PictureSlots& slots);

// Leaves out every 0x00 that directly follows a 0xFF.
std::string remove_unsync(Bytes bytes);

// The value of exactly 4 bytes of 7 bits each; none when the length is not 4
// or a byte has its top bit set.
std::optional<std::uint32_t> synchsafe_u32(Bytes bytes);

// The text of a TIT2 frame's data (encoding byte first), trimmed.
std::string decode_id3_text(Bytes data);

}  // namespace tidelark::audio_chapters
