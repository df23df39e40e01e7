// The Discover page: the search field's Enter (a search, or a subscription
// when the text is a feed address), the trending, recent and similar lists,
// the similar-podcasts command and the start of a preview. Every directory
// job runs under the one Search mark: a second request while one runs is
// refused with "job.busy", not queued. The answers are applied by the
// DiscoverResults arm (discover_results.cpp).

#include <utility>

#include "app/jobs/discover_jobs.h"
#include "app/ui/commands/discover_results.h"
#include "app/ui/state/ui_state.h"
#include "core/library/account.h"
#include "core/trim.h"

namespace tidelark::ui {

std::string directory_language(std::uint8_t lang) { return lang == 0 ? "de" : "en"; }

std::optional<std::string> UiState::server_client_or_announce() {
    auto base_url = library::server_url_configured(library);
    if (!base_url) {
        announce_error(base_url.error());
        return std::nullopt;
    }
    return std::move(*base_url);
}

template <class Job>
void UiState::start_directory_job(std::string_view status_key, Job job) {
    auto started = start_job(jobs::JobKind::Search{}, {.name = "discover", .thread = JobThread::Blocking},
                             [&](jobs::JobGuard guard) -> runtime::Task {
                                 return [job = std::move(job), guard = std::move(guard)]() mutable {
                                     job(std::move(guard));
                                 };
                             });
    if (started) set_status(StatusField::Announcement, tr(status_key));
}

void UiState::load_discover_list(std::optional<std::string> category_id) {
    auto base_url = server_client_or_announce();
    if (!base_url) return;
    start_directory_job("discover.loading", [base_url = std::move(*base_url), language = directory_language(lang),
                                             category_id = std::move(category_id)](jobs::JobGuard guard) mutable {
        discover_list_job(std::move(base_url), std::move(language), std::move(category_id), std::move(guard));
    });
}

void UiState::load_discover_mode() {
    auto base_url = server_client_or_announce();
    if (!base_url) return;
    start_directory_job("discover.loading", [base_url = std::move(*base_url),
                                             language = directory_language(lang)](jobs::JobGuard guard) mutable {
        discover_mode_job(std::move(base_url), std::move(language), std::move(guard));
    });
}

void UiState::start_similar_search(std::optional<std::string> feed_id, std::optional<std::string> feed_url) {
    if (!feed_id && !feed_url) return;
    auto base_url = server_client_or_announce();
    if (!base_url) return;
    start_directory_job("discover.loading", [base_url = std::move(*base_url), feed_id = std::move(feed_id),
                                             feed_url = std::move(feed_url)](jobs::JobGuard guard) mutable {
        similar_podcasts_job(std::move(base_url), std::move(feed_id), std::move(feed_url), std::move(guard));
    });
}

void UiState::discover_search(const std::string& text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return;
    // Only the address as typed counts: a blank before it, or the scheme in
    // capitals, makes it a search term.
    if (text.starts_with("http://") || text.starts_with("https://")) {
        subscribe(std::string(trimmed));
        return;
    }
    auto base_url = server_client_or_announce();
    if (!base_url) return;
    start_directory_job("discover.searching", [base_url = std::move(*base_url), text,
                                               public_base = public_search_base](jobs::JobGuard guard) mutable {
        search_job(std::move(base_url), std::move(text), std::move(guard), std::move(public_base));
    });
}

void UiState::show_similar() {
    const auto id = selected_podcast();
    if (!id) return;
    const auto podcast = find_podcast(*id);
    if (!podcast) return;  // a stale selection: nothing to ask for
    show_page(Page::Discover);
    start_similar_search(std::nullopt, podcast->feed_url);
}

void UiState::load_discover_preview(const std::string& feed_url) {
    set_status(StatusField::Announcement, tr("discover.preview_loading"));
    start_feed_refresh(RefreshPlan{.direct_feeds = {feed_url}, .server = std::nullopt},
                       FeedJobMode{FeedJobMode::Preview{feed_url}});
}

}  // namespace tidelark::ui
