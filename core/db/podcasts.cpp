/*
 * Each writer here prepares a statement, binds and runs it, then passes the podcast's feed address
 * to an outbox function, since synchronised changes are keyed by address and not by the local id.
 * The title and address edit is the exception and stops after its update. An error at any step is
 * returned at once, and the steps after it do not run. Writers that get only an id look the
 * address up themselves: after the update when the row stays, before the delete when it goes.
 */
#include "core/db/podcasts.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/outbox.h"
#include "core/trim.h"

namespace tidelark::db {

namespace {

// The categories as a compact JSON array of strings; none for an empty list,
// so that the stored categories stay.
std::optional<std::string> categories_text(const std::vector<std::string>& categories) {
    // The missing value is bound as NULL, and COALESCE in the SQL then picks the empty text for a
    // new podcast or the stored text for a known one.
    if (categories.empty()) return std::nullopt;
    nlohmann::json array = nlohmann::json::array();
    for (const auto& category : categories) array.push_back(category);
    // Text that is not UTF-8 must not stop a feed from being stored.
    return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Tells three outcomes apart: an error, an empty optional when no podcast has the id, and the
// address. Callers must check both layers before they use the text.
Result<std::optional<std::string>> feed_url_of(Db& db, std::int64_t podcast_id) {
    constexpr std::string_view SQL = "SELECT feed_url FROM podcasts WHERE id = ?1";
    auto stmt = db.prepare(SQL);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(podcast_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
    auto url = stmt->get_text(0);
    if (!url) return fail(url.error());
    return std::optional<std::string>{std::move(*url)};
}

}  // namespace

// Looks the address up first, because the choice between insert and update, and whether a
// subscription change is due, both depend on the state before the write.
Result<std::int64_t> upsert_podcast(Db& db, const ParsedFeed& feed, bool subscribe) {
    std::optional<std::int64_t> found;
    // Stays false for an address not yet stored, so a new podcast added with subscribe set counts
    // as newly subscribed.
    bool was_subscribed = false;
    {
        constexpr std::string_view SQL = "SELECT id, subscribed FROM podcasts WHERE feed_url = ?1";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(feed.feed_url);
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (*row) {
            auto id = stmt->get_i64(0);
            if (!id) return fail(id.error());
            auto subscribed = stmt->get_bool(1);
            if (!subscribed) return fail(subscribed.error());
            found = *id;
            was_subscribed = *subscribed;
        }
    }
    const auto categories = categories_text(feed.categories);

    std::int64_t podcast_id = 0;
    if (!found) {
        constexpr std::string_view SQL =
            "INSERT INTO podcasts (title, feed_url, last_updated, description, subscribed, categories, image_url) "
            "VALUES (?1, ?2, ?3, ?4, ?5, COALESCE(?6, ''), ?7)";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(feed.title, feed.feed_url, feed.last_updated, feed.description, subscribe, categories,
                       feed.image_url);
        if (auto r = stmt->run(); !r) return fail(r.error());
        // Read straight after the insert: a later insert on the same connection, such as the
        // outbox row below, can change this value.
        podcast_id = db.last_insert_rowid();
    } else {
        // MAX keeps the flag from falling: stored 1 with a passed 0 gives 1, stored 0 with a
        // passed 1 gives 1. IS NOT compares NULL as a value, so a last_updated that becomes NULL
        // counts as a difference, where <> would yield NULL and skip the row. The conditions
        // mirror the SET list; a column added to one must be added to the other, or a change in it
        // alone is not stored.
        constexpr std::string_view SQL =
            "UPDATE podcasts SET title = ?1, last_updated = ?2, description = COALESCE(?3, description), "
            "subscribed = MAX(subscribed, ?4), categories = COALESCE(?6, categories), "
            "image_url = COALESCE(?7, image_url), updated_at = CURRENT_TIMESTAMP WHERE id = ?5 "
            // A refresh that brings nothing new leaves the row, and so its
            // updated_at, alone.
            "AND (title IS NOT ?1 OR last_updated IS NOT ?2 OR (?3 IS NOT NULL AND description IS NOT ?3) "
            "OR subscribed < ?4 OR (?6 IS NOT NULL AND categories IS NOT ?6) "
            "OR (?7 IS NOT NULL AND image_url IS NOT ?7))";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        // The arguments follow the parameter numbers, not their order in the SQL: the id is ?5 and
        // so stands before the categories and the image.
        stmt->bind_all(feed.title, feed.last_updated, feed.description, subscribe, *found, categories,
                       feed.image_url);
        if (auto r = stmt->run(); !r) return fail(r.error());
        podcast_id = *found;
    }

    // Only the step from unsubscribed to subscribed is recorded. A refresh of a podcast already
    // subscribed, or any call with subscribe off, leaves the outbox alone.
    if (subscribe && !was_subscribed) {
        if (auto r = outbox_subscription(db, feed.feed_url, feed.title, false); !r) return fail(r.error());
    }
    return podcast_id;
}

// Both checks run before the update, so a refused edit changes nothing. An id without row passes
// them, matches no row in the update and still returns success.
Result<void> edit_podcast_feed(Db& db, std::int64_t podcast_id, std::string_view title, std::string_view feed_url) {
    const std::string_view new_title = trim_white_space(title);
    const std::string_view new_url = trim_white_space(feed_url);
    if (new_title.empty() || new_url.empty()) {
        return fail(Error::message("Titel und Feed-Adresse dürfen nicht leer sein"));
    }
    {
        // The id condition lets a podcast keep its own address, as when only the title is edited.
        // The trimmed address is compared, so surrounding blanks cannot hide a clash.
        constexpr std::string_view SQL = "SELECT id FROM podcasts WHERE feed_url = ?1 AND id <> ?2";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(new_url, podcast_id);
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (*row) return fail(Error::message("Diese Feed-Adresse wird bereits von einem anderen Podcast verwendet"));
    }
    constexpr std::string_view SQL =
        "UPDATE podcasts SET title = ?1, feed_url = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3";
    auto stmt = db.prepare(SQL);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(new_title, new_url, podcast_id);
    return stmt->run();
}

// Reads first, then deletes, then writes the outbox. Each early return leaves without the commit,
// and the transaction object then rolls back on its way out.
Result<void> delete_podcast(Db& db, std::int64_t podcast_id) {
    auto tx = Transaction::begin(db);
    if (!tx) return fail(tx.error());

    // Address and title must be taken while the row exists; the subscription delete below needs
    // both.
    auto podcast = podcast_feed_and_title(db, podcast_id);
    if (!podcast) return fail(podcast.error());

    // The cascade drops the queue rows without a word to the outbox: name the
    // queued episodes first, so that their queue deletes can be written.
    std::vector<EpisodeRef> queued;
    {
        // Starting from the queue limits the result to queued episodes. The columns stand in the
        // order feed address, guid, audio address, which episode_ref_from_row relies on.
        constexpr std::string_view SQL =
            "SELECT p.feed_url, e.guid, e.audio_url FROM queue q JOIN episodes e ON e.id = q.episode_id "
            "JOIN podcasts p ON p.id = e.podcast_id WHERE p.id = ?1";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(podcast_id);
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto ref = episode_ref_from_row(*stmt);
            if (!ref) return fail(ref.error());
            queued.push_back(std::move(*ref));
        }
    }
    {
        constexpr std::string_view SQL = "DELETE FROM podcasts WHERE id = ?1";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(podcast_id);
        if (auto r = stmt->run(); !r) return fail(r.error());
    }
    // For an unknown id this is empty, and so is the queued list, since its query joins the same
    // podcast. Nothing is written and the commit succeeds.
    if (*podcast) {
        const auto& [feed_url, title] = **podcast;
        // Written before the queue deletes, so the subscription delete gets the lowest seq of this
        // removal.
        if (auto r = outbox_subscription(db, feed_url, title, true); !r) return fail(r.error());
    }
    for (const auto& episode : queued) {
        if (auto r = outbox_queue_delete(db, episode); !r) return fail(r.error());
    }
    return tx->commit();
}

Result<void> set_subscribed(Db& db, std::int64_t podcast_id, bool subscribed) {
    {
        constexpr std::string_view SQL =
            "UPDATE podcasts SET subscribed = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(subscribed, podcast_id);
        if (auto r = stmt->run(); !r) return fail(r.error());
    }
    auto podcast = podcast_feed_and_title(db, podcast_id);
    if (!podcast) return fail(podcast.error());
    if (!*podcast) return {};
    const auto& [feed_url, title] = **podcast;
    // The outbox function takes a deleted flag, hence the negation: subscribed false is sent as a
    // delete, true as an upsert.
    return outbox_subscription(db, feed_url, title, !subscribed);
}

// The texts are moved into an owned pair, so they stay usable after the statement ends and even
// after the podcast row is deleted.
Result<std::optional<std::pair<std::string, std::string>>> podcast_feed_and_title(Db& db, std::int64_t podcast_id) {
    using Found = std::optional<std::pair<std::string, std::string>>;
    constexpr std::string_view SQL = "SELECT feed_url, title FROM podcasts WHERE id = ?1";
    auto stmt = db.prepare(SQL);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(podcast_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return Found{};
    auto feed_url = stmt->get_text(0);
    if (!feed_url) return fail(feed_url.error());
    auto title = stmt->get_text(1);
    if (!title) return fail(title.error());
    return Found{std::pair{std::move(*feed_url), std::move(*title)}};
}

Result<void> put_podcast_prefs(Db& db, std::int64_t podcast_id, const PodcastPreferences& preferences) {
    {
        constexpr std::string_view SQL =
            "UPDATE podcasts SET speed = ?1, new_episode_target = ?2, auto_download = ?3, intro_skip_ms = ?4, "
            "outro_skip_ms = ?5, download_retention = ?6, notify_new_episodes = ?7, "
            "updated_at = CURRENT_TIMESTAMP WHERE id = ?8";
        auto stmt = db.prepare(SQL);
        if (!stmt) return fail(stmt.error());
        // Enumerations are stored as their words, and a missing speed as NULL. A skip of -500 is
        // stored as 0.
        stmt->bind_all(preferences.speed, preferences.new_episode_target.word(), preferences.auto_download.word(),
                       std::max<std::int64_t>(preferences.intro_skip_ms, 0),
                       std::max<std::int64_t>(preferences.outro_skip_ms, 0),
                       preferences.download_retention.word(), preferences.notify_new_episodes, podcast_id);
        if (auto r = stmt->run(); !r) return fail(r.error());
    }
    auto feed_url = feed_url_of(db, podcast_id);
    if (!feed_url) return fail(feed_url.error());
    // With no such podcast the update above matched no row, and there is no address to key a
    // change by, so the call ends as a success.
    if (!*feed_url) return {};
    return outbox_podcast_prefs(db, **feed_url, preferences);
}

}  // namespace tidelark::db
