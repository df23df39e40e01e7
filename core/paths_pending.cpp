// Interim folder lookup until the start-up work lands.
#include <cstdlib>
#include <string>

#include "core/paths.h"

namespace tidelark::paths {
// Reads the environment on each call, so a changed XDG_DATA_HOME also moves the artwork folder and
// the cover paths built on it.
std::filesystem::path data_dir() {
    const char* d = std::getenv("XDG_DATA_HOME");
    if (d != nullptr && *d != '\0') return std::filesystem::path(d) / "TideLark";
    const char* h = std::getenv("HOME");
    return std::filesystem::path(h != nullptr ? h : ".") / ".local/share/TideLark";
}
std::filesystem::path artwork_dir() { return data_dir() / "artwork"; }
// A relative path: where it leads depends on the process's working directory when it is used.
std::filesystem::path default_download_dir() { return std::filesystem::path(".") / "TideLark"; }
std::filesystem::path embedded_cover_path(std::int64_t id) {
    return artwork_dir() / ("embedded-" + std::to_string(id) + ".cover");
}
}  // namespace tidelark::paths
