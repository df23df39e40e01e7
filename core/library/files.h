#pragma once
// File-system helpers of the library's episode files (downloads and cover
// pictures): path texts, folder creation with the system's error, and the one
// guarded way a file is deleted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/error.h"

namespace tidelark::library {

// The path as UTF-8 text; each ill-formed sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);
// The bytes as UTF-8 text; each ill-formed sequence (its longest valid
// prefix, at least one byte) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when `path` names a regular file itself, not a link to one.
bool is_plain_file(const std::filesystem::path& path);

// The path with its extension replaced by "cover".
std::filesystem::path cover_path_of(const std::filesystem::path& audio);

// Creates the parent folder of `path` and every missing folder above it.
// Fails with the library error naming the folder and the system's error.
Result<void> create_parent_folders(const std::filesystem::path& path);

// What became of a file that was to be deleted.
enum class RemoveOutcome {
    Removed,
    Missing,  // nothing (or no folder) there: already gone
    Refused,  // outside `folder`, a link, or not a regular file: left alone
    Failed,   // the system refused the deletion
};

// Deletes files inside one folder. Resolves the folder once and each parent
// folder once, so that deleting many downloads does not resolve the same
// links again for each; meant for one run of deletions, not to be kept.
class FolderGuard {
public:
    explicit FolderGuard(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // As remove_file_inside below.
    RemoveOutcome remove(const std::filesystem::path& file);

private:
    std::filesystem::path folder_;
    bool resolved_ = false;
    std::optional<std::filesystem::path> root_;  // none when the folder does not resolve
    // Each parent folder as given, resolved; none when it does not exist.
    std::unordered_map<std::string, std::optional<std::filesystem::path>> parents_;
};

// Deletes `file` only when it is a regular file (not a symbolic link) whose
// folder, with every link resolved, lies inside `folder` (links resolved too).
// Nothing is followed through a link at the file itself.
RemoveOutcome remove_file_inside(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace tidelark::library
