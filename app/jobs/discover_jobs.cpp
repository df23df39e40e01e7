/*
 * Each job makes one call into the directory code, reduces the outcome to a value or an error text
 * and reports it through the guard it owns. The list jobs share one reporting step; the search
 * result already has the message's form.
 */
#include "app/jobs/discover_jobs.h"

#include <utility>

#include "core/discover/categories.h"
#include "core/discover/directory.h"
#include "core/discover/search_fallback.h"

namespace tidelark::ui {

namespace {

// Borrows the guard, so it lives on in the calling job until that returns, after the report. Of an
// error only the message text is kept.
void report_list(jobs::JobGuard& guard, server::ApiResult<FeedListResponse> answer) {
    tl::expected<FeedListResponse, std::string> result;
    if (answer) {
        result = std::move(*answer);
    } else {
        result = tl::unexpected(std::move(answer.error().message));
    }
    // A window that is gone takes nothing; there is nobody left to tell.
    (void)guard.report(UiMessage::DiscoverResults{std::move(result)});
}

// The view points into the caller's string, which must outlive its use; the jobs pass their own
// parameters. An absent text stays absent, distinct from an empty one.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

void discover_mode_job(std::string base_url, std::string lang, jobs::JobGuard guard) {
    report_list(guard, discover::recent(base_url, lang));
}

void discover_list_job(std::string base_url, std::string lang, std::optional<std::string> category_id,
                       jobs::JobGuard guard) {
    report_list(guard, discover::trending(base_url, lang, view(category_id)));
}

void similar_podcasts_job(std::string base_url, std::optional<std::string> feed_id,
                          std::optional<std::string> feed_url, jobs::JobGuard guard) {
    // Both identifiers are handed on; the choice between them is made in the callee.
    report_list(guard, discover::similar(base_url, view(feed_id), view(feed_url)));
}

void search_job(std::string base_url, std::string text, jobs::JobGuard guard, std::string public_base) {
    auto result = discover::search_with_fallback(base_url, text, public_base);
    (void)guard.report(UiMessage::DiscoverResults{std::move(result)});
}

void categories_job(std::string base_url, jobs::JobGuard guard) {
    auto answer = discover::fetch_categories(base_url);
    tl::expected<std::vector<DirectoryCategory>, std::string> result;
    if (answer) {
        result = std::move(answer->categories);
    } else {
        result = tl::unexpected(std::move(answer.error().message));
    }
    (void)guard.report(UiMessage::CategoriesLoaded{std::move(result)});
}

}  // namespace tidelark::ui
