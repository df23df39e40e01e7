/*
 * Turns a change into compact JSON text and back, and derives the names under which it is filed.
 * Writing picks a builder by the alternative the variant holds and dumps an insertion-ordered
 * object. Reading runs in two steps: a hand-written reader parses the members into a generic tree
 * and picks out the tag, then the tag selects a table of field rules that fills the record.
 * Refusals of the first step carry a line and column, those of the second do not. The tag table,
 * the order of the variant's alternatives and the numbered cases must agree.
 */
#include "core/server/sync_protocol.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/server/json_tokens.h"

namespace tidelark::sync_protocol {

namespace {

using ordered_json = nlohmann::ordered_json;

// The index of a tag is the index of its alternative in `Change`: `entity` looks it up by
// `change.index()`, the writers name it by number and `read_variant` switches on it. Reordering
// one of these alone would label records wrongly.
constexpr std::array<std::string_view, 4> TAGS{"subscription", "episode_state", "queue", "podcast_prefs"};

// ---------------------------------------------------------------------------
// Writing

ordered_json episode_json(const EpisodeRef& r) {
    // The ordered object keeps members in the order they are assigned, where the library's default
    // object would sort them by name. The assignments here and in the writers below therefore fix
    // the order of the text.
    ordered_json j = ordered_json::object();
    j["feed_url"] = r.feed_url;
    // An empty guid is written as "", a missing one not at all; the entity key depends on that
    // difference, so the test is for presence, not for content.
    if (r.guid) j["guid"] = *r.guid;
    j["audio_url"] = r.audio_url;
    return j;
}

// Has to be called last by each writer, since these members end the record and the object keeps
// insertion order.
void put_tail(ordered_json& j, bool deleted, std::int64_t rev, std::int64_t changed_at) {
    j["deleted"] = deleted;
    j["rev"] = rev;
    j["changed_at"] = changed_at;
}

ordered_json change_json(const Subscription& c) {
    ordered_json j = ordered_json::object();
    j["entity"] = TAGS[0];
    j["feed_url"] = c.feed_url;
    if (c.title) j["title"] = *c.title;
    if (c.server_feed_id) j["server_feed_id"] = *c.server_feed_id;
    put_tail(j, c.deleted, c.rev, c.changed_at);
    return j;
}

ordered_json change_json(const EpisodeState& c) {
    ordered_json j = ordered_json::object();
    j["entity"] = TAGS[1];
    j["episode"] = episode_json(c.episode);
    // Optionals are tested for presence, not value: a position of 0 or a `played` of false is
    // still written, because leaving it out would say nothing about that part of the state.
    if (c.position_ms) j["position_ms"] = *c.position_ms;
    if (c.duration_ms) j["duration_ms"] = *c.duration_ms;
    if (c.played) j["played"] = *c.played;
    if (c.favorite) j["favorite"] = *c.favorite;
    if (c.in_inbox) j["in_inbox"] = *c.in_inbox;
    if (c.last_played) j["last_played"] = *c.last_played;
    put_tail(j, c.deleted, c.rev, c.changed_at);
    return j;
}

ordered_json change_json(const QueueEntry& c) {
    ordered_json j = ordered_json::object();
    j["entity"] = TAGS[2];
    j["episode"] = episode_json(c.episode);
    j["sort_key"] = c.sort_key;
    put_tail(j, c.deleted, c.rev, c.changed_at);
    return j;
}

ordered_json change_json(const PodcastPrefs& c) {
    ordered_json j = ordered_json::object();
    j["entity"] = TAGS[3];
    j["feed_url"] = c.feed_url;
    // The writer emits null for a number that is not finite, which reads back as none.
    if (c.speed) j["speed"] = *c.speed;
    j["new_episode_target"] = c.new_episode_target;
    j["auto_download"] = c.auto_download;
    j["download_retention"] = c.download_retention;
    j["intro_skip_ms"] = c.intro_skip_ms;
    j["outro_skip_ms"] = c.outro_skip_ms;
    j["notify_new_episodes"] = c.notify_new_episodes;
    // The reader starts from an empty list, so a record without this member still reads back
    // equal.
    if (!c.changed.empty()) j["changed"] = c.changed;
    put_tail(j, c.deleted, c.rev, c.changed_at);
    return j;
}

// ---------------------------------------------------------------------------
// Reading: a small JSON reader of our own, because the messages, the refusal
// of duplicate members and the integer ranges are part of the format.

struct Member;

// One parsed JSON value; `type` tells which of the other fields holds it, the rest stay at their
// defaults. The parsers append to `items` and `members` without clearing them, so they need a
// fresh `Value`.
struct Value {
    enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };
    Type type = Type::Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;  // only for integers above the signed range
    double f = 0;
    std::string s;
    std::vector<Value> items;
    std::vector<Member> members;
};

// Members are kept as a list in text order rather than in a map, so that a repeated name survives
// parsing and `read_record` can refuse it.
struct Member {
    std::string name;
    Value value;
};

// Gives the shortest text that reads back to the same double, with ".0" added when neither a point
// nor an exponent marks it as a float: 1 becomes `1.0`, while 1.5 and 1e+30 stay as they are.
// Otherwise a message could not tell 1.0 from the integer 1.
std::string float_text(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    std::array<char, 64> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), f);
    std::string t(buf.data(), res.ptr);
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
}

