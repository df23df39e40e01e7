#pragma once
// What the window's state asks of its widgets. The wx main window implements
// it; tests use the recording fake in app/ui/testing/fakes.h. The operations
// that read or fill the state's own view data (podcast lists, list rows, tree
// items, the detail page) receive the state, so the implementation can take
// what it shows from it and store what it loaded in it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/artwork/thumbnail.h"
#include "app/ui/views/library_rows.h"
#include "core/library/records.h"

namespace tidelark::ui {

class UiState;

// The two fields of the main frame's status bar.
enum class StatusField : std::uint8_t {
    Announcement = 0,  // the sentence of each action, which a screen reader speaks
    Progress = 1,      // progress and background work
};

// The notebook pages in their order.
enum class Page : std::uint8_t { Queue = 0, Inbox = 1, Library = 2, Discover = 3 };

class View {
public:
    virtual ~View() = default;

    // Status bar.
    virtual void set_status_text(StatusField field, const std::string& text) = 0;

    // Pages and focus.
    virtual void select_page(Page page) = 0;
    // What the current page's list or tree shows selected (the row a screen
    // reader speaks there): the episode of the queue or inbox list's selected
    // row, or the tree's selected item; none on the Discover page and without
    // a selected row.
    virtual ListItem page_selection() const = 0;
    virtual void focus_library_search() = 0;
    virtual void focus_detail() = 0;
    // The focus to the main control of the current page: the queue list, the
    // inbox list, the discover search field, else the library tree.
    virtual void focus_page_control() = 0;

    // Lists, tree and episode rows.
    // Reloads the podcasts into the state, then the inbox list, the library
    // tree, the queue list and the episode navigation controls.
    virtual void reload_views(UiState& state) = 0;
    // The same without the library tree, which the caller fills later.
    virtual void reload_lists(UiState& state) = 0;
    virtual void refresh_queue_list(UiState& state) = 0;
    virtual void refresh_inbox_list(UiState& state) = 0;
    virtual void fill_library_tree(UiState& state) = 0;
    // How many episode items the library tree holds (the search's count).
    virtual std::size_t tree_episode_count() const = 0;
    // Adds the episode items under one podcast's tree item (on expansion).
    virtual void refresh_tree_episodes(UiState& state, std::int64_t podcast_id) = 0;
    // The rows of the lists after that one episode changed.
    virtual void refresh_lists_for(UiState& state, std::int64_t episode_id) = 0;
    // Replaces that episode in the selection, every list row and every podcast record.
    virtual void replace_item(UiState& state, const Episode& episode) = 0;
    // Rewrites the rows of the preview window's episode list and enables its
    // subscribe button unless the previewed podcast is subscribed.
    virtual void refresh_row_texts(UiState& state) = 0;
    // The selected row of the queue list; none without a selection (or list).
    virtual std::optional<std::size_t> selected_queue_row() = 0;
    // Selects a row of the queue list; `reveal` also scrolls it into view.
    virtual void select_queue_row(std::size_t row, bool reveal) = 0;
    // Selects a row of the inbox list.
    virtual void select_inbox_row(std::size_t row) = 0;
    // Makes the episode the selection and shows it; nothing when no loaded row has it.
    virtual void select_episode(UiState& state, std::int64_t episode_id) = 0;

    // Discover page.
    // The selected row of the results list; none without one.
    virtual std::optional<std::size_t> discover_selection() const = 0;
    // The mode choice's selection (0 search, 1 trending, 2 recent, 3
    // category); none without the choice or without a selection.
    virtual std::optional<std::size_t> discover_mode() const = 0;
    // Shows or hides the category choice with the all-categories box, and the
    // search field, then lays the page out again.
    virtual void show_discover_controls(bool categories, bool search_field) = 0;
    // Replaces every row of the results list.
    virtual void set_discover_rows(const std::vector<std::string>& rows) = 0;
    // Replaces every entry of the category choice (nothing selected after).
    virtual void set_category_entries(const std::vector<std::string>& labels) = 0;
    virtual void select_category(std::size_t index) = 0;
    // The category choice's selection; none without the choice or a selection.
    virtual std::optional<std::size_t> category_selection() const = 0;
    // Whether the all-categories box is checked; none without the box.
    virtual std::optional<bool> all_categories_checked() const = 0;

