/*
 * Builds the main window around an opened library: reads the stored settings, creates the widgets
 * and the player, and moves them with the platform ports into one state held by a shared cell. The
 * event bindings and timers get that cell, and the start-up work enters the state through it.
 * Order matters: settings are read before the library is moved away, and the frame is shown only
 * after the views are first loaded.
 */
#include "app/ui/main_window.h"

#include <memory>
#include <utility>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "app/i18n/i18n.h"
#include "app/ui/platform/audio_player.h"
#include "app/ui/platform/clock.h"
#include "app/ui/platform/job_spawner.h"
#include "app/ui/window/artwork_cache.h"
#include "app/ui/window/detail_pane.h"
#include "app/ui/window/event_wiring.h"
#include "app/ui/window/main_widgets.h"
#include "app/ui/window/menu_bar.h"
#include "app/ui/window/ui_timers.h"
#include "app/ui/window/wx_desktop.h"
#include "app/ui/window/wx_view.h"
#include "core/audio/player.h"
#include "core/db/reads.h"
#include "core/log.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

namespace {

// Bounds for the stored speed on its way to the player: a stored 5.0 starts at 4.0.
constexpr float SPEED_MIN = 0.25f;
constexpr float SPEED_MAX = 4.0f;

}  // namespace

BuiltWindow build_main_window_parts(Library library, const StateMaker& make_state) {
    // 1. Stored settings, each failure falling back to its default.
    const std::uint8_t lang = i18n::ui_language(library, i18n::GERMAN);
    const auto stored_volume = settings::volume(library.db);
    const int volume = stored_volume ? *stored_volume : 50;
    const auto stored_speed = settings::speed(library.db);
    const double speed = stored_speed ? *stored_speed : 1.0;
    const auto stored_folder = settings::download_folder(library.db);
    const std::string download_folder = stored_folder ? *stored_folder : std::string();

    // 2 to 7. Frame, status bar, notebook pages, detail pane, player rows.
    DetailControl detail;
    // The callback fills the local `detail` through its reference capture, because the pane needs
    // a panel and sizer that exist only while the widgets are being created.
    MainWidgets widgets = create_main_widgets(lang, volume, settings::speed_index(speed),
                                              [lang, &detail](wxPanel* panel, wxBoxSizer* sizer) {
                                                  detail = DetailControl::create(panel, sizer, lang);
                                                  return detail.window();
                                              });
    // Has to come after the callback has assigned `detail` and before `detail` is moved into the
    // view.
    widgets.detail_links = detail.link_list();
    wxFrame* frame = widgets.frame;

    // 8. Menu bar.
    build_menu_bar(*frame, lang);

    // 9. Player: none without an audio output.
    std::unique_ptr<AudioPlayer> player;
    if (auto created = Player::create()) {
        player = std::make_unique<CorePlayer>(std::move(*created));
        // Clamped before the cast: narrowed to eight bits first, 300 would become 44 instead of
        // 100.
        player->set_volume(static_cast<std::uint8_t>(std::clamp(volume, 0, 100)));
        player->set_speed(std::clamp(static_cast<float>(speed), SPEED_MIN, SPEED_MAX));
    }

    // 16, 17. The hidden side windows (their events are bound with the rest).
    widgets.preview = create_preview_window(frame, lang);
    widgets.pairing = create_pairing_window(frame, lang);

    // 10 to 13. The state with its channel, runtime and collaborators.
    auto view = std::make_unique<WxView>(widgets, std::move(detail));
    // Taken before ownership passes to the ports and then the state; the pointer owns nothing and
    // is valid only while that view lives.
    WxView* view_ptr = view.get();
    UiPorts ports;
    ports.view = std::move(view);
    ports.dialogs = std::make_unique<WxDialogs>(frame);
    ports.notifier = std::make_unique<WxNotifier>();
    ports.browser = std::make_unique<WxBrowser>();
    ports.clipboard = std::make_unique<WxClipboard>();
    ports.clock = std::make_unique<SystemClock>();
    ports.jobs = std::make_unique<RuntimeSpawner>();
    // `library` is moved from here on, so later reads go through `state->library`. Without an
    // audio output `player` is null.
    auto state = make_state ? make_state(std::move(library), std::move(ports), std::move(player), lang)
                            : std::make_unique<UiState>(std::move(library), std::move(ports), std::move(player), lang);
    const auto nav = settings::player_episode_nav(state->library.db);
    // A failed read counts as enabled.
    state->episode_nav_enabled = !nav || *nav;
    state->download_folder = download_folder;
    SharedState cell = std::make_shared<StateCell>(std::move(state));
    bind_events(cell, *view_ptr);

    // 14. The first view load, the effect marks, the last episode, automatic downloads.
    cell->enter([&](UiState& s) {
        s.reload_views();
        s.sync_effect_check_items();
        // Two checks per read: the read succeeded, and it found a value. An id whose episode is
        // gone leaves selection and status untouched.
        if (const auto last = settings::last_episode_id(s.library.db); last && *last) {
            if (const auto episode = db::episode(s.library.db, **last); episode && *episode) {
                s.selection = **episode;
                s.set_status(StatusField::Progress, s.tr("player.now_playing") + ": " + (*episode)->title);
            }
        }
        s.run_auto_downloads();
    });

    // 15. Timers: the tick runs from now on, the job-poll timer waits for a job.
    install_timers(*frame, cell);

    // 18. Cover-art cache cleaning, in the background and silent.
    cell->enter([](UiState& s) {
        s.spawner().spawn("artwork-prune", JobThread::Blocking, runtime::Task([] { prune_artwork_cache(); }));
    });

    // 19.
    frame->Show();
    return {cell, view_ptr};
}

// The returned cell and view pointer are dropped here.
void build_main_window(Library library) { build_main_window_parts(std::move(library)); }

}  // namespace tidelark::ui
