/*
 * Saves each variable's prior state before changing it, then undoes the changes when the object is
 * destroyed.
 */
#include "testing/scoped_env.h"

#include <cstdlib>

namespace tidelark::testing {

ScopedEnv& ScopedEnv::set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // Copied before the change, because setenv or unsetenv may invalidate `old`.
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
    return *this;
}

ScopedEnv::~ScopedEnv() {
    // Newest first: a variable at 1, set to 2 and then 3, goes back through 2 to 1.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            ::unsetenv(it->first.c_str());
        }
    }
}

}  // namespace tidelark::testing
