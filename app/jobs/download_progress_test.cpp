#include "app/jobs/download_progress.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tidelark;

namespace {

std::vector<std::uint64_t> posted(ui::UiReceiver& rx) {
    std::vector<std::uint64_t> out;
    for (auto& m : rx.drain()) {
        auto* p = std::get_if<ui::UiMessage::DownloadProgress>(&m.value);
        EXPECT_NE(p, nullptr);
        if (p) {
            EXPECT_EQ(p->episode_id, 42);
            out.push_back(p->percent);
        }
    }
    return out;
}

// Catches a callback that posts on every chunk (flooding the UI) or misses a tens step.
TEST(DownloadProgressCallback, PostsOncePerTensDigit) {
    auto [tx, rx] = ui::make_ui_channel();
    auto report = ui::DownloadProgressCallback::make(tx, 42);
    for (std::uint64_t written = 0; written <= 1000; written += 7) report(written, 1000);
    report(1000, 1000);
    EXPECT_EQ(posted(rx), (std::vector<std::uint64_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

// Catches a first message lost: 1,000 bytes in steps of 10 report the first
// percent, then every ten.
TEST(DownloadProgressCallback, StepsOfTenReportEleven) {
    auto [tx, rx] = ui::make_ui_channel();
    auto report = ui::DownloadProgressCallback::make(tx, 42);
    for (std::uint64_t written = 10; written <= 1000; written += 10) report(written, 1000);
    EXPECT_EQ(posted(rx), (std::vector<std::uint64_t>{1, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
}

// Catches a division by an unknown (zero) total.
TEST(DownloadProgressCallback, UnknownTotalPostsNothing) {
    auto [tx, rx] = ui::make_ui_channel();
    ui::DownloadProgressCallback cb(tx, 42);
    cb.report(500, 0);
    cb.report(5000, 0);
    EXPECT_TRUE(posted(rx).empty());
    cb.report(5, 10);
    EXPECT_EQ(posted(rx), (std::vector<std::uint64_t>{50}));
}

}  // namespace
