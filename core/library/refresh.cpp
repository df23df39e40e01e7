#include "core/library/refresh.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/db/podcasts.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/db/rows.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/library/downloads.h"
#include "core/library/sync_apply.h"
#include "core/log.h"

namespace tidelark {

namespace db {

namespace {

constexpr const char* SELECT_BY_GUID = "SELECT id FROM episodes WHERE podcast_id = ?1 AND guid = ?2 LIMIT 1";
constexpr const char* SELECT_BY_AUDIO_URL =
    "SELECT id FROM episodes WHERE podcast_id = ?1 AND audio_url = ?3 AND (?2 IS NULL OR guid IS NULL OR guid = '') "
    "LIMIT 1";
constexpr const char* INSERT_EPISODE =
    "INSERT INTO episodes (podcast_id, title, audio_url, description, published, duration, guid, in_inbox, "
    "transcript_url, chapters_url, chapters_json, image_url, auto_download_pending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// Rewrites the row only when something listed differs, so that an unchanged
// episode keeps its `updated_at`; a new server episode id alone does not count.
constexpr const char* UPDATE_EPISODE =
    "UPDATE episodes SET title = ?1, audio_url = ?2, description = ?3, published = COALESCE(?4, published), "
    "duration = CASE WHEN ?5 > 0 THEN ?5 ELSE duration END, guid = COALESCE(?6, guid), "
    "transcript_url = COALESCE(?7, transcript_url), chapters_url = COALESCE(?8, chapters_url), "
    "chapters_json = COALESCE(?9, chapters_json), image_url = COALESCE(?12, image_url), "
    "server_episode_id = COALESCE(?11, server_episode_id), "
    "chapters_checked_at = CASE WHEN audio_url <> ?2 OR (?8 IS NOT NULL AND COALESCE(chapters_url, '') <> ?8) "
    "THEN NULL ELSE chapters_checked_at END, updated_at = CURRENT_TIMESTAMP WHERE id = ?10 AND ( title <> ?1 OR "
    "audio_url <> ?2 OR COALESCE(description, '') <> COALESCE(?3, '') OR (?4 IS NOT NULL AND published IS NOT ?4) "
    "OR (?5 > 0 AND duration <> ?5) OR (?6 IS NOT NULL AND guid IS NOT ?6) OR (?7 IS NOT NULL AND "
    "COALESCE(transcript_url, '') <> ?7) OR (?8 IS NOT NULL AND COALESCE(chapters_url, '') <> ?8) OR (?9 IS NOT "
    "NULL AND chapters_json IS NOT ?9) OR (?12 IS NOT NULL AND COALESCE(image_url, '') <> ?12) )";
constexpr const char* SELECT_CURSORS = "SELECT feed_url, server_feed_rev FROM podcasts WHERE subscribed = 1";

Result<std::optional<std::int64_t>> first_id(Statement& stmt) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::int64_t>();
    auto id = stmt.get_i64(0);
    if (!id) return fail(id.error());
    return std::optional<std::int64_t>(*id);
}

}  // namespace

Result<UpsertedEpisode> upsert_episode(Db& db, std::int64_t podcast_id, const ParsedEpisode& episode, bool inbox,
                                       bool auto_download) {
    auto chapters = chapters_json(episode.chapters);
    if (!chapters) return fail(chapters.error());
    const bool has_guid = episode.guid && !episode.guid->empty();

    std::optional<std::int64_t> stored;
    if (has_guid) {
        auto stmt = db.prepare(SELECT_BY_GUID);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(podcast_id, *episode.guid);
        auto id = first_id(*stmt);
        if (!id) return fail(id.error());
        stored = *id;
    }
    if (!stored) {
        auto stmt = db.prepare(SELECT_BY_AUDIO_URL);
        if (!stmt) return fail(stmt.error());
        stmt->bind(1, podcast_id);
        stmt->bind(2, has_guid ? episode.guid : std::nullopt);
        stmt->bind(3, episode.audio_url);
        auto id = first_id(*stmt);
        if (!id) return fail(id.error());
        stored = *id;
    }

    if (!stored) {
        auto stmt = db.prepare(INSERT_EPISODE);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(podcast_id, episode.title, episode.audio_url, episode.description, episode.published,
                       episode.duration, episode.guid, inbox, episode.transcript_url, episode.chapters_url, *chapters,
                       episode.image_url, auto_download);
        if (auto r = stmt->run(); !r) return fail(r.error());
        return UpsertedEpisode{db.last_insert_rowid(), true};
    }

    auto stmt = db.prepare(UPDATE_EPISODE);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(episode.title, episode.audio_url, episode.description, episode.published, episode.duration,
                   episode.guid, episode.transcript_url, episode.chapters_url, *chapters, *stored,
                   episode.server_episode_id, episode.image_url);
    if (auto r = stmt->run(); !r) return fail(r.error());
    return UpsertedEpisode{*stored, false};
}

Result<std::vector<FeedCursor>> subscribed_feed_cursors(Db& db) {
    auto stmt = db.prepare_uncached(SELECT_CURSORS);
    if (!stmt) return fail(stmt.error());
    std::vector<FeedCursor> cursors;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return cursors;
        auto url = stmt->get_text(0);
        auto rev = stmt->get_opt_i64(1);
        if (!url) return fail(url.error());
        if (!rev) return fail(rev.error());
        cursors.push_back({std::move(*url), rev->value_or(0)});
    }
}

}  // namespace db