// How an unexpected value is named in messages.
std::string found(const Value& v) {
    switch (v.type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case Value::Type::Int: return "integer `" + std::to_string(v.i) + "`";
    case Value::Type::UInt: return "integer `" + std::to_string(v.u) + "`";
    case Value::Type::Float: return "floating point `" + float_text(v.f) + "`";
    case Value::Type::String: return "string \"" + v.s + "\"";
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
    }
    return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
    return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

// Bounds the recursion of the parser, and with it the stack. The outermost value is at depth 0, so
// 129 nested values pass and the 130th, at depth 129, is refused.
constexpr int MAX_DEPTH = 128;

// A refusal of a character already read is placed on it.
class Reader : public json_tokens::Lexer {
public:
    explicit Reader(std::string_view text) : Lexer(text, Place::OnIt) {}

    // Dispatches on the first character. On false the refusal is recorded in the reader and `out`
    // may be half filled, so callers give up at once.
    bool parse_value(Value& out, int depth) {
        skip_ws();
        if (at_end()) return eof_error("a value");
        if (depth > MAX_DEPTH) return fail_at("recursion limit exceeded", i_);
        const char c = peek();
        switch (c) {
        case '{': return parse_object(out, depth + 1);
        case '[': return parse_array(out, depth + 1);
        case '"': out.type = Value::Type::String; return read_string_token(out.s);
        case 't': out.type = Value::Type::Bool; out.b = true; return literal("true");
        case 'f': out.type = Value::Type::Bool; out.b = false; return literal("false");
        case 'n': out.type = Value::Type::Null; return literal("null");
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
            return fail_at("expected value", i_);
        }
    }

    bool literal(std::string_view word) {
        for (char w : word) {
            if (at_end()) return eof_error("a value");
            if (peek() != w) return fail_at("expected ident", i_);
            advance();
        }
        return true;
    }

    // Walks the JSON number grammar first and converts afterwards, because `std::from_chars` alone
    // is more lenient: it takes leading zeros, and `inf` and `nan` for floats. Expects the reader
    // on a digit or a minus sign.
    bool parse_number(Value& out) {
        const std::size_t start = i_;
        bool integer = true;
        if (peek() == '-') advance();
        if (at_end()) return eof_error("a value");
        // A leading zero ends the whole part, so `01` yields 0 and leaves the `1` for the caller
        // to refuse.
        if (peek() == '0') {
            advance();
        } else if (peek() >= '1' && peek() <= '9') {
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        } else {
            return fail_at("invalid number", i_);
        }
        if (!at_end() && peek() == '.') {
            integer = false;
            advance();
            if (at_end()) return eof_error("a value");
            if (!(peek() >= '0' && peek() <= '9')) return fail_at("invalid number", i_);
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integer = false;
            advance();
            if (!at_end() && (peek() == '+' || peek() == '-')) advance();
            if (at_end()) return eof_error("a value");
            if (!(peek() >= '0' && peek() <= '9')) return fail_at("invalid number", i_);
            while (!at_end() && peek() >= '0' && peek() <= '9') advance();
        }
        const char* b = s_.data() + start;
        const char* e = s_.data() + i_;
        // A number without fraction or exponent stays an integer when it fits. A minus sign picks
        // the signed conversion; otherwise the unsigned one reaches up to 18446744073709551615.
        // 9223372036854775808, one above the signed range, becomes `UInt`, so a message can still
        // show it exactly.
        if (integer) {
            if (*b == '-') {
                std::int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) {
                    out.type = Value::Type::Int;
                    out.i = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) {
                    if (v <= static_cast<std::uint64_t>(INT64_MAX)) {
                        out.type = Value::Type::Int;
                        out.i = static_cast<std::int64_t>(v);
                    } else {
                        out.type = Value::Type::UInt;
                        out.u = v;
                    }
                    return true;
                }
            }
            // Beyond 64 bits: read as a float, like any other number.
        }
        // Integers that did not fit above arrive here too: 18446744073709551616 becomes a float,
        // which a member of type double accepts and an integer member refuses.
        double d = 0;
        auto r = std::from_chars(b, e, d);
        // A text such as 1e400 fits no double and is refused on its last character rather than
        // turned into infinity.
        if (r.ec == std::errc::result_out_of_range) {
            return fail_at("number out of range", last());
        }
        if (r.ec != std::errc() || r.ptr != e) return fail_at("invalid number", start);
        out.type = Value::Type::Float;
        out.f = d;
        return true;
    }

    bool parse_array(Value& out, int depth) {
        out.type = Value::Type::Array;
        advance();
        skip_ws();
        if (at_end()) return eof_error("a list");
        if (peek() == ']') {
            advance();
            return true;
        }
        while (true) {
            Value item;
            if (!parse_value(item, depth)) return false;
            out.items.push_back(std::move(item));
            skip_ws();
            if (at_end()) return eof_error("a list");
            if (peek() == ',') {
                advance();
                skip_ws();
                // Checked here because `parse_value` would report the bracket as a missing value.
                // If the text ends after the comma, the next round reports that.
                if (!at_end() && peek() == ']') return fail_at("trailing comma", i_);
                continue;
            }
            if (peek() == ']') {
                advance();
                return true;
            }
            return fail_at("expected `,` or `]`", i_);
        }
    }

    // Reads `"key":` and leaves the reader before the value.
    bool parse_key(std::string& key) {
        skip_ws();
        if (at_end()) return eof_error("an object");
        if (peek() != '"') return fail_at("key must be a string", i_);
        if (!read_string_token(key)) return false;
        skip_ws();
        if (at_end()) return eof_error("an object");
        if (peek() != ':') return fail_at("expected `:`", i_);
        advance();
        return true;
    }

    // After a member: true with `done` set at '}', or true at ','.
    bool object_next(bool& done) {
        skip_ws();
        if (at_end()) return eof_error("an object");
        if (peek() == ',') {
            advance();
            skip_ws();
            if (!at_end() && peek() == '}') return fail_at("trailing comma", i_);
            done = false;
            return true;
        }
        if (peek() == '}') {
            advance();
            done = true;
            return true;
        }
        return fail_at("expected `,` or `}`", i_);
    }

    bool parse_object(Value& out, int depth) {
        out.type = Value::Type::Object;
        advance();
        skip_ws();
        if (at_end()) return eof_error("an object");
        if (peek() == '}') {
            advance();
            return true;
        }
        while (true) {
            std::string key;
            if (!parse_key(key)) return false;
            Value v;
            if (!parse_value(v, depth)) return false;
            // Repeated names are kept for now: which names matter is known only to the field rules
            // applied later.
            out.members.push_back(Member{std::move(key), std::move(v)});
            bool done = false;
            if (!object_next(done)) return false;
            if (done) return true;
        }
    }

};

