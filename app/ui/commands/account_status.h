#pragma once
// The one sentence that tells whether this device is linked to an account:
// the first line of the settings dialog's account page, and what the sync
// command says when there is no usable sign-in.

#include <cstdint>
#include <string>

#include "core/library/library.h"

namespace tidelark::ui {

// "account.reauth_required" when the server refused the sign-in, else
// "account.signed_in_as" with the stored account id (as stored) when one is
// set and not blank, else "account.signed_out". A failed read counts as
// unset; never fails.
std::string account_status_text(Library& library, std::uint8_t lang);

}  // namespace tidelark::ui
