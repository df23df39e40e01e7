/*
 * Carries the application's state to the main, preview and sign-in windows, and answers what the
 * user has selected there. A reload reads the podcasts, then fills the queue, the inbox and the
 * library tree in that order, because the later ones mark their rows with the queue ids that the
 * first one stores in the state. Most methods take the UiState as an argument; the view itself
 * remembers just the widgets and the last shown position. Widget pointers are checked before use:
 * without its widget a setter does nothing and a getter answers an empty value.
 */
#include "app/ui/window/wx_view.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/artwork/artwork.h"
#include "app/i18n/i18n.h"
#include "app/jobs/artwork_jobs.h"
#include "app/ui/state/detail_pane.h"
#include "app/ui/state/read_failure.h"
#include "app/ui/state/ui_state.h"
#include "app/ui/views/position_text.h"
#include "app/ui/views/spent_rows.h"
#include "app/ui/window/accessible.h"
#include "app/ui/window/menu_bar.h"
#include "app/ui/window/status_bar.h"
#include "core/db/listings.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/db/setting.h"
#include "core/library/listings.h"
#include "core/library/playback.h"
#include "core/library/queue.h"
#include "core/runtime/heap.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

namespace {

// Menu items whose check marks and enabled state the view keeps.
constexpr int MENU_SKIP_SILENCE = 6018;
constexpr int MENU_NORMALIZE_LOUDNESS = 6019;
constexpr int MENU_PREVIOUS_EPISODE = 6064;
constexpr int MENU_NEXT_EPISODE = 6065;

wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

void enable_menu_item(wxFrame* frame, int id, bool enabled) {
    // Quietly does nothing without a frame, a menu bar or an item of that id, so callers need not
    // know whether the menu has been built.
    if (frame == nullptr || frame->GetMenuBar() == nullptr) return;
    if (wxMenuItem* item = frame->GetMenuBar()->FindItem(id)) item->Enable(enabled);
}

}  // namespace

// widgets is copied and stays usable for the lists below, which work on the same controls that
// widgets_ points to; detail is moved and must not be used after this.
WxView::WxView(MainWidgets widgets, DetailControl detail)
    : widgets_(widgets),
      detail_(std::move(detail)),
      tree_(widgets.tree),
      queue_(widgets.queue_list),
      inbox_(widgets.inbox_list) {}

void WxView::set_status_text(StatusField field, const std::string& text) {
    // The enumerator's value is the field number, so the two must stay in step. A text for field 0
    // is also spoken, and a number the bar does not have is dropped.
    if (widgets_.status_bar != nullptr) widgets_.status_bar->set_text(static_cast<int>(field), wx(text));
}

void WxView::select_page(Page page) {
    // Page values double as tab indices, here and in the switches below; reordering the tabs means
    // reordering the enumerators.
    if (widgets_.notebook != nullptr) widgets_.notebook->SetSelection(static_cast<std::size_t>(page));
}

ListItem WxView::page_selection() const {
    // An empty item means that nothing is selected, or that the page holds no library items, as on
    // Discover.
    if (widgets_.notebook == nullptr) return {};
    const auto from_list = [](const EpisodeList& list) {
        const auto id = list.selected_id();
        return id ? ListItem::episode(*id) : ListItem{};
    };
    switch (widgets_.notebook->GetSelection()) {
        case static_cast<int>(Page::Queue): return from_list(queue_);
        case static_cast<int>(Page::Inbox): return from_list(inbox_);
        case static_cast<int>(Page::Library): return tree_.selected();
        default: return {};
    }
}

void WxView::focus_library_search() {
    // The page comes first: a control on a hidden notebook page cannot take the focus.
    select_page(Page::Library);
    if (widgets_.library_search_field != nullptr) widgets_.library_search_field->SetFocus();
}

void WxView::focus_detail() {
    detail_.focus();
}

void WxView::focus_page_control() {
    // The tree is the target for the Library page and also the fallback when there is no notebook
    // or no page is selected.
    wxWindow* target = widgets_.tree;
    if (widgets_.notebook != nullptr) {
        switch (widgets_.notebook->GetSelection()) {
            case static_cast<int>(Page::Queue): target = widgets_.queue_list; break;
            case static_cast<int>(Page::Inbox): target = widgets_.inbox_list; break;
            case static_cast<int>(Page::Discover): target = widgets_.discover_search_field; break;
            default: break;
        }
    }
    if (target != nullptr) target->SetFocus();
}