namespace library {

namespace {

constexpr const char* LOG_TARGET = "tidelark_core::library";
constexpr const char* EXPIRE_DEFERRED = "DELETE FROM sync_deferred WHERE stored_at < ?1";
constexpr const char* STORE_FEED_POINTER =
    "UPDATE podcasts SET server_feed_id = ?2, server_feed_rev = ?3 WHERE feed_url = ?1";

// The new episode as the summary lists it: without its description and
// chapters, which can be megabytes for a part of ten thousand episodes and
// which no reader of the summary needs (they are in the row).
Episode stored_form(const ParsedEpisode& fetched, std::int64_t id, std::int64_t podcast_id, bool inbox) {
    Episode e;
    e.id = id;
    e.podcast_id = podcast_id;
    e.title = fetched.title;
    e.audio_url = fetched.audio_url;
    e.published = fetched.published;
    e.duration = fetched.duration;
    e.guid = fetched.guid;
    e.in_inbox = inbox;
    e.transcript_url = fetched.transcript_url;
    e.chapters_url = fetched.chapters_url;
    e.image_url = fetched.image_url;
    return e;
}

// The stored episodes of one podcast as the episode upsert compares them,
// read in one pass before its feed is stored. An episode that this copy
// shows unchanged is passed by without a statement: the upsert's UPDATE
// would match no row. Everything else goes through the upsert as always,
// and the copy follows what it wrote. The copy only ever says "unchanged"
// when the upsert's own lookups would find exactly that one row and none of
// its compared columns differ; when in doubt (two candidate rows, a value of
// an unexpected type) the upsert decides.
class StoredEpisodes {
public:
    static Result<StoredEpisodes> read(db::Db& db, std::int64_t podcast_id) {
        StoredEpisodes out;
        auto stmt = db.prepare(SELECT_STORED);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(podcast_id);
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            out.add(from_row(*stmt));
        }
        return out;
    }

    // True when the upsert of `fetched` (with its chapters as column text)
    // would find one stored row and leave it as it is.
    bool unchanged(const ParsedEpisode& fetched, const std::optional<std::string>& chapters) const {
        const Row* row = target(fetched);
        if (row == nullptr || !row->plain) return false;
        const auto text_differs = [](const std::optional<std::string>& stored, const std::string& wanted) {
            return or_empty(stored) != wanted;
        };
        if (row->title != fetched.title || row->audio_url != fetched.audio_url) return false;
        if (or_empty(row->description) != or_empty(fetched.description)) return false;
        if (fetched.published && row->published != fetched.published) return false;
        if (fetched.duration > 0 && row->duration != fetched.duration) return false;
        if (fetched.guid && row->guid != fetched.guid) return false;
        if (fetched.transcript_url && text_differs(row->transcript_url, *fetched.transcript_url)) return false;
        if (fetched.chapters_url && text_differs(row->chapters_url, *fetched.chapters_url)) return false;
        if (chapters && row->chapters_json != chapters) return false;
        if (fetched.image_url && text_differs(row->image_url, *fetched.image_url)) return false;
        return true;
    }

