// Signing in and deleting the account, as the settings dialog's account
// page asks for them, and the controls of the sign-in window. The pairing
// itself runs as a job and reports its steps as messages; the deletion is the
// one request the window waits for, bounded by the server client's time-outs.

#include <string_view>
#include <utility>

#include "app/jobs/account_job.h"
#include "app/jobs/pairing_job.h"
#include "app/ui/state/ui_state.h"
#include "core/library/account.h"
#include "core/log.h"

namespace tidelark::ui {

namespace {

// The rule of the window's links: only an address that starts with exactly
// "http://" or "https://" goes to the browser, so an address sent by a server
// can neither open a local file nor start a program.
bool is_openable_link(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace

void UiState::start_sign_in() {
    if (!view().has_sign_in_window()) {
        log::target("tidelark::ui")->warn("sign-in window was never built");
        return;
    }
    sign_in_url.reset();
    view().show_sign_in_code("");
    view().set_sign_in_status(tr("account.pairing_waiting"));
    view().show_sign_in_window();

    auto base_url = library::server_url(library.db);
    if (!base_url) {
        announce_error(base_url.error());
        return;
    }
    start_unmarked_job("pairing", JobThread::Blocking,
                       [ui = ui_sender, base_url = std::move(*base_url), language = lang]() mutable {
                           auto started = pairing_job(std::move(ui), std::move(base_url), language);
                           if (!started) {
                               log::target("tidelark::ui")
                                   ->warn("Anmeldung konnte nicht gestartet werden: {}", started.error());
                           }
                       });
}

void UiState::delete_account() {
    // A store that cannot be read counts as signed out: there is nothing to
    // send the request with.
    auto stored = library::server_tokens(library.db);
    if (!stored || !*stored) {
        set_status(StatusField::Announcement, tr("account.signed_out"));
        return;
    }
    auto base_url = library::server_url(library.db);
    if (!base_url) {
        announce_error(base_url.error());
        return;
    }
    auto [account_id, tokens] = std::move(**stored);
    auto finished = spawner().runtime().run_blocking(
        [base_url = std::move(*base_url), tokens = std::move(tokens), account_id = std::move(account_id)]() mutable {
            return account_job(std::move(base_url), std::move(tokens), std::move(account_id));
        });
    if (!finished) {
        announce_error_message(std::move(finished.error().text));
        return;
    }
    if (!*finished) {
        announce_error_message(std::move(finished->error()));
        return;
    }
    if (auto signed_out = library::sign_out(library.db); !signed_out) {
        announce_error(signed_out.error());
        return;
    }
    set_status(StatusField::Announcement, tr("account.signed_out"));
}

void UiState::open_verification_address() {
    if (!view().has_sign_in_window() || !sign_in_url || sign_in_url->empty()) return;
    if (!is_openable_link(*sign_in_url)) {
        log::target("tidelark::ui")->warn("Anmeldeadresse nicht geöffnet: {}", *sign_in_url);
        announce_error_message(tr("detail.link_refused"));
        return;
    }
    // Shown when the browser cannot start, so that it can be typed in by hand.
    if (!browser().open(*sign_in_url)) announce_error_ref(*sign_in_url);
}

void UiState::copy_pairing_code() {
    if (!view().has_sign_in_window()) return;
    const std::string code = view().sign_in_code();
    if (code.empty()) return;
    // A clipboard that cannot be opened is not reported: the code stays
    // selected in its field, where it can be copied by hand.
    (void)clipboard().set_text(code);
    view().select_sign_in_code();
    set_status(StatusField::Progress, tr("account.pairing_copy"));
}

void UiState::close_sign_in_window() {
    if (view().has_sign_in_window()) view().hide_sign_in_window();
}

}  // namespace tidelark::ui
