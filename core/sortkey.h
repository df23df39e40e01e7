#pragma once
// Fractional sort keys: texts over a 62-digit alphabet read as base-62
// fractions, so that between any two different keys there is room for a third.
// The queue's order travels between devices as these keys; locally the integer
// position stays the order. Pure functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace tidelark::sortkey {

// Digits in ascending byte order, so byte-wise comparison compares fractions.
inline constexpr std::string_view ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr std::size_t MAX_KEY_LENGTH = 1024;

struct SortKeyError {
    enum class Kind { InvalidCharacter, NotCanonical, OutOfOrder, TooLong };

    Kind kind = Kind::TooLong;
    std::string key;    // InvalidCharacter and NotCanonical: the key; OutOfOrder: the lower key
    std::string upper;  // OutOfOrder: the upper key

    static SortKeyError invalid_character(std::string key) { return {Kind::InvalidCharacter, std::move(key), {}}; }
    static SortKeyError not_canonical(std::string key) { return {Kind::NotCanonical, std::move(key), {}}; }
    static SortKeyError out_of_order(std::string lower, std::string upper) {
        return {Kind::OutOfOrder, std::move(lower), std::move(upper)};
    }
    static SortKeyError too_long() { return {Kind::TooLong, {}, {}}; }

    // The English text, keys quoted with `quote`.
    std::string message() const;

    bool operator==(const SortKeyError&) const = default;
};

template <class T>
using KeyResult = tl::expected<T, SortKeyError>;

// The text between double quotes, with a double quote, a backslash and
// control characters escaped (\" \\ \n \u{1b}); bytes that are not UTF-8 as \x.. .
std::string quote(std::string_view text);

// Success for a key of alphabet characters only whose last character is not "0"
// (the empty key is valid).
KeyResult<void> validate(std::string_view key);

// A canonical key strictly between `lower` (absent: from the start) and
// `upper` (absent: no bound), at most one character longer than the longer.
KeyResult<std::string> key_between(const std::optional<std::string_view>& lower,
                                   const std::optional<std::string_view>& upper);

// `key_between` followed by two characters chosen by `salt` (low byte, then
// high byte), so that keys made for the same neighbours on different devices differ.
KeyResult<std::string> salted_key_between(const std::optional<std::string_view>& lower,
                                          const std::optional<std::string_view>& upper, std::uint16_t salt);

// Keys for entries in a row, spread evenly over the whole range: all of one
// length (the fewest digits that give each entry a value of its own, keeping
// inner zeros), ascending, each followed by the two characters of its salt.
std::vector<std::string> spread_salted_keys(const std::vector<std::uint16_t>& salts);

// The pieces of the salt of one queue entry.
// FNV-1a (64-bit) of the device id's bytes; the offset basis for an empty id.
std::uint64_t fnv1a64(std::string_view bytes);
// The output function of SplitMix64.
std::uint64_t splitmix64_mix(std::uint64_t z);
// The seed of one assignment: mix(hash of the device id XOR the outbox's next sequence number).
std::uint64_t salt_seed(std::string_view device_id, std::int64_t next_seq);
// The salt of the entry with `episode_id` under `seed`.
std::uint16_t entry_salt(std::uint64_t seed, std::int64_t episode_id);

}  // namespace tidelark::sortkey
