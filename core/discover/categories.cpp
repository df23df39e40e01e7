#include "core/discover/categories.h"

#include <algorithm>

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

}  // namespace tidelark::discover
