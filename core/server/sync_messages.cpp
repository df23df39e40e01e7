/*
 * Writes the push body and the pull path of the sync exchange and reads the two answers, a PushAck
 * and a ChangeSet. Writing appends to one string and gives up on the first text or change that
 * cannot be written. Reading makes one pass over the body: Scanner moves a single position
 * forward, read_fields matches the names of an object against a member table, and the callbacks
 * read values straight into the result. A refusal ends all levels by passing false upwards, and
 * the parse functions then return the scanner's error in place of the partly filled result.
 */
#include "core/server/sync_messages.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/json_string.h"
#include "core/server/json_tokens.h"
#include "core/server/wire.h"

namespace tidelark {

// ---------------------------------------------------------------------------
// Writing

namespace sync_protocol {

namespace {

constexpr std::string_view SYNC_PATH = "/v1/sync";

// `first` leaves out the comma before the first member of an object. The key is not escaped, so it
// must not hold quotes, backslashes or control characters.
void write_key(std::string& out, std::string_view key, bool first) {
    if (!first) out += ',';
    out += '"';
    out += key;  // keys are our own plain words
    out += "\":";
}

template <class Int>
void append_int(std::string& out, Int value) {
    // The longest 64-bit numbers take 20 characters, sign included, so 24 are enough and the
    // result needs no error check. to_chars writes no terminator; `res.ptr` marks the end. It also
    // ignores the locale, so no grouping signs can slip into the JSON.
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    out.append(buf.data(), res.ptr);
}

}  // namespace

// Returns false when the value cannot be written as UTF-8. The key is already in `out` by then, so
// the caller has to throw the whole text away.
bool write_string_field(std::string& out, std::string_view key, std::string_view value, bool first) {
    write_key(out, key, first);
    return json_string::append_utf8(out, value);
}

void write_i64_field(std::string& out, std::string_view key, std::int64_t value, bool first) {
    write_key(out, key, first);
    append_int(out, value);
}

void write_protocol_field(std::string& out, std::uint32_t value, bool first) {
    write_key(out, "protocol", first);
    append_int(out, value);
}

// Builds {"protocol":…,"device_id":…,"since":…,"changes":[{"mutation_id":…,"change":…},…]} with
// the changes in the order of the request. One mutation that cannot be written fails the whole
// push, and the error does not say which one it was. No changes give an empty list.
Result<std::string> write_push_request(const PushRequest& request) {
    std::string out;
    out.reserve(128);
    out += '{';
    write_protocol_field(out, request.protocol, true);
    if (!write_string_field(out, "device_id", request.device_id)) {
        return fail(Error::json("Push nicht schreibbar: Geräte-ID ist kein UTF-8"));
    }
    write_i64_field(out, "since", request.since);
    write_key(out, "changes", false);
    out += '[';
    bool first = true;
    for (const auto& mutation : request.changes) {
        if (!first) out += ',';
        first = false;
        out += '{';
        if (!write_string_field(out, "mutation_id", mutation.mutation_id, true)) {
            return fail(Error::json("Push nicht schreibbar: Mutations-ID ist kein UTF-8"));
        }
        // The change goes out exactly as the outbox stores it: one writer for both.
        auto change = serialize_change(mutation.change);
        if (!change) return fail(change.error());
        write_key(out, "change", false);
        // Goes in without quotes, because it is already a complete JSON value; written as a string
        // field it would reach the server as text.
        out += *change;
        out += '}';
    }
    out += "]}";
    return out;
}

// A `since` of 42 gives "/v1/sync?protocol=…&since=42&limit=500", with the protocol number of this
// build. The values are plain integers, so nothing needs escaping for the query.
std::string pull_path(std::int64_t since) {
    std::string out(SYNC_PATH);
    out += "?protocol=";
    append_int(out, PROTOCOL_VERSION);
    out += "&since=";
    append_int(out, since);
    out += "&limit=";
    append_int(out, static_cast<std::uint64_t>(500));
    return out;
}

}  // namespace sync_protocol

// ---------------------------------------------------------------------------
// Reading

namespace wire {

namespace {

// Bounds the recursion of skip_value, so that a deeply nested body ends in an error and not in a
// stack overflow. The outermost object has depth 0, so depth 128 is the last one accepted.
constexpr int MAX_DEPTH = 128;

// A strict one-pass reader over the answer body. Values of known members are
// read into their fields as they come; other values are checked and skipped.
// A refusal of a character already read is placed after it.
class Scanner : public json_tokens::Lexer {
public:
    explicit Scanner(std::string_view text) : Lexer(text, Place::AfterIt) {}

