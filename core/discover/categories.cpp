/*
 * Reduces a category list to the fixed ids by walking DIRECTORY_CATEGORY_ORDER and looking each id
 * up, so the order and the dropping of duplicates follow from the loop. fetch_categories does not
 * apply this reduction itself.
 */
#include "core/discover/categories.h"

#include <algorithm>

#include "core/discover/directory.h"

namespace tidelark::discover {

std::vector<DirectoryCategory> order_categories(const std::vector<DirectoryCategory>& categories) {
    std::vector<DirectoryCategory> out;
    for (const std::string_view id : DIRECTORY_CATEGORY_ORDER) {
        const auto it =
            std::find_if(categories.begin(), categories.end(), [&](const DirectoryCategory& c) { return c.id == id; });
        if (it != categories.end()) out.push_back(*it);
    }
    return out;
}

server::ApiResult<CategoriesResponse> fetch_categories(const std::string& base_url) {
    return get_directory<CategoriesResponse>(base_url, "/v1/discover/categories", decode_categories);
}

}  // namespace tidelark::discover