    // The row as the upsert just inserted it: the fetched values as bound.
    void inserted(std::int64_t id, const ParsedEpisode& fetched, const std::optional<std::string>& chapters) {
        Row row;
        row.id = id;
        row.title = fetched.title;
        row.audio_url = fetched.audio_url;
        row.description = fetched.description;
        row.published = fetched.published;
        row.duration = fetched.duration;
        row.guid = fetched.guid;
        row.transcript_url = fetched.transcript_url;
        row.chapters_url = fetched.chapters_url;
        row.chapters_json = chapters;
        row.image_url = fetched.image_url;
        add(std::move(row));
    }

    // The row as the upsert may have rewritten it, read again.
    Result<void> reread(db::Db& db, std::int64_t id) {
        auto stmt = db.prepare(SELECT_STORED_ONE);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(id);
        auto row = stmt->step();
        if (!row) return fail(row.error());
        drop(id);
        if (*row) add(from_row(*stmt));
        return {};
    }

private:
    static std::string_view or_empty(const std::optional<std::string>& text) {
        return text ? std::string_view(*text) : std::string_view();
    }

    static constexpr const char* SELECT_STORED =
        "SELECT id, guid, audio_url, title, description, published, duration, transcript_url, chapters_url, "
        "chapters_json, image_url FROM episodes WHERE podcast_id = ?1";
    static constexpr const char* SELECT_STORED_ONE =
        "SELECT id, guid, audio_url, title, description, published, duration, transcript_url, chapters_url, "
        "chapters_json, image_url FROM episodes WHERE id = ?1";

    struct Row {
        std::int64_t id = 0;
        std::optional<std::string> guid;
        std::string audio_url;
        std::string title;
        std::optional<std::string> description, published;
        std::optional<std::int64_t> duration;
        std::optional<std::string> transcript_url, chapters_url, chapters_json, image_url;
        bool plain = true;  // every column held the type the comparison assumes
    };

    static Row from_row(const db::Statement& stmt) {
        Row row;
        row.id = stmt.column_int64(0);
        const auto text = [&](int column, std::optional<std::string>& out) {
            const int type = stmt.column_type(column);
            if (type == SQLITE_TEXT) {
                out = std::string(stmt.column_text_view(column));
            } else if (type != SQLITE_NULL) {
                row.plain = false;
            }
        };
        const auto required = [&](int column, std::string& out) {
            if (stmt.column_type(column) == SQLITE_TEXT) {
                out = std::string(stmt.column_text_view(column));
            } else {
                row.plain = false;
            }
        };
        text(1, row.guid);
        required(2, row.audio_url);
        required(3, row.title);
        text(4, row.description);
        text(5, row.published);
        if (const int type = stmt.column_type(6); type == SQLITE_INTEGER) {
            row.duration = stmt.column_int64(6);
        } else if (type != SQLITE_NULL) {
            row.plain = false;
        }
        text(7, row.transcript_url);
        text(8, row.chapters_url);
        text(9, row.chapters_json);
        text(10, row.image_url);
        return row;
    }

    // Which rows carry one key: the one row when it is a single one, else
    // none (several, or one left after others went and it is not known which).
    struct Slot {
        std::int64_t id = 0;
        std::size_t count = 0;
        bool known = true;
    };
    // Keys view the rows' own texts, which stay in place while the row is held.
    using Index = std::unordered_map<std::string_view, Slot>;

    static const Slot* slot(const Index& index, std::string_view key) {
        auto at = index.find(key);
        return at == index.end() ? nullptr : &at->second;
    }

    // The row the upsert's lookups take: by the non-empty guid, else by the
    // audio address among rows the guid cannot tell apart. Null when they
    // find none, or more than one (the upsert's LIMIT 1 picks then).
    const Row* target(const ParsedEpisode& fetched) const {
        const bool has_guid = fetched.guid && !fetched.guid->empty();
        const Slot* found = nullptr;
        if (has_guid) found = slot(by_guid_, *fetched.guid);
        if (found == nullptr) found = slot(has_guid ? by_audio_url_guidless_ : by_audio_url_, fetched.audio_url);
        if (found == nullptr || found->count != 1 || !found->known) return nullptr;
        auto row = rows_.find(found->id);
        return row == rows_.end() ? nullptr : &row->second;
    }

