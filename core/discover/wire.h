#pragma once
// Readers of the directory's answers: the list answer (`FeedListResponse`)
// and the category answer (`CategoriesResponse`), each all or nothing. The
// body must be one JSON value in UTF-8 with nothing but white space around it;
// a key given twice at any level, a null list or flag, a required text that
// is missing or null, a wrong type or a number outside its width make the
// whole answer unreadable. Unknown keys are skipped at every level.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/discover/feed_list_response.h"
#include "core/server/records.h"

namespace tidelark {

// The directory's answer to the category request.
struct CategoriesResponse {
    std::vector<DirectoryCategory> categories;  // in the server's order
    bool stale = false;                         // read, then not used

    bool operator==(const CategoriesResponse&) const = default;
};

namespace discover {

// The answer from its parsed JSON, or why it does not fit (the part after
// "Antwort unlesbar: ").
tl::expected<FeedListResponse, std::string> decode_feed_list(const nlohmann::json& value);
tl::expected<CategoriesResponse, std::string> decode_categories(const nlohmann::json& value);

}  // namespace discover
}  // namespace tidelark
