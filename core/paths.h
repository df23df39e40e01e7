#pragma once
// The program's folders on this system (XDG base directories).

#include <cstdint>
#include <filesystem>

namespace tidelark::paths {

// $XDG_DATA_HOME (else ~/.local/share) joined with "TideLark"; not created here.
std::filesystem::path data_dir();
// data_dir() / "artwork"
std::filesystem::path artwork_dir();
// The XDG Downloads folder (else $HOME, else ".") joined with "TideLark".
std::filesystem::path default_download_dir();
// artwork_dir() / "embedded-{id}.cover"
std::filesystem::path embedded_cover_path(std::int64_t episode_id);

}  // namespace tidelark::paths
