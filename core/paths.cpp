/*
 * Works out the program's folders from environment variables, the password database and the user's
 * user-dirs.dirs file. The data folder is the root for the artwork folder and the embedded covers,
 * while the download folder takes its own path through home_dir, xdg_download_dir and
 * parse_user_dir. Nothing is cached or created here: each call looks the values up again and only
 * builds a path.
 */
#include "core/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace tidelark::paths {

namespace fs = std::filesystem;

namespace {

// Treats an empty variable as unset, so callers move on to their next fallback instead of building
// a path from an empty string.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> home_dir() {
    if (auto home = env("HOME")) return fs::path(*home);
    // HOME unset (a service environment): the password database still knows.
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
        return fs::path(pw->pw_dir);
    }
    return std::nullopt;
}

// The value of `XDG_DOWNLOAD_DIR="..."` in user-dirs.dirs, read the way the
// xdg-user-dirs tools write it: "$HOME/..." or an absolute path in double
// quotes, a backslash escaping the next character. "$HOME" alone is the home
// folder itself.
std::optional<fs::path> parse_user_dir(const std::string& line, const std::string& key, const fs::path& home) {
    std::size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos || line.compare(pos, key.size(), key) != 0) return std::nullopt;
    // The next character after the key must be the equals sign, blanks aside, which also turns
    // away longer names that merely begin with the key.
    pos = line.find_first_not_of(" \t", pos + key.size());
    if (pos == std::string::npos || line[pos] != '=') return std::nullopt;
    pos = line.find_first_not_of(" \t", pos + 1);
    if (pos == std::string::npos || line[pos] != '"') return std::nullopt;
    ++pos;
    std::string value;
    bool relative_to_home = false;
    if (line.compare(pos, 5, "$HOME") == 0) {
        pos += 5;
        // Only a slash or the closing quote may follow, so `$HOMES/x` is not mistaken for a folder
        // under home.
        if (pos < line.size() && line[pos] != '/' && line[pos] != '"') return std::nullopt;
        relative_to_home = true;
    } else if (pos >= line.size() || line[pos] != '/') {
        return std::nullopt;
    }
    bool closed = false;
    for (; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            closed = true;
            break;
        }
        // The escaped character is taken here, before the quote test can see it, so `\"` adds a
        // quote to the value instead of ending it.
        if (c == '\\' && pos + 1 < line.size()) c = line[++pos];
        value += c;
    }
    if (!closed) return std::nullopt;
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    if (relative_to_home) {
        // Leading slashes must go, because joining an absolute path would replace `home`:
        // `$HOME/Downloads` leaves `/Downloads`, which becomes `Downloads` and then lands under
        // the home folder.
        std::string rest = value;
        while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
        return rest.empty() ? home : home / rest;
    }
    return fs::path(value);
}

std::optional<fs::path> xdg_download_dir(const fs::path& home) {
    fs::path config = env("XDG_CONFIG_HOME") ? fs::path(*env("XDG_CONFIG_HOME")) : home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    if (!in) return std::nullopt;
    std::optional<fs::path> found;
    std::string line;
    // The last assignment wins, as when the file is sourced by a shell.
    while (std::getline(in, line)) {
        // A malformed entry yields none and leaves an earlier good one in place.
        if (auto dir = parse_user_dir(line, "XDG_DOWNLOAD_DIR", home)) found = std::move(dir);
    }
    return found;
}

}  // namespace

fs::path data_dir() {
    if (auto data = env("XDG_DATA_HOME")) return fs::path(*data) / "TideLark";
    if (auto home = home_dir()) return *home / ".local" / "share" / "TideLark";
    return fs::path(".") / "TideLark";
}

fs::path artwork_dir() { return data_dir() / "artwork"; }

fs::path default_download_dir() {
    auto home = home_dir();
    if (home) {
        // Without a home folder this lookup is skipped, even when XDG_CONFIG_HOME is set.
        if (auto downloads = xdg_download_dir(*home)) return *downloads / "TideLark";
        return *home / "TideLark";
    }
    return fs::path(".") / "TideLark";
}

// The number keeps its sign, so -42 gives `embedded--42.cover`.
fs::path embedded_cover_path(std::int64_t episode_id) {
    return artwork_dir() / ("embedded-" + std::to_string(episode_id) + ".cover");
}

}  // namespace tidelark::paths
