/*
 * Lets sync tests run on a real library database while credentials stay in memory. Setup swaps the
 * installed credential store before the base fixture starts, and teardown puts the earlier one
 * back. In between, tests seed rows with plain SQL, call the code under test and compare settings,
 * single numbers or table text. The ids returned for podcasts feed the episode helper.
 */
#pragma once
// A library in a temporary folder with an in-memory credential store, for the
// tests of sync preparation, pulled changes and fetched feeds: small writers
// of podcasts and episodes, and text snapshots of whole tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/library_fixture.h"

namespace tidelark::testing {

class SyncLibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        // Installed before the base setup, so whatever that setup reads from the credential store
        // already comes from memory.
        previous_ = secrets::install_store(store);
        LibraryTest::SetUp();
    }
    void TearDown() override {
        // The library goes first, while the memory store is still installed; its destruction then
        // cannot reach the restored store.
        lib.reset();
        secrets::install_store(previous_);
    }

    void set(std::string_view key, std::string_view value) { ASSERT_TRUE(db::write_setting(db(), key, value)); }
    std::optional<std::string> get(std::string_view key) {
        auto v = db::setting(db(), key);
        // A failed read marks the test as failed and then returns nullopt, the same value as a
        // missing key.
        EXPECT_TRUE(v);
        return v ? *v : std::nullopt;
    }

    std::int64_t scalar(const std::string& sql) {
        auto stmt = db().prepare_uncached(sql);
        EXPECT_TRUE(stmt) << sql;
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return stmt->column_int64(0);
    }

    // Every row of `sql`, one line each, columns separated by " | ", NULL as "∅".
    std::string snapshot(const std::string& sql) {
        auto stmt = db().prepare_uncached(sql);
        EXPECT_TRUE(stmt) << sql;
        std::string text;
        for (;;) {
            auto row = stmt->step();
            EXPECT_TRUE(row) << sql;
            // The end of the rows and a failed step both stop here; no rows give "". Order is
            // stable only if `sql` has an ORDER BY.
            if (!row || !*row) return text;
            for (int i = 0; i < stmt->column_count(); ++i) {
                if (i > 0) text += " | ";
                text += stmt->is_null(i) ? std::string("∅") : stmt->column_text(i);
            }
            text += "\n";
        }
    }

    // A linked account with both tokens in the store and the bootstrap made.
    void link(const std::string& account = "acct-1") {
        TokenSet t;
        t.access_token = "acc-tok";
        t.refresh_token = "ref-tok";
        t.account_id = account;
        t.device_id = "dev-1";
        ASSERT_TRUE(library::store_sign_in(db(), t));
        set(library::KEY_BOOTSTRAP_STATE, "done");
    }

    std::int64_t add_podcast(const std::string& feed_url, const std::string& title = "Show",
                             bool subscribed = true) {
        auto stmt = db().prepare_uncached("INSERT INTO podcasts (title, feed_url, subscribed) VALUES (?1, ?2, ?3)");
        stmt->bind_all(title, feed_url, subscribed);
        EXPECT_TRUE(stmt->run());
        return db().last_insert_rowid();
    }

    // Without a `guid` the sync key falls back to the audio URL, so such episodes need distinct
    // URLs within a podcast.
    std::int64_t add_episode(std::int64_t podcast_id, const std::string& audio_url,
                             const std::optional<std::string>& guid = std::nullopt, const std::string& title = "Folge") {
        auto stmt =
            db().prepare_uncached("INSERT INTO episodes (podcast_id, title, audio_url, guid) VALUES (?1, ?2, ?3, ?4)");
        stmt->bind_all(podcast_id, title, audio_url, guid);
        EXPECT_TRUE(stmt->run());
        return db().last_insert_rowid();
    }

    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();

private:
    std::shared_ptr<secrets::CredentialStore> previous_;
};

}  // namespace tidelark::testing
