#pragma once
// A window state for the sync tests: the real library, the recording fakes,
// an in-memory credential store, and the fake sync server the library is
// pointed at. Sync starts are recorded (with their announce flag) and run
// unless the test asks to only record them.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/testing/ui_fixture.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "testing/fake_sync_server.h"

namespace tidelark::ui::testing {

class SyncState : public UiState {
public:
    using UiState::UiState;
    std::vector<bool> sync_starts;  // the flag of every start, in order
    bool run_starts = true;         // false: only record them

    void start_sync(bool visible) override {
        sync_starts.push_back(visible);
        if (run_starts) UiState::start_sync(visible);
    }
};

class SyncWindowTest : public UiStateTest<SyncState> {
protected:
    void SetUp() override {
        previous_store_ = secrets::install_store(store);
        UiStateTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(db::write_setting(library().db, library::KEY_SERVER_URL, server.base_url()));
    }
    void TearDown() override {
        UiStateTest::TearDown();
        secrets::install_store(previous_store_);
    }

    // Links the library to a fresh account of the fake server, as a finished
    // pairing does.
    void link(const std::string& account = "acct-1", const std::string& device = "dev-1") {
        ASSERT_TRUE(library::store_sign_in(library().db, server.create_account(account, device)));
    }

    // Runs the spawned jobs on this thread and applies their messages, as the
    // poll timer would.
    void run_jobs() {
        spawner->run_all();
        state().drain_messages();
    }

    std::string said() const { return view->status(StatusField::Announcement); }
    std::vector<std::string> progress() const {
        const auto it = view->status_history.find(StatusField::Progress);
        return it == view->status_history.end() ? std::vector<std::string>{} : it->second;
    }

    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    tidelark::testing::FakeSyncServer server;

private:
    std::shared_ptr<secrets::CredentialStore> previous_store_;
};

}  // namespace tidelark::ui::testing
