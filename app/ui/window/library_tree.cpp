/*
 * Builds the library tree's rows from a LibrarySource and keeps them in step with it at as little
 * cost to the view as possible. fill compares the rows it would show with those it last built:
 * equal rows only get their texts rewritten, anything else goes through rebuild, which then
 * restores expansion and selection. A podcast's episodes are added later by refresh_tree_episodes,
 * and loaded_ records which podcasts have had that. The id-to-item maps let later refreshes find a
 * row, and marks_ remembers the state last written into each text. With no tree control the maps
 * are still filled, with empty items.
 */
#include "app/ui/window/library_tree.h"

#include <gtk/gtk.h>

#include "core/log.h"

namespace tidelark::ui {

namespace {

// The item data of podcast and episode items.
class ItemData final : public wxClientData {
public:
    explicit ItemData(ListItem item) : item(item) {}
    ListItem item;
};

// The marks are separate bits, so a queued episode that is also playing has 1 | 2 = 3, and
// refresh_marks can compare both states at once.
constexpr std::uint8_t QUEUED_MARK = 1;
constexpr std::uint8_t PLAYING_MARK = 2;

// An unset queued callback or an unset playing_id counts as "no", so a source that supplies
// neither gives 0.
std::uint8_t marks_of(const LibrarySource& source, std::int64_t id) {
    std::uint8_t marks = 0;
    if (source.queued && source.queued(id)) marks |= QUEUED_MARK;
    if (source.playing_id && *source.playing_id == id) marks |= PLAYING_MARK;
    return marks;
}

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again. The placeholder must not be empty, because find matches an
// empty string at every position.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Freezes the tree for a batch of changes and thaws it however the batch ends.
class FrozenTree {
public:
    // A null tree is accepted, so callers need no check of their own. Freezes are counted by
    // wxWidgets, which is why each one needs exactly one matching Thaw.
    explicit FrozenTree(wxWindow* tree) : tree_(tree) {
        if (tree_ != nullptr) tree_->Freeze();
    }
    ~FrozenTree() {
        if (tree_ != nullptr) tree_->Thaw();
    }
    // A copy would thaw a second time for a single freeze.
    FrozenTree(const FrozenTree&) = delete;
    FrozenTree& operator=(const FrozenTree&) = delete;

private:
    wxWindow* tree_;
};

// Left and Right on the tree view's cursor row, as GTK's own + and - keys
// and BackSpace act: the row's expanded state and the cursor change the way
// a user's keys change them, so a screen reader hears "expanded" or the new
// row, and a cursor moved to another row selects it.
void tree_arrow(GtkTreeView* view, bool right) {
    // GTK hands out a newly allocated path that this function owns. After the null check every
    // branch runs on to the free at the end, so a new early return would have to free it too.
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(view, &path, nullptr);
    if (path == nullptr) return;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    const bool parent = gtk_tree_model_get_iter(model, &iter, path) && gtk_tree_model_iter_has_child(model, &iter);
    const bool expanded = parent && gtk_tree_view_row_expanded(view, path);
    // For a closed podcast at path 0:1, Right opens it, a second Right moves the cursor to 0:1:0,
    // Left from there goes back to 0:1, and another Left closes it. Left on a closed podcast moves
    // to the root at path 0. Right on a row without children matches no branch and changes
    // nothing.
    if (right && parent && !expanded) {
        gtk_tree_view_expand_row(view, path, FALSE);
    } else if (right && expanded) {
        gtk_tree_path_down(path);
        gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
    } else if (!right && expanded) {
        // The open case comes first, so Left closes an open row before it ever leaves it. The
        // depth test is needed because gtk_tree_path_up also succeeds on a top-level row and
        // leaves an empty path, which names no row to put the cursor on.
        gtk_tree_view_collapse_row(view, path);
    } else if (!right && gtk_tree_path_get_depth(path) > 1 && gtk_tree_path_up(path)) {
        gtk_tree_view_set_cursor(view, path, nullptr, FALSE);
    }
    gtk_tree_path_free(path);
}

// Runs before the tree view's own key handling, which takes plain Left and
// Right to move between the cells of a row (and the control's key event
// comes only after that).
gboolean on_tree_view_key(GtkWidget* widget, GdkEventKey* event, gpointer) {
    // The mask drops lock keys such as Caps Lock, so the arrows still work with those on. With a
    // real modifier held, FALSE passes the key on and command keys like Ctrl+Left reach their own
    // handler.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
    const bool right = event->keyval == GDK_KEY_Right || event->keyval == GDK_KEY_KP_Right;
    const bool left = event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left;
    if (!right && !left) return FALSE;
    tree_arrow(GTK_TREE_VIEW(widget), right);
    // The key counts as handled even when tree_arrow had nothing to do; otherwise GTK would move
    // between cells on a row without children.
    return TRUE;
}

}  // namespace

// Besides composing the text this records the marks in marks_, which refresh_marks later takes as
// what the row shows. Call it only for text that is about to be put into the episode's row, or a
// needed update will be skipped. An episode without an id gets no marks and leaves no record.
std::string LibraryTree::episode_text(const LibrarySource& source, const Episode& episode,
                                      std::optional<std::string_view> podcast_title) {
    const std::uint8_t marks = episode.id ? marks_of(source, *episode.id) : 0;
    if (episode.id) marks_[*episode.id] = marks;
    return episode_row_text(source.words, episode, podcast_title, (marks & QUEUED_MARK) != 0,
                            (marks & PLAYING_MARK) != 0);
}

void LibraryTree::fill(const LibrarySource& source) {
    // The loaded podcasts' rows carry their episodes: read them first (a view
    // reload reads the podcasts alone), so that a reload that changed nothing
    // compares equal and only rewrites texts.
    if (source.read_episodes) {
        for (const std::int64_t id : loaded_) source.read_episodes(id);
    }
    std::vector<LibraryRow> rows =
        library_rows(source.podcasts, source.other_podcasts, source.filter, source.search_text, loaded_,
                     tree_episode_limit(source.episode_limit), source.unread);
    // Two empty lists would compare equal, yet rewriting texts creates no items, not even the
    // root. An empty result therefore takes the rebuild path each time.
    if (!rows.empty() && rows == rows_) {
        rewrite_texts(source);
        return;
    }
    rebuild(source);
}

// Items stay in place here, so expansion, selection and scroll position are untouched. Podcasts or
// episodes that cannot be found are skipped, and a row whose shown list is unset has only its
// podcast text renewed.
void LibraryTree::rewrite_texts(const LibrarySource& source) {
    for (const LibraryRow& row : rows_) {
        const Podcast* podcast = find_podcast(source.podcasts, source.other_podcasts, row.podcast_id);
        if (podcast == nullptr) continue;
        if (const auto item = podcast_items_.find(row.podcast_id); item != podcast_items_.end()) {
            set_text_if_changed(item->second, podcast_item_text(*podcast, row.matches));
        }
        if (!row.shown) continue;
        for (const std::int64_t id : *row.shown) {
            const auto item = episode_items_.find(id);
            if (item == episode_items_.end()) continue;
            for (const Episode& episode : podcast->episodes) {
                if (episode.id == id) {
                    set_text_if_changed(item->second, episode_text(source, episode, std::nullopt));
                    break;
                }
            }
        }
    }
}

void LibraryTree::rebuild(const LibrarySource& source) {
    // Must be read before the clearing below, since expanded_podcasts works from loaded_ and
    // podcast_items_.
    const std::vector<std::int64_t> expanded = expanded_podcasts();
    const ListItem selection = tree_selection;
    {
        FrozenTree frozen(tree_);
        episode_items_.clear();
        marks_.clear();
        // Without this, refresh_tree_episodes would take the podcasts for already loaded and leave
        // their new items with just the blank child.
        loaded_.clear();
        podcast_items_.clear();
        root_ = wxDataViewItem();
        // The items are built in the store without telling the view, which
        // then learns of the new content once: item by item, GTK's tree view
        // would be told of every one of thousands of rows.
        wxDataViewTreeStore* store = tree_ != nullptr ? tree_->GetStore() : nullptr;
        if (store != nullptr) {
            store->DeleteAllItems();
            root_ = store->AppendContainer(wxDataViewItem(), wxString::FromUTF8(source.root_text));
        }
        if (is_search(source.search_text)) {
            fill_search_results(source);
        } else {
            fill_podcasts(source);
        }
        if (store != nullptr) {
            store->Cleared();
            // The root can be expanded only after Cleared, because until then the view does not
            // know the new items.
            tree_->Expand(root_);
        }
    }
    // Only podcasts that were open get their episodes back; one that was loaded but closed returns
    // to its blank child. After a switch to search results there are no podcast items, so nothing
    // is expanded.
    for (const std::int64_t id : expanded) {
        refresh_tree_episodes(source, id);
        if (const auto item = podcast_items_.find(id); item != podcast_items_.end() && tree_ != nullptr) {
            tree_->Expand(item->second);
        }
    }
    // Runs after the expansion above because episode items exist only once their podcast has been
    // loaded again. If episode 13 was selected and its podcast 1 is now closed, podcast 1 is
    // selected instead. Any other kind of selection restores nothing.
    if (selection.kind == ListItem::Kind::Podcast) {
        if (const auto item = podcast_items_.find(selection.id); item != podcast_items_.end()) select_item(item->second);
    } else if (selection.kind == ListItem::Kind::Episode) {
        if (const auto item = episode_items_.find(selection.id); item != episode_items_.end()) {
            select_item(item->second);
        } else {
            // Not shown: its podcast's item, found through the episode, whose
            // podcast may not have been read yet.
            if (source.read_podcast_of) source.read_podcast_of(selection.id);
            if (const auto found = find_episode(source.podcasts, source.other_podcasts, selection.id);
                found && found->podcast->id) {
                if (const auto podcast = podcast_items_.find(*found->podcast->id); podcast != podcast_items_.end()) {
                    select_item(podcast->second);
                }
            }
        }
    }
    // Computed last, when loaded_ and the episodes read are final, and with the same arguments as
    // in fill. If the two calls differed, an unchanged reload would not compare equal and would
    // rebuild the tree.
    rows_ = library_rows(source.podcasts, source.other_podcasts, source.filter, source.search_text, loaded_,
                         tree_episode_limit(source.episode_limit), source.unread);
}

// Results hang directly under the root, without podcast items. A missing search callback or a
// failed search leaves the root empty.
void LibraryTree::fill_search_results(const LibrarySource& source) {
    if (!source.search) return;
    auto results = source.search(source.search_text, search_row_limit(source.episode_limit));
    if (!results) {
        log::target("tidelark::ui")->warn("Suche fehlgeschlagen: {}", results.error().display());
        return;
    }
    const auto titles = podcast_titles(source.podcasts, source.other_podcasts);
    for (const Episode& episode : *results) {
        // The row limit was applied by the search before this filter, so fewer rows than the limit
        // can appear even when more episodes match.
        if (!episode.id || !passes_filter(episode, source.filter)) continue;
        std::optional<std::string_view> title;
        if (episode.podcast_id) {
            if (const auto found = titles.find(*episode.podcast_id); found != titles.end()) title = found->second;
        }
        if (tree_ == nullptr) {
            episode_items_.emplace(*episode.id, wxDataViewItem());
            continue;
        }
        const wxDataViewItem item =
            tree_->GetStore()->AppendItem(root_, wxString::FromUTF8(episode_text(source, episode, title)), wxNullIcon,
                                          new ItemData(ListItem::episode(*episode.id)));
        episode_items_.emplace(*episode.id, item);
    }
}

void LibraryTree::fill_podcasts(const LibrarySource& source) {
    for (const Podcast* podcast : considered_podcasts(source.podcasts, source.other_podcasts, source.filter)) {
        const std::size_t count = podcast_item_count(*podcast, source.filter, source.unread);
        // Under the All filter a podcast with a count of 0 keeps its row; under any other filter
        // it is left out.
        if ((source.filter != LibraryFilter::All && count == 0) || !podcast->id) continue;
        if (tree_ == nullptr) {
            podcast_items_.emplace(*podcast->id, wxDataViewItem());
            continue;
        }
        wxDataViewTreeStore* store = tree_->GetStore();
        const wxString text = wxString::FromUTF8(podcast_item_text(*podcast, count));
        auto* data = new ItemData(ListItem::podcast(*podcast->id));
        wxDataViewItem item;
        if (count != 0) {
            item = store->AppendContainer(root_, text, wxNullIcon, wxNullIcon, data);
            // GTK draws an expander only for a row with children: a blank
            // child stands in until the podcast is expanded.
            store->AppendItem(item, wxString());
        } else {
            item = store->AppendItem(root_, text, wxNullIcon, data);
        }
        podcast_items_.emplace(*podcast->id, item);
    }
}

// Loads a podcast's episodes at most once per rebuild: a repeated call stops at the insert. Rows
// are added through the control rather than its store, because the view is already showing the
// tree and has to hear of each change.
void LibraryTree::refresh_tree_episodes(const LibrarySource& source, std::int64_t podcast_id) {
    if (!loaded_.insert(podcast_id).second) return;
    const auto podcast_item = podcast_items_.find(podcast_id);
    if (podcast_item == podcast_items_.end()) return;
    if (source.read_episodes) source.read_episodes(podcast_id);
    const Podcast* podcast = find_podcast(source.podcasts, source.other_podcasts, podcast_id);
    const ShownEpisodes shown = podcast != nullptr ? shown_episodes(*podcast, source.filter,
                                                                    tree_episode_limit(source.episode_limit))
                                                   : ShownEpisodes{};
    FrozenTree frozen(tree_);
    // Removes the blank child from fill_podcasts. A podcast appended as a plain item has none.
    if (tree_ != nullptr && tree_->IsContainer(podcast_item->second)) tree_->DeleteChildren(podcast_item->second);
    for (const Episode* episode : shown.episodes) {
        if (!episode->id) continue;
        wxDataViewItem item;
        if (tree_ != nullptr) {
            item = tree_->AppendItem(podcast_item->second, wxString::FromUTF8(episode_text(source, *episode, std::nullopt)),
                                     -1, new ItemData(ListItem::episode(*episode->id)));
        }
        episode_items_.emplace(*episode->id, item);
    }
    // With 50 of 120 episodes shown, "{n}" becomes 50 and "{total}" becomes 120. The row carries
    // the podcast's data, so selecting it counts as selecting the podcast, and it is not entered
    // in episode_items_.
    if (shown.truncated() && tree_ != nullptr) {
        std::string text = source.truncated_text;
        replace_all(text, "{n}", std::to_string(shown.episodes.size()));
        replace_all(text, "{total}", std::to_string(shown.total));
        tree_->AppendItem(podcast_item->second, wxString::FromUTF8(text), -1,
                          new ItemData(ListItem::podcast(podcast_id)));
    }
}

void LibraryTree::refresh_episode(const LibrarySource& source, std::int64_t episode_id) {
    if (source.read_podcast_of) source.read_podcast_of(episode_id);
    const auto found = find_episode(source.podcasts, source.other_podcasts, episode_id);
    // An episode that no longer passes the filter, or cannot be found under one, must lose its
    // row, which a text change cannot do; fill then works out the rows afresh.
    if (source.filter != LibraryFilter::All && (!found || !passes_filter(*found->episode, source.filter))) {
        fill(source);
        return;
    }
    if (!found) return;
    const auto item = episode_items_.find(episode_id);
    if (item == episode_items_.end()) return;
    std::optional<std::string_view> title;
    // Search rows have no podcast row above them, so they name the podcast in their own text.
    if (is_search(source.search_text)) title = found->podcast->title;
    set_text_if_changed(item->second, episode_text(source, *found->episode, title));
}

// Finds the rows whose recorded marks differ from the current ones, so only those need their
// podcast read. When playback moves from queued episode 13 to queued episode 12, 13 goes from 3 to
// 1 and 12 from 1 to 3, and just these two are rewritten. An episode that is not found keeps its
// old record and is tried again on the next call.
void LibraryTree::refresh_marks(const LibrarySource& source) {
    std::vector<std::int64_t> stale;
    for (const auto& [id, item] : episode_items_) {
        const auto shown = marks_.find(id);
        if (shown == marks_.end() || shown->second != marks_of(source, id)) stale.push_back(id);
    }
    for (const std::int64_t id : stale) {
        if (source.read_podcast_of) source.read_podcast_of(id);
        const auto found = find_episode(source.podcasts, source.other_podcasts, id);
        if (!found) continue;
        std::optional<std::string_view> title;
        if (is_search(source.search_text)) title = found->podcast->title;
        set_text_if_changed(episode_items_.at(id), episode_text(source, *found->episode, title));
    }
}

std::vector<std::int64_t> LibraryTree::expanded_podcasts() const {
    std::vector<std::int64_t> expanded;
    if (tree_ == nullptr) return expanded;
    for (const std::int64_t id : loaded_) {
        const auto item = podcast_items_.find(id);
        if (item != podcast_items_.end() && item->second.IsOk() && tree_->IsExpanded(item->second)) {
            expanded.push_back(id);
        }
    }
    return expanded;
}

// The root and the blank child carry no ItemData, so they yield a default ListItem, as an invalid
// item does.
ListItem LibraryTree::item_data(const wxDataViewItem& item) const {
    if (tree_ == nullptr || !item.IsOk()) return {};
    if (const auto* data = dynamic_cast<const ItemData*>(tree_->GetItemData(item))) return data->item;
    return {};
}

ListItem LibraryTree::selected() const {
    if (tree_ == nullptr) return {};
    return item_data(tree_->GetSelection());
}

// Does not load anything: an episode whose podcast has not been loaded has no row, and the result
// is false.
bool LibraryTree::select_episode(std::int64_t episode_id) {
    const auto item = episode_items_.find(episode_id);
    if (item == episode_items_.end() || !item->second.IsOk()) return false;
    select_item(item->second);
    return true;
}

void LibraryTree::select_item(const wxDataViewItem& item) {
    if (tree_ == nullptr || !item.IsOk()) return;
    tree_->Select(item);
    // Moves the keyboard cursor along with the selection, since tree_arrow starts from the cursor
    // row.
    tree_->SetCurrentItem(item);
    tree_->EnsureVisible(item);
}

void LibraryTree::set_text_if_changed(const wxDataViewItem& item, const std::string& text) {
    if (tree_ == nullptr || !item.IsOk()) return;
    const wxString wanted = wxString::FromUTF8(text);
    // Skipping equal text spares the view and the screen reader a change report for each row of an
    // unchanged reload.
    if (tree_->GetItemText(item) == wanted) return;
    wxDataViewTreeStore* store = tree_->GetStore();
    store->SetItemText(item, wanted);
    // The tree control's own SetItemText only redraws the row; GTK's
    // accessible row keeps the text it read first until the model reports
    // the row as changed, and a screen reader went on speaking the old text.
    store->ItemChanged(item);
}

void give_tree_arrow_keys(wxDataViewTreeCtrl& tree) {
    // Connected to the inner GTK tree view, where a handler added this way runs before the
    // widget's built-in key handling and can stop it by returning TRUE.
    g_signal_connect(tree.GtkGetTreeView(), "key-press-event", G_CALLBACK(on_tree_view_key), nullptr);
}

// Covers the columns that exist at the time of the call, so it has to run after they have been
// added.
void make_rows_read_only(wxDataViewTreeCtrl& tree) {
    for (unsigned int i = 0; i < tree.GetColumnCount(); ++i) {
        wxDataViewRenderer* renderer = tree.GetColumn(i)->GetRenderer();
        renderer->SetMode(wxDATAVIEW_CELL_INERT);
        // The mode alone leaves GTK's text cell editable.
        g_object_set(G_OBJECT(renderer->GetGtkHandle()), "editable", FALSE, nullptr);
    }
}

}  // namespace tidelark::ui
