/*
 * Turns paths into valid UTF-8 text for messages, prepares folders for episode files, and deletes
 * files only below a given folder. Text conversion consumes its input one sequence at a time, and
 * the folder error relies on it. Deletion resolves the root and the file's parent folder, compares
 * them, and then acts on the resolved parent joined with the bare file name. FolderGuard keeps
 * both resolutions, failed ones included, for its later calls.
 */
#include "core/library/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace tidelark::library {

namespace fs = std::filesystem;

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or, when
// it is ill-formed, minus the length of its longest valid prefix (at least 1).
int sequence_length(std::string_view s) {
    // Reads through unsigned char, because a signed char would make bytes from 0x80 up negative
    // and break the range checks. `s` must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    int need = 0;
    // These bounds narrow only the second byte, which is where overlong forms, surrogates and
    // values above U+10FFFF show up.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // Here k bytes have proved valid. For E2 82 41 the check fails at k = 2 and gives -2, so
        // one replacement covers E2 82 and the letter A survives.
        if (static_cast<std::size_t>(k) >= s.size()) return -k;
        const unsigned char b = byte(static_cast<std::size_t>(k));
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return -k;
    }
    return need + 1;
}

Error folder_error(const fs::path& folder, const std::error_code& ec) {
    return Error::file_system(
        fmt::format("Ordner {} konnte nicht angelegt werden: {}", path_text(folder), ec.message()), ec.value());
}

// Whether `inner` is `outer` or lies below it (both absolute and resolved).
bool lies_inside(const fs::path& outer, const fs::path& inner) {
    // Compares whole path elements, not characters, so /a/bc does not count as lying inside /a/b.
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // the empty element of a trailing separator
        if (i == inner.end() || *o != *i) return false;
    }
    return true;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Ends because sequence_length never returns 0, so each pass removes at least one byte.
    while (!bytes.empty()) {
        const int n = sequence_length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return out;
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

fs::path cover_path_of(const fs::path& audio) {
    fs::path cover = audio;
    cover.replace_extension("cover");
    return cover;
}

Result<void> create_parent_folders(const fs::path& path) {
    const fs::path folder = path.parent_path();
    // A bare file name has no parent, so there is nothing to create.
    if (folder.empty()) return {};
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(folder_error(folder, ec));
    return {};
}

RemoveOutcome FolderGuard::remove(const fs::path& file) {
    const fs::path name = file.filename();
    // The name is later joined to the parent unresolved, so ".." would step out of the checked
    // folder.
    if (name.empty() || name == "." || name == "..") return RemoveOutcome::Refused;
    std::error_code ec;
    if (!resolved_) {
        // Set before resolving, so a failure is remembered too and later calls are refused without
        // another try.
        resolved_ = true;
        auto root = fs::canonical(folder_, ec);
        if (!ec) root_ = std::move(root);
    }
    if (!root_) return RemoveOutcome::Refused;
    const fs::path absolute = fs::absolute(file, ec);
    if (ec) return RemoveOutcome::Refused;
    const std::string parent_key = absolute.parent_path().native();
    auto known = parents_.find(parent_key);
    if (known == parents_.end()) {
        auto parent = fs::canonical(absolute.parent_path(), ec);
        known = parents_.emplace(parent_key, ec ? std::nullopt : std::optional<fs::path>(std::move(parent))).first;
    }
    if (!known->second) return RemoveOutcome::Missing;
    if (!lies_inside(*root_, *known->second)) return RemoveOutcome::Refused;
    // Only the parent is resolved. A link at the file itself stays visible to lstat and is
    // refused.
    const fs::path target = *known->second / name;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        return errno == ENOENT ? RemoveOutcome::Missing : RemoveOutcome::Failed;
    }
    if (!S_ISREG(st.st_mode)) return RemoveOutcome::Refused;
    // ENOENT here means the file vanished after lstat, which counts as already gone.
    if (::unlink(target.c_str()) != 0) return errno == ENOENT ? RemoveOutcome::Missing : RemoveOutcome::Failed;
    return RemoveOutcome::Removed;
}

RemoveOutcome remove_file_inside(const fs::path& folder, const fs::path& file) {
    return FolderGuard(folder).remove(file);
}

}  // namespace tidelark::library
