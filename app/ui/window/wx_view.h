/*
 * Declares the window side of the View interface: callers give an operation, and this class
 * applies it to the controls held in MainWidgets, the detail control, the library tree and two
 * episode lists. It has no UiState member, so operations that need the state receive it by
 * reference and can change it during the call. Selections travel the other way, read from the
 * controls by query methods that return an optional where there may be nothing to report. What the
 * class remembers itself is small: the last position text and a slider maximum.
 */
#pragma once
// The real view of the main window: the state's view operations carried out
// on the wx controls. Lists and the tree keep their own item bookkeeping
// (LibraryTree, EpisodeList); the ids of the rows are also written back into
// the state, where the commands read them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/platform/view.h"
#include "app/ui/window/detail_pane.h"
#include "app/ui/window/episode_list.h"
#include "app/ui/window/library_tree.h"
#include "app/ui/window/main_widgets.h"
#include "app/artwork/thumbnail.h"
#include "core/db/listings.h"

namespace tidelark::ui {

class WxView final : public View {
public:
    // An inbox the storer read that is longer than this is shown in steps.
    static constexpr std::size_t INBOX_ROWS_AT_ONCE = 2000;

    // Both arguments are taken by value. The default makes a value-initialised DetailControl, so a
    // view can be built from the widgets alone.
    explicit WxView(MainWidgets widgets, DetailControl detail = {});

    // These return references into the view's own members, so they must not be kept after the view
    // is destroyed. They are not overrides.
    MainWidgets& widgets() { return widgets_; }
    LibraryTree& tree() { return tree_; }
    EpisodeList& queue_list() { return queue_; }
    EpisodeList& inbox_list() { return inbox_; }
    DetailControl& detail() { return detail_; }

    void set_status_text(StatusField field, const std::string& text) override;
    void select_page(Page page) override;
    ListItem page_selection() const override;
    void focus_library_search() override;
    void focus_detail() override;
    void focus_page_control() override;

    void reload_views(UiState& state) override;
    void reload_lists(UiState& state) override;
    void refresh_queue_list(UiState& state) override;
    void refresh_inbox_list(UiState& state) override;
    void fill_library_tree(UiState& state) override;
    void refresh_lists_for(UiState& state, std::int64_t episode_id) override;
    void replace_item(UiState& state, const Episode& episode) override;
    void select_episode(UiState& state, std::int64_t episode_id) override;
    void refresh_row_texts(UiState& state) override;
    // An empty optional differs from row 0, so test has_value() before using the index.
    std::optional<std::size_t> discover_selection() const override;
    std::optional<std::size_t> discover_mode() const override;
    void show_discover_controls(bool categories, bool search_field) override;
    void set_discover_rows(const std::vector<std::string>& rows) override;
    void set_category_entries(const std::vector<std::string>& labels) override;
    void select_category(std::size_t index) override;
    std::optional<std::size_t> category_selection() const override;
    // There are three outcomes: no answer, false and true. An optional holding false still counts
    // as true in a plain if, so the value must be read separately.
    std::optional<bool> all_categories_checked() const override;

    // Asks the frame pointer on every call, so the answer follows widgets_ with no separate flag
    // to keep in step.
    bool has_preview_window() const override { return widgets_.preview.frame != nullptr; }
    void show_preview(const std::string& title, const std::string& description,
                      const std::vector<std::string>& rows) override;
    void hide_preview() override;
    void set_preview_status(const std::string& text) override;
    std::optional<std::size_t> preview_selection() const override;

    void show_sign_in_window() override;
    std::string sign_in_code() const override;
    void select_sign_in_code() override;
    std::optional<std::size_t> selected_queue_row() override;
    void select_queue_row(std::size_t row, bool reveal) override;
    void select_inbox_row(std::size_t row) override;

    // Works on its own copy of the episode; the caller sees changes to it through the returned
    // value.
    Episode build_detail_content(UiState& state, Episode episode) override;
    void show_description_page(const std::string& page_title, const std::string& heading,
                               const std::string& body) override;

    void rebuild_menu_bar(UiState& state) override;
    void close_frame() override;
    void sync_effect_check_items(UiState& state) override;

    void show_now_playing(UiState& state, const std::optional<std::string>& cover_url) override;
    void update_position_label(UiState& state) override;
    void show_buffering(UiState& state) override;

    void refresh_tree_episodes(UiState& state, std::int64_t podcast_id) override;
    void update_episode_nav(UiState& state) override;
    bool show_cover(const Thumbnail& picture) override;

    void apply_language(std::uint8_t lang) override;
    bool has_sign_in_window() const override;
    void show_sign_in_code(const std::string& code) override;
    void set_sign_in_status(const std::string& text) override;
    void hide_sign_in_window() override;
    // Taken from the size of the tree's item collection, so it gives 0 when that is empty.
    std::size_t tree_episode_count() const override { return tree_.episode_items().size(); }
    // The getter may return nothing while the setter needs a plain int, so check the optional
    // before passing a saved index back.
    std::optional<int> speed_index() const override;
    void set_speed_index(int index) override;
    std::optional<int> volume_value() const override;
    void set_volume_value(int percent) override;

private:
    LibrarySource library_source(UiState& state);
    void show_placeholder_cover();
    // Shows the inbox the feed storer read: a longer list in steps.
    void fill_inbox_in_steps(UiState& state, std::vector<db::EpisodeRowFields> episodes);

    // Members are initialised in this declaration order, so widgets_ and detail_ exist before the
    // tree and the lists, whatever order a constructor's initialiser list uses.
    MainWidgets widgets_;
    DetailControl detail_;
    LibraryTree tree_;
    EpisodeList queue_;
    EpisodeList inbox_;
    std::string position_label_text_;  // the text last put into the position label
    // Starts at 0 and is unsigned: subtracting a larger unsigned value wraps to a huge number
    // instead of going negative.
    std::uint32_t slider_max_secs_ = 0;
};

}  // namespace tidelark::ui
