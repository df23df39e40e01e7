#pragma once
// How one long poll of the server's revision watch ended.

#include <cstdint>
#include <string>
#include <variant>

namespace tidelark {

struct WatchOutcome {
    struct Changed {
        // No initialiser, so that the variant stays default-constructible
        // inside its class; `{}` gives 0.
        std::int64_t rev;
        bool operator==(const Changed&) const = default;
    };
    struct Unchanged {
        bool operator==(const Unchanged&) const = default;
    };
    struct AuthRequired {
        std::string text;
        bool operator==(const AuthRequired&) const = default;
    };
    struct NotFound {
        bool operator==(const NotFound&) const = default;
    };
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Changed, Unchanged, AuthRequired, NotFound, Failed> value;

    bool operator==(const WatchOutcome&) const = default;
};

}  // namespace tidelark
