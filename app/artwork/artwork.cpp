/*
 * Turns the address of a cover into a decoded thumbnail, or saves the picture behind it to a
 * chosen path. A file address is mapped to a path, resolved, checked against the allowed roots and
 * read with a size limit. Any other address goes to its cache file first and to the web when that
 * is missing or does not decode. Downloaded bytes must decode before they are written, first under
 * a temporary name and then renamed into place. Failures travel back as text in the expected
 * value, while trouble writing the cache is swallowed.
 */
#include "app/artwork/artwork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "core/library/library.h"
#include "core/paths.h"
#include "core/settings/settings.h"
#include "core/utf8.h"
#include "feed/http_client.h"

namespace tidelark::artwork {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_SCHEME = "file://";

std::string with_path(const fs::path& path, std::string_view cause) { return path.string() + ": " + std::string(cause); }

// Closes a file descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports close's own failure (a delayed write error).
    int close() {
        // The descriptor is forgotten even when close fails. Otherwise the destructor would close
        // the same number again, and by then another thread may have been given it for a file of
        // its own.
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The whole of a regular file of at most COVER_BODY_LIMIT bytes; the error is
// the cause alone. Opened without waiting, so that a FIFO or device named as
// a cover can neither hang nor flood the job.
tl::expected<std::vector<std::uint8_t>, std::string> read_cover_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return tl::unexpected(std::string(std::strerror(errno)));
    }
    struct stat info {};
    // Asked of the open descriptor rather than the path, so type and size belong to the very file
    // read below, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        return tl::unexpected(std::string(std::strerror(errno)));
    }
    // A directory opens for reading without an error, so it is this check that turns it away.
    if (!S_ISREG(info.st_mode)) {
        return tl::unexpected(std::string("keine gewöhnliche Datei"));
    }
    if (std::uint64_t(info.st_size) > COVER_BODY_LIMIT) {
        return tl::unexpected(std::string("Datei zu groß für ein Cover"));
    }
    // The buffer is fixed at the size just checked, so a file that grows during the read cannot
    // pass the limit. An empty file gives an empty vector, which counts as success here and is
    // refused later by the decoder.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return tl::unexpected(std::string(std::strerror(errno)));
        }
        if (n == 0) {
            bytes.resize(done);  // the file shrank meanwhile
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Creates or truncates the file and loops because write may take only part of the bytes. A failure
// can leave a partial file behind; both callers pass a temporary name and remove it themselves.
tl::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (fd.get() < 0) {
        return tl::unexpected(with_path(path, std::strerror(errno)));
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return tl::unexpected(with_path(path, std::strerror(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    // Closed by hand because the destructor would drop the result, and a failed delayed write
    // would then pass for a complete file.
    if (fd.close() != 0) {
        return tl::unexpected(with_path(path, std::strerror(errno)));
    }
    return {};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// GET with the program's client: connect 15 s, whole exchange 30 s, a status
// of 400 to 599 fails. The client's own text describes any failure.
tl::expected<std::string, std::string> fetch(std::string_view url) {
    auto client = http_client::new_builder()
                      .connect_timeout(std::chrono::seconds(15))
                      .timeout(std::chrono::seconds(30))
                      .build();
    if (!client) {
        return tl::unexpected(client.error().text);
    }
    auto response = client->get(http_client::Request(std::string(url)), COVER_BODY_LIMIT);
    if (!response) {
        return tl::unexpected(response.error().text);
    }
    return std::move(response->body);
}

// Compares by path components, not by text prefix. With the root /d/artwork, /d/artwork/x gives
// "x" and is accepted, while /d/artwork-old/x gives "../artwork-old/x" and is refused. The root
// itself gives "." and is refused too. `resolved` must already be canonical.
bool lies_inside(const fs::path& resolved, const LocalRoots& roots) {
    for (const fs::path& root : roots) {
        if (root.empty()) {
            continue;
        }
        std::error_code ec;
        // The root is resolved like the file; a root reached through a link would otherwise match
        // none of its own files.
        const fs::path base = fs::weakly_canonical(root, ec);
        if (ec) {
            continue;
        }
        const fs::path relative = resolved.lexically_relative(base);
        if (!relative.empty() && relative != "." && *relative.begin() != "..") {
            return true;
        }
    }
    return false;
}

tl::expected<Thumbnail, std::string> load_local(std::string_view url, const LocalRoots& roots) {
    const fs::path path = path_from_file_url(url);
    std::error_code ec;
    // Links resolved first, so neither a link nor ".." leads out of the roots.
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        return tl::unexpected(with_path(path, ec.message()));
    }
    if (!lies_inside(resolved, roots)) {
        return tl::unexpected(with_path(path, "liegt weder im Artwork- noch im Download-Ordner"));
    }
    auto bytes = read_cover_file(resolved);
    if (!bytes) {
        return tl::unexpected(with_path(path, bytes.error()));
    }
    return thumbnail(*bytes);
}

// Writes the cache file through a file of its own and a rename, so that a
// job reading the same cover meanwhile never sees half a file.
void store_in_cache(const fs::path& file, std::string_view body) {
    static std::atomic<std::uint64_t> counter{0};
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fs::path temporary = file;
    // The process id keeps two running programs apart, the counter two jobs of one process. The
    // name stays in the cache file's folder, so the rename does not cross file systems and
    // replaces the old file in one step.
    temporary += fmt::format(".tmp-{}-{}", ::getpid(), counter.fetch_add(1));
    if (!write_file(temporary, body)) {
        fs::remove(temporary, ec);
        return;
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
    }
}

}  // namespace

LocalRoots local_roots(Library& lib) {
    LocalRoots roots{paths::artwork_dir()};
    // An empty setting is left out just like an unreadable one.
    if (auto folder = settings::download_folder(lib.db); folder && !folder->empty()) {
        roots.emplace_back(*folder);
    }
    return roots;
}

fs::path path_from_file_url(std::string_view url) {
    std::string_view rest = url.size() >= FILE_SCHEME.size() ? url.substr(FILE_SCHEME.size()) : std::string_view();
    while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    bytes.reserve(rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // A "%" without two hex digits after it is kept as plain text, so "b%4" stays "b%4".
        if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
            i += 2;
        } else {
            bytes.push_back(rest[i]);
        }
    }
    // An absolute path on this system: the address's host part is empty.
    std::string text = "/";
    for (std::size_t pos = 0; pos < bytes.size();) {
        char32_t code = 0;
        const std::size_t length = utf8::decode(bytes, pos, code);
        // Percent decoding is finished before UTF-8 is checked, since one character may be spread
        // over several escapes. An invalid byte advances by one only, so "%FFb" keeps its "b".
        if (length == 0) {
            utf8::append(text, U'\uFFFD');
            ++pos;
        } else {
            text.append(bytes, pos, length);
            pos += length;
        }
    }
    return fs::path(text);
}

std::string cache_name(std::string_view url) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : url) {
        // The cast matters where char is signed: a byte from 0x80 up would otherwise be
        // sign-extended and flip the upper bits of the hash as well.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return fmt::format("{:016x}", hash);
}

fs::path cache_file(std::string_view url) { return paths::artwork_dir() / cache_name(url); }

tl::expected<Thumbnail, std::string> load_artwork(std::string_view url, const LocalRoots& roots) {
    if (url.starts_with(FILE_SCHEME)) {
        return load_local(url, roots);
    }
    const fs::path cached = cache_file(url);
    if (auto bytes = read_cover_file(cached)) {
        if (auto picture = thumbnail(*bytes)) {
            return picture;
        }
        std::error_code ec;
        // The undecodable file is removed before the download, so it is gone even if the fetch
        // then fails.
        fs::remove(cached, ec);
    }
    auto body = fetch(url);
    if (!body) {
        return tl::unexpected(body.error());
    }
    auto picture = thumbnail(as_bytes(*body));
    if (picture) {
        store_in_cache(cached, *body);
    }
    return picture;
}

tl::expected<void, std::string> save_cover(std::string_view url, const fs::path& destination) {
    auto body = fetch(url);
    if (!body) {
        return tl::unexpected(body.error());
    }
    if (body->empty()) {
        return tl::unexpected(std::string("leere Antwort"));
    }
    // Decoded only as a test; the thumbnail is thrown away and the downloaded bytes are what gets
    // stored.
    if (auto picture = thumbnail(as_bytes(*body)); !picture) {
        return tl::unexpected(picture.error());
    }
    fs::path part = destination;
    part += ".part";
    std::error_code ec;
    // The destination's folder is not created here; if it is missing, the error names the ".part"
    // path.
    if (auto written = write_file(part, *body); !written) {
        fs::remove(part, ec);
        return written;
    }
    fs::rename(part, destination, ec);
    if (ec) {
        // The text is built before the removal, which reuses `ec` and would overwrite the cause.
        const std::string text = with_path(destination, ec.message());
        fs::remove(part, ec);
        return tl::unexpected(text);
    }
    return {};
}

}  // namespace tidelark::artwork
