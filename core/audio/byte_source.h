#pragma once
// The byte inputs the decoder reads from. FFmpeg never opens a file or an
// address itself: every byte it sees comes through one of these.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/error.h"

namespace tidelark::audio {

// A readable, possibly seekable sequence of bytes (a file, a buffer in memory,
// later the streaming HTTP reader). Used from one thread at a time.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to out_size bytes into out; 0 means the end of the data.
    virtual Result<std::size_t> read(std::uint8_t* out, std::size_t out_size) = 0;
    // Moves the read position to an absolute byte offset (past the end is allowed; reads then give 0).
    virtual Result<void> seek(std::uint64_t offset) = 0;
    // The total length in bytes, or an error when it cannot be told.
    virtual Result<std::uint64_t> size() = 0;
};

// A local file read through a buffer of FILE_READ_BUFFER_BYTES.
class FileSource final : public ByteSource {
public:
    static constexpr std::size_t FILE_READ_BUFFER_BYTES = 8192;

    // Opens the file for reading; the error carries the system's text unchanged.
    static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path);
    ~FileSource() override;

    Result<std::size_t> read(std::uint8_t* out, std::size_t out_size) override;
    Result<void> seek(std::uint64_t offset) override;
    Result<std::uint64_t> size() override;

private:
    explicit FileSource(std::FILE* file);
    std::FILE* file_;
};

// Bytes held in memory (tests, the fuzz target, small downloads).
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    Result<std::size_t> read(std::uint8_t* out, std::size_t out_size) override;
    Result<void> seek(std::uint64_t offset) override;
    Result<std::uint64_t> size() override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t pos_ = 0;
};

}  // namespace tidelark::audio
