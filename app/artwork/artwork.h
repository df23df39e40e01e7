#pragma once
// Cover pictures for the now-playing area and next to downloads: read from a
// local file, from the disk cache in the artwork folder, or from the web, and
// decoded to a thumbnail. Everything here blocks (files, network): call it
// from a job, never on the UI thread.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "app/artwork/thumbnail.h"

namespace tidelark {
struct Library;
}

namespace tidelark::artwork {

// Largest cover that is read from the web or from a file.
inline constexpr std::uint64_t COVER_BODY_LIMIT = 16ull * 1024 * 1024;

// The folders whose files a file:// cover may name (links resolved).
using LocalRoots = std::vector<std::filesystem::path>;

// The artwork folder and the download folder of the settings (UI thread:
// it reads the library). The download folder is left out when its setting
// cannot be read. A caller showing the cover of a download kept in an earlier
// download folder adds that file's folder to the list.
LocalRoots local_roots(Library& lib);

// The cover of `url` as a thumbnail. A "file://" address is read from disk,
// only inside `roots`; any other address comes from its cache file when that
// decodes, else from the web (then cached). The error text names the cause.
tl::expected<Thumbnail, std::string> load_artwork(std::string_view url, const LocalRoots& roots);

// The local path of a "file://" address: percent-decoded, read as UTF-8
// (invalid bytes as U+FFFD), with one leading "/" ("file:///home/a%20b/x"
// gives "/home/a b/x").
std::filesystem::path path_from_file_url(std::string_view url);

// The cache file of a web address: 16 lower-case hex digits of the 64-bit
// FNV-1a hash of its bytes, in the artwork folder.
std::filesystem::path cache_file(std::string_view url);
// The hash alone, as named there.
std::string cache_name(std::string_view url);

// Downloads the cover at `url` and, when it is a picture, stores it unchanged
// at `destination` (through "<destination>.part", removed on failure).
tl::expected<void, std::string> save_cover(std::string_view url, const std::filesystem::path& destination);

}  // namespace tidelark::artwork
