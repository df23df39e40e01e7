#pragma once
// The seekable streaming reader: plays an episode over HTTP(S) while it
// downloads. A thread of the reader's own fetches the resource ahead into an
// unlinked temporary file (mode 0600, so nothing is left behind whatever
// happens), `read` waits until the bytes it needs have arrived, and a seek to
// a part that has not been fetched restarts the transfer there with a Range
// request. Dropping the reader stops the transfer and frees the file.
//
// A transfer that stops delivering (no byte within the retry time-out, a cut
// connection) is resumed where it stopped; after `max_stalls` attempts in a
// row that bring nothing new the reader fails for good, so that a dead server
// cannot hold a thread and a temporary file forever.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/audio/byte_source.h"
#include "core/error.h"
#include "core/runtime/shutdown.h"

namespace tidelark::audio {

// Parses `text` as an absolute URL and gives it back as parsed; the parser's
// description when it is not one. Nothing is sent.
Result<std::string> parse_stream_url(std::string_view text);

struct StreamSettings {
    // Bytes fetched before the first read returns (or the whole resource when shorter).
    std::uint64_t read_ahead_bytes = 262144;
    // Longest wait for further data before a transfer counts as stalled and is resumed.
    std::chrono::milliseconds retry_timeout{5000};
    // In KiB: a read this close ahead of the running transfer waits for it;
    // one further ahead restarts the transfer there with a Range request.
    std::size_t seek_buffer_size = 128;
    // Attempts in a row without a new byte before the reader gives up.
    int max_stalls = 3;
    // Limit on establishing each connection.
    std::chrono::milliseconds connect_timeout{15000};
};

class StreamReader final : public ByteSource {
public:
    // Starts the transfer and waits for the server's answer. Fails with the
    // client's text, or "HTTP-Status …" for a status other than 2xx.
    static Result<std::unique_ptr<StreamReader>> open(std::string url, StreamSettings settings = {},
                                                      runtime::ShutdownToken shutdown = {});
    ~StreamReader() override;  // stops the transfer, joins its thread, frees the file
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Reads up to `out_size` bytes at the read position, waiting until at
    // least one has arrived (the first read waits for the read-ahead); 0 at
    // the end of the resource. Fails when the transfer has failed for good.
    Result<std::size_t> read(std::uint8_t* out, std::size_t out_size) override;
    // Moves the read position (past the end is allowed; reads then give 0).
    Result<void> seek(std::uint64_t offset) override;
    // The total length, known from the server's announcement or once the
    // transfer has reached the end; an error while it is not known (the
    // input then cannot be seeked from its end).
    Result<std::uint64_t> size() override;

    // Requests the server has been sent so far (the first one included).
    std::uint64_t requests() const;

    struct Shared;

private:
    explicit StreamReader(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
    std::uint64_t position_ = 0;
    bool first_read_ = true;
};

}  // namespace tidelark::audio
