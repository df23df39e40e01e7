/*
 * Writes the request body for feed snapshots and turns the JSON answer into a SnapshotResponse.
 * The answer is parsed into a JSON tree by strict_json and then walked from the top:
 * decode_snapshot_response calls read_snapshot for a feed, which calls read_episode, which calls
 * read_chapter, with a Record at each level checking the members and copying them out. All levels
 * share one error string. Once it is set, further reads do nothing and the loops end, so the
 * readers need no check after each call; decode_snapshot_response looks at the string last and
 * drops the half-filled result.
 */
#include "core/server/snapshot.h"

#include <climits>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "core/json_string.h"
#include "core/strict_json.h"

namespace tidelark::wire {

namespace {

using nlohmann::json;

// Reads the members of one record by the rules every answer record follows:
// keys matched exactly, other keys skipped, a missing required field an
// error, null only where a text is optional, integers only without fraction
// or exponent and within 64 bits. Duplicate keys and trailing text are
// refused by the parse before. The first failure is kept; it names the
// member by its path and never quotes the answer.
class Record {
public:
    // A value that is no object leaves object_ null and sets the error, so the reads that follow
    // are harmless no-ops and the caller need not stop by itself.
    Record(const json& value, std::string path, std::string& error) : path_(std::move(path)), error_(error) {
        if (value.is_object()) {
            object_ = &value;
        } else {
            fail(path_.empty() ? "die Antwort ist kein JSON-Objekt" : "\"" + path_ + "\" ist kein JSON-Objekt");
        }
    }

    // Speaks for the whole answer, not for this record: a failure inside a chapter also turns ok()
    // false for the episode and the feed around it.
    bool ok() const { return error_.empty(); }

    void text(const char* name, std::string& out) {
        if (const json* v = member(name, true)) {
            if (v->is_string()) {
                out = v->get_ref<const std::string&>();
            } else {
                wrong(name, "kein Text");
            }
        }
    }
    // Absent and null both leave the optional untouched, which is empty in a fresh record. An
    // empty text is a value and is kept as one.
    void optional_text(const char* name, std::optional<std::string>& out) {
        if (const json* v = member(name, false)) {
            if (v->is_string()) {
                out = v->get_ref<const std::string&>();
            } else if (!v->is_null()) {
                wrong(name, "kein Text");
            }
        }
    }
    // When the member is absent and not required, `out` keeps the initial value of the record,
    // such as 0 for `rev`.
    void int64(const char* name, std::int64_t& out, bool required = false) {
        if (const json* v = member(name, required)) {
            // The reader gives integers above the signed range as unsigned
            // and those beyond 64 bits as floating point: both are refused.
            if (v->is_number_integer() && !v->is_number_unsigned()) {
                out = v->get<std::int64_t>();
            } else if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
                // The cast cannot overflow because of the bound above: 9223372036854775807 still
                // passes, 9223372036854775808 goes to the error.
                out = static_cast<std::int64_t>(v->get<std::uint64_t>());
            } else {
                wrong(name, "keine ganze Zahl im 64-Bit-Bereich");
            }
        }
    }
    // Null is not the same as absent here: an absent flag keeps its default, a null one fails the
    // answer.
    void boolean(const char* name, bool& out) {
        if (const json* v = member(name, false)) {
            if (v->is_boolean()) {
                out = v->get<bool>();
            } else {
                wrong(name, "kein Wahrheitswert");
            }
        }
    }
    // The member's array (none when absent); anything else is an error.
    const json* array(const char* name) {
        const json* v = member(name, false);
        if (v && !v->is_array()) {
            wrong(name, "keine Liste");
            return nullptr;
        }
        return v;
    }
    void texts(const char* name, std::vector<std::string>& out) {
        const json* list = array(name);
        if (!list) return;
        out.reserve(list->size());
        // The check of ok() ends the loop at the first item that is no text, so the error names
        // that item.
        for (std::size_t k = 0; k < list->size() && ok(); ++k) {
            const json& item = (*list)[k];
            if (item.is_string()) {
                out.push_back(item.get_ref<const std::string&>());
            } else {
                fail("\"" + item_path(name, k) + "\" ist kein Text");
            }
        }
    }
    // Gives the path under which a nested Record reports its faults: in the record at "feeds[1]",
    // name "episodes" and k = 0 give "feeds[1].episodes[0]".
    std::string item_path(const char* name, std::size_t k) const {
        return member_path(name) + "[" + std::to_string(k) + "]";
    }

private:
    std::string member_path(const char* name) const { return path_.empty() ? name : path_ + "." + name; }
    const json* member(const char* name, bool required) {
        // The gate behind the no-op rule: all member reads pass here, so after a failure none of
        // them reports a follow-up error or touches its target.
        if (!ok() || !object_) return nullptr;
        auto it = object_->find(name);
        if (it == object_->end()) {
            if (required) fail("Mitglied \"" + member_path(name) + "\" fehlt");
            return nullptr;
        }
        return &*it;
    }
    void wrong(const char* name, const char* what) { fail("Mitglied \"" + member_path(name) + "\" ist " + what); }
    void fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
    }

