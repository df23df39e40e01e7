#pragma once
// The directory's answer to a list request, as the Discover page receives it.

#include <vector>

#include "core/server/records.h"

namespace tidelark {

struct FeedListResponse {
    std::vector<DirectoryFeed> feeds;  // in the server's order
    bool stale = false;                // the server says the list may be out of date

    bool operator==(const FeedListResponse&) const = default;
};

}  // namespace tidelark
