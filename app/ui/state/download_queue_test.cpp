// The download scheduler as scripts of steps; after each step the queued
// requests, the running downloads and the hold list must be as listed.

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/ui/state/download_queue.h"

namespace tidelark::ui {
namespace {

// The id is needed because register_download turns away an episode without one. The title is
// derived from it, so a test can tell whose running entry it has found.
Episode ep(std::int64_t id, std::int64_t podcast = 1) {
    Episode e;
    e.id = id;
    e.podcast_id = podcast;
    e.title = fmt::format("E{}", id);
    return e;
}

DownloadRequest req(std::int64_t id, std::int64_t podcast = 1) { return DownloadRequest{id, podcast}; }

// The ids come front to back, so comparing them checks the order of the queue as well as its
// contents.
std::vector<std::int64_t> queued_ids(const DownloadQueue& q) {
    std::vector<std::int64_t> ids;
    for (const auto& r : q.queued()) ids.push_back(r.episode_id);
    return ids;
}
// running() is a map, so the ids come in ascending order whatever order the downloads started in.
// Expected lists have to be written that way.
std::vector<std::int64_t> running_ids(const DownloadQueue& q) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, _] : q.running()) ids.push_back(id);
    return ids;
}

// One call and the whole state expected after it. The call is stored unexecuted, so a script can
// be written down before its queue exists. The three lists are full contents and not changes: an
// id that a step leaves alone must be listed again.
struct Step {
    std::string what;
    std::function<std::string(DownloadQueue&)> run;  // returns what the call answered
    std::string answer;
    std::vector<std::int64_t> queued;
    std::vector<std::int64_t> running;
    std::vector<std::int64_t> held;
};

// Taking a request does not start it: the id leaves the queued list here and appears among the
// running ones only after a start step.
std::function<std::string(DownloadQueue&)> next() {
    return [](DownloadQueue& q) {
        auto r = q.next_startable();
        return r ? std::to_string(r->episode_id) : std::string("none");
    };
}
// The request is captured by value, since the step runs long after this function has returned.
std::function<std::string(DownloadQueue&)> enqueue(DownloadRequest r) {
    return [r](DownloadQueue& q) { return std::string(q.enqueue(r) ? "queued" : "skipped"); };
}
// Answers only whether a flag came back. The flag itself is dropped here, while the running entry
// keeps its own shared pointer to it.
std::function<std::string(DownloadQueue&)> start(Episode e) {
    return [e](DownloadQueue& q) { return std::string(q.register_download(e) ? "flag" : "none"); };
}
std::function<std::string(DownloadQueue&)> cancel(std::int64_t id) {
    return [id](DownloadQueue& q) { return std::string(q.cancel(id) ? "true" : "false"); };
}
// finish returns nothing, so the step answers with an empty string and is judged by the three
// lists alone.
std::function<std::string(DownloadQueue&)> finish(std::int64_t id) {
    return [id](DownloadQueue& q) {
        q.finish(id);
        return std::string();
    };
}
std::function<std::string(DownloadQueue&)> hold(std::int64_t id) {
    return [id](DownloadQueue& q) {
        q.hold_back(id);
        return std::string();
    };
}

struct Script {
    std::string name;
    std::vector<Step> steps;
};