// ---------------------------------------------------------------------------
// Field rules for the record members (no position: these read set-aside values)

using FieldError = std::optional<std::string>;

// Does not convert: 1.0 is refused as a wrong type although it is whole. An integer above the
// signed range gets `invalid value` instead, since its type fits and its size does not.
FieldError read(const Value& v, std::int64_t& out) {
    if (v.type == Value::Type::Int) {
        out = v.i;
        return std::nullopt;
    }
    if (v.type == Value::Type::UInt) return "invalid value: " + found(v) + ", expected i64";
    return invalid_type(v, "i64");
}

FieldError read(const Value& v, bool& out) {
    if (v.type != Value::Type::Bool) return invalid_type(v, "a boolean");
    out = v.b;
    return std::nullopt;
}

FieldError read(const Value& v, std::string& out) {
    if (v.type != Value::Type::String) return invalid_type(v, "a string");
    out = v.s;
    return std::nullopt;
}

FieldError read(const Value& v, double& out) {
    switch (v.type) {
    case Value::Type::Int: out = static_cast<double>(v.i); return std::nullopt;
    case Value::Type::UInt: out = static_cast<double>(v.u); return std::nullopt;
    case Value::Type::Float: out = v.f; return std::nullopt;
    default: return invalid_type(v, "f64");
    }
}

