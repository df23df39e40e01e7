// The credential store on the freedesktop Secret Service (gnome-keyring,
// KWallet) through libsecret. Entries carry the attributes "service" and
// "account" under this program's schema, so they are found again by any
// later version.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "core/secrets/secrets.h"

namespace tidelark::secrets {

namespace {

// The name looked for both among the running services and among the startable ones.
constexpr const char* SECRETS_BUS_NAME = "org.freedesktop.secrets";
// How long the bus may take to say whether a Secret Service exists.
constexpr int BUS_QUERY_TIMEOUT_MS = 3000;

// Built once, on first use; the initialisation of a local static is thread-safe. The empty braces
// zero the unused attribute slots, and libsecret reads the list up to the first one without a
// name. With SECRET_SCHEMA_NONE the schema name takes part in the matching, so changing it would
// hide the entries already stored.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema schema{};
        schema.name = "org.tidelark.Credential";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &s;
}

// Owns a GError and gives its message.
struct GErrorText {
    // Must be null when its address is passed to a GLib call, which sets it only on failure.
    GError* error = nullptr;
    ~GErrorText() {
        if (error != nullptr) g_error_free(error);
    }
    std::string text() const { return error != nullptr && error->message != nullptr ? error->message : "unbekannter Fehler"; }
};

// Takes over the reply and releases it, so the caller must not use it afterwards. The value is
// read into a gboolean because "b" writes an int-sized value, which a C++ bool could not hold.
bool bus_answer_is_true(GVariant* reply) {
    gboolean value = FALSE;
    g_variant_get(reply, "(b)", &value);
    g_variant_unref(reply);
    return value != FALSE;
}

// Returns false both when the name is not listed and when the call failed; only err tells the two
// apart, and reach looks at it afterwards.
bool name_is_activatable(GDBusConnection* bus, GErrorText& err) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                                  BUS_QUERY_TIMEOUT_MS, nullptr, &err.error);
    if (reply == nullptr) return false;
    bool found = false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    // "&s" lends a pointer into the reply instead of copying, so the names need no freeing but the
    // reply has to live until the loop is over.
    while (g_variant_iter_loop(names, "&s", &name)) {
        if (g_strcmp0(name, SECRETS_BUS_NAME) == 0) found = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    return found;
}

// Reaching the store: the session bus must be there and a Secret Service must
// run on it or be startable. Checked with short timeouts, so a missing service
// fails at once instead of leaving libsecret waiting.
StoreResult<void> reach() {
    GErrorText err;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.error);
    if (bus == nullptr) return tl::unexpected(StoreError{StoreError::Stage::Open, err.text()});
    // The shared session connection would otherwise end the whole program
    // when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bool available = false;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", SECRETS_BUS_NAME), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, BUS_QUERY_TIMEOUT_MS, nullptr, &err.error);
    if (reply != nullptr) {
        // A running service settles the question without a second call. Otherwise it is enough
        // that the bus can start one on demand.
        available = bus_answer_is_true(reply) || name_is_activatable(bus, err);
    }
    // Gives back only the reference taken here; the session connection itself is shared.
    g_object_unref(bus);
    // Tested before available, because a failed query also leaves that false. The bus's own
    // message is then reported instead of the claim that no service exists.
    if (err.error != nullptr) return tl::unexpected(StoreError{StoreError::Stage::Open, err.text()});
    if (!available) {
        return tl::unexpected(StoreError{StoreError::Stage::Open, "kein Secret Service auf dem Sitzungsbus"});
    }
    return {};
}

StoreError operation_error(const GErrorText& err) { return StoreError{StoreError::Stage::Operation, err.text()}; }

// Holds no state: each operation calls reach first and then makes one blocking libsecret call. A
// failure in reach carries the stage Open, one in the call itself the stage Operation.
class SecretServiceStore final : public CredentialStore {
public:
    StoreResult<std::optional<std::string>> read(const std::string& service, const std::string& account) override {
        if (auto reached = reach(); !reached) return tl::unexpected(reached.error());
        GErrorText err;
        // The attributes are name and value pairs ended by a null pointer; without it libsecret
        // would read past the arguments.
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &err.error, "service", service.c_str(),
                                                    "account", account.c_str(), nullptr);
        // A null secret can mean a failure or no match, so the error has to be checked first.
        if (err.error != nullptr) return tl::unexpected(operation_error(err));
        if (secret == nullptr) return std::optional<std::string>();
        std::optional<std::string> value(secret);
        // The value was copied above. libsecret's own free function is needed here, since it also
        // clears the memory that held the secret.
        secret_password_free(secret);
        return value;
    }

    StoreResult<void> write(const std::string& service, const std::string& account,
                            const std::string& secret) override {
        if (auto reached = reach(); !reached) return reached;
        GErrorText err;
        // The label is what keyring programs display. Lookups go by the attributes, so its wording
        // can change without losing entries.
        const std::string label = fmt::format("TideLark: {} ({})", service, account);
        // Storing under attributes that already exist replaces the old secret. The default
        // collection is the one kept across logins.
        const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       secret.c_str(), nullptr, &err.error, "service",
                                                       service.c_str(), "account", account.c_str(), nullptr);
        if (!ok || err.error != nullptr) return tl::unexpected(operation_error(err));
        return {};
    }

    StoreResult<bool> remove(const std::string& service, const std::string& account) override {
        if (auto reached = reach(); !reached) return tl::unexpected(reached.error());
        GErrorText err;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &err.error, "service",
                                                            service.c_str(), "account", account.c_str(), nullptr);
        // False without an error means that no entry matched, which remove reports as a normal
        // result.
        if (err.error != nullptr) return tl::unexpected(operation_error(err));
        return removed != FALSE;
    }
};

}  // namespace

// Does not contact the bus, so a missing service shows up only at the first read, write or remove.
std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace tidelark::secrets
