#pragma once
// What opening a file or a stream yields: the time-stretch source and the
// playback state it reports to. The player puts the source into a new sink.

#include <memory>

#include "core/audio/player_shared.h"
#include "core/audio/stretch_source.h"

namespace tidelark {

struct PreparedSource {
    std::unique_ptr<audio::StretchSource> source;
    std::shared_ptr<PlayerShared> shared;
};

}  // namespace tidelark
