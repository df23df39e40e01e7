// The two read-only commands of the View menu: the keyboard help dialog and
// the statistics sentence.

#include "app/ui/dialogs/keyboard_help.h"
#include "app/ui/state/ui_state.h"
#include "core/db/listings.h"

namespace tidelark::ui {

void UiState::show_keyboard_help() { dialogs().keyboard_help(tr("help.title"), keyboard_help_text(lang), tr("ok")); }

void UiState::show_statistics() {
    // A failing count shows nothing: the previous sentence stays.
    const auto statistics = db::statistics(library.db);
    if (!statistics) return;
    set_status(StatusField::Announcement, statistics_sentence(lang, *statistics));
}

}  // namespace tidelark::ui