// ---- Lists and tree -------------------------------------------------------

void WxView::reload_views(UiState& state) {
    // The lists go first because the tree's source needs the podcasts and queue ids they leave in
    // the state.
    reload_lists(state);
    fill_library_tree(state);
}

void WxView::reload_lists(UiState& state) {
    // A read that fails leaves its list as it was (the tree then shows the
    // podcasts it showed) and is reported; the other lists go on.
    state.read_podcast_lists();
    // The queue before the inbox: this call renews state.queue_ids, from which the inbox rows take
    // their "in queue" marks. The other way round, the inbox would show the queue as it was before
    // the reload.
    refresh_queue_list(state);
    refresh_inbox_list(state);
    update_episode_nav(state);
}

namespace {

std::optional<std::int64_t> playing_id(const UiState& state) {
    // An episode without an id cannot be matched to a row, so it counts as nothing playing.
    return state.current_episode ? state.current_episode->id : std::nullopt;
}

// What the rows of a list are written with, taken from the state once per
// refill (and kept by a fill in steps, as the state's podcasts may be read
// again before its last row is shown).
struct RowContext {
    RowWords words;
    // Podcast id to title, held as own strings so that they outlive a change of the state's
    // podcasts.
    std::map<std::int64_t, std::string> titles;
    // The queue's episodes, marked in the rows; none: no marks (the queue list itself).
    std::optional<std::vector<std::optional<std::int64_t>>> queue_ids;
    std::optional<std::int64_t> playing;

    RowContext(const UiState& state, const std::vector<std::optional<std::int64_t>>* queued)
        : words(RowWords::for_language(state.lang)),
          titles(podcast_titles(state.podcasts, state.other_podcasts)),
          playing(playing_id(state)) {
        // A copy, not the pointer: a fill in steps goes on using it after the caller has returned.
        if (queued != nullptr) queue_ids = *queued;
    }

    // The row of an episode, with its podcast's title.
    std::string text(const Episode& episode) const {
        // The view points into titles, which outlives this call. It stays empty for an episode
        // with no podcast or an unknown one, and the row is then written without a title.
        std::optional<std::string_view> title;
        if (episode.podcast_id) {
            if (const auto found = titles.find(*episode.podcast_id); found != titles.end()) title = found->second;
        }
        // The check of episode.id matters: queue entries are optionals and two empty ones compare
        // equal, so without it an episode that has no id would match an empty entry and be marked
        // as queued.
        const bool queued = queue_ids && episode.id &&
                            std::find(queue_ids->begin(), queue_ids->end(), episode.id) != queue_ids->end();
        const bool is_playing = episode.id && playing && *episode.id == *playing;
        return episode_row_text(words, episode, title, queued, is_playing);
    }
};

// The rows of a list: every episode with its podcast's title.
std::vector<EpisodeRow> episode_rows(const UiState& state, const std::vector<Episode>& episodes,
                                     const std::vector<std::optional<std::int64_t>>* queue_ids) {
    // Built once for the whole list; building it for each row would collect the titles of all
    // podcasts again every time.
    const RowContext context(state, queue_ids);
    std::vector<EpisodeRow> rows;
    rows.reserve(episodes.size());
    for (const Episode& episode : episodes) rows.push_back({episode.id, context.text(episode)});
    return rows;
}

// A rebuild that moves a list's selection to another row (the selected
// episode left the list) sends no selection event. While the user is in that
// list, the window's selection follows the row the list now shows selected,
// which is the row a screen reader speaks: the next command (Ctrl+E, Ctrl+D,
// F3 ...) must act on it, not on the episode that is no longer listed.
void follow_moved_selection(UiState& state, const EpisodeList& list, bool rebuilt) {
    // Without the focus the user is not in this list, and the window's selection may belong to
    // another list or the tree, so it is left alone.
    if (!rebuilt || list.control() == nullptr || !list.control()->HasFocus()) return;
    const auto id = list.selected_id();
    // When the state already has this episode, or the list shows none, nothing is selected again
    // and the detail page is not rebuilt.
    if (!id || (state.selection && state.selection->id == id)) return;
    state.select_episode(*id);
}

}  // namespace

