/*
 * Keeps credentials in a map and fails on request. read, write and remove take the one mutex and
 * go through check before they touch the map, so a call that fails leaves the entries unchanged.
 * The other public methods take the same mutex.
 */
#include "core/secrets/memory_store.h"

namespace tidelark::secrets {

// The caller must already hold mutex_. The call is counted before any failure is chosen, and an
// unreachable store wins over a failure set for one operation.
std::optional<StoreError> MemoryStore::check(Op op, const std::string& service) {
    ++calls_;
    if (unreachable_) return StoreError{StoreError::Stage::Open, *unreachable_};
    if (auto it = failures_.find({op, service}); it != failures_.end()) {
        return StoreError{StoreError::Stage::Operation, it->second};
    }
    return std::nullopt;
}

StoreResult<std::optional<std::string>> MemoryStore::read(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto error = check(Op::Read, service)) return tl::unexpected(*error);
    auto it = entries_.find({service, account});
    // A missing entry is a success without a value, not an error.
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

StoreResult<void> MemoryStore::write(const std::string& service, const std::string& account,
                                     const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (auto error = check(Op::Write, service)) return tl::unexpected(*error);
    entries_[{service, account}] = secret;
    return {};
}

StoreResult<bool> MemoryStore::remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto error = check(Op::Remove, service)) return tl::unexpected(*error);
    // erase returns the number of entries removed, here 0 or 1, so false means there was nothing
    // to remove.
    return entries_.erase({service, account}) > 0;
}

void MemoryStore::set_unreachable(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    unreachable_ = std::move(text);
}

void MemoryStore::fail(Op op, const std::string& service, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[{op, service}] = std::move(text);
}

std::map<MemoryStore::Key, std::string> MemoryStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

int MemoryStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace tidelark::secrets
