#pragma once
// A synthetic podcast feed shaped like real ones, for benchmarks.

#include <cstddef>
#include <string>

namespace tidelark::bench {

// RSS 2.0 with iTunes and podcast-namespace tags: `items` items, padded with
// description text until the feed is about `target_bytes` long.
std::string generate_podcast_feed(int items, std::size_t target_bytes);

}  // namespace tidelark::bench
