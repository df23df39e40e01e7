// The real timers on the toolkit's event loop (under Xvfb): the tick runs by
// itself, the poll timer drains while a job is marked and stops afterwards,
// a job's message wakes the pump by itself, each timer runs only its own
// handler, and a timer event that arrives while a handler runs a nested
// event loop is skipped.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

#include "app/ui/testing/ui_fixture.h"
#include "app/ui/testing/gui_session.h"
#include "app/ui/window/ui_timers.h"
#include "testing/log_capture.h"

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;

// Delivers the toolkit's events until `done` answers true or `limit` has
// passed; answers `done()` at the end.
bool pump_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

class UiTimersTest : public testing::UiStateTest<> {
protected:
    void SetUp() override {
        testing::start_gui_session();
        ASSERT_NE(wxTheApp, nullptr) << "no display";
        testing::UiStateTest<>::SetUp();
        frame = new wxFrame(nullptr, wxID_ANY, "timers");
        install_timers(*frame, cell);
    }
    void TearDown() override {
        // The frame's bindings hold the state; destroying the frame lets it go.
        if (frame) {
            frame->Destroy();
            wxTheApp->ProcessIdle();
        }
        testing::UiStateTest<>::TearDown();
    }
    WxTimer& wx_tick() { return dynamic_cast<WxTimer&>(*state().tick_timer); }
    WxTimer& wx_poll() { return dynamic_cast<WxTimer&>(*state().poll_timer); }

    wxFrame* frame = nullptr;
};

TEST_F(UiTimersTest, TickRunsEverySecondAndThePollTimerStartsStopped) {
    EXPECT_TRUE(wx_tick().is_running());
    EXPECT_EQ(wx_tick().interval_ms(), 1000);
    EXPECT_FALSE(wx_poll().is_running());
    // The first tick starts the connectivity probe.
    EXPECT_TRUE(pump_events_until([&] { return spawner->count("connectivity") == 1; }, 3s));
}

// With the tick stopped, only the poll timer can apply the result; it must
// not run the tick's duties, and it stops once nothing is marked.
TEST_F(UiTimersTest, PollTimerDrainsAndStopsWhenNothingIsMarked) {
    state().tick_timer->stop();
    ASSERT_TRUE(state().start_job(jobs::JobKind::Chapters{7}, {.name = "chapters"},
                                  [](jobs::JobGuard guard) -> runtime::Task { return [g = std::move(guard)] {}; }));
    EXPECT_TRUE(wx_poll().is_running());
    EXPECT_EQ(wx_poll().interval_ms(), 100);
    spawner->run_all();  // the job ends without a result: JobAborted

    EXPECT_TRUE(pump_events_until([&] { return !wx_poll().is_running(); }, 2s));
    EXPECT_TRUE(state().chapters_loading.empty());
    EXPECT_EQ(view->status(StatusField::Progress), state().tr("job.aborted"));
    EXPECT_EQ(spawner->count("connectivity"), 0U);
}

// With both timers stopped, a result sent from a job's thread is still
// applied, at the loop's next turn: the message itself wakes the pump.
TEST_F(UiTimersTest, AMessageFromAJobsThreadIsPumpedWithoutTheTimers) {
    state().tick_timer->stop();
    ASSERT_TRUE(state().start_job(jobs::JobKind::Chapters{7}, {.name = "chapters"},
                                  [](jobs::JobGuard guard) -> runtime::Task { return [g = std::move(guard)] {}; }));
    state().poll_timer->stop();
    std::thread job([&] { spawner->run_all(); });  // ends without a result: JobAborted
    job.join();

    EXPECT_TRUE(pump_events_until([&] { return state().chapters_loading.empty(); }, 2s));
    EXPECT_EQ(view->status(StatusField::Progress), state().tr("job.aborted"));
}

// A timer event that fires while a handler runs a nested loop is skipped.
TEST_F(UiTimersTest, TimerEventDuringANestedLoopIsSkipped) {
    tidelark::testing::LogCapture log("tidelark::ui");
    cell->enter([&](UiState&) { pump_events_until([] { return false; }, 1500ms); });
    EXPECT_EQ(spawner->count("connectivity"), 0U);
    EXPECT_THAT(log.lines(), ::testing::Contains("DEBUG re-entrant UI event skipped while the state was borrowed"));
    EXPECT_TRUE(pump_events_until([&] { return spawner->count("connectivity") == 1; }, 3s));
}

}  // namespace
}  // namespace tidelark::ui
