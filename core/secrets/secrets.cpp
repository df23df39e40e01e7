/*
 * Reads, writes and deletes tokens in whichever credential store is installed and turns that
 * store's failures into error texts. Each token operation trims the account, settles a blank one
 * without calling the store, and then takes its own shared_ptr from current_store(). The mutex
 * therefore guards only the pointer and is not held while the store works. The pair functions are
 * built on the single-token ones and inherit their trimming and their errors.
 */
#include "core/secrets/secrets.h"

#include <mutex>

#include <fmt/format.h>

#include "core/log.h"
#include "core/trim.h"
#include "core/utf8.h"

namespace tidelark::secrets {

namespace {

std::mutex store_mutex;
std::shared_ptr<CredentialStore> installed;

std::string trimmed(std::string_view account) { return std::string(trim_white_space(account)); }

// An Open failure names the store and drops `what`; an Operation failure names the attempted step.
// A read failing with "kaputt" thus gives "Token lesen: kaputt".
Error store_failure(const StoreError& e, std::string_view what) {
    if (e.stage == StoreError::Stage::Open) return Error::message(fmt::format("Schlüsselspeicher: {}", e.text));
    return Error::message(fmt::format("{}: {}", what, e.text));
}

void delete_legacy(const char* service, std::string_view name, std::string_view warning) {
    const std::string account = trimmed(name);
    if (account.empty()) return;
    // A missing entry yields false inside a successful result, so the test below, which looks at
    // the result and not at the bool, does not log it.
    auto removed = current_store()->remove(service, account);
    // An unreachable store is passed over silently: the clean-up runs inside a
    // migration and must never stop it.
    if (!removed && removed.error().stage == StoreError::Stage::Operation) {
        log::target("tidelark_core::secrets")->warn("{}: {}", warning, removed.error().text);
    }
}

}  // namespace

std::shared_ptr<CredentialStore> install_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(store_mutex);
    // With nothing installed yet, the default store is created just to be returned, so the caller
    // gets something it can put back later.
    auto previous = installed ? std::move(installed) : make_secret_service_store();
    // A null `store` makes the next current_store() create the default again. Operations already
    // running keep the store they fetched.
    installed = std::move(store);
    return previous;
}

std::shared_ptr<CredentialStore> current_store() {
    std::lock_guard lock(store_mutex);
    // Created under the lock, so that two first callers at the same time share one store.
    if (!installed) installed = make_secret_service_store();
    return installed;
}

Result<std::optional<std::string>> read_token(std::string_view service, std::string_view account) {
    const std::string name = trimmed(account);
    if (name.empty()) return std::optional<std::string>();
    auto token = current_store()->read(std::string(service), name);
    if (!token) return fail(store_failure(token.error(), "Token lesen"));
    return std::move(*token);
}

Result<void> store_token(std::string_view service, std::string_view account, std::string_view token) {
    const std::string name = trimmed(account);
    if (name.empty()) return fail(Error::message("Kein Konto zum Speichern"));
    // The limit of the platform's credential store that the system was made
    // for; kept so a token stored here can be stored on every platform.
    if (const std::size_t units = utf8::utf16_length(token); units > MAX_TOKEN_UTF16_UNITS) {
        return fail(Error::message(fmt::format("Token speichern: Token zu lang ({} UTF-16-Einheiten, höchstens {})",
                                               units, MAX_TOKEN_UTF16_UNITS)));
    }
    auto written = current_store()->write(std::string(service), name, std::string(token));
    if (!written) return fail(store_failure(written.error(), "Token speichern"));
    return {};
}

Result<void> delete_token(std::string_view service, std::string_view account) {
    const std::string name = trimmed(account);
    if (name.empty()) return {};
    auto removed = current_store()->remove(std::string(service), name);
    if (!removed) return fail(store_failure(removed.error(), "Token löschen"));
    return {};
}

Result<ServerTokens> read_server_tokens(std::string_view account) {
    ServerTokens tokens;
    auto access = read_token(SERVICE_ACCESS, account);
    if (!access) return fail(std::move(access.error()));
    tokens.access = std::move(*access);
    auto refresh = read_token(SERVICE_REFRESH, account);
    if (!refresh) return fail(std::move(refresh.error()));
    tokens.refresh = std::move(*refresh);
    return tokens;
}

Result<void> store_server_tokens(std::string_view account, std::string_view access, std::string_view refresh) {
    // If the second write fails, the new refresh token stands beside the old access token, and
    // that pair can still be renewed. The other order could leave a spent refresh token behind.
    if (auto stored = store_token(SERVICE_REFRESH, account, refresh); !stored) return stored;
    return store_token(SERVICE_ACCESS, account, access);
}

void delete_legacy_sync_password(std::string_view user) {
    delete_legacy(SERVICE_LEGACY_SYNC, user, "Passwort aus dem Schlüsselspeicher löschen fehlgeschlagen");
}

void delete_legacy_directory_secret(std::string_view key) {
    delete_legacy(SERVICE_LEGACY_DIRECTORY, key, "Podcastindex-Secret konnte nicht gelöscht werden");
}

}  // namespace tidelark::secrets