FieldError read(const Value& v, std::vector<std::string>& out) {
    if (v.type != Value::Type::Array) return invalid_type(v, "a sequence");
    out.clear();
    for (const auto& item : v.items) {
        std::string s;
        if (auto e = read(item, s)) return e;
        out.push_back(std::move(s));
    }
    return std::nullopt;
}

// Null means none for optional members alone; the plain overloads refuse it, so `"played":null`
// passes and `"deleted":null` does not. `out` is assigned after the inner read succeeds and keeps
// its value on failure.
template <class T>
FieldError read(const Value& v, std::optional<T>& out) {
    if (v.type == Value::Type::Null) {
        out.reset();
        return std::nullopt;
    }
    T t{};
    if (auto e = read(v, t)) return e;
    out = std::move(t);
    return std::nullopt;
}

// One member of a record: its name, whether it must occur, and how it is read.
struct Field {
    std::string_view name;
    bool required;
    std::function<FieldError(const Value&)> read;
};

// Reads the members in text order, so the first bad one decides the message, and looks for missing
// ones afterwards, in the order of `fields`. A member without a rule is skipped, even when
// repeated. An absent member that is not required leaves its target as it was, which for a new
// record is the default.
FieldError read_record(const std::vector<Member>& members, const std::vector<Field>& fields) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [name, value] : members) {
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].name != name) continue;
            if (seen[k]) return "duplicate field `" + name + "`";
            seen[k] = true;
            if (auto e = fields[k].read(value)) return e;
            break;
        }
    }
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].required && !seen[k]) return "missing field `" + std::string(fields[k].name) + "`";
    }
    return std::nullopt;
}

// Binds a name to a target by reference, so the rule must not outlive the record. The `read` call
// is resolved when the template is instantiated; lookup through the type of `v` then also finds
// overloads declared further down, such as the one for `EpisodeRef`.
template <class T>
Field field(std::string_view name, T& target, bool required = false) {
    return Field{name, required, [&target](const Value& v) { return read(v, target); }};
}

FieldError read(const Value& v, EpisodeRef& out) {
    if (v.type != Value::Type::Object) return invalid_type(v, "struct EpisodeRef");
    return read_record(v.members, {field("feed_url", out.feed_url, true), field("guid", out.guid),
                                   field("audio_url", out.audio_url, true)});
}

template <class T>
void tail_fields(std::vector<Field>& f, T& c) {
    f.push_back(field("deleted", c.deleted));
    f.push_back(field("rev", c.rev));
    f.push_back(field("changed_at", c.changed_at));
}

// Puts a default record of the tagged kind into `out` and then fills it. The rules point into that
// record, so `out` must not be assigned again before `read_record` has run.
FieldError read_variant(std::size_t tag, const std::vector<Member>& members, Change& out) {
    std::vector<Field> f;
    switch (tag) {
    case 0: {
        auto& c = out.emplace<Subscription>();
        f = {field("feed_url", c.feed_url, true), field("title", c.title), field("server_feed_id", c.server_feed_id)};
        tail_fields(f, c);
        break;
    }
    case 1: {
        auto& c = out.emplace<EpisodeState>();
        f = {field("episode", c.episode, true), field("position_ms", c.position_ms),
             field("duration_ms", c.duration_ms), field("played", c.played),
             field("favorite", c.favorite), field("in_inbox", c.in_inbox),
             field("last_played", c.last_played)};
        tail_fields(f, c);
        break;
    }
    case 2: {
        auto& c = out.emplace<QueueEntry>();
        f = {field("episode", c.episode, true), field("sort_key", c.sort_key)};
        tail_fields(f, c);
        break;
    }
    default: {
        auto& c = out.emplace<PodcastPrefs>();
        f = {field("feed_url", c.feed_url, true), field("speed", c.speed),
             field("new_episode_target", c.new_episode_target), field("auto_download", c.auto_download),
             field("download_retention", c.download_retention), field("intro_skip_ms", c.intro_skip_ms),
             field("outro_skip_ms", c.outro_skip_ms), field("notify_new_episodes", c.notify_new_episodes),
             field("changed", c.changed)};
        tail_fields(f, c);
        break;
    }
    }
    return read_record(members, f);
}

std::string unknown_variant(const std::string& value) {
    std::string m = "unknown variant `" + value + "`, expected one of ";
    for (std::size_t k = 0; k < TAGS.size(); ++k) {
        if (k) m += ", ";
        m += "`" + std::string(TAGS[k]) + "`";
    }
    return m;
}

}  // namespace

