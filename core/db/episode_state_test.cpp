#include "core/db/episode_state.h"

#include <gtest/gtest.h>

#include <string>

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

// Clearing the inbox mark through the narrow write leaves the same row, dirty
// flag and outbox change as the full write, whatever the rest of the state
// is (the change's time aside, which is the clock's).
TEST_F(PutEpisodeState, InboxOnlyWriteMatchesTheFullWrite) {
    struct Case {
        const char* name;
        const char* state;
    };
    const Case cases[] = {
        {"clean", "sync_dirty = 0"},
        {"dirty, favourite and played",
         "sync_dirty = 1, is_favorite = 1, is_played = 1, play_count = 2, last_played = '2024-01-01T00:00:00+00:00'"},
        {"downloaded", "downloaded = 1, download_path = '/d/x.mp3', download_manual = 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct After {
            Episode row;
            std::int64_t dirty = 0;
            nlohmann::json change;
        };
        fresh();
        const auto clear = [&](Result<void> (*write)(db::Db&, const Episode&)) {
            exec(std::string("DELETE FROM sync_outbox; UPDATE episodes SET in_inbox = 1, ") + c.state);
            Episode e = stored();
            e.in_inbox = false;
            EXPECT_TRUE(write(db(), e));
            After after{stored(), dirty(), nlohmann::json::parse(payload())};
            after.change.erase("changed_at");
            return after;
        };
        const After full = clear(&db::put_episode_state);
        const After narrow = clear(&db::put_episode_inbox);
        EXPECT_FALSE(narrow.row.in_inbox);
        EXPECT_EQ(narrow.row, full.row);
        EXPECT_EQ(narrow.dirty, full.dirty);
        EXPECT_EQ(narrow.change, full.change);
    }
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
