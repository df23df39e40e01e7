// The library tree and the episode lists in real native widgets (Xvfb).

#include "app/ui/window/library_tree.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/listbox.h>

#include "app/ui/testing/gui_session.h"
#include "app/ui/window/episode_list.h"

namespace tidelark::ui {
namespace {

Episode ep(std::int64_t id, std::string title, bool played = false) {
    Episode e;
    e.id = id;
    e.podcast_id = id / 100;
    e.title = std::move(title);
    e.is_played = played;
    return e;
}

Podcast pod(std::int64_t id, std::string title, std::vector<Episode> episodes, bool subscribed = true) {
    Podcast p;
    p.id = id;
    p.title = std::move(title);
    p.subscribed = subscribed;
    p.episodes = std::move(episodes);
    return p;
}

class LibraryTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::start_gui_session();
        frame_ = new wxFrame(nullptr, wxID_ANY, "tree");
        ctrl_ = new wxDataViewTreeCtrl(frame_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxDV_NO_HEADER | wxDV_SINGLE);
        frame_->Show();
        testing::pump_events();
    }
    void TearDown() override {
        if (frame_ != nullptr) frame_->Destroy();
    }

    LibrarySource source() {
        LibrarySource s{podcasts, others};
        s.filter = filter;
        s.search_text = search;
        s.episode_limit = limit;
        s.words = {"{p} % listened", "In queue", "Playing"};
        s.root_text = "Library";
        s.truncated_text = "showing {n} of {total}";
        s.queued = [this](std::int64_t id) { return queued.count(id) != 0; };
        s.search = [this](std::string_view text, std::int64_t row_limit) -> Result<std::vector<Episode>> {
            searches.emplace_back(std::string(text), row_limit);
            return search_results;
        };
        return s;
    }

    std::vector<std::string> child_texts(const wxDataViewItem& parent) const {
        std::vector<std::string> texts;
        for (int i = 0; i < ctrl_->GetChildCount(parent); ++i) {
            texts.push_back(ctrl_->GetItemText(ctrl_->GetNthChild(parent, static_cast<unsigned>(i))).utf8_string());
        }
        return texts;
    }

    wxFrame* frame_ = nullptr;
    wxDataViewTreeCtrl* ctrl_ = nullptr;
    std::vector<Podcast> podcasts{pod(1, "Alpha", {ep(101, "a1"), ep(102, "a2", true), ep(103, "a3")}),
                                  pod(2, "Empty", {})};
    std::vector<Podcast> others{pod(9, "Gone", {ep(901, "g1", true)}, false)};
    LibraryFilter filter = LibraryFilter::All;
    std::string search;
    Result<std::int64_t> limit = 0;
    std::set<std::int64_t> queued;
    Result<std::vector<Episode>> search_results = std::vector<Episode>{};
    std::vector<std::pair<std::string, std::int64_t>> searches;
};

// Podcast mode: the visible root, one item per subscribed podcast with its
// count; episode items only after expansion, with the queued word.
TEST_F(LibraryTreeTest, PodcastModeAddsEpisodesOnExpansion) {
    LibraryTree tree(ctrl_);
    queued = {103};
    tree.fill(source());
    EXPECT_EQ(ctrl_->GetItemText(tree.root()), "Library");
    EXPECT_EQ(child_texts(tree.root()), (std::vector<std::string>{"Alpha [3]", "Empty [0]"}));
    EXPECT_TRUE(tree.episode_items().empty());
    EXPECT_TRUE(ctrl_->IsContainer(tree.podcast_items().at(1)));
    EXPECT_FALSE(ctrl_->IsContainer(tree.podcast_items().at(2)));

    tree.refresh_tree_episodes(source(), 1);
    EXPECT_EQ(child_texts(tree.podcast_items().at(1)),
              (std::vector<std::string>{"○ a1", "✓ a2", "○ a3 — In queue"}));
    EXPECT_EQ(tree.item_data(tree.episode_items().at(102)), ListItem::episode(102));
    EXPECT_EQ(tree.item_data(tree.podcast_items().at(1)), ListItem::podcast(1));
    EXPECT_EQ(tree.item_data(tree.root()), ListItem{});
    // A second expansion adds nothing.
    tree.refresh_tree_episodes(source(), 1);
    EXPECT_EQ(ctrl_->GetChildCount(tree.podcast_items().at(1)), 3u);
}

