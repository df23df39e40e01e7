#pragma once
// The directory's categories: the ten ids the Discover page offers by default
// and the reduction of the server's list to them, in their fixed order.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/discover/wire.h"
#include "core/server/api_error.h"
#include "core/server/records.h"

namespace tidelark::discover {

// The default categories, in display order (the directory's ids; names come
// from the server).
inline constexpr std::array<std::string_view, 10> DIRECTORY_CATEGORY_ORDER = {"55", "77", "16", "103", "102",
                                                                               "86", "53", "20", "9",   "29"};

// Copies of the categories whose id is in DIRECTORY_CATEGORY_ORDER, in that
// order; of two with the same id only the first. Ids compare byte for byte.
std::vector<DirectoryCategory> order_categories(const std::vector<DirectoryCategory>& categories);

// GET "/v1/discover/categories" without a token; errors as for the lists.
server::ApiResult<CategoriesResponse> fetch_categories(const std::string& base_url);

}  // namespace tidelark::discover
