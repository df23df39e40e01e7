/*
 * Supplies bytes to the decoder from a buffered C file stream or from a vector in memory. Both
 * sources keep a read position that read advances and seek replaces, and both report the end of
 * the data as a count of 0. Failed system calls come back as errors built from errno, so errno has
 * to be picked up before another call can change it.
 */
#include "core/audio/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tidelark::audio {

namespace {
Error system_error(int err) { return Error::file_system(std::strerror(err), err); }
}  // namespace

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return fail(system_error(errno));
    // A directory opens fine with fopen on Linux but every read fails; refuse it here.
    if (std::filesystem::is_directory(path)) {
        std::fclose(file);
        return fail(system_error(EISDIR));
    }
    // The buffer size can only be set before the first read on the stream.
    std::setvbuf(file, nullptr, _IOFBF, FILE_READ_BUFFER_BYTES);
    return std::unique_ptr<FileSource>(new FileSource(file));
}

FileSource::FileSource(std::FILE* file) : file_(file) {}

FileSource::~FileSource() { std::fclose(file_); }

Result<std::size_t> FileSource::read(std::uint8_t* out, std::size_t out_size) {
    std::size_t got = std::fread(out, 1, out_size, file_);
    // Bytes that arrived before an error are still returned. The error is reported only when
    // nothing was read, and clearing the flag lets the next call try again.
    if (got < out_size && std::ferror(file_)) {
        int err = errno;
        std::clearerr(file_);
        if (got == 0) return fail(system_error(err));
    }
    return got;
}

Result<void> FileSource::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail(system_error(EINVAL));
    if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return fail(system_error(errno));
    return {};
}

Result<std::uint64_t> FileSource::size() {
    off_t here = ftello(file_);
    if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return fail(system_error(errno));
    off_t end = ftello(file_);
    // Saved because the seek back to the old position may overwrite errno.
    int err = errno;
    if (fseeko(file_, here, SEEK_SET) != 0 || end < 0) return fail(system_error(end < 0 ? err : errno));
    return static_cast<std::uint64_t>(end);
}

Result<std::size_t> MemorySource::read(std::uint8_t* out, std::size_t out_size) {
    // Also covers a seek past the end, where the subtraction below would wrap around.
    if (pos_ >= bytes_.size()) return 0;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out_size, bytes_.size() - pos_));
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

Result<void> MemorySource::seek(std::uint64_t offset) {
    pos_ = offset;
    return {};
}

}  // namespace tidelark::audio
