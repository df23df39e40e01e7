// Status-bar sentences: field 0 carries the sentence of each action, field 1
// progress; an error is the text of "error.prefix", ": " and the cause. The
// announcement itself is not logged.

#include "app/i18n/i18n.h"
#include "app/ui/state/ui_state.h"

namespace tidelark::ui {

std::string UiState::tr(std::string_view key) const { return i18n::tr(lang, key); }

void UiState::set_status(StatusField field, const std::string& text) { view().set_status_text(field, text); }

void UiState::announce_error(const Error& error) { announce_error_ref(error.display()); }

void UiState::announce_error_message(std::string cause) { announce_error_ref(cause); }

void UiState::announce_error_ref(std::string_view cause) {
    std::string text = tr("error.prefix");
    text += ": ";
    text += cause;
    set_status(StatusField::Announcement, text);
}

}  // namespace tidelark::ui