// In the first script 1 and 2 are taken and started, so next answers none although 3 is waiting;
// once finish(1) leaves a single download running, it answers 3. In the script about the front of
// the queue, holding 6 leaves its request queued. The following next then throws 6 away and
// answers 7 within the same call.
TEST(DownloadQueueTest, Scripts) {
    const std::vector<Script> scripts = {
        {"two at a time, the third after one reports",
         {
             {"queue 1", enqueue(req(1)), "queued", {1}, {}, {}},
             {"queue 2", enqueue(req(2)), "queued", {1, 2}, {}, {}},
             {"queue 3", enqueue(req(3)), "queued", {1, 2, 3}, {}, {}},
             {"queue 1 again", enqueue(req(1)), "skipped", {1, 2, 3}, {}, {}},
             {"next", next(), "1", {2, 3}, {}, {}},
             {"start 1", start(ep(1)), "flag", {2, 3}, {1}, {}},
             {"next", next(), "2", {3}, {1}, {}},
             {"start 2", start(ep(2)), "flag", {3}, {1, 2}, {}},
             {"limit reached", next(), "none", {3}, {1, 2}, {}},
             {"1 reports", finish(1), "", {3}, {2}, {}},
             {"next", next(), "3", {}, {2}, {}},
         }},
        {"a manual start beside two running, and of a queued episode",
         {
             {"start 1", start(ep(1)), "flag", {}, {1}, {}},
             {"start 2", start(ep(2)), "flag", {}, {1, 2}, {}},
             {"queue 4", enqueue(req(4)), "queued", {4}, {1, 2}, {}},
             {"manual 4 drops its request", start(ep(4)), "flag", {}, {1, 2, 4}, {}},
             {"already running", start(ep(4)), "none", {}, {1, 2, 4}, {}},
         }},
        {"held back until started by hand",
         {
             {"hold 5", hold(5), "", {}, {}, {5}},
             {"not queued", enqueue(req(5)), "skipped", {}, {}, {5}},
             {"manual start", start(ep(5)), "flag", {}, {5}, {}},
         }},
        {"requests discarded at the front",
         {
             {"queue 6", enqueue(req(6)), "queued", {6}, {}, {}},
             {"queue 7", enqueue(req(7)), "queued", {6, 7}, {}, {}},
             {"hold 6", hold(6), "", {6, 7}, {}, {6}},
             {"next skips 6 for good", next(), "7", {}, {}, {6}},
         }},
        {"cancel",
         {
             {"queue 1", enqueue(req(1)), "queued", {1}, {}, {}},
             {"cancel queued", cancel(1), "true", {}, {}, {}},
             {"cancel nothing", cancel(1), "false", {}, {}, {}},
             {"start 2", start(ep(2)), "flag", {}, {2}, {}},
             {"cancel running stays until it reports", cancel(2), "true", {}, {2}, {}},
             {"reports", finish(2), "", {}, {}, {}},
             {"finish unknown", finish(9), "", {}, {}, {}},
         }},
    };
    for (const Script& script : scripts) {
        // Each script gets a new queue, while the steps within it build on what the earlier ones
        // left behind.
        DownloadQueue q;
        for (std::size_t i = 0; i < script.steps.size(); ++i) {
            const Step& step = script.steps[i];
            SCOPED_TRACE(script.name + ", step " + std::to_string(i + 1) + ": " + step.what);
            EXPECT_EQ(step.run(q), step.answer);
            EXPECT_EQ(queued_ids(q), step.queued);
            EXPECT_EQ(running_ids(q), step.running);
            // The hold list is a set, so it too is compared in ascending order.
            EXPECT_EQ(std::vector<std::int64_t>(q.held_back().begin(), q.held_back().end()), step.held);
        }
    }
}

// The job reads the flag that cancel sets.
TEST(DownloadQueueTest, CancelSetsTheRunningJobsFlag) {
    DownloadQueue q;
    auto flag = q.register_download(ep(3));
    ASSERT_TRUE(flag);
    // The outer dereference opens the optional, the arrow follows the shared pointer. The running
    // entry shares this flag, which is how the write made by cancel becomes visible here.
    EXPECT_FALSE((*flag)->load());
    q.cancel(3);
    EXPECT_TRUE((*flag)->load());
    // The entry can still be found after the cancel, because only finish removes it.
    EXPECT_EQ(q.find_running(3)->title, "E3");
}

// Removing a podcast drops only its queued requests, in order; running ones go on.
TEST(DownloadQueueTest, DropPodcastRequestsKeepsTheRestInOrder) {
    DownloadQueue q;
    q.enqueue(req(1, 10));
    q.enqueue(req(2, 20));
    q.enqueue(req(3, 10));
    q.enqueue(req(4, 20));
    // Episode 5 belongs to podcast 10 as well, but it is running and not queued, so the drop must
    // pass it by.
    q.register_download(ep(5, 10));
    q.drop_podcast_requests(10);
    EXPECT_EQ(queued_ids(q), (std::vector<std::int64_t>{2, 4}));
    EXPECT_TRUE(q.is_running(5));
}

}  // namespace
}  // namespace tidelark::ui
