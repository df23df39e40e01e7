#pragma once
// Records of the sync server and its podcast directory that cross into the
// library and the window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidelark {

// The access and refresh token of the linked account (either may be empty).
struct Tokens {
    std::string access_token;
    std::string refresh_token;

    bool operator==(const Tokens&) const = default;
};

// The answer that carries a new token pair: that of a completed device
// pairing and of a token renewal.
struct TokenSet {
    std::string access_token;
    std::string refresh_token;
    std::int64_t access_expires_in_s = 0;
    std::string account_id;
    std::string device_id;
    std::uint32_t protocol = 0;
    std::uint32_t min_supported_protocol = 0;

    bool operator==(const TokenSet&) const = default;
};

// One category of the podcast directory.
struct DirectoryCategory {
    std::string id;
    std::string name;

    bool operator==(const DirectoryCategory&) const = default;
};

// One podcast of a directory search or list.
struct DirectoryFeed {
    std::string feed_id;
    std::string title;
    std::string feed_url;
    std::optional<std::string> author;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    std::optional<std::string> language;
    std::vector<std::string> categories;
    std::optional<std::uint32_t> episode_count;
    std::optional<std::int64_t> last_published;  // as the server sends it

    bool operator==(const DirectoryFeed&) const = default;
};

}  // namespace tidelark
