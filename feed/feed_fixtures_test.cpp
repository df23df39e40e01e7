// Every feed in feed/testdata/ (x.xml or x.json) is parsed as fetched from
// "https://example.org/<file name>" and compared with x.expected.json, both
// from a borrowed body and from one parsed in place.
// TIDELARK_UPDATE_FIXTURES=1 writes the expected files instead (review the diff).

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feed/feed.h"
#include "testing/temp_dir.h"

namespace tidelark::feed {
namespace {

using nlohmann::ordered_json;

ordered_json opt(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

ordered_json to_json(const tl::expected<ParsedFeed, std::string>& result) {
    ordered_json out;
    if (!result) {
        out["error"] = result.error();
        return out;
    }
    const ParsedFeed& f = *result;
    ordered_json feed;
    feed["feed_url"] = f.feed_url;
    feed["title"] = f.title;
    feed["description"] = opt(f.description);
    feed["image_url"] = opt(f.image_url);
    feed["categories"] = f.categories;
    feed["last_updated"] = opt(f.last_updated);
    feed["episodes"] = ordered_json::array();
    for (const auto& e : f.episodes) {
        ordered_json ep;
        ep["title"] = e.title;
        ep["audio_url"] = e.audio_url;
        ep["guid"] = opt(e.guid);
        ep["description"] = opt(e.description);
        ep["published"] = opt(e.published);
        ep["duration"] = e.duration;
        ep["image_url"] = opt(e.image_url);
        ep["transcript_url"] = opt(e.transcript_url);
        ep["chapters_url"] = opt(e.chapters_url);
        ep["chapters"] = ordered_json::array();
        for (const auto& c : e.chapters)
            ep["chapters"].push_back(
                {{"start_ms", c.start_ms}, {"title", c.title}, {"url", opt(c.url)}, {"image_url", opt(c.image_url)}});
        feed["episodes"].push_back(std::move(ep));
    }
    out["feed"] = std::move(feed);
    return out;
}

using tidelark::testing::read_file;

bool is_input(const std::filesystem::path& p) {
    std::string name = p.filename().string();
    if (name.ends_with(".expected.json")) return false;
    return name.ends_with(".xml") || name.ends_with(".json");
}

// A wrong field anywhere in the mapping of a real-world-shaped feed shows as a diff here.
TEST(FeedFixturesTest, EveryFixtureGivesItsExpectedRecords) {
    auto dir = testing::source_path("feed/testdata");
    bool update = std::getenv("TIDELARK_UPDATE_FIXTURES") != nullptr;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!is_input(entry.path())) continue;
        ++count;
        auto name = entry.path().filename().string();
        auto stem = name.substr(0, name.rfind('.'));
        auto expected_path = dir / (stem + ".expected.json");
        auto actual = to_json(parse_fetched_body("https://example.org/" + name, read_file(entry.path())));
        if (update) {
            std::ofstream(expected_path, std::ios::binary) << actual.dump(2) << "\n";
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(expected_path)) << expected_path;
        auto expected = ordered_json::parse(read_file(expected_path));
        EXPECT_EQ(actual.dump(2), expected.dump(2)) << "fixture " << name;
        // The feed fetch parses the body it owns in place: the same records.
        auto in_place = to_json(parse_body_in_place("https://example.org/" + name, read_file(entry.path())));
        EXPECT_EQ(in_place.dump(2), expected.dump(2)) << "fixture " << name << ", parsed in place";
    }
    EXPECT_GE(count, 15);
}

}  // namespace
}  // namespace tidelark::feed