    // A refusal at the place where reading stands.
    bool fail(std::string message) { return fail_at(std::move(message), i_); }

    // How the value that starts here is named in a type error.
    std::string_view found() {
        // Moves the position to the value itself. As type_error calls this before fail takes the
        // position, the refusal is placed at the value and not at the blanks before it.
        skip_ws();
        if (at_end()) return "end of input";
        switch (s_[i_]) {
        case '{': return "map";
        case '[': return "sequence";
        case '"': return "string";
        case 't':
        case 'f': return "boolean";
        case 'n': return "null";
        default: return "number";
        }
    }

    bool type_error(std::string_view expected) {
        return fail("invalid type: " + std::string(found()) + ", expected " + std::string(expected));
    }

    // Unknown values go through the same token readers as known ones, so a syntax error in a
    // member nobody uses still refuses the answer. `depth` is that of the value itself; values
    // inside it get one more.
    bool skip_value(int depth) {
        skip_ws();
        if (at_end()) return fail("EOF while parsing a value");
        if (depth > MAX_DEPTH) return fail("recursion limit exceeded");
        switch (s_[i_]) {
        case '{':
            return read_object(depth, [this, depth](const std::string&) { return skip_value(depth + 1); });
        case '[': return read_array(depth, [this, depth]() { return skip_value(depth + 1); });
        case '"': {
            // The text is read and dropped; going through read_string_token keeps the rules for
            // strings the same as for known members.
            std::string ignored;
            return read_string_token(ignored);
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        // Anything that starts no other kind of value lands here, so a stray letter is refused by
        // number_token with "expected value".
        default: {
            std::string_view token;
            bool integer = false;
            return number_token(token, integer);
        }
        }
    }

    bool read_string(std::string& out) {
        skip_ws();
        if (at_end() || s_[i_] != '"') return type_error("a string");
        return read_string_token(out);
    }

    // The first letter picks the word and literal() checks the rest. `out` is set before that
    // check, which does no harm because a misspelt word refuses the whole answer.
    bool read_bool(bool& out) {
        skip_ws();
        if (!at_end() && s_[i_] == 't') {
            out = true;
            return literal("true");
        }
        if (!at_end() && s_[i_] == 'f') {
            out = false;
            return literal("false");
        }
        return type_error("a boolean");
    }

    bool read_i64(std::int64_t& out) {
        std::string_view token;
        if (!integer_token(token, "i64")) return false;
        // Covers the full signed range: -9223372036854775808 passes, while 9223372036854775808
        // comes back as out of range and is refused.
        const auto res = std::from_chars(token.data(), token.data() + token.size(), out);
        if (res.ec != std::errc() || res.ptr != token.data() + token.size()) {
            return fail("invalid value: integer `" + std::string(token) + "`, expected i64");
        }
        return true;
    }

    bool read_u32(std::uint32_t& out) {
        std::string_view token;
        if (!integer_token(token, "u32")) return false;
        std::uint64_t v = 0;
        const auto res = std::from_chars(token.data(), token.data() + token.size(), v);
        // The value is read as 64 bits first, so that 4294967296 is seen as too large and not cut
        // down to 0. A number beyond 64 bits fails through `ec`. The minus sign is refused by
        // itself, so "-0" fails too. front() is valid because integer_token gives at least one
        // digit.
        if (token.front() == '-' || res.ec != std::errc() || res.ptr != token.data() + token.size() ||
            v > std::numeric_limits<std::uint32_t>::max()) {
            return fail("invalid value: integer `" + std::string(token) + "`, expected u32");
        }
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    // Reads "{...}" calling `member(name)` with the reader before each value;
    // the callback reads or skips the value.
    template <class F>
    bool read_object(int depth, F&& member) {
        skip_ws();
        if (at_end() || s_[i_] != '{') return type_error("a map");
        if (depth > MAX_DEPTH) return fail("recursion limit exceeded");
        ++i_;
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (s_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[i_] != '"') return fail("key must be a string");
            std::string key;
            if (!read_string_token(key)) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[i_] != ':') return fail("expected `:`");
            ++i_;
            // The callback must consume exactly one value. If it left a rest, the check for `,` or
            // `}` below would refuse a correct body.
            if (!member(key)) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[i_] == ',') {
                // The loop goes on with a key, so a comma just before the closing brace is refused
                // with "key must be a string".
                ++i_;
                continue;
            }
            if (s_[i_] == '}') {
                ++i_;
                return true;
            }
            return fail("expected `,` or `}`");
        }
    }