void WxView::refresh_queue_list(UiState& state) {
    auto episodes = db::queue(state.library.db, db::EpisodeDetail::WithoutDescription);
    if (!episodes) {
        report_read_failure(state, episodes.error());  // the list keeps its rows
        return;
    }
    // No queue ids are given: every row here is queued, so the mark would say nothing.
    const bool rebuilt = queue_.refill(episode_rows(state, *episodes, nullptr));
    // Taken from the refilled list so that position n in the state is row n on screen. It must
    // precede refresh_marks below, whose source reads these ids through a pointer.
    state.queue_ids = queue_.ids();
    follow_moved_selection(state, queue_, rebuilt);
    // The tree's rows say "in queue" and "playing" as the queue's do.
    tree_.refresh_marks(library_source(state));
}

void WxView::refresh_inbox_list(UiState& state) {
    // The inbox the storer read after a refresh, else read here; only the
    // fields of the rows are read (a 100,000-row inbox is common after a
    // first refresh).
    std::vector<db::EpisodeRowFields> rows;
    if (state.inbox_snapshot) {
        // Moving the rows out leaves the optional engaged, so it is reset as well. The snapshot
        // serves one refresh; the next call without a new one reads the database.
        rows = std::move(*state.inbox_snapshot);
        state.inbox_snapshot.reset();
        // Only a snapshot is filled in steps. Rows read from the database below go in at once,
        // however many there are.
        if (rows.size() > INBOX_ROWS_AT_ONCE) {
            fill_inbox_in_steps(state, std::move(rows));
            return;
        }
    } else {
        auto read = db::inbox_rows(state.library.db);
        if (!read) {
            report_read_failure(state, read.error());  // the list keeps its rows
            return;
        }
        rows = std::move(*read);
    }
    // Uses the ids stored by the last queue refresh, so whoever changes the queue has to refresh
    // that list first.
    const RowContext context(state, &state.queue_ids);
    std::vector<EpisodeRow> texts;
    texts.reserve(rows.size());
    for (const db::EpisodeRowFields& row : rows) texts.push_back({row.id, context.text(row.episode())});
    const bool rebuilt = inbox_.refill(texts);
    state.inbox_ids = inbox_.ids();
    follow_moved_selection(state, inbox_, rebuilt);
}

// Hands the list all row ids at once but makes each row's text only when its step comes.
void WxView::fill_inbox_in_steps(UiState& state, std::vector<db::EpisodeRowFields> episodes) {
    std::vector<std::optional<std::int64_t>> ids;
    ids.reserve(episodes.size());
    // The ids are gathered before the records are moved into Rows below, after which episodes is
    // no longer usable.
    for (const db::EpisodeRowFields& episode : episodes) ids.push_back(episode.id);
    struct Rows {
        SpentRows<db::EpisodeRowFields> episodes;
        RowContext context;
    };
    // The records were read on the feed storer's thread: what they free goes
    // back to its heap, which gives it to the system only when told (a few
    // milliseconds, a handful of times for 100,000 rows).
    auto rows = std::make_shared<Rows>(
        Rows{SpentRows<db::EpisodeRowFields>(std::move(episodes), runtime::release_freed_memory),
             RowContext(state, &state.queue_ids)});
    // Each row's text is asked for once: the record is let go with it, so
    // freeing 100,000 records is spread over the steps too. The selection
    // comes back when its row comes in (the rule of a rebuild).
    inbox_.refill_in_steps(std::move(ids),
                           [rows](std::size_t i) { return rows->context.text(rows->episodes.take(i).episode()); });
    state.inbox_ids = inbox_.ids();
}

std::optional<std::size_t> WxView::selected_queue_row() {
    if (!widgets_.queue_list) return std::nullopt;
    const int row = widgets_.queue_list->GetSelection();
    // wxNOT_FOUND is -1 and would become a huge index if cast, so it is turned into an empty
    // optional; the other selection getters do the same.
    if (row == wxNOT_FOUND) return std::nullopt;
    return static_cast<std::size_t>(row);
}

// Selecting from code sends no selection event, so the window's selection in the state is not
// changed by it.
void WxView::select_queue_row(std::size_t row, bool reveal) {
    wxListBox* list = widgets_.queue_list;
    // Refuses a row past the end, which covers every row of an empty list; a caller may pass an
    // index that a refill has just made invalid.
    if (!list || row >= list->GetCount()) return;
    list->SetSelection(static_cast<int>(row));
    if (reveal) list->EnsureVisible(static_cast<int>(row));
}

void WxView::select_inbox_row(std::size_t row) {
    wxListBox* list = widgets_.inbox_list;
    if (!list || row >= list->GetCount()) return;
    list->SetSelection(static_cast<int>(row));
}