    static bool guidless(const Row& row) { return !row.guid || row.guid->empty(); }

    void add(Row row) {
        const std::int64_t id = row.id;
        drop(id);
        const Row& held = rows_.emplace(id, std::move(row)).first->second;
        const auto list = [id](Index& index, std::string_view key) {
            Slot& s = index[key];
            if (s.count++ == 0) s.id = id;
        };
        if (held.guid) list(by_guid_, *held.guid);
        list(by_audio_url_, held.audio_url);
        if (guidless(held)) list(by_audio_url_guidless_, held.audio_url);
    }

    void drop(std::int64_t id) {
        auto at = rows_.find(id);
        if (at == rows_.end()) return;
        const auto unlist = [id](Index& index, std::string_view key) {
            auto s = index.find(key);
            if (s == index.end()) return;
            if (--s->second.count == 0) {
                index.erase(s);
            } else if (s->second.id == id) {
                s->second.known = false;
            }
        };
        const Row& row = at->second;
        if (row.guid) unlist(by_guid_, *row.guid);
        unlist(by_audio_url_, row.audio_url);
        if (guidless(row)) unlist(by_audio_url_guidless_, row.audio_url);
        rows_.erase(at);
    }

    // Rows are nodes of their own, so the texts the indexes view never move.
    std::unordered_map<std::int64_t, Row> rows_;
    Index by_guid_;
    Index by_audio_url_;
    Index by_audio_url_guidless_;
};

// A failure that concerns one row only (a constraint or trigger that refuses
// it, a value too large or of the wrong type, chapters that cannot be
// written); every other failure of the database is one of the whole file.
bool refuses_only_the_row(const Error& e) {
    if (e.kind != Error::Kind::Database) return true;
    const int primary = e.code & 0xff;
    return primary == SQLITE_CONSTRAINT || primary == SQLITE_TOOBIG || primary == SQLITE_MISMATCH;
}

template <class E>
std::optional<E> find_in(const std::vector<E>& episodes, const EpisodeKey& key) {
    if (key.guid && !key.guid->empty()) {
        for (const auto& e : episodes) {
            if (e.guid == key.guid) return e;
        }
    }
    for (const auto& e : episodes) {
        if (e.audio_url == key.audio_url) return e;
    }
    return std::nullopt;
}

}  // namespace

Result<RefreshPlan> refresh_plan(Library& lib) {
    auto subscribed = db::podcasts(lib.db, db::PodcastFilter::Subscribed);
    if (!subscribed) return fail(subscribed.error());
    RefreshPlan plan;
    if (subscribed->empty()) return plan;
    std::vector<std::string> addresses;
    addresses.reserve(subscribed->size());
    for (auto& podcast : *subscribed) addresses.push_back(std::move(podcast.feed_url));

    auto auth = db::setting(lib.db, KEY_AUTH_STATE);
    if (!auth) return fail(auth.error());
    if (*auth && **auth == AUTH_REAUTH_REQUIRED) {
        plan.direct_feeds = std::move(addresses);
        return plan;
    }
    auto account = server_tokens(lib.db);
    if (!account) return fail(account.error());
    if (!*account) {
        plan.direct_feeds = std::move(addresses);
        return plan;
    }
    auto cursors = db::subscribed_feed_cursors(lib.db);
    if (!cursors) return fail(cursors.error());
    auto base_url = server_url_configured(lib);
    if (!base_url) return fail(base_url.error());
    plan.server = ServerRefresh{std::move(*base_url), std::move((*account)->first), std::move((*account)->second),
                                std::move(*cursors)};
    return plan;
}

