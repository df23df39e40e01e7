/*
 * Turns events of the detail pane into calls on the window state and gathers the facts shown with
 * an episode. Text messages posted by the injected script are decoded by their prefix inside
 * `StateCell::enter` and become an opened link, a focus move or a menu command. Navigations, new
 * windows and the fallback's rows skip that protocol and go straight to the link opener. The
 * script's accelerator list and the lookup of a posted key filter `SHORTCUTS` by the same two
 * conditions, so change them together.
 */
#include "app/ui/state/detail_pane.h"

#include <utility>

#include "app/ui/state/ui_state.h"
#include "app/ui/window/shortcuts.h"
#include "core/db/analysis.h"
#include "core/library/audio_effects.h"

namespace tidelark::ui {

namespace {

// The script around its accelerator object. It runs before any of the page's
// own content and is not bound by the page's content security policy, which
// lets no other script run.
constexpr std::string_view SCRIPT_HEAD = R"js((function () {
  if (window.__tidelarkBridge) { return; }
  window.__tidelarkBridge = true;
  var ACCELERATORS = {)js";
// The combination is spelled as the table spells it: Ctrl, Alt, Shift in that order, then the key,
// so Ctrl+Shift with "ArrowLeft" gives "Ctrl+Shift+Left". Single characters are upper-cased
// because the lookup minds case. `hasOwnProperty` keeps inherited names such as "constructor" from
// counting as entries. The final `true` registers for the capture phase, ahead of handlers on the
// elements themselves.
constexpr std::string_view SCRIPT_TAIL = R"js(};
  var NAMES = {"ArrowLeft": "Left", "ArrowRight": "Right", "ArrowUp": "Up", "ArrowDown": "Down",
               "PageUp": "PgUp", "PageDown": "PgDn", " ": "Space"};
  function post(text) {
    var handler = window.tidelark ||
        (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidelark);
    if (handler) { handler.postMessage(text); }
  }
  document.addEventListener("click", function (event) {
    var node = event.target;
    if (node && node.nodeType !== 1) { node = node.parentElement; }
    var link = node && node.closest ? node.closest("a[href]") : null;
    if (!link) { return; }
    event.preventDefault();
    post("open:" + link.href);
  }, true);
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape" || event.key === "F6") {
      event.preventDefault();
      post("leave");
      return;
    }
    var key = Object.prototype.hasOwnProperty.call(NAMES, event.key) ? NAMES[event.key]
        : (event.key.length === 1 ? event.key.toUpperCase() : event.key);
    var combination = (event.ctrlKey ? "Ctrl+" : "") + (event.altKey ? "Alt+" : "") +
        (event.shiftKey ? "Shift+" : "") + key;
    if (Object.prototype.hasOwnProperty.call(ACCELERATORS, combination)) {
      event.preventDefault();
      post("key:" + combination);
    }
  }, true);
})();
)js";

// `substr` clamps the length, so a text shorter than the prefix just compares unequal. Case
// counts.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The link opener under the re-entry rule.
void open_in_state(StateCell& cell, std::string_view url) {
    cell.enter([&](UiState& s) { s.open_link(std::string(url)); });
}

}  // namespace

EpisodePageFacts episode_page_facts(UiState& state, const Episode& episode) {
    EpisodePageFacts facts;
    if (episode.transcript_url) facts.hints.push_back(state.tr("detail.transcript_available"));
    // One active effect is enough for the loudness hint; with both off it is left out.
    if (const auto audio = library::audio_settings(state.library);
        audio && (audio->skip_silence || audio->normalize_loudness)) {
        std::optional<EpisodeAnalysis> measured;
        if (episode.id) {
            // Two layers: the outer one is empty when the read failed, the inner one when nothing
            // is stored. Either way `measured` stays empty.
            if (auto stored = db::episode_analysis(state.library.db, *episode.id); stored && *stored) {
                measured = std::move(**stored);
            }
        }
        facts.hints.push_back(measured ? measured_hint(state.lang, *measured) : state.tr("audio.not_measured"));
    }
    const bool loading = episode.id && state.chapters_loading.contains(*episode.id);
    // Borrowed from the `chapter_errors` entry, null without one; the map must not change before
    // `chapters_section` has used it.
    const std::string* failure = nullptr;
    if (episode.id) {
        if (const auto it = state.chapter_errors.find(*episode.id); it != state.chapter_errors.end()) {
            failure = &it->second;
        }
    }
    // Both facts are passed on; while loading is set, the section shows the loading line rather
    // than an older error.
    facts.chapters = chapters_section(state.lang, episode, loading, failure);
    return facts;
}

std::string accelerator_list() {
    std::string list;
    for (const Shortcut& row : SHORTCUTS) {
        if (row.accelerator.empty() || row.id == 0) continue;
        if (!list.empty()) list += ',';
        list += '"';
        for (const char c : row.accelerator) {
            // The text lands inside a quoted script string, which a quote or backslash would
            // break.
            if (c != '"' && c != '\\') list += c;
        }
        list += "\":1";
    }
    return list;
}

std::string bridge_script() {
    std::string script(SCRIPT_HEAD);
    script += accelerator_list();
    script += SCRIPT_TAIL;
    return script;
}

std::optional<std::int32_t> key_command(std::string_view combination) {
    for (const Shortcut& row : SHORTCUTS) {
        // The check for an empty accelerator keeps a bare "key:" from matching a row that has
        // none.
        if (!row.accelerator.empty() && row.id != 0 && row.accelerator == combination) return row.id;
    }
    return std::nullopt;
}

void UiState::open_link(const std::string& url) {
    const bool http = starts_with(url, "http://") || starts_with(url, "https://");
    if (!http) {
        announce_error_message(tr("detail.link_refused"));
        return;
    }
    if (browser().open(url)) {
        set_status(StatusField::Announcement, tr("detail.open_link"));
    } else {
        announce_error_message(tr("detail.open_link_failed"));
    }
}

void on_detail_script_message(StateCell& cell, std::string_view message) {
    cell.enter([&](UiState& s) {
        if (message.size() >= 5 && starts_with(message, "open:")) {
            s.open_link(std::string(message.substr(5)));
        } else if (message == "leave") {
            s.view().focus_page_control();
        } else if (starts_with(message, "key:")) {
            // "key:Ctrl+R" is cut to "Ctrl+R", which yields the id whose row starts a refresh; an
            // unknown combination does nothing.
            if (const auto id = key_command(message.substr(4))) s.on_menu(*id);
        }
    });
}

bool on_detail_navigating(StateCell& cell, std::string_view url) {
    if (url.empty() || starts_with(url, "about:")) return false;
    // Vetoed even when the state is busy; the address then stays unopened.
    open_in_state(cell, url);
    return true;
}

void on_detail_new_window(StateCell& cell, std::string_view url) { open_in_state(cell, url); }

void on_detail_link_activated(StateCell& cell, const std::optional<std::string>& url) {
    if (url) open_in_state(cell, *url);
}

}  // namespace tidelark::ui
