#include "core/db/episode_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/reads.h"
#include "core/library/test_library.h"

using namespace tidelark;

namespace {

class PutEpisodeState : public tidelark::testing::EpisodeLibraryTest {
protected:
    void SetUp() override {
        tidelark::testing::EpisodeLibraryTest::SetUp();
        fresh();
    }
    // A new episode with a clean dirty flag and an empty outbox.
    void fresh() {
        id = add_episode(add_podcast(), {.guid = "g-1", .last_position = 1000, .duration = 60000});
        exec("UPDATE episodes SET sync_dirty = 0; DELETE FROM sync_outbox;");
    }
    Episode stored() {
        auto e = db::episode(db(), id);
        EXPECT_TRUE(e && *e);
        return **e;
    }
    std::int64_t dirty() { return scalar("SELECT sync_dirty FROM episodes WHERE id = " + std::to_string(id)); }
    std::int64_t outbox_rows() { return scalar("SELECT COUNT(*) FROM sync_outbox"); }
    std::string payload() {
        auto stmt = db().prepare_uncached("SELECT payload FROM sync_outbox WHERE entity = 'episode_state'");
        auto row = stmt->step();
        EXPECT_TRUE(row && *row);
        return stmt->column_text(0);
    }

    std::int64_t id = 0;
};

// Each write is checked against the two decisions it makes: whether the row
// becomes sync-dirty and whether an outbox change is written. A CASE that
// compares against the new values, or an outbox test on the wrong fields,
// fails one of these rows.
TEST_F(PutEpisodeState, DirtyFlagAndOutboxFollowTheChangedField) {
    struct Case {
        const char* name;
        void (*change)(Episode&);
        std::int64_t dirty;
        std::int64_t outbox;
    };
    const Case cases[] = {
        {"nothing", [](Episode&) {}, 0, 0},
        {"play count only", [](Episode& e) { e.play_count += 1; }, 1, 0},
        {"download only",
         [](Episode& e) {
             e.downloaded = true;
             e.download_path = "/x.mp3";
         },
         0, 0},
        {"favourite", [](Episode& e) { e.is_favorite = true; }, 0, 1},
        {"inbox", [](Episode& e) { e.in_inbox = true; }, 0, 1},
        {"duration", [](Episode& e) { e.duration = 61000; }, 0, 1},
        {"position", [](Episode& e) { e.last_position = 2000; }, 1, 1},
        {"played", [](Episode& e) { e.is_played = true; }, 1, 1},
        {"last played", [](Episode& e) { e.last_played = "2024-01-01T00:00:00+00:00"; }, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Episode e = stored();
        c.change(e);
        ASSERT_TRUE(db::put_episode_state(db(), e));
        EXPECT_EQ(stored().play_count, e.play_count);
        EXPECT_EQ(stored().download_path, e.download_path);
        EXPECT_EQ(dirty(), c.dirty);
        EXPECT_EQ(outbox_rows(), c.outbox);
    }
}

// The outbox change carries only what differs from the stored row: a
// favourite mark must not send the position as if it had changed.
TEST_F(PutEpisodeState, OutboxChangeCarriesOnlyTheDifference) {
    Episode e = stored();
    e.is_favorite = true;
    ASSERT_TRUE(db::put_episode_state(db(), e));
    const std::string json = payload();
    EXPECT_NE(json.find("\"favorite\":true"), std::string::npos) << json;
    EXPECT_EQ(json.find("position_ms"), std::string::npos) << json;
}

// A record whose row is gone: nothing to compare, nothing updated, and no
// outbox row for an episode nobody can name.
TEST_F(PutEpisodeState, MissingRowSucceedsWithoutOutbox) {
    Episode e = stored();
    e.id = 999;
    e.is_favorite = true;
    ASSERT_TRUE(db::put_episode_state(db(), e));
    EXPECT_EQ(outbox_rows(), 0);
}

// A record without id is refused before anything is touched.
TEST_F(PutEpisodeState, RecordWithoutIdFails) {
    Episode e = stored();
    e.id.reset();
    auto r = db::put_episode_state(db(), e);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "episode has no id");
}

// Writing the inbox marks of a list at once leaves the same rows, dirty
// flags, outbox rows (in the same order) and sequence counter as one full
// write per record, whatever the rest of each episode's state is: a pending
// change to merge, dirty, favourite and played, downloaded, a mark that does
// not change, a mark set instead of cleared, and a record listed twice (the
// changes' time aside, which is the clock's).
TEST_F(PutEpisodeState, InboxWriteOfAListMatchesOneFullWritePerRecord) {
    const std::int64_t podcast = add_podcast();
    struct Case {
        const char* guid;
        const char* state;
        bool mark;
    };
    const Case cases[] = {
        {"clean", "in_inbox = 1, sync_dirty = 0", false},
        {"pending", "in_inbox = 1", false},
        {"dirty, favourite and played",
         "in_inbox = 1, sync_dirty = 1, is_favorite = 1, is_played = 1, play_count = 2, "
         "last_played = '2024-01-01T00:00:00+00:00'",
         false},
        {"downloaded", "in_inbox = 1, downloaded = 1, download_path = '/d/x.mp3', download_manual = 1", false},
        {"unchanged", "in_inbox = 0", false},
        {"set", "in_inbox = 0, last_position = 7000", true},
    };
    std::vector<std::int64_t> ids;
    for (const Case& c : cases) {
        ids.push_back(add_episode(podcast, {.guid = c.guid}));
        exec(std::string("UPDATE episodes SET ") + c.state + " WHERE id = " + std::to_string(ids.back()));
    }
    exec("DELETE FROM sync_outbox");
    {
        // The favourite waits in the outbox; clearing the mark merges into it.
        auto pending = db::episode(db(), ids[1]);
        (**pending).is_favorite = true;
        ASSERT_TRUE(db::put_episode_state(db(), **pending));
    }

    struct After {
        std::vector<std::pair<Episode, std::int64_t>> rows;  // with sync_dirty
        std::vector<nlohmann::json> outbox;                 // key, op, change, in seq order
        std::int64_t next_seq = 0;
        bool operator==(const After&) const = default;
    };
    // Runs the writes in a transaction that is rolled back, so both ways
    // start from the same rows.
    const auto write = [&](const std::function<void(const std::vector<Episode>&)>& how) {
        exec("BEGIN");
        std::vector<Episode> records;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto e = db::episode(db(), ids[i]);
            EXPECT_TRUE(e && *e);
            records.push_back(**e);
            records.back().in_inbox = cases[i].mark;
        }
        records.push_back(records.front());
        how(records);
        After after;
        for (const std::int64_t id : ids) {
            after.rows.emplace_back(**db::episode(db(), id),
                                    scalar("SELECT sync_dirty FROM episodes WHERE id = " + std::to_string(id)));
        }
        auto stmt = db().prepare_uncached("SELECT entity_key, op, payload FROM sync_outbox ORDER BY seq");
        while (*stmt->step()) {
            auto change = nlohmann::json::parse(stmt->column_text(2));
            change.erase("changed_at");
            after.outbox.push_back({stmt->column_text(0), stmt->column_text(1), change});
        }
        after.next_seq = scalar("SELECT next FROM sync_seq");
        exec("ROLLBACK");
        return after;
    };
    const After one_by_one = write([&](const std::vector<Episode>& records) {
        for (const Episode& e : records) EXPECT_TRUE(db::put_episode_state(db(), e));
    });
    const After batch = write([&](const std::vector<Episode>& records) {
        EXPECT_TRUE(db::put_episodes_inbox(db(), records));
    });
    EXPECT_EQ(batch.outbox.size(), 5u);
    EXPECT_FALSE(batch.rows[0].first.in_inbox);
    EXPECT_TRUE(batch.rows[5].first.in_inbox);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].guid);
        EXPECT_EQ(batch.rows[i], one_by_one.rows[i]);
    }
    EXPECT_EQ(batch.outbox, one_by_one.outbox);
    EXPECT_EQ(batch.next_seq, one_by_one.next_seq);
}

// While pulled changes are applied the state is written but not sent back.
TEST_F(PutEpisodeState, NoOutboxWhileRecordingIsOff) {
    Episode e = stored();
    e.last_position = 5000;
    db().record_changes = false;
    ASSERT_TRUE(db::put_episode_state(db(), e));
    db().record_changes = true;
    EXPECT_EQ(stored().last_position, 5000);
    EXPECT_EQ(outbox_rows(), 0);
}

}  // namespace
