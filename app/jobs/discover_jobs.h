#pragma once
// The Discover page's jobs: the directory lists, the search with its public
// fallback, and the category list. Each holds a guard of kind Search, makes
// its requests (they block: spawn each as a blocking job) and sends exactly
// one message: `DiscoverResults`, or `CategoriesLoaded` for the categories.
// Failures reach the window as the error's message text alone.

#include <optional>
#include <string>

#include "app/jobs/job_guard.h"
#include "core/search/public_search.h"

namespace tidelark::ui {

// The recent podcasts in `lang` ("de" or "en").
void discover_mode_job(std::string base_url, std::string lang, jobs::JobGuard guard);
// The trending podcasts, of one category when an id is given.
void discover_list_job(std::string base_url, std::string lang, std::optional<std::string> category_id,
                       jobs::JobGuard guard);
// Podcasts similar to one given by its directory id, else by its feed address.
void similar_podcasts_job(std::string base_url, std::optional<std::string> feed_id,
                          std::optional<std::string> feed_url, jobs::JobGuard guard);

// The search for `text` as typed; `public_base` is the public search
// service's base address (tests replace it).
void search_job(std::string base_url, std::string text, jobs::JobGuard guard,
                std::string public_base = std::string(search::PUBLIC_SEARCH_BASE));

// The directory's categories in the server's order (the stale flag is dropped).
void categories_job(std::string base_url, jobs::JobGuard guard);

}  // namespace tidelark::ui