// Gathers what the tree needs to fill or update itself. Words, filter, search text, limit and
// playing id are taken now, while the callbacks point into the state and see it as it is when
// called. The source must therefore not outlive the state, and a fresh one is made for each
// operation.
LibrarySource WxView::library_source(UiState& state) {
    LibrarySource source(state.podcasts, state.other_podcasts);
    source.filter = library_filter_from_index(state.library_filter);
    source.search_text = state.library_search;
    source.episode_limit = settings::episode_list_limit(state.library.db);
    source.words = RowWords::for_language(state.lang);
    source.root_text = i18n::tr(state.lang, "tab.library");
    source.truncated_text = i18n::tr(state.lang, "library.truncated");
    const auto* queue_ids = &state.queue_ids;
    // Captures the address of the vector, not a copy. The id is wrapped in an optional to match
    // the element type; an entry without an id never equals it.
    source.queued = [queue_ids](std::int64_t id) {
        return std::find(queue_ids->begin(), queue_ids->end(), std::optional<std::int64_t>(id)) != queue_ids->end();
    };
    source.playing_id = playing_id(state);
    Library* library = &state.library;
    source.search = [library](std::string_view text, std::int64_t limit) {
        return db::search_episodes(library->db, text, limit);
    };
    source.unread = &state.unread_episodes;
    UiState* reader = &state;
    // Episodes are read on demand: the tree asks for a podcast's episodes, or for the podcast of
    // an episode, through these two. They change the state, so filling the tree can alter the
    // podcasts it is working from.
    source.read_episodes = [reader](std::int64_t podcast_id) { reader->podcast_with_episodes(podcast_id); };
    source.read_podcast_of = [reader](std::int64_t episode_id) { reader->read_podcast_of(episode_id); };
    return source;
}

void WxView::fill_library_tree(UiState& state) {
    // The tree keeps its own copy of the selection, which has to be brought up to date before it
    // looks for the item to select again.
    tree_.tree_selection = state.tree_selection;
    tree_.fill(library_source(state));
}

void WxView::refresh_tree_episodes(UiState& state, std::int64_t podcast_id) {
    tree_.refresh_tree_episodes(library_source(state), podcast_id);
}

void WxView::refresh_lists_for(UiState& state, std::int64_t episode_id) {
    tree_.tree_selection = state.tree_selection;
    // One source serves both calls, so the limit is read from the database once. The episode's own
    // row is updated first, then the queued and playing marks of the rows.
    const LibrarySource source = library_source(state);
    tree_.refresh_episode(source, episode_id);
    tree_.refresh_marks(source);
}

void WxView::replace_item(UiState& state, const Episode& episode) {
    // The detail selection is a separate copy and has to be replaced too. The id is checked
    // because two episodes without one would compare equal.
    if (state.selection && episode.id && state.selection->id == episode.id) state.selection = episode;
    // A podcast not read yet takes its episodes as stored now, changed one
    // included: its counts from the last reload may no longer hold.
    if (episode.podcast_id) {
        if (state.unread_episodes.contains(*episode.podcast_id)) state.podcast_with_episodes(*episode.podcast_id);
    } else if (episode.id) {
        // Without a podcast id the podcast has to be looked up through the episode.
        state.read_podcast_of(*episode.id);
    }
    // Runs after the reads, so that the given episode replaces what they brought in and not the
    // reverse.
    replace_episode(state.podcasts, state.other_podcasts, episode);
}

void WxView::select_episode(UiState& state, std::int64_t episode_id) {
    // Must come before the search: an episode of a podcast that is not read yet would not be
    // found.
    state.read_podcast_of(episode_id);
    const auto found = find_episode(state.podcasts, state.other_podcasts, episode_id);
    // An unknown episode leaves the selection and the page as they were.
    if (!found) return;
    // The episode is passed by value. The copy that comes back has the description and becomes the
    // selection, while the one in the lists stays without it.
    state.selection = build_detail_content(state, *found->episode);
    state.selected_podcast_id = state.selection->podcast_id;
    state.detail_item.value = UiState::DetailItem::EpisodeItem{episode_id};
    // Chapters the feed did not give may be in the chapters document or the audio.
    state.load_embedded_chapters(*state.selection, false);
}

