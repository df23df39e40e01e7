#pragma once
// The library tree in a native tree view (wxDataViewTreeCtrl: GTK's tree
// view, which a screen reader reads row by row, unlike wx's own wxTreeCtrl).
//
// Two shapes: podcast mode (a visible root item, one item per podcast, the
// episode items added only when a podcast is expanded) and search mode (the
// root with a flat list of found episodes). A fill whose rows equal the last
// ones only rewrites texts that changed; any other fill rebuilds the tree and
// brings back the expanded podcasts and the selection.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <wx/dataview.h>

#include "app/ui/views/library_rows.h"
#include "app/ui/views/row_text.h"
#include "core/error.h"
#include "core/library/records.h"

namespace tidelark::ui {

// What the tree shows, handed in by the window for each operation.
struct LibrarySource {
    LibrarySource(const std::vector<Podcast>& podcasts, const std::vector<Podcast>& other_podcasts)
        : podcasts(podcasts), other_podcasts(other_podcasts) {}

    const std::vector<Podcast>& podcasts;        // subscribed, by title
    const std::vector<Podcast>& other_podcasts;  // stored but not subscribed
    LibraryFilter filter = LibraryFilter::All;
    std::string_view search_text;
    Result<std::int64_t> episode_limit = 0;  // the setting as read; 0 = no limit
    RowWords words;
    std::string root_text;       // "tab.library"
    std::string truncated_text;  // "library.truncated" with {n} and {total}
    std::function<bool(std::int64_t)> queued;  // whether an episode id is in the queue
    std::optional<std::int64_t> playing_id;    // the episode in the player
    // The library's search (query as typed, row limit).
    std::function<Result<std::vector<Episode>>(std::string_view, std::int64_t)> search;
    // The podcasts whose episodes are not read yet, with their counts; null
    // when every podcast holds its episodes.
    const UnreadCounts* unread = nullptr;
    // Reads the episodes of one podcast (by podcast id) or of an episode's
    // podcast (by episode id) into the podcast lists; nothing when they are
    // read already.
    std::function<void(std::int64_t)> read_episodes;
    std::function<void(std::int64_t)> read_podcast_of;
};

class LibraryTree {
public:
    // `tree` may be null (not created): the model state is still kept.
    explicit LibraryTree(wxDataViewTreeCtrl* tree) : tree_(tree) {}

    // Rebuilds the tree, or only rewrites its texts when the rows are unchanged.
    void fill(const LibrarySource& source);
    // Adds the episode items of one podcast (once until the next rebuild).
    void refresh_tree_episodes(const LibrarySource& source, std::int64_t podcast_id);
    // Rewrites the item of one changed episode; rebuilds when a filter is on
    // and the episode no longer passes it.
    void refresh_episode(const LibrarySource& source, std::int64_t episode_id);
    // Rewrites the episode items whose "in queue" or "playing" word no longer
    // holds: the queue or the episode in the player changed.
    void refresh_marks(const LibrarySource& source);

    // The loaded podcasts whose items are expanded.
    std::vector<std::int64_t> expanded_podcasts() const;
    // What an item stands for (none for the root, the placeholder and unknown items).
    ListItem item_data(const wxDataViewItem& item) const;
    // The selected item's data.
    ListItem selected() const;

    // The last selected item, written by the selection handler; a rebuild
    // selects it again.
    ListItem tree_selection;

    // Selects, focuses and shows the item of that episode; false when it has none.
    bool select_episode(std::int64_t episode_id);

    const std::vector<LibraryRow>& rows() const { return rows_; }
    const std::map<std::int64_t, wxDataViewItem>& podcast_items() const { return podcast_items_; }
    const std::map<std::int64_t, wxDataViewItem>& episode_items() const { return episode_items_; }
    const std::set<std::int64_t>& loaded_podcasts() const { return loaded_; }
    wxDataViewItem root() const { return root_; }
    wxDataViewTreeCtrl* control() const { return tree_; }

private:
    void rewrite_texts(const LibrarySource& source);
    void rebuild(const LibrarySource& source);
    void fill_search_results(const LibrarySource& source);
    void fill_podcasts(const LibrarySource& source);
    void select_item(const wxDataViewItem& item);
    void set_text_if_changed(const wxDataViewItem& item, const std::string& text);
    // The row text of an episode item; remembers which of the two words it carries.
    std::string episode_text(const LibrarySource& source, const Episode& episode,
                             std::optional<std::string_view> podcast_title);

    wxDataViewTreeCtrl* tree_;
    wxDataViewItem root_;
    std::vector<LibraryRow> rows_;
    std::map<std::int64_t, wxDataViewItem> podcast_items_;
    std::map<std::int64_t, wxDataViewItem> episode_items_;
    std::set<std::int64_t> loaded_;
    // Per episode item: whether its text says "in queue" (bit 0) and "playing" (bit 1).
    std::map<std::int64_t, std::uint8_t> marks_;
};

// The tree's rows are never edited: wxDataViewTreeCtrl makes its text cells
// editable, and GTK then opens an edit box on Enter instead of activating the row.
void make_rows_read_only(wxDataViewTreeCtrl& tree);
// Plain Left and Right act as a tree's arrow keys (GTK's tree view gives them
// to the cells of a row): Right opens a closed podcast and steps into an open
// one; Left closes an open podcast and goes from an episode to its podcast.
void give_tree_arrow_keys(wxDataViewTreeCtrl& tree);

}  // namespace tidelark::ui
