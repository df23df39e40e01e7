#pragma once
// The operating system's credential store: the tokens of the linked
// sync-server account, and the clean-up of entries left by earlier versions.
// Tokens never enter the database or the settings.
//
// An entry is addressed by a service name and an account (user name); every
// operation trims Unicode white space from the account first. The store
// itself sits behind `CredentialStore` (the Secret Service by default, an
// in-memory store in tests).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace tidelark::secrets {

inline constexpr const char* SERVICE_ACCESS = "TideLark:server:access";
inline constexpr const char* SERVICE_REFRESH = "TideLark:server:refresh";
inline constexpr const char* SERVICE_LEGACY_SYNC = "TideLark:gpodder";
inline constexpr const char* SERVICE_LEGACY_DIRECTORY = "TideLark:podcastindex";
// The longest token the store takes, in UTF-16 code units.
inline constexpr std::size_t MAX_TOKEN_UTF16_UNITS = 1280;

struct ServerTokens {
    std::optional<std::string> access;
    std::optional<std::string> refresh;
};

// A failure of the credential store, in the store's own words. `Open` means
// the store (or the entry) could not be reached at all.
struct StoreError {
    enum class Stage { Open, Operation };
    Stage stage = Stage::Operation;
    std::string text;
};

template <class T>
using StoreResult = tl::expected<T, StoreError>;

// One credential store. Implementations are called from any thread.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret of the entry, or none when no such entry exists.
    virtual StoreResult<std::optional<std::string>> read(const std::string& service, const std::string& account) = 0;
    // Writes the secret, replacing an entry of the same service and account.
    virtual StoreResult<void> write(const std::string& service, const std::string& account,
                                    const std::string& secret) = 0;
    // Deletes the entry; true when there was one.
    virtual StoreResult<bool> remove(const std::string& service, const std::string& account) = 0;
};

// The Secret Service (libsecret) with attributes "service" and "account".
// Fails promptly when no Secret Service is reachable; never falls back to a file.
std::shared_ptr<CredentialStore> make_secret_service_store();

// Installs the store the operations below use and returns the previous one
// (the Secret Service store until something else is installed).
std::shared_ptr<CredentialStore> install_store(std::shared_ptr<CredentialStore> store);
std::shared_ptr<CredentialStore> current_store();

// The token, or none when the account is blank or no entry exists.
// Errors: "Schlüsselspeicher: {e}", "Token lesen: {e}".
Result<std::optional<std::string>> read_token(std::string_view service, std::string_view account);
// Stores the token unchanged. Errors: "Kein Konto zum Speichern" (blank
// account), "Schlüsselspeicher: {e}", "Token speichern: {e}" (also for a token
// longer than MAX_TOKEN_UTF16_UNITS).
Result<void> store_token(std::string_view service, std::string_view account, std::string_view token);
// Deletes the entry; a blank account or a missing entry is success.
// Errors: "Schlüsselspeicher: {e}", "Token löschen: {e}".
Result<void> delete_token(std::string_view service, std::string_view account);
// Reads the access token, then the refresh token; the first error ends it.
Result<ServerTokens> read_server_tokens(std::string_view account);
// Stores the refresh token, then the access token; the first error ends it.
Result<void> store_server_tokens(std::string_view account, std::string_view access, std::string_view refresh);

// Deletes ("TideLark:gpodder", trimmed user). Never fails its caller; a failed
// deletion of an existing entry is logged at warn level.
void delete_legacy_sync_password(std::string_view user);
// Deletes ("TideLark:podcastindex", trimmed key). Never fails its caller.
void delete_legacy_directory_secret(std::string_view key);

}  // namespace tidelark::secrets