Result<std::vector<Episode>> apply_fetched_feed(db::Db& db, const ParsedFeed& feed, bool route_new_episodes,
                                                std::optional<std::int64_t> queue_anchor) {
    auto podcast_id = db::upsert_podcast(db, feed, true);
    if (!podcast_id) return fail(podcast_id.error());
    auto prefs = db::podcast_prefs(db, *podcast_id);
    if (!prefs) return fail(prefs.error());
    const bool inbox = route_new_episodes && prefs->new_episode_target == NewEpisodeTarget::Inbox;
    const bool mark_download =
        prefs->auto_download == AutoDownload::NewEpisode || prefs->auto_download == AutoDownload::Both;

    auto stored = StoredEpisodes::read(db, *podcast_id);
    if (!stored) return fail(stored.error());

    std::vector<Episode> routed;
    // The mark goes in with the new row: a second write of every new row
    // would cost as much again as its insert without the text index.
    const bool mark_new = route_new_episodes && mark_download;
    for (const auto& fetched : feed.episodes) {
        if (auto chapters = db::chapters_json(fetched.chapters); chapters && stored->unchanged(fetched, *chapters)) {
            continue;
        }
        auto upserted = db::upsert_episode(db, *podcast_id, fetched, inbox, mark_new);
        if (!upserted) {
            // Only a refusal of this one row lets the feed go on. A full disk
            // or a failing file ends it: SQLite may already have rolled the
            // whole transaction back, and what followed would be written
            // outside of it, row by row.
            if (!refuses_only_the_row(upserted.error()) || db.autocommit()) return fail(upserted.error());
            log::target(LOG_TARGET)->warn("upsert failed for {}: {}", fetched.title, upserted.error().text);
            continue;
        }
        if (upserted->inserted) {
            auto chapters = db::chapters_json(fetched.chapters);  // the upsert wrote it, so it has one
            stored->inserted(upserted->id, fetched, chapters ? *chapters : std::nullopt);
        } else if (db.changes() > 0) {
            if (auto r = stored->reread(db, upserted->id); !r) return fail(r.error());
        }
        if (!upserted->inserted || !route_new_episodes) continue;
        Episode episode = stored_form(fetched, upserted->id, *podcast_id, inbox);
        episode.auto_download_pending = mark_new;
        if (prefs->new_episode_target == NewEpisodeTarget::QueueFront) {
            if (auto r = db::queue_insert_at(db, upserted->id, queue_anchor); !r) return fail(r.error());
        } else if (prefs->new_episode_target == NewEpisodeTarget::QueueEnd) {
            if (auto r = db::queue_push_back(db, upserted->id); !r) return fail(r.error());
        }
        routed.push_back(std::move(episode));
    }
    return routed;
}

