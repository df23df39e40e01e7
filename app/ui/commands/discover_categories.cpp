// The categories of the Discover page: the stored copy while it is younger
// than seven days, else the server's list; shown in the category choice as
// the ten fixed categories in their fixed order, or, while the
// all-categories box is checked, every category in the directory's order.
// A list in memory is kept for the life of the window.

#include <utility>

#include "app/i18n/i18n.h"
#include "app/jobs/discover_jobs.h"
#include "app/ui/state/ui_state.h"
#include "core/discover/categories.h"
#include "core/library/settings.h"

namespace tidelark::ui {

namespace {

// A translation of "category.<id>" when the table has one, else the
// directory's own name.
std::string category_label(std::uint8_t lang, const DirectoryCategory& category) {
    const std::string key = "category." + category.id;
    if (i18n::texts(key)) return i18n::tr(lang, key);
    return category.name;
}

}  // namespace

void UiState::load_discover_categories() {
    if (!discover_categories.empty()) return;
    // A stored copy that cannot be read is as good as none: the server is asked.
    if (auto stored = library::fresh_categories(library, clock().unix_now_secs()); stored && *stored) {
        apply_categories(std::move(**stored));
        return;
    }
    auto base_url = server_client_or_announce();
    if (!base_url) return;
    // Beside any running directory job: this start neither looks at nor sets
    // the Search mark, and says nothing until the answer arrives.
    jobs::JobGuard guard(ui_sender, jobs::JobKind::Search{});
    start_unmarked_job("categories", JobThread::Blocking,
                       [base_url = std::move(*base_url), guard = std::move(guard)]() mutable {
                           categories_job(std::move(base_url), std::move(guard));
                       });
}

void UiState::apply_categories(std::vector<DirectoryCategory> categories) {
    discover_categories = std::move(categories);
    fill_category_choice();
    if (discover_categories.empty()) return;
    view().select_category(0);
    if (view().discover_mode() == std::size_t{3}) {
        if (auto id = selected_category_id()) load_discover_list(std::move(*id));
    }
}

std::vector<DirectoryCategory> UiState::ordered_categories() const {
    if (ports.view->all_categories_checked() == true) return discover_categories;
    return discover::order_categories(discover_categories);
}

void UiState::fill_category_choice() {
    std::vector<std::string> labels;
    for (const DirectoryCategory& category : ordered_categories()) labels.push_back(category_label(lang, category));
    view().set_category_entries(labels);
}

std::optional<std::string> UiState::selected_category_id() const {
    const auto index = ports.view->category_selection();
    if (!index) return std::nullopt;
    const auto ordered = ordered_categories();
    if (*index >= ordered.size()) return std::nullopt;
    return ordered[*index].id;
}

void UiState::on_categories_loaded(UiMessage::CategoriesLoaded message) {
    if (!message.result) {
        announce_error_message(std::move(message.result.error()));
        return;
    }
    // An empty list is not stored (the stored copy stays) but is shown.
    library::store_categories(library, *message.result);
    apply_categories(std::move(*message.result));
}

}  // namespace tidelark::ui
