#pragma once
// What opening a file or a stream yields: the time-stretch source and the
// playback state it reports to. Minimal form until the player lands: both
// parts are held by handle so that messages can carry them now.

#include <memory>

namespace tidelark {

namespace audio {
class StretchSource;
}
struct PlayerShared;

struct PreparedSource {
    std::shared_ptr<audio::StretchSource> source;
    std::shared_ptr<PlayerShared> shared;
};

}  // namespace tidelark