void WxView::refresh_row_texts(UiState& state) {
    // Only the preview window's rows and its subscribe button are renewed here, so without a
    // preview there is nothing to do.
    if (!state.preview) return;
    const RowWords words = RowWords::for_language(state.lang);
    const auto playing = playing_id(state);
    if (wxListBox* list = widgets_.preview.episodes) {
        const auto& episodes = state.preview->episodes;
        // Stops at the shorter of the two: with 50 episodes and 40 rows, 40 are visited.
        for (std::size_t i = 0; i < episodes.size() && i < list->GetCount(); ++i) {
            const Episode& episode = episodes[i];
            const bool queued = episode.id && std::find(state.queue_ids.begin(), state.queue_ids.end(),
                                                        episode.id) != state.queue_ids.end();
            const bool is_playing = episode.id && playing && *episode.id == *playing;
            const wxString text = wx(episode_row_text(words, episode, std::nullopt, queued, is_playing));
            // Unchanged rows are not written again, which spares the control, and a screen reader
            // on it, needless change events.
            if (list->GetString(static_cast<unsigned>(i)) != text) list->SetString(static_cast<unsigned>(i), text);
        }
    }
    if (widgets_.preview.subscribe_button != nullptr) {
        // Off only for a podcast that is both stored and subscribed; one with no id can always be
        // subscribed to.
        widgets_.preview.subscribe_button->Enable(!(state.preview->id && state.preview->subscribed));
    }
}

std::optional<std::size_t> WxView::discover_selection() const {
    if (widgets_.discover_results_list == nullptr) return std::nullopt;
    const int row = widgets_.discover_results_list->GetSelection();
    if (row == wxNOT_FOUND) return std::nullopt;
    return static_cast<std::size_t>(row);
}

std::optional<std::size_t> WxView::discover_mode() const {
    if (widgets_.mode_choice == nullptr) return std::nullopt;
    const int mode = widgets_.mode_choice->GetSelection();
    if (mode == wxNOT_FOUND) return std::nullopt;
    return static_cast<std::size_t>(mode);
}

void WxView::show_discover_controls(bool categories, bool search_field) {
    if (widgets_.category_choice != nullptr) widgets_.category_choice->Show(categories);
    if (widgets_.all_categories_check != nullptr) widgets_.all_categories_check->Show(categories);
    if (widgets_.discover_search_field != nullptr) widgets_.discover_search_field->Show(search_field);
    // Showing or hiding a control does not move its neighbours; the page has to be laid out again
    // to close or open the gap.
    if (widgets_.discover_page != nullptr) widgets_.discover_page->Layout();
}

void WxView::set_discover_rows(const std::vector<std::string>& rows) {
    wxListBox* list = widgets_.discover_results_list;
    if (list == nullptr) return;
    // Clearing also drops the selection. The new rows go in with one call instead of one per row,
    // and an empty result just leaves the list empty.
    list->Clear();
    wxArrayString items;
    for (const std::string& row : rows) items.push_back(wx(row));
    if (!items.empty()) list->Append(items);
}

void WxView::set_category_entries(const std::vector<std::string>& labels) {
    wxChoice* choice = widgets_.category_choice;
    if (choice == nullptr) return;
    choice->Clear();
    wxArrayString items;
    for (const std::string& label : labels) items.push_back(wx(label));
    if (!items.empty()) choice->Append(items);
}

void WxView::select_category(std::size_t index) {
    wxChoice* choice = widgets_.category_choice;
    // An index past the last entry is ignored, so the entries have to be set before one is
    // selected.
    if (choice != nullptr && index < choice->GetCount()) choice->SetSelection(static_cast<int>(index));
}

std::optional<std::size_t> WxView::category_selection() const {
    if (widgets_.category_choice == nullptr) return std::nullopt;
    const int index = widgets_.category_choice->GetSelection();
    if (index == wxNOT_FOUND) return std::nullopt;
    return static_cast<std::size_t>(index);
}

std::optional<bool> WxView::all_categories_checked() const {
    // Empty means that there is no check box, which a caller can tell from an unchecked one.
    if (widgets_.all_categories_check == nullptr) return std::nullopt;
    return widgets_.all_categories_check->IsChecked();
}

// ---- The preview window ------------------------------------------------------

