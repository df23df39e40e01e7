#include "app/jobs/sync_stages.h"

#include <vector>

#include <gtest/gtest.h>

namespace tidelark::jobs {
namespace {

using ui::UiMessage;

// Catches stages sent as the wrong message or out of order, and a sink that
// throws or blocks once the window has dropped its end of the channel.
TEST(SyncStages, EachStageBecomesOneSyncStageMessageAndAClosedChannelIsIgnored) {
    auto [tx, rx] = ui::make_ui_channel();
    const SyncStageSink sink = sync_stage_sink(tx);
    sink(SyncStep{SyncStep::Auth{}});
    sink(SyncStep{SyncStep::Pushing{3}});
    sink(SyncStep{SyncStep::Pulling{}});

    std::vector<SyncStep> steps;
    while (auto m = rx.try_recv()) {
        auto* stage = std::get_if<UiMessage::SyncStage>(&m->value);
        ASSERT_NE(stage, nullptr);
        steps.push_back(stage->step);
    }
    EXPECT_EQ(steps, (std::vector<SyncStep>{{SyncStep::Auth{}}, {SyncStep::Pushing{3}}, {SyncStep::Pulling{}}}));

    { auto gone = std::move(rx); }
    sink(SyncStep{SyncStep::Pulling{}});  // dropped without a word
}

}  // namespace
}  // namespace tidelark::jobs
