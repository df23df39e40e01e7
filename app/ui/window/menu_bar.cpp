/*
 * Keeps one language-independent table of the menus and builds the frame's menu bar from it. The
 * table holds command ids and translation keys, not finished text, so `build_menu_bar` can run
 * again with another language and get the same structure and ids. It walks the table in order,
 * turns each entry into a wx item by its kind, and then swaps the finished bar into the frame. The
 * old bar is fetched before the swap and disposed of after it.
 */
#include "app/ui/window/menu_bar.h"

#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "app/i18n/i18n.h"
#include "app/ui/window/shortcuts.h"

namespace tidelark::ui {

namespace {

using Kind = MenuEntry::Kind;

constexpr MenuEntry item(std::int32_t id, std::string_view label) { return {Kind::Item, id, label}; }
constexpr MenuEntry check(std::int32_t id, std::string_view label) { return {Kind::Check, id, label}; }
constexpr MenuEntry SEP{Kind::Separator, 0, {}};
// Id 0 is never given to wx: the sleep entry only marks where the submenu goes, and its choices
// carry the command ids.
constexpr MenuEntry SLEEP{Kind::SleepSubmenu, 0, "sleep.menu"};

// Converts explicitly from UTF-8, since wxString's plain constructor from a narrow string would
// use the current locale and could garble umlauts.
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

const std::vector<MenuSpec>& menu_specs() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order here is the order on screen.
    static const std::vector<MenuSpec> specs{
        {"menu.file",
         {item(6001, "menu.add_url"), item(6002, "menu.import_opml"), item(6049, "menu.export_opml"),
          item(6004, "menu.refresh"), item(6006, "menu.sync"), item(6003, "menu.settings"), SEP,
          item(CMD_QUIT, "menu.quit")}},
        {"menu.playback",
         {item(6010, "player.play"), item(6011, "player.pause"), item(6012, "player.back15"),
          item(6013, "player.forward30"), item(6064, "player.previous_episode"), item(6065, "player.next_episode"),
          SEP, item(6014, "player.volume_up"), item(6015, "player.volume_down"), item(6016, "player.speed_up"),
          item(6017, "player.speed_down"), item(6062, "player.position"), SEP, check(6018, "audio.skip_silence"),
          check(6019, "audio.normalize"), SLEEP}},
        {"menu.episode",
         {item(6020, "episode.favorite"), item(6021, "episode.played"), item(6022, "episode.download"),
          item(6048, "episode.cancel_download"), item(6054, "episode.delete_download"),
          item(6023, "episode.add_to_queue"), item(6029, "episode.play_next"), SEP, item(6025, "transcript.show"),
          item(6026, "chapter.prev"), item(6027, "chapter.next"), item(6061, "detail.chapters"), SEP,
          item(6046, "queue.move_up"), item(6047, "queue.move_down"), item(6056, "queue.move_top"),
          item(6057, "queue.move_bottom"), item(6058, "queue.move_to"), item(6024, "episode.remove_from_queue"),
          SEP, item(6059, "episode.remove_from_inbox"), item(6060, "inbox.clear")}},
        {"menu.podcast",
         {item(6028, "podcast.settings"), item(6051, "podcast.edit_feed"), item(6063, "podcast.similar"), SEP,
          item(6052, "podcast.remove_feed")}},
        {"menu.view",
         {item(6030, "tab.queue"), item(6031, "tab.inbox"), item(6032, "tab.library"), item(6033, "tab.discover"),
          SEP, item(6053, "library.search"), item(6055, "detail.description"), item(6005, "menu.statistics"), SEP,
          item(6050, "help.title")}},
    };
    return specs;
}

void build_menu_bar(wxFrame& frame, std::uint8_t lang) {
    auto* bar = new wxMenuBar();
    for (const MenuSpec& spec : menu_specs()) {
        auto* menu = new wxMenu();
        for (const MenuEntry& entry : spec.entries) {
            switch (entry.kind) {
                case Kind::Item:
                    menu->Append(entry.id, wx(menu_label(lang, entry.id, entry.label)), wxEmptyString);
                    break;
                case Kind::Check:
                    // A new check item starts unticked, so a rebuild does not carry over the ticks
                    // of the previous bar.
                    menu->AppendCheckItem(entry.id, wx(menu_label(lang, entry.id, entry.label)), wxEmptyString);
                    break;
                case Kind::Separator:
                    menu->AppendSeparator();
                    break;
                case Kind::SleepSubmenu: {
                    auto* sleep = new wxMenu();
                    for (std::size_t i = 0; i < SLEEP_CHOICES.size(); ++i) {
                        // The id encodes the position in `SLEEP_CHOICES`, not its value: the third
                        // choice gets CMD_SLEEP_FIRST + 2. Reordering the choices therefore
                        // changes what each id means, and the ids after CMD_SLEEP_FIRST must stay
                        // free for the whole array.
                        sleep->Append(CMD_SLEEP_FIRST + static_cast<int>(i),
                                      wx(sleep_label(lang, static_cast<int>(SLEEP_CHOICES[i]))), wxEmptyString);
                    }
                    menu->AppendSubMenu(sleep, wx(i18n::tr(lang, entry.label)), wxEmptyString);
                    break;
                }
            }
        }
        bar->Append(menu, wx(i18n::tr(lang, spec.title)));
    }
    // The frame only detaches the bar it had; freeing it is ours. A new bar
    // is built from inside a command of the old one (the settings dialog),
    // so the old one goes when the toolkit is idle, not under its own event.
    wxMenuBar* previous = frame.GetMenuBar();
    // From here the frame owns the new bar, and `GetMenuBar` would return it instead of the old
    // one.
    frame.SetMenuBar(bar);
    if (previous != nullptr && wxTheApp != nullptr) {
        wxTheApp->ScheduleForDestruction(previous);
    } else {
        // Also reached on the first build, where `previous` is null and the delete does nothing.
        // Without an app object there is no idle time to wait for, so an old bar goes at once.
        delete previous;
    }
}

}  // namespace tidelark::ui
