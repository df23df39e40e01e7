/*
 * Checks the audio effects against a real library holding one podcast and its episode 7. One table
 * runs the same analysis through both ways in, stored and interim, and expects the same gain and
 * spans from each. A second test shows when the analysis is read at all, by dropping its table and
 * seeing which calls still succeed.
 */
#include "core/library/audio_effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/db/analysis.h"
#include "core/db/setting.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::TempDir;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

class Effects : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = library::open_at(dir / "library.db");
        ASSERT_TRUE(opened) << opened.error().text;
        lib.emplace(std::move(*opened));
        ASSERT_TRUE(lib->db.execute_batch(
            "INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'f');"
            "INSERT INTO episodes (id, podcast_id, title, audio_url) VALUES (7, 1, 'E', 'a');"));
    }
    // Written as raw text, so a case can store spellings that must not count as on.
    void settings(const char* skip, const char* normalize) {
        ASSERT_TRUE(db::write_setting(lib->db, "skip_silence", skip));
        ASSERT_TRUE(db::write_setting(lib->db, "normalize_loudness", normalize));
    }

    TempDir dir;
    std::optional<Library> lib;
};

// The whole rule over a stored analysis: which setting gives gain, which gives
// spans, no boost below the target, and no gain from a non-finite measurement.
TEST_F(Effects, RuleTable) {
    // The silence of length 700 loses 150 at either end and gives 150 to 550; the one of length
    // 500 gives no span at all.
    const std::vector<Silence> silences = {{0, 700}, {2000, 2500}};
    const std::vector<SkipSpan> spans = {{150, 550}};
    // A loudness of -14 is 4 dB above the target, so the gain is 10^(-4/20), about 0.631; -8 is 10
    // dB above and gives about 0.316. Only the exact text "true" switches a setting on: "True",
    // "1" and "true" with a blank before or after it are off.
    const struct {
        const char* skip;
        const char* normalize;
        float lufs, peak;
        float gain;
        bool with_spans;
    } cases[] = {
        {"false", "true", -14.0f, -1.0f, 0.6309573f, false},
        {"false", "true", -18.0f, -1.0f, 1.0f, false},
        {"false", "true", -23.0f, -1.0f, 1.0f, false},
        {"false", "true", -INF, -1.0f, 1.0f, false},
        {"false", "true", -14.0f, NaN, 1.0f, false},
        {"false", "true", -14.0f, INF, 1.0f, false},
        {"false", "true", NaN, -1.0f, 1.0f, false},
        {"true", "false", -14.0f, -1.0f, 1.0f, true},
        {"true", "true", -8.0f, -1.0f, 0.31622776f, true},
        {"True", " true", -14.0f, -1.0f, 1.0f, false},
        {"1", "true ", -14.0f, -1.0f, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.skip) + "/" + c.normalize + " " + std::to_string(c.lufs) + " " +
                     std::to_string(c.peak));
        settings(c.skip, c.normalize);
        ASSERT_TRUE(db::store_episode_analysis(lib->db, 7, {silences, c.lufs, c.peak}));
        auto stored = library::audio_effects_for_episode(*lib, 7);
        ASSERT_TRUE(stored) << stored.error().text;
        EXPECT_FLOAT_EQ(stored->gain, c.gain);
        EXPECT_EQ(stored->spans, c.with_spans ? spans : std::vector<SkipSpan>{});
        // The interim path has no early return for two switched-off settings, so the last two rows
        // check that the rule alone stays neutral too.
        auto interim = library::audio_effects_from_interim(*lib, {silences, c.lufs, c.peak});
        ASSERT_TRUE(interim);
        EXPECT_FLOAT_EQ(interim->gain, c.gain);
        EXPECT_EQ(interim->spans, stored->spans);
    }
}

// With both settings off the analysis must not even be read (here it could
// not be); without an analysis the effects are neutral.
TEST_F(Effects, NeutralWithoutSettingsOrAnalysis) {
    settings("true", "true");
    auto none = library::audio_effects_for_episode(*lib, 7);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, AudioEffects{});
    // Without the table a read must fail, which makes it visible: an error with the settings on,
    // neutral effects with both off.
    ASSERT_TRUE(lib->db.execute_batch("DROP TABLE episode_analysis"));
    EXPECT_FALSE(library::audio_effects_for_episode(*lib, 7));
    settings("false", "false");
    auto off = library::audio_effects_for_episode(*lib, 7);
    ASSERT_TRUE(off) << off.error().text;
    EXPECT_EQ(*off, AudioEffects{});
}

}  // namespace