    // Reads "[...]" calling `element()` with the reader before each element.
    template <class F>
    bool read_array(int depth, F&& element) {
        skip_ws();
        if (at_end() || s_[i_] != '[') return type_error("a sequence");
        if (depth > MAX_DEPTH) return fail("recursion limit exceeded");
        ++i_;
        skip_ws();
        if (at_end()) return fail("EOF while parsing a list");
        if (s_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            // An element must consume exactly one value. After a comma the callback runs without a
            // look for `]`, so "[1,]" fails inside the callback.
            if (!element()) return false;
            skip_ws();
            if (at_end()) return fail("EOF while parsing a list");
            if (s_[i_] == ',') {
                ++i_;
                continue;
            }
            if (s_[i_] == ']') {
                ++i_;
                return true;
            }
            return fail("expected `,` or `]`");
        }
    }

private:
    bool literal(std::string_view word) {
        // substr stops at the end of the text, so a cut-off "tru" simply does not match. What
        // follows the word is not looked at here: in "truex" the word passes and the object or
        // list around it refuses the "x".
        if (s_.substr(i_, word.size()) != word) return fail("expected value");
        i_ += word.size();
        return true;
    }

    // A JSON number token; `integer` when it has no fraction and no exponent.
    bool number_token(std::string_view& token, bool& integer) {
        const std::size_t start = i_;
        integer = true;
        auto digits = [this]() {
            const std::size_t from = i_;
            while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
            return i_ > from;
        };
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        // A leading zero stands alone. For "01" the token is "0", and the "1" left over is refused
        // by the caller, which expects a comma or a closing sign.
        if (i_ < s_.size() && s_[i_] == '0') {
            ++i_;
        } else if (!digits()) {
            return fail("expected value");
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            integer = false;
            ++i_;
            if (!digits()) return fail("invalid number");
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            // An exponent makes the number a non-integer even if its value is whole: 7e0 is
            // refused wherever an integer is expected.
            integer = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (!digits()) return fail("invalid number");
        }
        token = s_.substr(start, i_ - start);
        return true;
    }