// The episode limit cuts the list and adds the truncation item (with the
// podcast's data); a limit equal to the matches adds none.
TEST_F(LibraryTreeTest, LimitAddsTruncationItem) {
    LibraryTree tree(ctrl_);
    limit = 2;
    tree.fill(source());
    tree.refresh_tree_episodes(source(), 1);
    const auto podcast = tree.podcast_items().at(1);
    EXPECT_EQ(child_texts(podcast), (std::vector<std::string>{"○ a1", "✓ a2", "showing 2 of 3"}));
    EXPECT_EQ(tree.item_data(ctrl_->GetNthChild(podcast, 2)), ListItem::podcast(1));
    EXPECT_EQ(tree.episode_items().size(), 2u);

    LibraryTree exact(ctrl_);
    limit = 3;
    exact.fill(source());
    exact.refresh_tree_episodes(source(), 1);
    EXPECT_EQ(ctrl_->GetChildCount(exact.podcast_items().at(1)), 3u);
}

// A fill with unchanged rows keeps every item and rewrites only texts; a
// changed row rebuilds and brings back the expansion and the selection.
TEST_F(LibraryTreeTest, UnchangedFillRewritesTextsRebuildKeepsExpansionAndSelection) {
    LibraryTree tree(ctrl_);
    tree.fill(source());
    tree.refresh_tree_episodes(source(), 1);
    ctrl_->Expand(tree.podcast_items().at(1));
    // The first fill after an expansion rebuilds once (its rows now carry
    // the shown episodes) and expands the podcast again.
    tree.fill(source());
    EXPECT_TRUE(ctrl_->IsExpanded(tree.podcast_items().at(1)));
    const wxDataViewItem before = tree.episode_items().at(101);
    tree.tree_selection = ListItem::episode(103);

    podcasts[0].episodes[0].is_favorite = true;
    tree.fill(source());
    EXPECT_EQ(tree.episode_items().at(101).GetID(), before.GetID()) << "no rebuild";
    EXPECT_EQ(ctrl_->GetItemText(before).utf8_string(), "○ ⭐ a1");

    podcasts[0].episodes.push_back(ep(104, "a4"));
    tree.fill(source());
    EXPECT_TRUE(ctrl_->IsExpanded(tree.podcast_items().at(1)));
    EXPECT_EQ(child_texts(tree.podcast_items().at(1)).size(), 4u);
    EXPECT_EQ(tree.selected(), ListItem::episode(103));
    EXPECT_EQ(tree.expanded_podcasts(), (std::vector<std::int64_t>{1}));
}

// With a filter, unsubscribed podcasts with matches appear and podcasts
// without matches do not; an episode that leaves the filter rebuilds the tree
// and the selection falls back to its podcast.
TEST_F(LibraryTreeTest, FilterAndChangedEpisode) {
    LibraryTree tree(ctrl_);
    filter = LibraryFilter::Played;
    tree.fill(source());
    EXPECT_EQ(child_texts(tree.root()), (std::vector<std::string>{"Alpha [1]", "Gone [1]"}));
    tree.refresh_tree_episodes(source(), 1);
    tree.tree_selection = ListItem::episode(102);

    podcasts[0].episodes[1].is_played = false;
    podcasts[0].episodes[0].is_played = true;
    tree.refresh_episode(source(), 102);
    EXPECT_FALSE(tree.episode_items().count(102));
    EXPECT_EQ(tree.selected(), ListItem::podcast(1));
}

// Search mode: a flat list under the root with the podcast title; at most
// 2000 rows asked for without a limit; results failing the filter dropped.
TEST_F(LibraryTreeTest, SearchModeListsResultsWithPodcastTitle) {
    LibraryTree tree(ctrl_);
    search = " a ";
    filter = LibraryFilter::Unplayed;
    search_results = std::vector<Episode>{ep(103, "a3"), ep(102, "a2", true), ep(901, "g1")};
    tree.fill(source());
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0], (std::pair<std::string, std::int64_t>{" a ", 2000}));
    EXPECT_EQ(child_texts(tree.root()), (std::vector<std::string>{"○ a3 — Alpha", "○ g1 — Gone"}));
    EXPECT_TRUE(tree.rows().empty());

    search_results = tl::make_unexpected(Error::database("kaputt"));
    tree.fill(source());
    EXPECT_EQ(ctrl_->GetChildCount(tree.root()), 0u);
}