    // The Discover preview window, hidden until a preview is shown; hiding
    // never destroys it.
    virtual bool has_preview_window() const = 0;
    // Title, description text and one row per episode; then the window is
    // shown and its episode list gets the focus.
    virtual void show_preview(const std::string& title, const std::string& description,
                              const std::vector<std::string>& rows) = 0;
    virtual void hide_preview() = 0;
    // Field 0 of the preview window's own status bar.
    virtual void set_preview_status(const std::string& text) = 0;
    // The selected row of the preview's episode list; none without one.
    virtual std::optional<std::size_t> preview_selection() const = 0;

    // The sign-in window's other operations (the rest follow the cover):
    // shows it centred on the screen and raised to the front; hiding never
    // destroys it.
    virtual void show_sign_in_window() = 0;
    // The code field's text.
    virtual std::string sign_in_code() const = 0;
    // Selects the code field's whole text and gives the field the focus.
    virtual void select_sign_in_code() = 0;

    // Detail pane.
    // Rebuilds the detail page of the episode and hands the copy back.
    virtual Episode build_detail_content(UiState& state, Episode episode) = 0;
    virtual void show_description_page(const std::string& page_title, const std::string& heading,
                                       const std::string& body) = 0;

    // The menu bar built again in the state's language.
    virtual void rebuild_menu_bar(UiState& state) = 0;
    // Closes the main frame; the close cannot be vetoed (quit).
    virtual void close_frame() = 0;

    // Menu check marks of the two audio effects, from the settings.
    virtual void sync_effect_check_items(UiState& state) = 0;

    // Now playing and the position row.
    // The cover of the episode in the player: the placeholder without an
    // address; a new address starts the artwork job (its answer is shown
    // with show_cover while the address is still current).
    virtual void show_now_playing(UiState& state, const std::optional<std::string>& cover_url) = 0;
    // Position label and slider from the player.
    virtual void update_position_label(UiState& state) = 0;
    // The buffering text in the progress field while a stream opens.
    virtual void show_buffering(UiState& state) = 0;
    // Enables previous/next episode (buttons and menu items) by the library's answers.
    virtual void update_episode_nav(UiState& state) = 0;
    // Shows a decoded cover picture in the player row, scaled down to fit
    // and keeping its aspect ratio; false when it could not become a bitmap.
    virtual bool show_cover(const Thumbnail& picture) = 0;

    // The sign-in window, built hidden with the main window; a pairing shows
    // its steps there.
    // Whether it exists: without it every pairing step is dropped.
    virtual bool has_sign_in_window() const = 0;
    // The user code in its code field, which then gets the keyboard focus.
    virtual void show_sign_in_code(const std::string& code) = 0;
    // Field 0 of its status bar (spoken like the main frame's).
    virtual void set_sign_in_status(const std::string& text) = 0;
    virtual void hide_sign_in_window() = 0;

    // Sets every label, title and accessible name again in the language
    // (0 German, 1 English) after the language setting changed.
    virtual void apply_language(std::uint8_t lang) = 0;

    // The player row's two sliders and the queue list, for the playback
    // commands. A slider that does not exist answers none.
    // The speed slider's index into SPEED_STEPS (0..16).
    virtual std::optional<int> speed_index() const = 0;
    virtual void set_speed_index(int index) = 0;
    // The volume slider, 0..100.
    virtual std::optional<int> volume_value() const = 0;
    virtual void set_volume_value(int percent) = 0;
};

}  // namespace tidelark::ui