    bool integer_token(std::string_view& token, std::string_view expected) {
        skip_ws();
        if (at_end()) return fail("EOF while parsing a value");
        const char c = s_[i_];
        if (c != '-' && (c < '0' || c > '9')) return type_error(expected);
        const std::size_t start = i_;
        bool integer = false;
        if (!number_token(token, integer)) return false;
        if (!integer) {
            // Goes back to the first character, so that the refusal is placed at the start of the
            // number, like other type errors. `token` is a view into the body and stays valid.
            i_ = start;
            return fail("invalid type: floating point `" + std::string(token) + "`, expected " +
                        std::string(expected));
        }
        return true;
    }

};

// The members of one object: name, whether it must occur, and its reader.
struct FieldSpec {
    std::string_view name;
    bool required;
};

// Reads one object by a member table; `read_member(index)` reads the value of
// the table's member `index`. Unknown members are skipped; a known member
// named twice or a required one missing refuses the object.
template <std::size_t N, class F>
bool read_fields(Scanner& in, int depth, const std::array<FieldSpec, N>& fields, F&& read_member) {
    // One flag for each table entry. It serves both checks: a second occurrence is caught on the
    // spot, a missing member only after the closing brace, since members may come in any order.
    std::array<bool, N> seen{};
    const bool ok = in.read_object(depth, [&](const std::string& name) {
        for (std::size_t k = 0; k < N; ++k) {
            if (fields[k].name != name) continue;
            if (seen[k]) return in.fail("duplicate field `" + name + "`");
            seen[k] = true;
            // Passes the position in the table, not the name. The `case` numbers in the callbacks
            // depend on it, so a change in the order of a table needs the same change in its
            // switch.
            return read_member(k);
        }
        return in.skip_value(depth + 1);
    });
    if (!ok) return false;
    for (std::size_t k = 0; k < N; ++k) {
        if (fields[k].required && !seen[k]) {
            // Several missing members give one error, for the one that stands first in the table.
            // It is reported without a place, as there is no character to point at.
            return in.fail_plain("missing field `" + std::string(fields[k].name) + "`");
        }
    }
    return true;
}

// The answer is one object with nothing but white space around it.
template <class F>
bool read_whole(Scanner& in, F&& read_top) {
    // Checked before read_top so that an empty or blank body is reported as a missing value and
    // not as a wrong type.
    in.skip_ws();
    if (in.at_end()) return in.fail("EOF while parsing a value");
    if (!read_top()) return false;
    in.skip_ws();
    // Refuses a second value or stray text behind the object, such as "{} x"; white space, for
    // example a final line feed, is accepted.
    if (!in.at_end()) return in.fail("trailing characters");
    return true;
}

// `false` means that the member may be absent, not that it may be null: a null mutation_id reaches
// read_string and is refused as a wrong type.
constexpr std::array<FieldSpec, 3> ACKED_KEY_FIELDS{{{"mutation_id", false}, {"entity", true}, {"entity_key", true}}};

constexpr std::array<FieldSpec, 5> REJECTION_FIELDS{
    {{"mutation_id", false}, {"entity", true}, {"entity_key", true}, {"code", true}, {"message", true}}};

// `acked` and `rejected` may be absent, and then nothing is added to their lists. The three
// numbers must be there.
constexpr std::array<FieldSpec, 5> PUSH_ACK_FIELDS{{{"protocol", true},
                                                     {"min_supported_protocol", true},
                                                     {"rev", true},
                                                     {"acked", false},
                                                     {"rejected", false}}};

constexpr std::array<FieldSpec, 6> CHANGE_SET_FIELDS{{{"protocol", true},
                                                       {"min_supported_protocol", true},
                                                       {"rev", true},
                                                       {"current_rev", false},
                                                       {"changes", false},
                                                       {"more", false}}};

// The `acked` array.
bool deserialize_acked_key(Scanner& in, int depth, std::vector<AckedKey>& out) {
    return in.read_array(depth, [&]() {
        // A fresh record for each element, so an absent mutation_id cannot inherit the one before
        // it. It is added to the list only after its required members were found.
        AckedKey key;
        const bool ok = read_fields(in, depth + 1, ACKED_KEY_FIELDS, [&](std::size_t k) {
            switch (k) {
            case 0: return in.read_string(key.mutation_id);
            case 1: return in.read_string(key.entity);
            default: return in.read_string(key.entity_key);
            }
        });
        if (ok) out.push_back(std::move(key));
        return ok;
    });
}

// The `rejected` array.
bool deserialize_rejection(Scanner& in, int depth, std::vector<Rejection>& out) {
    return in.read_array(depth, [&]() {
        Rejection r;
        const bool ok = read_fields(in, depth + 1, REJECTION_FIELDS, [&](std::size_t k) {
            switch (k) {
            case 0: return in.read_string(r.mutation_id);
            case 1: return in.read_string(r.entity);
            case 2: return in.read_string(r.entity_key);
            case 3: {
                std::string word;
                if (!in.read_string(word)) return false;
                // The word is turned into a code, and true is returned whatever the code is: an
                // unfamiliar word alone does not refuse the answer at this point.
                r.code = parse_error_code(word);
                return true;
            }
            default: return in.read_string(r.message);
            }
        });
        if (ok) out.push_back(std::move(r));
        return ok;
    });
}

// The `changes` array: each element by the change reader, so that a pulled
// change is read exactly as a stored one. One bad element refuses the page.
bool deserialize_changes(Scanner& in, int depth, std::vector<Change>& out) {
    std::size_t index = 0;
    return in.read_array(depth, [&]() {
        // The blanks go first, so that the slice starts at the value. skip_value then finds its
        // end and checks its syntax, and the text between is read a second time by parse_change.
        in.skip_ws();
        const std::size_t start = in.pos();
        if (!in.skip_value(depth + 1)) return false;
        auto change = sync_protocol::parse_change(in.slice(start));
        if (!change) {
            // Counted from 0: if the third element is bad, the text begins with "change 2: ".
            return in.fail_plain("change " + std::to_string(index) + ": " + change.error().text);
        }
        out.push_back(std::move(*change));
        ++index;
        return true;
    });
}

}  // namespace

tl::expected<PushAck, std::string> parse_push_ack(std::string_view body) {
    Scanner in(body);
    PushAck ack;
    const bool ok = read_whole(in, [&]() {
        // The top object has depth 0, so its lists are read at depth 1 and their elements at depth
        // 2. The protocol numbers are only read here, not compared with our own.
        return read_fields(in, 0, PUSH_ACK_FIELDS, [&](std::size_t k) {
            switch (k) {
            case 0: return in.read_u32(ack.protocol);
            case 1: return in.read_u32(ack.min_supported_protocol);
            case 2: return in.read_i64(ack.rev);
            case 3: return deserialize_acked_key(in, 1, ack.acked);
            default: return deserialize_rejection(in, 1, ack.rejected);
            }
        });
    });
    if (!ok) return tl::unexpected(in.error());
    return ack;
}

tl::expected<ChangeSet, std::string> parse_change_set(std::string_view body) {
    Scanner in(body);
    ChangeSet page;
    const bool ok = read_whole(in, [&]() {
        return read_fields(in, 0, CHANGE_SET_FIELDS, [&](std::size_t k) {
            switch (k) {
            case 0: return in.read_u32(page.protocol);
            case 1: return in.read_u32(page.min_supported_protocol);
            case 2: return in.read_i64(page.rev);
            // The flag takes the result of the read, so it becomes true only when the member was
            // sent and is valid. A sent 0 can thus be told from an absent member. The same result
            // is returned, so a bad value still ends the reading.
            case 3: return page.has_current_rev = in.read_i64(page.current_rev);
            case 4: return deserialize_changes(in, 1, page.changes);
            default: return in.read_bool(page.more);
            }
        });
    });
    if (!ok) return tl::unexpected(in.error());
    return page;
}

// The parser is passed on as a function. It knows nothing of ServerResponse, so it can also be
// called on a plain body.
ApiResult<PushAck> read_push_ack(const ServerResponse& response) {
    return read_text<PushAck>(response, parse_push_ack);
}

ApiResult<ChangeSet> read_change_set(const ServerResponse& response) {
    return read_text<ChangeSet>(response, parse_change_set);
}

}  // namespace wire
}  // namespace tidelark
