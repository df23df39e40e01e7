#include "app/ui/window/sentence_queue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tidelark::ui {
namespace {

using namespace std::chrono_literals;
using Clock = SentenceQueue::Clock;

constexpr auto GAP = 250ms;

struct Shown {
    long at_ms;
    std::string sentence;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* os) { *os << shown.at_ms << " ms: " << shown.sentence; }

// One scenario as the announcer lives it: sentences arrive at given times;
// the announcer asks the queue at every arrival and whenever the queue asked
// to be asked again. What was shown, and when, is the outcome.
// A hold from a time on: until released, or until its deadline.
struct Hold {
    long from_ms;
    std::optional<long> until_ms;    // the hold's deadline
    std::optional<long> release_ms;  // when the queue is released
};

struct Script {
    const char* name;
    std::vector<std::pair<long, std::string>> sentences;  // ms, sentence
    std::vector<Shown> shown;
    std::optional<Hold> hold = std::nullopt;
};

std::vector<Shown> run(const Script& script) {
    SentenceQueue queue(GAP);
    const Clock::time_point start{};
    const auto at = [&](long ms) { return start + std::chrono::milliseconds(ms); };
    std::vector<Shown> shown;
    std::size_t next_sentence = 0;
    std::optional<long> wake;
    std::optional<long> hold_at = script.hold ? std::optional<long>(script.hold->from_ms) : std::nullopt;
    std::optional<long> release_at = script.hold ? script.hold->release_ms : std::nullopt;
    for (int guard = 0; guard < 1000; ++guard) {
        long now = wake.value_or(1'000'000);
        if (next_sentence < script.sentences.size()) now = std::min(now, script.sentences[next_sentence].first);
        for (const auto& at_ms : {hold_at, release_at}) {
            if (at_ms) now = std::min(now, *at_ms);
        }
        if (now == 1'000'000) break;
        if (hold_at == now) {
            queue.hold(script.hold->until_ms ? std::optional(at(*script.hold->until_ms)) : std::nullopt);
            hold_at.reset();
        }
        if (release_at == now) {
            queue.release();
            release_at.reset();
        }
        while (next_sentence < script.sentences.size() && script.sentences[next_sentence].first == now) {
            queue.push(script.sentences[next_sentence++].second);
        }
        if (auto sentence = queue.take(at(now))) shown.push_back({now, *sentence});
        const auto next = queue.next_try(at(now));
        wake = next ? std::optional<long>(std::chrono::duration_cast<std::chrono::milliseconds>(*next - start).count())
                    : std::nullopt;
        if (wake && *wake < now) ADD_FAILURE() << script.name << ": asked to wake in the past";
    }
    return shown;
}

// Sentences close together are shown one at a time, in order, each for the
// gap; a sentence after a quiet spell goes at once.
TEST(SentenceQueueTest, ShowsEachSentenceOnceInOrderWithAGapBetween) {
    const std::vector<Script> scripts{
        {"one sentence goes at once", {{100, "Pause"}}, {{100, "Pause"}}},
        {"the second waits for the gap",
         {{0, "Played"}, {10, "Queue empty"}},
         {{0, "Played"}, {250, "Queue empty"}}},
        {"a repeated sentence is shown again",
         {{0, "3 new episodes"}, {0, "3 new episodes"}},
         {{0, "3 new episodes"}, {250, "3 new episodes"}}},
        {"three in a burst keep their order",
         {{0, "a"}, {1, "b"}, {2, "c"}},
         {{0, "a"}, {250, "b"}, {500, "c"}}},
        {"after the gap a sentence goes at once", {{0, "a"}, {400, "b"}}, {{0, "a"}, {400, "b"}}},
    };
    for (const Script& script : scripts) EXPECT_EQ(run(script), script.shown) << script.name;
}

// While a dialog closes the screen reader drops what is shown: held
// sentences wait, in order, for the release, and a hold with a deadline
// lets them go at the deadline even when no release comes.
TEST(SentenceQueueTest, HeldSentencesWaitForTheReleaseOrTheDeadline) {
    const std::vector<Script> scripts{
        {"a held sentence goes at the release",
         {{100, "Language changed"}},
         {{400, "Language changed"}},
         Hold{50, 2000, 400}},
        {"held sentences keep their order and gap after the release",
         {{100, "a"}, {110, "b"}},
         {{400, "a"}, {650, "b"}},
         Hold{50, std::nullopt, 400}},
        {"without a release the deadline lets them go",
         {{100, "Language changed"}},
         {{2050, "Language changed"}},
         Hold{50, 2050, std::nullopt}},
        {"a release before the deadline ends the hold early", {{100, "a"}, {3000, "b"}}, {{300, "a"}, {3000, "b"}},
         Hold{50, 2050, 300}},
        {"a sentence after the deadline goes at once", {{2100, "a"}}, {{2100, "a"}}, Hold{50, 2050, std::nullopt}},
        {"what waits when the hold starts waits for the release", {{0, "a"}, {10, "b"}}, {{0, "a"}, {500, "b"}},
         Hold{100, std::nullopt, 500}},
    };
    for (const Script& script : scripts) EXPECT_EQ(run(script), script.shown) << script.name;
}

}  // namespace
}  // namespace tidelark::ui