void WxView::show_preview(const std::string& title, const std::string& description,
                          const std::vector<std::string>& rows) {
    PreviewWidgets& p = widgets_.preview;
    if (p.frame == nullptr) return;
    p.frame->SetTitle(wx(title));
    // ChangeValue, unlike SetValue, sends no text event, so filling the box is not taken for
    // typing.
    if (p.description != nullptr) p.description->ChangeValue(wx(description));
    if (p.episodes != nullptr) {
        p.episodes->Clear();
        wxArrayString items;
        for (const std::string& row : rows) items.push_back(wx(row));
        if (!items.empty()) p.episodes->Append(items);
    }
    // The frame is filled while it may still be hidden, then shown and raised, and only then given
    // the focus, which a hidden window cannot hold.
    p.frame->Show();
    p.frame->Raise();
    if (p.episodes != nullptr) p.episodes->SetFocus();
}

void WxView::hide_preview() {
    // Hidden, not destroyed: widgets_ keeps pointing to the frame and its controls for the next
    // preview.
    if (widgets_.preview.frame != nullptr) widgets_.preview.frame->Hide();
}

void WxView::set_preview_status(const std::string& text) {
    // Goes to field 0, so the text is spoken too, even when it repeats the last one.
    if (widgets_.preview.status_bar != nullptr) widgets_.preview.status_bar->set_text(0, wx(text));
}

std::optional<std::size_t> WxView::preview_selection() const {
    if (widgets_.preview.episodes == nullptr) return std::nullopt;
    const int row = widgets_.preview.episodes->GetSelection();
    if (row == wxNOT_FOUND) return std::nullopt;
    return static_cast<std::size_t>(row);
}

// ---- The sign-in window ------------------------------------------------------

void WxView::show_sign_in_window() {
    wxFrame* frame = widgets_.pairing.frame;
    if (frame == nullptr) return;
    frame->Show();
    frame->Centre(wxBOTH);
    frame->Raise();
}

std::string WxView::sign_in_code() const {
    if (widgets_.pairing.code_field == nullptr) return {};
    return widgets_.pairing.code_field->GetValue().utf8_string();
}

void WxView::select_sign_in_code() {
    wxTextCtrl* field = widgets_.pairing.code_field;
    if (field == nullptr) return;
    field->SelectAll();
    field->SetFocus();
}

// ---- Detail pane ------------------------------------------------------------

Episode WxView::build_detail_content(UiState& state, Episode episode) {
    // The lists hold episodes without their descriptions: the page reads it.
    if (!episode.description && episode.id) {
        // Two checks: the read succeeded, and the episode exists. If either fails, the page is
        // still shown, without a description.
        if (auto stored = db::episode(state.library.db, *episode.id); stored && *stored) {
            // Only the description is taken from the database; the other fields stay as the caller
            // passed them.
            episode.description = std::move((*stored)->description);
        }
    }
    // The palette is chosen anew for every page, so a change between light and dark shows with the
    // next page that is built.
    detail_.set_content(episode_page(state.lang, episode, episode_page_facts(state, episode),
                                     detail_palette(DetailControl::system_is_dark())));
    return episode;
}

void WxView::show_description_page(const std::string& page_title, const std::string& heading,
                                   const std::string& body) {
    // No state is passed in, so the language comes from the detail control, which apply_language
    // keeps current.
    detail_.set_content(
        plain_text_page(detail_.lang(), page_title, heading, body, detail_palette(DetailControl::system_is_dark())));
}

// ---- Menu bar --------------------------------------------------------------

void WxView::rebuild_menu_bar(UiState& state) {
    if (widgets_.frame != nullptr) build_menu_bar(*widgets_.frame, state.lang);
}

void WxView::close_frame() {
    // true forces the close: a close handler cannot veto it.
    if (widgets_.frame != nullptr) widgets_.frame->Close(true);
}

void WxView::sync_effect_check_items(UiState& state) {
    wxFrame* frame = widgets_.frame;
    if (frame == nullptr || frame->GetMenuBar() == nullptr) return;
    wxMenuBar* menu_bar = frame->GetMenuBar();
    for (const auto& [id, key] : {std::pair{MENU_SKIP_SILENCE, "skip_silence"},
                                  std::pair{MENU_NORMALIZE_LOUDNESS, "normalize_loudness"}}) {
        const auto stored = db::setting(state.library.db, key);
        // A failed read leaves the check mark as it is. A setting that was read but is absent, or
        // is anything but "true", clears it.
        if (!stored) continue;
        // wx allows Check only on checkable items, hence the test before it.
        if (wxMenuItem* item = menu_bar->FindItem(id); item != nullptr && item->IsCheckable()) {
            item->Check(*stored && **stored == "true");
        }
    }
}

