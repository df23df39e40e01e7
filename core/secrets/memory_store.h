#pragma once
// A credential store in memory, for tests: entries in a map, and failures on
// demand (an unreachable store, or one operation failing for one service).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/secrets/secrets.h"

namespace tidelark::secrets {

class MemoryStore final : public CredentialStore {
public:
    enum class Op { Read, Write, Remove };
    using Key = std::pair<std::string, std::string>;  // service, account

    StoreResult<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
    StoreResult<void> write(const std::string& service, const std::string& account,
                            const std::string& secret) override;
    StoreResult<bool> remove(const std::string& service, const std::string& account) override;

    // Every call fails to reach the store with this text (none: reachable).
    void set_unreachable(std::optional<std::string> text);
    // Calls of `op` on `service` fail with this text.
    void fail(Op op, const std::string& service, std::string text);
    // A copy of the entries.
    std::map<Key, std::string> entries() const;
    // How many calls were made (whether they failed or not).
    int calls() const;

private:
    std::optional<StoreError> check(Op op, const std::string& service);

    mutable std::mutex mutex_;
    std::map<Key, std::string> entries_;
    std::optional<std::string> unreachable_;
    std::map<std::pair<Op, std::string>, std::string> failures_;
    int calls_ = 0;
};

}  // namespace tidelark::secrets
