#include "core/db/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/library/library.h"
#include "testing/library_fixture.h"

using namespace tidelark;

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Field by field: the record itself need not be comparable.
void expect_same(const EpisodeAnalysis& got, const EpisodeAnalysis& want) {
    EXPECT_EQ(got.silences, want.silences);
    EXPECT_EQ(got.loudness_lufs, want.loudness_lufs);
    EXPECT_EQ(got.peak_dbtp, want.peak_dbtp);
}

class Analysis : public tidelark::testing::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) return;
        exec("INSERT INTO podcasts (id, title, feed_url) VALUES (1, 'P', 'https://p.example/feed');"
             "INSERT INTO episodes (id, podcast_id, title, audio_url) VALUES (7, 1, 'E', 'https://p.example/7.mp3');");
    }
    std::string text(const std::string& sql) {
        auto stmt = db().prepare_uncached(sql);
        EXPECT_TRUE(stmt);
        auto row = stmt->step();
        EXPECT_TRUE(row && *row) << sql;
        return stmt->is_null(0) ? "NULL" : stmt->column_text(0);
    }
};

// Storing twice must replace the row (one row, second values, new time), not
// add one or keep the first.
TEST_F(Analysis, StoreReadAndReplace) {
    EpisodeAnalysis first{{{1000, 3000}, {5000, 5800}}, -14.5f, -1.25f};
    ASSERT_TRUE(db::store_episode_analysis(db(), 7, first));
    EXPECT_EQ(text("SELECT silences FROM episode_analysis WHERE episode_id = 7"),
              R"([{"start_ms":1000,"end_ms":3000},{"start_ms":5000,"end_ms":5800}])");
    auto read = db::episode_analysis(db(), 7);
    ASSERT_TRUE(read) << read.error().text;
    ASSERT_TRUE(*read);
    expect_same(**read, first);

    exec("UPDATE episode_analysis SET measured_at = 5");
    EpisodeAnalysis second{{}, -20.0f, -3.0f};
    ASSERT_TRUE(db::store_episode_analysis(db(), 7, second));
    EXPECT_EQ(text("SELECT COUNT(*) FROM episode_analysis"), "1");
    EXPECT_EQ(text("SELECT silences FROM episode_analysis"), "[]");
    EXPECT_GT(std::stoll(text("SELECT measured_at FROM episode_analysis")), 5);
    expect_same(**db::episode_analysis(db(), 7), second);
    EXPECT_FALSE(*db::episode_analysis(db(), 8));
}

// A NaN measurement must be stored (SQLite would make NaN a NULL and the NOT
// NULL column would refuse the row, so the episode would be measured forever)
// and must read back as not finite.
TEST_F(Analysis, NonFiniteValuesAreStoredAsNonFinite) {
    const struct {
        float lufs, peak;
    } cases[] = {{NaN, -1.0f}, {-5.0f, NaN}, {-INF, -INF}, {INF, 0.0f}};
    for (const auto& c : cases) {
        ASSERT_TRUE(db::store_episode_analysis(db(), 7, {{}, c.lufs, c.peak}));
        auto read = db::episode_analysis(db(), 7);
        ASSERT_TRUE(read && *read) << (read ? "no row" : read.error().text);
        EXPECT_EQ(std::isfinite((*read)->loudness_lufs), std::isfinite(c.lufs));
        EXPECT_EQ(std::isfinite((*read)->peak_dbtp), std::isfinite(c.peak));
        if (std::isinf(c.lufs)) {
            EXPECT_EQ((*read)->loudness_lufs, c.lufs);
        }
    }
}