// ---- Now playing -----------------------------------------------------------

void WxView::update_episode_nav(UiState& state) {
    const auto enabled = settings::player_episode_nav(state.library.db);
    // A setting that cannot be read counts as on; only a stored "off" disables the navigation. The
    // lookups below are then skipped and both directions stay disabled.
    state.episode_nav_enabled = !enabled || *enabled;
    bool previous = false;
    bool next = false;
    if (state.episode_nav_enabled) {
        const std::optional<std::int64_t> current = state.current_episode ? state.current_episode->id : std::nullopt;
        const auto before = library::previous_from_history(state.library, current, false);
        const auto after = library::queue_neighbour(state.library, current);
        // The outer test is whether both lookups succeeded, the inner has_value whether there is
        // an episode to go to. If one lookup fails, both directions are disabled.
        if (before && after) {
            previous = before->has_value();
            next = after->has_value();
        }
    }
    if (widgets_.previous_button != nullptr) widgets_.previous_button->Enable(previous);
    if (widgets_.next_button != nullptr) widgets_.next_button->Enable(next);
    enable_menu_item(widgets_.frame, MENU_PREVIOUS_EPISODE, previous);
    enable_menu_item(widgets_.frame, MENU_NEXT_EPISODE, next);
}

void WxView::update_position_label(UiState& state) {
    const std::string text = state.position_text();
    // An unchanged text ends the call here, before the range and the slider, so calling this on
    // every tick costs little.
    if (text == position_label_text_) return;
    if (widgets_.position_label != nullptr) widgets_.position_label->SetLabelText(wx(text));
    if (widgets_.position_slider != nullptr) {
        // The slider's own value is a bare number; the name carries the readable position to a
        // screen reader.
        set_accessible_name(*widgets_.position_slider, wx(i18n::tr(state.lang, "player.position") + ": " + text));
    }
    position_label_text_ = text;

    const PlaybackPosition playback = state.playback_position();
    const std::uint32_t maximum = slider_max_secs(playback);
    // The range is set before the value, since the slider keeps its value within the range and
    // would cut off a position beyond the old maximum. The last maximum is remembered so that the
    // range is set only when it changes.
    if (maximum != slider_max_secs_) {
        if (widgets_.position_slider != nullptr) widgets_.position_slider->SetRange(0, static_cast<int>(maximum));
        slider_max_secs_ = maximum;
    }
    // While a hold is on, the label moves on but the slider stays where it was put. The hold ends
    // at its exact time: with one until 5.0 s, a call at 4.9 s returns here and one at 5.0 s
    // clears it and moves the slider.
    if (state.slider_hold_until && state.clock().now() < *state.slider_hold_until) return;
    state.slider_hold_until.reset();
    const int value = slider_value_secs(playback);
    if (widgets_.position_slider != nullptr && widgets_.position_slider->GetValue() != value) {
        widgets_.position_slider->SetValue(value);
    }
}

void WxView::show_buffering(UiState& state) {
    std::int64_t seconds = 0;
    if (state.buffering_since) {
        const Instant now = state.clock().now();
        // A start later than now counts as 0 seconds instead of a negative time. The cast drops
        // the fraction, so 2.9 s shows as 2.
        if (now >= *state.buffering_since) {
            seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *state.buffering_since).count();
        }
    }
    set_status_text(StatusField::Progress, buffering_text(i18n::tr(state.lang, "player.buffering"), seconds));
}

void WxView::show_now_playing(UiState& state, const std::optional<std::string>& cover_url) {
    if (cover_url == state.artwork_url) return;  // the same address, or none again
    // Stored before the job starts, so a second call with the same address meanwhile returns above
    // and starts no second job.
    state.artwork_url = cover_url;
    if (!cover_url) {
        show_placeholder_cover();
        return;
    }
    // One job per change of address; its answer is shown only while the
    // address is still the one asked for (the ArtworkLoaded handler).
    state.start_unmarked_job("artwork", JobThread::Blocking,
                             runtime::Task([sender = state.ui_sender, url = *cover_url,
                                            roots = artwork::local_roots(state.library)]() mutable {
                                 artwork_job(std::move(sender), std::move(url), std::move(roots));
                             }));
}

