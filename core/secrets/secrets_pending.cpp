// Interim no-op clean-ups until the credential store backend lands; the
// migrations can already call them.
#include "core/secrets/secrets.h"

namespace tidelark::secrets {
void delete_legacy_sync_password(std::string_view) {}
void delete_legacy_directory_secret(std::string_view) {}
}  // namespace tidelark::secrets