// A list refill with the same ids rewrites changed texts and keeps the
// selection; other ids rebuild and keep the selected episode, or its index
// capped at the last row when it left.
TEST_F(LibraryTreeTest, EpisodeListRefillKeepsSelection) {
    auto* box = new wxListBox(frame_, wxID_ANY);
    EpisodeList list(box);
    EXPECT_TRUE(list.refill({{1, "one"}, {2, "two"}, {3, "three"}}));
    list.select_row(2);
    EXPECT_FALSE(list.refill({{1, "one"}, {2, "TWO"}, {3, "three"}}));
    EXPECT_EQ(box->GetString(1), "TWO");
    EXPECT_EQ(box->GetSelection(), 2);

    EXPECT_TRUE(list.refill({{3, "three"}, {1, "one"}}));
    EXPECT_EQ(list.selected_id(), 3);
    EXPECT_TRUE(list.refill({{1, "one"}, {4, "four"}}));  // 3 left: index 0 stays
    EXPECT_EQ(list.selected_id(), 1);
    list.select_row(1);
    EXPECT_TRUE(list.refill({{5, "five"}}));  // capped at the last row
    EXPECT_EQ(list.selected_id(), 5);
    EXPECT_TRUE(list.refill({}));
    EXPECT_EQ(box->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(list.selected_id(), std::nullopt);
}

// A fill in steps: the list starts empty and grows step by step, each row's
// text asked for once and in order; the selected episode is selected again
// when its row comes in; a plain refill meanwhile (even with the same ids)
// shows the whole list; the timer brings the rest; a list box destroyed
// halfway ends the fill.
TEST_F(LibraryTreeTest, EpisodeListFillsInSteps) {
    constexpr std::int64_t ROWS = 3000;
    auto* box = new wxListBox(frame_, wxID_ANY);
    EpisodeList list(box);
    ASSERT_TRUE(list.refill({{ROWS - 1, "old"}, {5, "five"}}));
    list.select_row(0);

    std::vector<std::optional<std::int64_t>> ids;
    for (std::int64_t id = 1; id <= ROWS; ++id) ids.push_back(id);
    std::vector<std::size_t> asked;
    const auto text_of = [&asked](std::size_t i) {
        asked.push_back(i);
        return "row " + std::to_string(i);
    };
    // A step of no time adds one batch of rows.
    list.refill_in_steps(ids, text_of, std::chrono::milliseconds(0));
    EXPECT_EQ(box->GetCount(), 0u);
    EXPECT_TRUE(list.filling());
    EXPECT_EQ(list.ids(), ids);
    EXPECT_TRUE(list.fill_step());
    const unsigned first = box->GetCount();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, static_cast<unsigned>(ROWS));
    EXPECT_EQ(list.selected_id(), std::nullopt) << "its row is not in yet";
    while (list.fill_step()) {
    }
    EXPECT_FALSE(list.filling());
    ASSERT_EQ(box->GetCount(), static_cast<unsigned>(ROWS));
    EXPECT_EQ(box->GetString(ROWS - 1), "row 2999");
    EXPECT_EQ(list.selected_id(), ROWS - 1);
    ASSERT_EQ(asked.size(), static_cast<std::size_t>(ROWS));
    for (std::size_t i = 0; i < asked.size(); ++i) ASSERT_EQ(asked[i], i);

    // Interrupted by a refill with the same ids: every row shown.
    list.refill_in_steps(ids, text_of, std::chrono::milliseconds(0));
    ASSERT_TRUE(list.fill_step());
    std::vector<EpisodeRow> rows;
    for (std::int64_t id = 1; id <= ROWS; ++id) rows.push_back({id, "again " + std::to_string(id)});
    EXPECT_TRUE(list.refill(rows));
    EXPECT_FALSE(list.filling());
    EXPECT_EQ(box->GetCount(), static_cast<unsigned>(ROWS));
    EXPECT_EQ(list.selected_id(), ROWS - 1);

    // The timer's turns bring the rows without being asked.
    list.refill_in_steps(ids, text_of);
    EXPECT_TRUE(testing::pump_events_until([&] { return !list.filling(); }, std::chrono::seconds(20)));
    EXPECT_EQ(box->GetCount(), static_cast<unsigned>(ROWS));

    list.refill_in_steps(ids, text_of, std::chrono::milliseconds(0));
    ASSERT_TRUE(list.fill_step());
    box->Destroy();
    EXPECT_FALSE(list.fill_step());
    EXPECT_FALSE(list.filling());
    EXPECT_EQ(list.selected_id(), std::nullopt);
}

}  // namespace
}  // namespace tidelark::ui