// The reader accepts what the lenient format allows and turns everything else
// into the empty list, never into part of a list.
TEST(SilenceList, ReadsLenientlyOrNotAtAll) {
    const struct {
        const char* text;
        std::vector<Silence> want;
    } cases[] = {
        {"[]", {}},
        {R"( [ { "end_ms" : 900 , "start_ms" : 100 , "x" : true } ] )", {{100, 900}}},
        {"[[1,2],{\"start_ms\":3,\"end_ms\":4}]", {{1, 2}, {3, 4}}},
        {R"([{"start_ms":1,"end_ms":2},{"start_ms":3}])", {}},
        {R"([{"start_ms":1,"start_ms":1,"end_ms":2}])", {}},
        {R"([{"start_ms":-1,"end_ms":2}])", {}},
        {R"([{"start_ms":1.5,"end_ms":2}])", {}},
        {R"([[1,2,3]])", {}},
        {R"([[1,2]] x)", {}},
        {R"({"start_ms":1,"end_ms":2})", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::parse_silences(c.text), c.want) << c.text;
    }
}

// A stored list that cannot be read must not fail the read: the loudness still counts.
TEST_F(Analysis, UnreadableSilencesKeepLoudness) {
    exec("INSERT INTO episode_analysis (episode_id, loudness_lufs, peak_dbtp, silences, measured_at) "
         "VALUES (7, -16.0, -2.0, 'garbage', 1)");
    auto read = db::episode_analysis(db(), 7);
    ASSERT_TRUE(read && *read);
    expect_same(**read, EpisodeAnalysis{{}, -16.0f, -2.0f});
}

// An analysis of another version is still read but not current, so that the
// episode is measured again.
TEST_F(Analysis, OtherVersionIsReadButNotCurrent) {
    EXPECT_FALSE(*db::has_current_analysis(db(), 7));
    exec("INSERT INTO episode_analysis (episode_id, loudness_lufs, peak_dbtp, silences, measured_at, "
         "analysis_version) VALUES (7, -16.0, -2.0, '[]', 1, 0)");
    EXPECT_FALSE(*db::has_current_analysis(db(), 7));
    EXPECT_TRUE(*db::episode_analysis(db(), 7));
    ASSERT_TRUE(db::store_episode_analysis(db(), 7, {{}, -16.0f, -2.0f}));
    EXPECT_TRUE(*db::has_current_analysis(db(), 7));
}

// Storing chapters sets updated_at and the check time; marking chapters or
// artwork as looked for leaves updated_at alone.
TEST_F(Analysis, CheckTimesAndChapters) {
    exec("UPDATE episodes SET updated_at = '2000-01-01 00:00:00'");
    ASSERT_TRUE(db::set_chapters_checked_at(db(), 7));
    ASSERT_TRUE(db::set_artwork_checked_at(db(), 7));
    EXPECT_EQ(text("SELECT updated_at FROM episodes WHERE id = 7"), "2000-01-01 00:00:00");
    EXPECT_NE(text("SELECT chapters_checked_at FROM episodes WHERE id = 7"), "NULL");

    exec("UPDATE episodes SET chapters_checked_at = NULL");
    ASSERT_TRUE(db::store_chapters(db(), 7, {{0, "Intro", std::nullopt, std::nullopt}}));
    EXPECT_NE(text("SELECT updated_at FROM episodes WHERE id = 7"), "2000-01-01 00:00:00");
    EXPECT_NE(text("SELECT chapters_checked_at FROM episodes WHERE id = 7"), "NULL");
    EXPECT_EQ(text("SELECT chapters_json FROM episodes WHERE id = 7"), R"([{"start_ms":0,"title":"Intro"}])");
    ASSERT_TRUE(db::store_chapters(db(), 7, {}));
    EXPECT_EQ(text("SELECT chapters_json FROM episodes WHERE id = 7"), "NULL");
}

// artwork_checked is true only for an existing row with a time.
TEST_F(Analysis, ArtworkChecked) {
    EXPECT_FALSE(*db::artwork_checked(db(), 7));
    EXPECT_FALSE(*db::artwork_checked(db(), 99));
    ASSERT_TRUE(db::set_artwork_checked_at(db(), 7));
    EXPECT_TRUE(*db::artwork_checked(db(), 7));
}

}  // namespace
