#pragma once
// Minimal forms of the sync server's and directory's records that job
// messages carry; the server client fills them in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tidelark {

// The access and refresh token of the linked account.
struct Tokens {
    std::string access_token;
    std::string refresh_token;

    bool operator==(const Tokens&) const = default;
};

// A new token pair with the account and device it belongs to.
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

// One podcast of a directory list or search.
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
    std::optional<std::int64_t> last_published;

    bool operator==(const DirectoryFeed&) const = default;
};

}  // namespace tidelark