Result<std::optional<std::int64_t>> refresh_queue_anchor(Library& lib) {
    auto queued = db::queue_ids(lib.db);
    if (!queued) return fail(queued.error());
    if (queued->empty()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(queued->front());
}

Result<RefreshSummary> apply_refresh_feeds(Library& lib, std::span<const ParsedFeed> feeds, bool route_new_episodes,
                                           std::optional<std::int64_t> queue_anchor) {
    // Each feed in a transaction of its own, so that what was counted and
    // noted for download is what was committed: when SQLite rolls back by
    // itself (a full disk), it takes only the failing feed with it. A feed
    // that brings nothing new writes nothing, and its commit costs no disk
    // sync. Inside a transaction of the caller the feed gets a savepoint
    // instead. A failing feed ends the loop; the feeds before it stay.
    RefreshSummary summary;
    for (const auto& feed : feeds) {
        auto stored = [&]() -> Result<std::vector<Episode>> {
            auto tx = db::Transaction::begin(lib.db);
            if (!tx) return fail(tx.error());
            std::optional<db::Savepoint> joined;
            if (!tx->owns()) {
                auto savepoint = db::Savepoint::begin(lib.db, "apply_feed");
                if (!savepoint) return fail(savepoint.error());
                joined.emplace(std::move(*savepoint));
            }
            auto routed = apply_fetched_feed(lib.db, feed, route_new_episodes, queue_anchor);
            if (!routed) return routed;  // the savepoint or the transaction rolls the feed back
            if (joined) {
                if (auto released = joined->release(); !released) return fail(released.error());
            }
            if (auto committed = tx->commit(); !committed) return fail(committed.error());
            return routed;
        }();
        if (!stored) {
            log::target(LOG_TARGET)->error("Feed {} nicht gespeichert: {}", feed.feed_url, stored.error().text);
            return fail(stored.error());
        }
        for (auto& episode : *stored) {
            if (episode.auto_download_pending && episode.id) note_auto_download_waiting(lib, *episode.id);
            summary.new_episodes.push_back(std::move(episode));
        }
        ++summary.feeds_applied;
    }
    return summary;
}

void finish_refresh(Library& lib) {
    auto replayed = replay_deferred(lib);
    if (!replayed) {
        log::target(LOG_TARGET)->warn("Wartende Änderungen konnten nicht nachgetragen werden: {}",
                                      replayed.error().text);
    } else if (replayed->subscribed + replayed->unsubscribed + replayed->episode_states + replayed->queue +
                   replayed->prefs >
               0) {
        log::target(LOG_TARGET)->info(
            "Nachgetragen: {} Hörzustände, {} Warteschlangeneinträge, die auf ihre Folge gewartet haben",
            replayed->episode_states, replayed->queue);
    }

    if (auto stmt = lib.db.prepare(EXPIRE_DEFERRED)) {
        stmt->bind_all(unix_now_secs() - DEFERRED_MAX_AGE_SECS);
        (void)stmt->run();  // an old row left over is dropped next time
    }
}

Result<RefreshSummary> apply_refresh_result(Library& lib, const std::vector<ParsedFeed>& feeds,
                                            bool route_new_episodes) {
    auto anchor = refresh_queue_anchor(lib);
    if (!anchor) return fail(anchor.error());
    auto summary = apply_refresh_feeds(lib, feeds, route_new_episodes, *anchor);
    if (!summary) return summary;
    finish_refresh(lib);
    return summary;
}

void store_server_feed_ids(Library& lib, const std::vector<FeedPointer>& pointers) {
    if (pointers.empty()) return;
    // One transaction instead of a disk sync per pointer. A failing UPDATE
    // undoes only itself, so every other pointer is stored as before; when
    // the transaction cannot be had, each pointer commits on its own.
    auto tx = db::Transaction::begin(lib.db);
    for (const auto& pointer : pointers) {
        auto stmt = lib.db.prepare(STORE_FEED_POINTER);
        Result<void> stored = stmt ? Result<void>() : Result<void>(fail(stmt.error()));
        if (stored) {
            stmt->bind_all(pointer.feed_url, pointer.server_feed_id, pointer.server_feed_rev);
            stored = stmt->run();
        }
        if (!stored) {
            log::target(LOG_TARGET)->warn("Feed-Zeiger für {} nicht gespeichert: {}", pointer.feed_url,
                                          stored.error().text);
        }
    }
    if (!tx) return;
    if (auto committed = tx->commit(); !committed) {
        for (const auto& pointer : pointers) {
            log::target(LOG_TARGET)->warn("Feed-Zeiger für {} nicht gespeichert: {}", pointer.feed_url,
                                          committed.error().text);
        }
    }
}

Result<Episode> apply_feed(Library& lib, const ParsedFeed& feed, const EpisodeKey& key) {
    auto fetched = find_feed_episode(feed, key);
    if (!fetched) return fail(Error::message("Folge nicht im Feed gefunden"));
    auto tx = db::Transaction::begin(lib.db);
    if (!tx) return fail(tx.error());
    auto podcast_id = db::upsert_podcast(lib.db, feed, false);
    if (!podcast_id) return fail(podcast_id.error());
    auto upserted = db::upsert_episode(lib.db, *podcast_id, *fetched, false);
    if (!upserted) return fail(upserted.error());
    auto stored = db::episode(lib.db, upserted->id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(Error::message("Folge " + std::to_string(upserted->id) + " nicht gefunden"));
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    return std::move(**stored);
}

EpisodeKey episode_key(const ParsedEpisode& episode) { return {episode.audio_url, episode.guid}; }
EpisodeKey episode_key(const Episode& episode) { return {episode.audio_url, episode.guid}; }

std::optional<ParsedEpisode> find_feed_episode(const ParsedFeed& feed, const EpisodeKey& key) {
    return find_in(feed.episodes, key);
}

std::optional<Episode> find_feed_episode(const Podcast& podcast, const EpisodeKey& key) {
    return find_in(podcast.episodes, key);
}

}  // namespace library
}  // namespace tidelark
