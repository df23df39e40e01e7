#pragma once
// A test fixture with a window state on a real library in a temporary file
// and recording fakes for everything outside it (app/ui/testing/fakes.h).
//
//     class RefreshTest : public tidelark::ui::testing::UiStateTest<> {};
//     TEST_F(RefreshTest, ...) { state().on_menu(6004); EXPECT_EQ(view->status(...), ...); }
//
// `State` may be a subclass of UiState that overrides some of its virtual
// operations (to record them instead of running them). The fakes stay owned
// by the state; the fixture keeps plain pointers to them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/state/dispatch.h"
#include "app/ui/state/state_cell.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/testing/fakes.h"
#include "testing/library_fixture.h"

namespace tidelark::ui::testing {

// A state that records the command each id reached instead of running it.
class RecordingState : public UiState {
public:
    using UiState::UiState;
    void run_command(const MenuCommand& command) override { reached.emplace_back(command.action); }
    std::vector<std::string> reached;
};

template <class State = UiState>
class UiStateTest : public tidelark::testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        build_state();
    }

    // Builds the state; called again (after changing `with_player` or `lang`,
    // or for the next case of a table) it starts over on a fresh library.
    void build_state() {
        cell.reset();
        if (!lib) {
            auto opened = library::open_at(dir / ("library-" + std::to_string(++rebuilds) + ".db"));
            ASSERT_TRUE(opened) << opened.error().text;
            lib.emplace(std::move(*opened));
        }
        auto v = std::make_unique<FakeView>();
        auto d = std::make_unique<FakeDialogs>();
        auto n = std::make_unique<FakeNotifier>();
        auto b = std::make_unique<FakeBrowser>();
        auto c = std::make_unique<FakeClipboard>();
        auto k = std::make_unique<FakeClock>();
        auto j = std::make_unique<FakeJobSpawner>();
        view = v.get();
        dialogs = d.get();
        notifier = make_notifier ? nullptr : n.get();
        browser = b.get();
        clipboard = c.get();
        clock = k.get();
        spawner = j.get();
        std::unique_ptr<FakeAudioPlayer> p;
        player = nullptr;
        if (with_player) {
            p = std::make_unique<FakeAudioPlayer>();
            player = p.get();
        }
        std::unique_ptr<Notifier> shown_by = make_notifier ? make_notifier() : std::move(n);
        UiPorts ports{std::move(v), std::move(d), std::move(shown_by), std::move(b), std::move(c), std::move(k), std::move(j)};
        auto state = std::make_unique<State>(std::move(*lib), std::move(ports), std::move(p), lang);
        lib.reset();
        state_ = state.get();
        auto tick = std::make_unique<FakeTimer>();
        auto poll = std::make_unique<FakeTimer>();
        tick_timer = tick.get();
        poll_timer = poll.get();
        tick_timer->start(TICK_INTERVAL);
        state_->tick_timer = std::move(tick);
        // The tick's connectivity probe asks nobody and answers online; a
        // test of the probe puts loopback addresses here.
        state_->connectivity_check_urls.clear();
        state_->poll_timer = std::move(poll);
        cell = std::make_shared<StateCell>(std::move(state));
    }

    void TearDown() override { cell.reset(); }

    State& state() { return *state_; }
    // The library, now owned by the state.
    Library& library() { return state_->library; }
    // Runs a statement on the state's library; a failure fails the test.
    void sql(const std::string& statement) {
        ASSERT_TRUE(library().db.execute_batch(statement)) << statement;
    }

    // Runs a statement on the feed storer's own connection, in its turn (what
    // a connection keeps for itself, such as a temporary trigger or a page
    // limit, must be set there to reach the feeds it stores).
    void storer_sql(const std::string& statement) {
        state().feed_storer().with_connection([statement](db::Db& db) {
            auto done = db.execute_batch(statement);
            EXPECT_TRUE(done) << statement << ": " << (done ? "" : done.error().text);
        });
        state().feed_storer().wait_idle();
    }
    // Lets the feed storer store what it was handed and applies its answer
    // and every other waiting message, as the poll timer would.
    void settle() {
        for (;;) {
            state().drain_messages();
            if (state().feed_storer_) state().feed_storer_->wait_idle();
            if (auto answer = state().ui_receiver.try_recv()) state().pending_messages.push_back(std::move(*answer));
            if (state().pending_messages.empty()) return;
        }
    }

    bool with_player = true;
    std::uint8_t lang = 1;
    // A real notifier instead of the recording one (then `notifier` is null);
    // set before build_state.
    std::function<std::unique_ptr<Notifier>()> make_notifier;

    SharedState cell;
    FakeView* view = nullptr;
    FakeDialogs* dialogs = nullptr;
    FakeNotifier* notifier = nullptr;
    FakeBrowser* browser = nullptr;
    FakeClipboard* clipboard = nullptr;
    FakeClock* clock = nullptr;
    FakeJobSpawner* spawner = nullptr;
    FakeAudioPlayer* player = nullptr;  // null when built without a player
    FakeTimer* tick_timer = nullptr;
    FakeTimer* poll_timer = nullptr;

private:
    int rebuilds = 0;
    State* state_ = nullptr;
};

}  // namespace tidelark::ui::testing
