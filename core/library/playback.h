#pragma once
// An episode's playback state as the player and the cover display use it: the
// in-memory playback history behind the previous-episode command, the
// episode's local audio file, its podcast, its cover picture file, the record
// with which playback starts, and the look for a cover picture inside the
// audio. Runs on the UI thread against the library's connection.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/library/library.h"
#include "core/library/records.h"

namespace tidelark {

// What the player needs to start an episode.
struct PlaybackItem {
    std::string source;  // the local file's path when there is one, else the audio address
    std::string title;
    std::string podcast_title;
    std::optional<std::string> artwork;    // file:// address of the cover file, else image_url
    std::optional<std::string> image_url;  // the episode's, else the podcast's (trimmed, not empty)
    std::int64_t episode_id = 0;
    std::int64_t start_ms = 0;  // the saved position, else the podcast's intro skip, else 0
    double speed = 1.0;         // the podcast's own speed, else the global one
    std::int64_t duration_ms = 0;
    bool is_local = false;

    bool operator==(const PlaybackItem&) const = default;
};

// Whether a cover picture must still be looked for inside the audio.
struct CoverProbe {
    // A cover file exists: show it.
    struct Known {
        std::string url;  // its file:// address
        bool operator==(const Known&) const = default;
    };
    // Nothing to look for: there is an image address, or the audio was probed before.
    struct Skip {
        bool operator==(const Skip&) const = default;
    };
    // Look for a picture inside the audio.
    struct Probe {
        std::string source;  // the local file's path (local), or the audio address
        std::string target;  // where a found picture is to be stored
        bool local = false;
        bool operator==(const Probe&) const = default;
    };

    std::variant<Known, Skip, Probe> value;
    bool operator==(const CoverProbe&) const = default;
};

// The longest the playback history grows; the oldest entry goes first.
inline constexpr std::size_t HISTORY_LIMIT = 50;

namespace library {

// Appends the episode to the history unless it is already the last entry.
void push_history(Library& lib, std::optional<std::int64_t> episode_id);
// The newest history entry other than `current` whose episode still exists;
// with `consume` the history is cut back to the entries before it (emptied
// when there is none). A read failure leaves the history as it was.
Result<std::optional<std::int64_t>> previous_from_history(Library& lib, std::optional<std::int64_t> current,
                                                          bool consume);

// The episode, or "Episode {id} nicht gefunden".
Result<Episode> episode_or_not_found(Library& lib, std::int64_t episode_id);
// The episode's downloaded file: the stored path, else the download name with
// the id suffix, else the one without; only a regular file (not a link) counts.
Result<std::optional<std::filesystem::path>> local_file(Library& lib, const Episode& episode);
// The episode's podcast, or "Episode ohne Podcast: {id}" (-1 without id).
Result<Podcast> podcast_of(Library& lib, const Episode& episode);
// The cover file next to the local audio file, else the episode's embedded
// cover file; only an existing regular file. Never fails.
std::optional<std::filesystem::path> cover_file(Library& lib, const Episode& episode);
// The same two look-ups for a caller that already holds the download folder
// and the podcast's title (deleting many downloads reads them once).
std::optional<std::filesystem::path> local_file_in(const std::filesystem::path& download_folder,
                                                   const std::string& podcast_title, const Episode& episode);
std::optional<std::filesystem::path> cover_file_in(const std::filesystem::path& download_folder,
                                                   const std::string& podcast_title, const Episode& episode);

Result<PlaybackItem> playback_item(Library& lib, std::int64_t episode_id);
Result<CoverProbe> cover_probe(Library& lib, std::int64_t episode_id);
// Marks the episode's artwork as looked for, then stores a non-empty picture
// at `target` (replacing a file there) and returns its file:// address.
Result<std::optional<std::string>> store_embedded_cover(Library& lib, std::int64_t episode_id,
                                                        const std::filesystem::path& target,
                                                        const std::optional<std::vector<std::uint8_t>>& picture);

// The file:// address of a path (made absolute), each byte other than ASCII
// letters, digits and - . _ ~ / : percent-encoded in upper-case hexadecimal.
std::string file_url(const std::filesystem::path& path);

}  // namespace library
}  // namespace tidelark
