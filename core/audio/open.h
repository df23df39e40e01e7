#pragma once
// Turning decoded audio into a playable source: the decoder set-up shared by
// local files and streams. The decoder probes the format from the bytes; the
// source starts at the given position.

#include <cstdint>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "core/audio/byte_source.h"
#include "core/audio/prepared_source.h"

namespace tidelark::audio {

// The limit on building a stream's source, in seconds.
inline constexpr int CONNECT_TIMEOUT_SECS = 60;

// Probes `input`, builds the time-stretch source over it for `shared` (a fresh state whose
// speed the caller has set) and seeks to `start_ms` when it is above 0. Errors:
// "Dekodierfehler: {e}", "Fortsetzen nicht möglich: {e}", or the text for a decoder that
// fails abnormally while probing.
tl::expected<PreparedSource, std::string> prepare_source(std::unique_ptr<ByteSource> input,
                                                         std::shared_ptr<PlayerShared> shared, std::uint64_t start_ms);

// A stream's source, built on a blocking worker (the decoder's reads wait for the
// reader): a fresh state with `speed` taken unchanged, then prepare_source.
tl::expected<PreparedSource, std::string> build_stream_source(std::unique_ptr<ByteSource> reader, float speed,
                                                              std::uint64_t start_ms);

}  // namespace tidelark::audio