    const json* object_ = nullptr;
    std::string path_;
    // Refers to the string in decode_snapshot_response, which must outlive each Record and may be
    // moved from only after the last read.
    std::string& error_;
};

void read_chapter(const json& value, std::string path, std::string& error, WireChapter& c) {
    Record r(value, std::move(path), error);
    // A chapter without a start is refused, unlike the other numbers, which fall back to 0 when
    // absent.
    r.int64("start_ms", c.start_ms, true);
    r.text("title", c.title);
    r.optional_text("url", c.url);
    r.optional_text("image_url", c.image_url);
}

void read_episode(const json& value, std::string path, std::string& error, WireEpisode& e) {
    Record r(value, std::move(path), error);
    r.text("episode_id", e.episode_id);
    r.optional_text("guid", e.guid);
    r.text("audio_url", e.audio_url);
    r.text("title", e.title);
    r.optional_text("description", e.description);
    r.optional_text("published", e.published);
    r.int64("duration_ms", e.duration_ms);
    r.optional_text("image_url", e.image_url);
    r.optional_text("transcript_url", e.transcript_url);
    r.optional_text("chapters_url", e.chapters_url);
    if (const json* list = r.array("chapters")) {
        // Sized before the loop, so the reference to `e.chapters[k]` handed down stays valid while
        // the elements are filled in place.
        e.chapters.resize(list->size());
        for (std::size_t k = 0; k < list->size() && r.ok(); ++k) {
            read_chapter((*list)[k], r.item_path("chapters", k), error, e.chapters[k]);
        }
    }
    r.int64("rev", e.rev);
    r.boolean("deleted", e.deleted);
}

void read_snapshot(const json& value, std::string path, std::string& error, FeedSnapshot& f) {
    Record r(value, std::move(path), error);
    r.text("feed_id", f.feed_id);
    r.text("url", f.url);
    r.text("title", f.title);
    r.optional_text("description", f.description);
    r.optional_text("last_updated", f.last_updated);
    r.optional_text("image_url", f.image_url);
    r.texts("categories", f.categories);
    r.int64("rev", f.rev);
    if (const json* list = r.array("episodes")) {
        f.episodes.resize(list->size());
        for (std::size_t k = 0; k < list->size() && r.ok(); ++k) {
            read_episode((*list)[k], r.item_path("episodes", k), error, f.episodes[k]);
        }
    }
    r.optional_text("stale_reason", f.stale_reason);
    r.boolean("more", f.more);
}

}  // namespace

std::string snapshot_request_body(const SnapshotRequest& request) {
    std::string out = R"({"feeds":[)";
    bool first = true;
    for (const FeedCursor& cursor : request.feeds) {
        if (!first) out.push_back(',');
        first = false;
        out += R"({"url":)";
        json_string::append(out, cursor.url);
        // In the format string `{}` is the number and `}}` one literal brace that closes the
        // cursor's object, so a revision of 12 gives `,"since":12}`.
        out += fmt::format(R"(,"since":{}}})", cursor.since);
    }
    out += "]}";
    return out;
}

tl::expected<SnapshotResponse, std::string> decode_snapshot_response(const nlohmann::json& value) {
    std::string error;
    SnapshotResponse out;
    Record r(value, "", error);
    // Record::array takes an absent list as fine, so the duty to send "feeds" is checked here.
    // ok() comes first so that an answer that is no object is reported as such and not as a
    // missing member.
    if (r.ok() && !value.contains("feeds")) return tl::unexpected(std::string("Mitglied \"feeds\" fehlt"));
    if (const json* list = r.array("feeds")) {
        out.feeds.resize(list->size());
        for (std::size_t k = 0; k < list->size() && r.ok(); ++k) {
            read_snapshot((*list)[k], r.item_path("feeds", k), error, out.feeds[k]);
        }
    }
    r.texts("unknown", out.unknown);
    // Feeds read before the failure are dropped with `out`; a caller never sees part of an answer.
    if (!error.empty()) return tl::unexpected(std::move(error));
    return out;
}

tl::expected<SnapshotResponse, std::string> parse_snapshot_response(std::string_view body) {
    auto value = strict_json::parse(body);
    if (!value) return tl::unexpected(value.error().text);
    return decode_snapshot_response(*value);
}

}  // namespace tidelark::wire
