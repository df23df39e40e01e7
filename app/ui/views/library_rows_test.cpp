// The tree's model: what the filter, search and limit show, and where a
// list's selection goes after a rebuild.

#include "app/ui/views/library_rows.h"

#include <gtest/gtest.h>

namespace tidelark::ui {
namespace {

Episode ep(std::int64_t id, bool played = false, bool favorite = false, bool downloaded = false) {
    Episode e;
    e.id = id;
    e.podcast_id = id / 100;
    e.title = "e" + std::to_string(id);
    e.is_played = played;
    e.is_favorite = favorite;
    e.downloaded = downloaded;
    return e;
}

Podcast pod(std::int64_t id, std::vector<Episode> episodes, bool subscribed = true) {
    Podcast p;
    p.id = id;
    p.title = "p" + std::to_string(id);
    p.subscribed = subscribed;
    p.episodes = std::move(episodes);
    return p;
}

struct Library {
    std::vector<Podcast> subscribed{pod(1, {ep(101, true), ep(102), ep(103, false, true, true)}), pod(2, {}),
                                    pod(3, {ep(301), ep(302)})};
    std::vector<Podcast> others{pod(9, {ep(901, true)}, false)};
};

std::vector<std::int64_t> ids_of(const std::vector<LibraryRow>& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) ids.push_back(row.podcast_id);
    return ids;
}

// Which podcasts each filter lists: All lists every subscribed podcast, also
// an empty one, and no unsubscribed one; the others list only podcasts with a
// match, unsubscribed ones included.
TEST(LibraryRowsTest, FilterDecidesThePodcasts) {
    const Library lib;
    struct Case {
        LibraryFilter filter;
        std::vector<std::int64_t> podcasts;
        std::vector<std::size_t> matches;
    };
    const Case cases[] = {
        {LibraryFilter::All, {1, 2, 3}, {3, 0, 2}},     {LibraryFilter::Played, {1, 9}, {1, 1}},
        {LibraryFilter::Unplayed, {1, 3}, {2, 2}},      {LibraryFilter::Favorites, {1}, {1}},
        {LibraryFilter::Downloaded, {1}, {1}},
    };
    for (const Case& c : cases) {
        const auto rows = library_rows(lib.subscribed, lib.others, c.filter, "", {}, 0);
        EXPECT_EQ(ids_of(rows), c.podcasts) << static_cast<int>(c.filter);
        std::vector<std::size_t> matches;
        for (const auto& row : rows) {
            matches.push_back(row.matches);
            EXPECT_FALSE(row.shown) << "nothing is loaded";
        }
        EXPECT_EQ(matches, c.matches) << static_cast<int>(c.filter);
    }
}

// Podcasts whose episodes are not read count from their counts: every filter
// gives the same rows and item counts as the same podcasts with their
// episodes, so the tree looks the same before a podcast is read.
TEST(LibraryRowsTest, UnreadPodcastsCountLikeReadOnes) {
    const Library lib;
    Library unread_lib = lib;
    UnreadCounts unread;
    for (auto* list : {&unread_lib.subscribed, &unread_lib.others}) {
        for (Podcast& podcast : *list) {
            db::EpisodeCounts& counts = unread[*podcast.id];
            for (const Episode& e : podcast.episodes) {
                ++counts.all;
                counts.favorites += e.is_favorite;
                counts.played += e.is_played;
                counts.downloaded += e.downloaded;
            }
            podcast.episodes.clear();
        }
    }
    for (int f = 0; f <= 4; ++f) {
        const auto filter = static_cast<LibraryFilter>(f);
        EXPECT_EQ(library_rows(unread_lib.subscribed, unread_lib.others, filter, "", {}, 0, &unread),
                  library_rows(lib.subscribed, lib.others, filter, "", {}, 0))
            << f;
        for (std::size_t i = 0; i < lib.subscribed.size(); ++i) {
            EXPECT_EQ(podcast_item_count(unread_lib.subscribed[i], filter, &unread),
                      podcast_item_count(lib.subscribed[i], filter))
                << f << " " << i;
        }
    }
    // A podcast that has been read (no longer in the map) counts its episodes.
    unread.erase(1);
    unread_lib.subscribed[0] = lib.subscribed[0];
    EXPECT_EQ(library_rows(unread_lib.subscribed, unread_lib.others, LibraryFilter::Unplayed, "", {1}, 0, &unread),
              library_rows(lib.subscribed, lib.others, LibraryFilter::Unplayed, "", {1}, 0));
}

// Loaded podcasts carry their shown ids, cut to the limit; a limit of 0 or
// one equal to the matches shows all and is not truncated.
TEST(LibraryRowsTest, LoadedPodcastsCarryShownIdsCutToTheLimit) {
    const Library lib;
    auto rows = library_rows(lib.subscribed, lib.others, LibraryFilter::All, "", {1}, 2);
    ASSERT_TRUE(rows[0].shown);
    EXPECT_EQ(*rows[0].shown, (std::vector<std::int64_t>{101, 102}));
    EXPECT_FALSE(rows[2].shown);
    rows = library_rows(lib.subscribed, lib.others, LibraryFilter::All, "", {1}, 0);
    EXPECT_EQ(*rows[0].shown, (std::vector<std::int64_t>{101, 102, 103}));

    const Podcast& first = lib.subscribed[0];
    EXPECT_TRUE(shown_episodes(first, LibraryFilter::All, 2).truncated());
    EXPECT_FALSE(shown_episodes(first, LibraryFilter::All, 3).truncated());
    EXPECT_FALSE(shown_episodes(first, LibraryFilter::All, 0).truncated());
    const auto unplayed = shown_episodes(first, LibraryFilter::Unplayed, 1);
    EXPECT_EQ(unplayed.total, 2u);
    ASSERT_EQ(unplayed.episodes.size(), 1u);
    EXPECT_EQ(unplayed.episodes[0]->id, 102);
}

// A search text that is not blank puts the tree in search mode: no rows.
// Rows compare by all three fields, so a changed count forces a rebuild.
TEST(LibraryRowsTest, SearchModeAndRowEquality) {
    const Library lib;
    EXPECT_TRUE(library_rows(lib.subscribed, lib.others, LibraryFilter::All, " x ", {}, 0).empty());
    EXPECT_FALSE(library_rows(lib.subscribed, lib.others, LibraryFilter::All, " \t", {}, 0).empty());
    EXPECT_NE((LibraryRow{1, 2, std::nullopt}), (LibraryRow{1, 3, std::nullopt}));
    EXPECT_NE((LibraryRow{1, 2, std::nullopt}), (LibraryRow{1, 2, std::vector<std::int64_t>{}}));
}

// Limits: the tree reads an error as no limit, a search as 2000.
TEST(LibraryRowsTest, Limits) {
    const Result<std::int64_t> error = tl::make_unexpected(Error::message("x"));
    EXPECT_EQ(tree_episode_limit(error), 0);
    EXPECT_EQ(tree_episode_limit(Result<std::int64_t>(7)), 7);
    EXPECT_EQ(search_row_limit(error), 2000);
    EXPECT_EQ(search_row_limit(Result<std::int64_t>(0)), 2000);
    EXPECT_EQ(search_row_limit(Result<std::int64_t>(50)), 50);
    EXPECT_EQ(library_filter_from_index(3), LibraryFilter::Played);
    EXPECT_EQ(library_filter_from_index(5), LibraryFilter::All);
    EXPECT_EQ(library_filter_from_index(-1), LibraryFilter::All);
}

// The selection after a rebuild: the remembered id where it is now, else the
// old index capped at the last row; an emptied list keeps none.
TEST(SelectionAfterRebuildTest, ByIdThenByCappedIndex) {
    using Ids = std::vector<std::optional<std::int64_t>>;
    struct Case {
        Ids old_ids;
        std::optional<std::size_t> old_selection;
        Ids new_ids;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {{1, 2, 3}, 1, {5, 1, 2}, 2},                     // found by id
        {{1, 2, 3}, 1, {1, 3, 4}, 1},                     // gone: the old index
        {{1, 2, 3}, 2, {1}, 0},                           // gone: index capped at the last row
        {{1, 2, 3}, std::nullopt, {1, 2}, std::nullopt},  // nothing was selected
        {{1, 2, 3}, 0, {}, std::nullopt},                 // emptied list
        {{1}, 4, {7, 8}, 1},                              // index beyond the kept ids
        {{std::nullopt, 2}, 0, {2, std::nullopt}, 0},     // a row without id is found by index
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(selection_after_rebuild(c.old_ids, c.old_selection, c.new_ids), c.expected) << "case " << i;
    }
}

// A changed episode replaces every copy in both lists; look-ups find it again.
TEST(LibraryRowsTest, ReplaceAndFind) {
    Library lib;
    Episode changed = ep(901, true, true);
    changed.title = "new";
    replace_episode(lib.subscribed, lib.others, changed);
    const auto found = find_episode(lib.subscribed, lib.others, 901);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->episode->title, "new");
    EXPECT_EQ(found->podcast->id, 9);
    EXPECT_EQ(find_podcast(lib.subscribed, lib.others, 9), &lib.others[0]);
    EXPECT_EQ(find_podcast(lib.subscribed, lib.others, 4), nullptr);
    EXPECT_EQ(podcast_titles(lib.subscribed, lib.others).at(9), "p9");
}

}  // namespace
}  // namespace tidelark::ui
