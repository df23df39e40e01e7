/*
 * Makes text keys that sort byte by byte by treating each one as the digits of a base-62 fraction.
 * A key between two neighbours comes from walking both digit by digit until a gap opens; a whole
 * list is keyed by cutting the range into equal steps. The salted forms then add two characters
 * taken from a 16-bit value: a seed is mixed first, then one salt per entry from it. Refusals come
 * back as error values, whose messages quote the key in escaped form.
 */
#include "core/sortkey.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace tidelark::sortkey {
namespace {

constexpr int BASE = 62;

// The digit value of an alphabet byte, or -1.
int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
    if (c >= 'a' && c <= 'z') return 36 + (c - 'a');
    return -1;
}

// The digit of a validated key at `pos`; past the end counts as 0.
int digit_at(std::string_view key, std::size_t pos) {
    return pos < key.size() ? digit_value(static_cast<unsigned char>(key[pos])) : 0;
}

// The two salt characters: the low byte chooses the first, the high byte the
// second, which is never "0", so a salted key stays canonical.
void append_salt(std::string& key, std::uint16_t salt) {
    key.push_back(ALPHABET[(salt & 0xFFu) % 62u]);
    key.push_back(ALPHABET[1u + ((salt >> 8) & 0xFFu) % 61u]);
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\0': out += "\\0"; break;
                default:
                    if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = utf8::decode(text, i, cp);
        // A length of 0 means no character could be decoded here; stepping a single byte gives the
        // following bytes their own chance.
        if (n == 0) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        } else if (cp < 0xA0) {  // C1 control characters
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return out;
}

std::string SortKeyError::message() const {
    switch (kind) {
        case Kind::InvalidCharacter:
            return fmt::format("sort key {} contains a character outside the alphabet", quote(key));
        case Kind::NotCanonical:
            return fmt::format("sort key {} ends in '0', which is not a canonical key", quote(key));
        case Kind::OutOfOrder:
            return fmt::format("sort keys are not in order: {} is not below {}", quote(key), quote(upper));
        case Kind::TooLong:
            break;
    }
    return fmt::format("sort key would exceed {} characters", MAX_KEY_LENGTH);
}

KeyResult<void> validate(std::string_view key) {
    for (char c : key) {
        if (digit_value(static_cast<unsigned char>(c)) < 0)
            return tl::unexpected(SortKeyError::invalid_character(std::string(key)));
    }
    // A trailing zero leaves the fraction unchanged, so "V" and "V0" would be one value in two
    // spellings with no room between them. The emptiness test must come first, as back() is
    // undefined on an empty view.
    if (!key.empty() && key.back() == '0') return tl::unexpected(SortKeyError::not_canonical(std::string(key)));
    return {};
}

KeyResult<std::string> key_between(const std::optional<std::string_view>& lower,
                                   const std::optional<std::string_view>& upper) {
    if (lower) {
        if (auto ok = validate(*lower); !ok) return tl::unexpected(ok.error());
    }
    if (upper) {
        if (auto ok = validate(*upper); !ok) return tl::unexpected(ok.error());
    }
    if (lower && upper && !(*lower < *upper))
        return tl::unexpected(SortKeyError::out_of_order(std::string(*lower), std::string(*upper)));

    std::string_view low = lower.value_or(std::string_view{});
    bool bounded = upper.has_value();
    std::string result;
    // Example "V" to "W": digits 31 and 32 leave no gap, so "V" is copied and the bound dropped;
    // then 0 against 62 gives 31, and the key is "VV".
    for (std::size_t p = 0;; ++p) {
        // This ends the walk when no gap ever opens, as with an absent lower and an empty upper
        // key, where both digits stay 0.
        if (result.size() >= MAX_KEY_LENGTH) return tl::unexpected(SortKeyError::too_long());
        int d = digit_at(low, p);
        int h = bounded ? digit_at(*upper, p) : BASE;
        // With a gap of two or more the midpoint lies strictly between both digits, so it is at
        // least 1 and the key cannot end in "0".
        if (h - d >= 2) {
            result += ALPHABET[static_cast<std::size_t>((d + h) / 2)];
            return result;
        }
        result += ALPHABET[static_cast<std::size_t>(d)];
        // Once the copied digit is below the upper one, any continuation stays below `upper`, so
        // later digits only have to exceed `lower`.
        bounded = bounded && h == d;
    }
}

KeyResult<std::string> salted_key_between(const std::optional<std::string_view>& lower,
                                          const std::optional<std::string_view>& upper, std::uint16_t salt) {
    auto key = key_between(lower, upper);
    if (!key) return key;
    // The suffix cannot break the order: the key already has a smaller digit than `upper` at some
    // position, and lengthening it only lifts it further above `lower`.
    append_salt(*key, salt);
    if (key->size() > MAX_KEY_LENGTH) return tl::unexpected(SortKeyError::too_long());
    return key;
}

std::vector<std::string> spread_salted_keys(const std::vector<std::uint16_t>& salts) {
    // The fewest digits whose values leave every entry a value of its own
    // between 0 and the end of the range: entry i gets (i + 1) * range / slots.
    const std::uint64_t slots = salts.size() + 1;
    std::size_t width = 1;
    std::uint64_t range = BASE;
    while (range < slots) {
        range *= BASE;
        ++width;
    }
    std::vector<std::string> keys;
    keys.reserve(salts.size());
    for (std::size_t i = 0; i < salts.size(); ++i) {
        // With two salts, slots is 3 and the values are 62/3 = 20 ("K") and 124/3 = 41 ("f"). The
        // product is taken in 128 bits so that a long list cannot overflow it before the division.
        auto value = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i + 1) * range / slots);
        std::string key(width, ALPHABET[0]);
        for (std::size_t p = width; p-- > 0; value /= BASE) key[p] = ALPHABET[value % BASE];
        append_salt(key, salts[i]);
        keys.push_back(std::move(key));
    }
    return keys;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::uint64_t splitmix64_mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

std::uint64_t salt_seed(std::string_view device_id, std::int64_t next_seq) {
    return splitmix64_mix(fnv1a64(device_id) ^ static_cast<std::uint64_t>(next_seq));
}

std::uint16_t entry_salt(std::uint64_t seed, std::int64_t episode_id) {
    constexpr std::uint64_t GOLDEN_GAMMA = 0x9e3779b97f4a7c15ull;
    // The multiplier is odd, so different ids stay different modulo 2^64 under one seed; they can
    // first coincide when the result is cut to 16 bits.
    std::uint64_t v = splitmix64_mix(seed ^ (static_cast<std::uint64_t>(episode_id) * GOLDEN_GAMMA));
    // Low byte of the salt from bits 8..15, high byte from bits 0..7.
    return static_cast<std::uint16_t>(((v >> 8) & 0xFFu) | ((v & 0xFFu) << 8));
}

}  // namespace tidelark::sortkey
