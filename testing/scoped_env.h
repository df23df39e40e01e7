#pragma once
// Sets or unsets environment variables for one test and restores them after.

#include <optional>
#include <string>
#include <vector>

namespace tidelark::testing {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets `name` to `value`, or unsets it when `value` is none.
    ScopedEnv& set(const std::string& name, std::optional<std::string> value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tidelark::testing
