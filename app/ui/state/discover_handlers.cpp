/*
 * Maps events of the Discover page and the preview window to operations of the window state. The
 * handlers do their work inside `StateCell::enter` and read selections there, so they act on what
 * is selected when the state is entered. The mode numbers drive both the Enter handler and the
 * mode handler, so a new mode needs a case in both.
 */
#include "app/ui/state/discover_handlers.h"

#include <cstddef>
#include <optional>

#include <wx/defs.h>

namespace tidelark::ui {

namespace {

// Must equal the id of the "play" row in the command table of dispatch.cpp.
constexpr std::int32_t PLAY_COMMAND = 6010;

// The entries of the mode choice, in order.
enum DiscoverMode : int { Search = 0, Trending = 1, Recent = 2, Category = 3 };

// The trending list of the selected category, when one is selected.
void load_selected_category(UiState& s) {
    // The same loader takes `std::nullopt` for the trending list without a category.
    if (auto id = s.selected_category_id()) s.load_discover_list(std::move(*id));
}

}  // namespace

void on_discover_search_enter(StateCell& cell, const std::string& text) {
    cell.enter([&](UiState& s) {
        // No selection, or a mode the choice does not have, counts as Search.
        const auto mode = s.view().discover_mode();
        switch (mode ? static_cast<int>(*mode) : Search) {
            case Trending: s.load_discover_list(std::nullopt); return;
            case Recent: s.load_discover_mode(); return;
            case Category:
                if (auto id = s.selected_category_id()) {
                    s.load_discover_list(std::move(*id));
                } else {
                    s.load_discover_categories();
                }
                return;
            default: s.discover_search(text); return;
        }
    });
}

void on_discover_mode(StateCell& cell, int mode) {
    cell.enter([&](UiState& s) {
        // Mode 3 gives (true, false), mode 1 (false, false), and mode 0 or a negative one (false,
        // true).
        s.view().show_discover_controls(mode == Category, mode == Search || mode < 0);
        switch (mode) {
            case Category: s.load_discover_categories(); return;
            case Trending: s.load_discover_list(std::nullopt); return;
            case Recent: s.load_discover_mode(); return;
            default: return;  // Search waits for Enter
        }
    });
}

void on_category_choice(StateCell& cell) { cell.enter(load_selected_category); }

void on_all_categories(StateCell& cell) {
    cell.enter([](UiState& s) {
        // The order matters: the refill comes first, then entry 0 is selected, because the load
        // reads the selected category.
        s.fill_category_choice();
        s.view().select_category(0);
        load_selected_category(s);
    });
}

void on_discover_preview(StateCell& cell) {
    cell.enter([](UiState& s) {
        if (const auto result = s.selected_discover_result()) s.load_discover_preview(result->feed_url);
    });
}

void on_discover_subscribe(StateCell& cell) {
    cell.enter([](UiState& s) {
        if (const auto result = s.selected_discover_result()) s.subscribe(result->feed_url);
    });
}

void on_discover_similar(StateCell& cell) {
    cell.enter([](UiState& s) {
        const auto result = s.selected_discover_result();
        if (!result) return;
        // Exactly one of the two arguments is set; the feed address serves only when the result
        // has no id.
        if (!result->feed_id.empty()) {
            s.start_similar_search(result->feed_id, std::nullopt);
        } else {
            s.start_similar_search(std::nullopt, result->feed_url);
        }
    });
}

bool on_preview_key(StateCell& cell, int key_code) {
    if (key_code != WXK_RETURN && key_code != WXK_NUMPAD_ENTER) return false;
    cell.enter([](UiState& s) { s.run_on_selected_row(PLAY_COMMAND); });
    // The key counts as handled even when a busy state dropped the event.
    return true;
}

void on_preview_menu(StateCell& cell, int id) {
    cell.enter([&](UiState& s) { s.run_on_selected_row(id); });
}

}  // namespace tidelark::ui
