#pragma once
// One step of a device pairing, as the pairing reports it to the window.

#include <string>
#include <variant>

#include "core/server/records.h"

namespace tidelark {

struct PairingEvent {
    // The server accepted the start: show the code, offer the address.
    struct Waiting {
        std::string user_code;
        std::string verification_url;
        bool operator==(const Waiting&) const = default;
    };
    // The user confirmed.
    struct Done {
        TokenSet tokens;
        bool operator==(const Done&) const = default;
    };
    // Over without success; the text is ready to show.
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Waiting, Done, Failed> value;

    bool operator==(const PairingEvent&) const = default;
};

}  // namespace tidelark
