#include "app/jobs/stored_feeds.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tidelark::ui;

namespace {

struct Added {
    std::optional<std::int64_t> podcast;
    std::string title;
};

// What the notification is built from when every new episode is kept: the
// first titles of the episodes not left out, in the order stored, and how
// many they are.
NewEpisodeNotes::Listing every_title(const std::vector<Added>& added, const std::set<std::int64_t>& silent) {
    NewEpisodeNotes::Listing out;
    for (const Added& a : added) {
        if (a.podcast && silent.contains(*a.podcast)) continue;
        if (out.first_titles.size() < NEW_EPISODE_TITLES_KEPT) out.first_titles.push_back(a.title);
        ++out.count;
    }
    return out;
}

// The notes keep a few titles per podcast, yet list what keeping all of them
// would: with podcasts left out whose episodes come first, between or
// throughout the others, and episodes without a podcast (never left out).
TEST(NewEpisodeNotes, ListsWhatKeepingEveryTitleWould) {
    struct Case {
        const char* name;
        std::vector<Added> added;
        std::set<std::int64_t> silent;
    };
    std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one podcast, more than shown", {{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {1, "e"}, {1, "f"}, {1, "g"}}, {}},
        {"silent first",
         {{2, "s1"}, {2, "s2"}, {2, "s3"}, {2, "s4"}, {2, "s5"}, {2, "s6"}, {1, "a"}, {1, "b"}},
         {2}},
        {"all silent", {{2, "s1"}, {3, "t1"}}, {2, 3}},
        {"without podcast", {{std::nullopt, "x"}, {2, "s"}, {1, "a"}, {std::nullopt, "y"}}, {2}},
    };
    // Feeds of several podcasts in turns, the way parts interleave them.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        Case c{"interleaved", {}, {}};
        for (int i = 0; i < 60; ++i) {
            const std::int64_t podcast = static_cast<std::int64_t>(random() % 6);
            c.added.push_back({podcast, "t" + std::to_string(i)});
        }
        for (std::int64_t p = 0; p < 6; ++p) {
            if (random() % 2 == 0) c.silent.insert(p);
        }
        cases.push_back(std::move(c));
    }

    for (const Case& c : cases) {
        NewEpisodeNotes notes;
        for (const Added& a : c.added) notes.add(a.podcast, a.title);
        EXPECT_EQ(notes.size(), c.added.size()) << c.name;
        const auto listed = notes.list([&](std::optional<std::int64_t> p) { return p && c.silent.contains(*p); });
        EXPECT_EQ(listed, every_title(c.added, c.silent)) << c.name;
    }
}

}  // namespace