// Answers false when the picture cannot be shown, in which case the cover on display is left
// untouched.
bool WxView::show_cover(const Thumbnail& picture) {
    if (widgets_.artwork_bitmap == nullptr) return true;  // nothing to show it in
    // The loop below trusts the dimensions, so the buffer must hold exactly 4 bytes per pixel: 300
    // by 200 needs 240,000. The cast comes first so that the product is computed in std::size_t.
    if (picture.width == 0 || picture.height == 0 ||
        picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4) {
        return false;
    }
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    wxImage image(width, height);
    image.InitAlpha();
    unsigned char* rgb = image.GetData();
    unsigned char* alpha = image.GetAlpha();
    // wxImage keeps colour and alpha in separate arrays, so the RGBA bytes are split. For pixel 2,
    // bytes 8 to 10 go to rgb 6 to 8 and byte 11 goes to alpha 2.
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height); i < n; ++i) {
        rgb[i * 3] = picture.rgba[i * 4];
        rgb[i * 3 + 1] = picture.rgba[i * 4 + 1];
        rgb[i * 3 + 2] = picture.rgba[i * 4 + 2];
        alpha[i] = picture.rgba[i * 4 + 3];
    }
    // The longer side shrinks to the cover's size; the other follows, so a
    // wide thumbnail stays wide.
    if (width > COVER_SIZE || height > COVER_SIZE) {
        const std::int64_t longer = std::max(width, height);
        const auto scaled = [longer](std::int64_t side) {
            // Adding half the divisor rounds to the nearest pixel. With a COVER_SIZE of 200, 400
            // by 300 becomes 200 by 150. A 1000 by 1 strip would get height 0, which is no valid
            // size, so 1 is the least.
            return static_cast<int>(std::max<std::int64_t>(1, (side * COVER_SIZE + longer / 2) / longer));
        };
        image.Rescale(scaled(width), scaled(height), wxIMAGE_QUALITY_HIGH);
    }
    const wxBitmap bitmap(image);
    if (!bitmap.IsOk()) return false;
    widgets_.artwork_bitmap->SetBitmap(bitmap);
    widgets_.artwork_bitmap->Refresh();
    return true;
}

void WxView::show_placeholder_cover() {
    if (widgets_.artwork_bitmap == nullptr) return;
    widgets_.artwork_bitmap->SetBitmap(placeholder_bitmap());
    if (wxWindow* parent = widgets_.artwork_bitmap->GetParent()) {
        parent->Refresh();
        parent->Layout();
    }
    widgets_.artwork_bitmap->Refresh();
}

void WxView::apply_language(std::uint8_t lang) {
    // The ui:: is needed: without it the name finds this method, not the free function that
    // relabels the widgets. The detail control is not among those and is told separately.
    ui::apply_language(widgets_, lang);
    detail_.apply_language(lang);
}

// ---- The sign-in window -----------------------------------------------------

bool WxView::has_sign_in_window() const { return widgets_.pairing.frame != nullptr; }

void WxView::show_sign_in_code(const std::string& code) {
    if (widgets_.pairing.code_field == nullptr) return;
    // Set without a text event, then focused so that the keyboard and a screen reader land on the
    // code.
    widgets_.pairing.code_field->ChangeValue(wxString::FromUTF8(code));
    widgets_.pairing.code_field->SetFocus();
}

void WxView::set_sign_in_status(const std::string& text) {
    // Field 0 again, so each step of the sign-in is spoken as well as shown.
    if (widgets_.pairing.status_bar != nullptr) widgets_.pairing.status_bar->set_text(0, wxString::FromUTF8(text));
}

void WxView::hide_sign_in_window() {
    // The frame is kept, so has_sign_in_window stays true while it is hidden.
    if (widgets_.pairing.frame != nullptr) widgets_.pairing.frame->Hide();
}

// ---- Sliders and the queue row, for the playback commands ------------------

std::optional<int> WxView::speed_index() const {
    // The raw slider position; turning it into a speed is left to the caller.
    if (widgets_.speed_slider == nullptr) return std::nullopt;
    return widgets_.speed_slider->GetValue();
}

void WxView::set_speed_index(int index) {
    if (widgets_.speed_slider != nullptr) widgets_.speed_slider->SetValue(index);
}

std::optional<int> WxView::volume_value() const {
    // Empty without a slider, so that a missing control is not mistaken for a volume of 0.
    if (widgets_.volume_slider == nullptr) return std::nullopt;
    return widgets_.volume_slider->GetValue();
}

void WxView::set_volume_value(int percent) {
    if (widgets_.volume_slider != nullptr) widgets_.volume_slider->SetValue(percent);
}


}  // namespace tidelark::ui