Result<std::string> serialize_change(const Change& change) {
    try {
        const ordered_json j = std::visit([](const auto& c) { return change_json(c); }, change);
        // An indent of -1 gives one line without spaces, and `false` leaves UTF-8 text unescaped.
        // The strict handler throws on bytes that are not UTF-8 instead of replacing them, which
        // would store an altered address or title.
        return j.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
    } catch (const ordered_json::exception& e) {
        // Only text that is not UTF-8 gets here.
        return fail(Error::json(std::string("Änderung nicht serialisierbar: ") + e.what()));
    }
}

// The tag may stand at any place, so the other members are set aside until the object is closed.
// Refusals therefore come in stages: malformed JSON and a bad tag where they are met, then a
// missing tag, then the record's members, and last any text after the object.
Result<Change> parse_change(std::string_view text) {
    Reader r(text);
    auto refuse = [&r]() { return fail(Error::json(r.error())); };

    r.skip_ws();
    if (r.at_end()) {
        r.eof_error("a value");
        return refuse();
    }
    if (r.peek() != '{') {
        // A change is an object; say what was found instead (after reading it whole,
        // so malformed JSON is reported as such).
        Value v;
        if (!r.parse_value(v, 0)) return refuse();
        r.fail_at(invalid_type(v, "internally tagged enum Change"), r.last());
        return refuse();
    }
    r.advance();

    std::optional<std::size_t> tag;
    std::vector<Member> rest;
    r.skip_ws();
    if (r.at_end()) {
        r.eof_error("an object");
        return refuse();
    }
    bool done = false;
    if (r.peek() == '}') {
        r.advance();
        done = true;
    }
    while (!done) {
        std::string key;
        if (!r.parse_key(key)) return refuse();
        if (key == "entity") {
            // Checked before the value is read, so a second `entity` is refused whatever it holds.
            // `read_record` cannot do this, because `entity` does not go into `rest`.
            if (tag) {
                r.fail_at("duplicate field `entity`", r.last());
                return refuse();
            }
            Value v;
            // Depth 1, because the enclosing object was opened above without `parse_value`.
            if (!r.parse_value(v, 1)) return refuse();
            if (v.type != Value::Type::String) {
                r.fail_at(invalid_type(v, "variant identifier"), r.last());
                return refuse();
            }
            for (std::size_t k = 0; k < TAGS.size(); ++k) {
                if (TAGS[k] == v.s) tag = k;
            }
            if (!tag) {
                r.fail_at(unknown_variant(v.s), r.last());
                return refuse();
            }
        } else {
            Value v;
            if (!r.parse_value(v, 1)) return refuse();
            rest.push_back(Member{std::move(key), std::move(v)});
        }
        if (!r.object_next(done)) return refuse();
    }
    if (!tag) {
        r.fail_at("missing field `entity`", r.last());
        return refuse();
    }

    Change change;
    // These messages go out without a position, because the values no longer know where they stood
    // in the text.
    if (auto e = read_variant(*tag, rest, change)) return fail(Error::json(*e));

    r.skip_ws();
    if (!r.at_end()) {
        r.fail_at("trailing characters", r.pos());
        return refuse();
    }
    return change;
}

// Rows that give no change are dropped silently, so the result can be shorter than `rows` and an
// index into one does not fit the other.
std::vector<Change> parse_payloads(const std::vector<OutboxRow>& rows) {
    std::vector<Change> out;
    for (const auto& row : rows) {
        if (!row.payload) continue;
        if (auto c = parse_change(*row.payload)) out.push_back(std::move(*c));
    }
    return out;
}

// The view points at static text, so it stays valid after `change` is gone.
std::string_view entity(const Change& change) { return TAGS[change.index()]; }

// Both episode kinds give the same key for the same episode: with feed `f` and guid `g` it is `f`,
// U+001F, `g` for state and queue alike. The entity has to go with the key to tell them apart.
std::string entity_key(const Change& change) {
    auto episode_key = [](const EpisodeRef& r) {
        return r.feed_url + '\x1f' + (r.guid ? *r.guid : r.audio_url);
    };
    switch (change.index()) {
    case 0: return std::get<Subscription>(change).feed_url;
    case 1: return episode_key(std::get<EpisodeState>(change).episode);
    case 2: return episode_key(std::get<QueueEntry>(change).episode);
    default: return std::get<PodcastPrefs>(change).feed_url;
    }
}

}  // namespace tidelark::sync_protocol
