#pragma once
// The kinds of guarded background jobs. A kind names a job in the log by its
// debug text ("Fetch", "Download(42)", "Playback(3)") and tells the window
// which in-flight mark a `JobAborted` clears.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace tidelark::jobs {

struct JobKind {
    struct Fetch {
        bool operator==(const Fetch&) const = default;
    };
    struct Sync {
        bool operator==(const Sync&) const = default;
    };
    struct Search {
        bool operator==(const Search&) const = default;
    };
    struct Chapters {
        std::int64_t episode_id = 0;
        bool operator==(const Chapters&) const = default;
    };
    struct Transcript {
        std::int64_t episode_id = 0;
        bool operator==(const Transcript&) const = default;
    };
    struct Download {
        std::int64_t episode_id = 0;
        bool operator==(const Download&) const = default;
    };
    struct Measure {
        std::int64_t episode_id = 0;
        bool operator==(const Measure&) const = default;
    };
    struct Playback {
        std::uint64_t generation = 0;
        bool operator==(const Playback&) const = default;
    };

    using Value = std::variant<Fetch, Sync, Search, Chapters, Transcript, Download, Measure, Playback>;
    Value value;

    template <class T>
        requires std::is_constructible_v<Value, T&&> && (!std::is_same_v<std::decay_t<T>, JobKind>)
    JobKind(T&& kind) : value(std::forward<T>(kind)) {}

    // The variant's name, and for the per-episode kinds and Playback the
    // number in parentheses.
    std::string debug_text() const;

    bool operator==(const JobKind&) const = default;
};

}  // namespace tidelark::jobs

template <>
struct fmt::formatter<tidelark::jobs::JobKind> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tidelark::jobs::JobKind& kind, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(kind.debug_text(), ctx);
    }
};
