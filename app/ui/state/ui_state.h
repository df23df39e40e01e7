#pragma once
// Everything the main window knows, in one value reached only on the UI
// thread: by the toolkit's event handlers and the two timers, each through
// the re-entry guard of state_cell.h. Background jobs never touch it; they
// report through the UI channel, and the message pump applies their results
// here.
//
// What touches the toolkit or the desktop goes through the small interfaces
// in app/ui/platform/ (view, dialogs, notifier, browser, clipboard, clock,
// job spawner, timers, audio player), so every handler can be tested without
// a display (app/ui/testing/).
//
// The operations of the window's commands and job results are member
// functions, one per operation, spread over files by role. Those marked
// "virtual" below are called by the tick or the pump; they are virtual so
// that tests of the tick and the pump can record them without running them.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/jobs/job_guard.h"
#include "app/jobs/job_kind.h"
#include "app/jobs/ui_channel.h"
#include "app/jobs/ui_message.h"
#include "app/ui/commands/feed_results.h"
#include "app/ui/commands/feed_storer.h"
#include "app/ui/platform/audio_player.h"
#include "app/ui/platform/clock.h"
#include "app/ui/platform/desktop.h"
#include "app/ui/platform/dialogs.h"
#include "app/ui/platform/job_spawner.h"
#include "app/ui/platform/timer.h"
#include "app/ui/platform/view.h"
#include "app/ui/state/download_queue.h"
#include "app/ui/views/library_rows.h"
#include "app/ui/views/position_text.h"
#include "core/error.h"
#include "core/library/account.h"
#include "core/library/library.h"
#include "core/library/queue.h"
#include "core/library/records.h"
#include "core/server/records.h"
#include "core/library/refresh.h"
#include "core/library/sync_prepare.h"
#include "core/measure/measure.h"
#include "core/net/connectivity.h"
#include "core/server/feed_job.h"
#include "core/runtime/task.h"
#include "core/search/public_search.h"

namespace tidelark::ui {

struct MenuCommand;
struct SettingsForm;
struct SettingsOutcome;
enum class AccountAction : std::uint8_t;

// The interval of the tick timer and of the job-poll timer.
inline constexpr std::chrono::milliseconds TICK_INTERVAL{1000};
inline constexpr std::chrono::milliseconds POLL_INTERVAL{100};
// The longest one pump applies messages before it leaves the rest for the
// next one.
inline constexpr std::chrono::milliseconds DRAIN_SLICE{50};
// After a pump that used its whole slice, or whose handler put its message
// back for a later turn, the timers' next pump waits at least this long: the
// tick and the job-poll timer may both be due, and the window's loop needs
// idle turns between long pumps (a screen reader's request needs several),
// not only one.
inline constexpr std::chrono::milliseconds DRAIN_PAUSE{20};
// How often the tick considers the connectivity probe, and the automatic
// refresh and sync.
inline constexpr std::chrono::seconds PROBE_INTERVAL{30};
inline constexpr std::chrono::seconds AUTO_CHECK_INTERVAL{60};
// When the tick tries the revision watch again: no watch request (the device
// is not linked), and a request that could not be prepared.
inline constexpr std::chrono::seconds WATCH_RETRY_UNLINKED{300};
inline constexpr std::chrono::seconds WATCH_RETRY_ERROR{60};

// The window's collaborators outside the state. All must be set.
struct UiPorts {
    std::unique_ptr<View> view;
    std::unique_ptr<Dialogs> dialogs;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<JobSpawner> jobs;
};

// How a job starter wants its job run.
struct JobStart {
    std::string_view name;  // names the job for the spawner ("feed", "sync", "chapters")
    JobThread thread = JobThread::Blocking;
    // A refusal under the feed/sync or directory mark shows "job.busy" in
    // field 0; false for the automatic sync, which is refused silently.
    bool announce_busy = true;
};

class UiState {
public:
    // `player` is null when no audio output could be opened; `lang` is the UI
    // language (0 German, 1 English). Creates the UI channel; the timers stay
    // unset until the window creates them.
    UiState(Library library, UiPorts ports, std::unique_ptr<AudioPlayer> player, std::uint8_t lang);
    virtual ~UiState();
    UiState(const UiState&) = delete;
    UiState& operator=(const UiState&) = delete;

    // ---- The tick and the message pump (ui_tick.cpp, message_pump.cpp) ----

    // The body of the 1000 ms timer: drains the channel, follows the player,
    // stores a pending volume, starts queued downloads, the connectivity
    // probe, the automatic refresh or sync and the revision watch, fires the
    // sleep timer and finishes an episode whose source ran out.
    void tick();
    // Takes every waiting message, applies each in arrival order, then stops
    // the job-poll timer when no marked job is in flight.
    void drain_messages();
    // The timers' pump: drain_messages, unless the last pump asked for a
    // pause (DRAIN_PAUSE) that has not passed yet.
    void pump_messages();
    // Clears the message's in-flight mark, then runs its arm.
    void on_message(UiMessage message);
    // Whether a job that keeps the poll timer running is in flight (the feed
    // or sync job, a directory job, a download, chapters, a transcript, a
    // stream being opened). Measurements, the probe and the watch do not count.
    bool marked_job_in_flight() const;

    // ---- Starting jobs (job_start.cpp) ----

    // The start rule every marked job goes through: refuses a kind whose mark
    // is set ("job.busy" in field 0 for the feed/sync and directory marks
    // unless `start.announce_busy` is false; per-episode kinds silently), sets
    // the mark, gives the job a guard with its own sender clone, starts the
    // poll timer and spawns `make_task(guard)`, which returns the job's
    // `runtime::Task`. True when the job was spawned.
    //   - Playback: never refused; the generation is advanced and `opening`
    //     set; the guard's kind carries the new generation (the value in
    //     `kind` is ignored).
    //   - Download: the caller registers the download with
    //     `downloads.register_download` first (that is its refusal and its
    //     mark); the rule then only does the remaining steps.
    template <class MakeTask>
    bool start_job(jobs::JobKind kind, const JobStart& start, MakeTask&& make_task);
    // A job without a mark and a guard (cover pictures): starts the poll timer
    // and spawns it.
    void start_unmarked_job(std::string_view name, JobThread thread, runtime::Task task);
    // Starts the poll timer (100 ms, repeating) when it exists and is not running.
    void start_poll_timer();

    // ---- Announcements (announce.cpp) ----

    void set_status(StatusField field, const std::string& text);
    // Field 0: the text of "error.prefix", ": " and the cause.
    void announce_error(const Error& error);
    void announce_error_message(std::string cause);
    void announce_error_ref(std::string_view cause);
    // The translated text of `key` in the UI language.
    std::string tr(std::string_view key) const;

    // ---- View operations: forwarded to the view with this state ----

    void reload_views() { view().reload_views(*this); }
    void refresh_queue_list() { view().refresh_queue_list(*this); }
    void refresh_inbox_list() { view().refresh_inbox_list(*this); }
    void fill_library_tree() { view().fill_library_tree(*this); }
    void refresh_tree_episodes(std::int64_t podcast_id) { view().refresh_tree_episodes(*this, podcast_id); }
    void refresh_lists_for(std::int64_t episode_id) { view().refresh_lists_for(*this, episode_id); }
    void replace_item(const Episode& episode) { view().replace_item(*this, episode); }
    void select_episode(std::int64_t episode_id) { view().select_episode(*this, episode_id); }
    // A tree item was selected: an episode becomes the selection, a podcast
    // the podcast the pane sums up (event_handlers.cpp).
    void select_tree_item(const ListItem& item);
    // Shows a notebook page, then follows its selected row (below).
    void show_page(Page page);
    // The row the current page's list or tree shows selected, which a screen
    // reader speaks there, becomes what the episode commands act on. Moving
    // to a page sends no selection event of its own, and a row the list
    // selects itself while a command runs finds the state busy.
    void follow_page_selection();
    Episode build_detail_content(Episode episode) { return view().build_detail_content(*this, std::move(episode)); }
    void show_description_page(const std::string& page_title, const std::string& heading, const std::string& body) {
        view().show_description_page(page_title, heading, body);
    }
    // The detail pane takes the focus; says so in field 0.
    void focus_detail() {
        view().focus_detail();
        set_status(StatusField::Announcement, tr("detail.description"));
    }
    // Opens an http or https address in the system browser and says so;
    // any other address is refused with "detail.link_refused" (detail_pane.cpp).
    void open_link(const std::string& url);
    // The library page with the focus in its search field; says so in field 0.
    void focus_library_search() {
        view().focus_library_search();
        follow_page_selection();
        set_status(StatusField::Announcement, tr("library.search"));
    }
    void sync_effect_check_items() { view().sync_effect_check_items(*this); }
    void show_now_playing(const std::optional<std::string>& cover_url) { view().show_now_playing(*this, cover_url); }
    void update_position_label() { view().update_position_label(*this); }
    void show_buffering() { view().show_buffering(*this); }
    void update_episode_nav() { view().update_episode_nav(*this); }
    void refresh_row_texts() { view().refresh_row_texts(*this); }
    // A copy of the directory result at the discover list's selection; none
    // without a selection or beyond the results.
    std::optional<DirectoryFeed> selected_discover_result() const;

    // ---- Now playing (now_playing.cpp) ----

    // Position, duration and sample rate as the position row reads them.
    PlaybackPosition playback_position() const;
    // "12:34 / 1:02:03"; "–:–– / –:––" without a player or an episode.
    std::string position_text() const;
    // Field 0: "player.position", ": " and the position text; nothing
    // without a current episode.
    void announce_position();

    // ---- Episode state commands (commands/episode_state_commands.cpp) ----

    // F3 and F4 on the selected episode; nothing without one.
    void toggle_favorite();
    void toggle_played();

    // ---- Queue and inbox commands (commands/queue_commands.cpp) ----

    // The selected episode to the end of the queue, or behind its head.
    void enqueue_selected(bool play_next);
    // The selected queue row one place up (-1) or down (+1).
    void move_queue_entry(std::int32_t direction);
    // The selected queue row to a 1-based position; -1 (or past the end) is the end.
    void move_queue_entry_to_end(std::int32_t position);
    // Asks for the position, then moves there.
    void move_queue_entry_to();
    // Refills the queue list, selects and reveals the moved row, and speaks
    // its new place when the feedback setting asks for speech.
    void announce_queue_move(std::int64_t episode_id);
    void remove_from_queue(std::int64_t episode_id);
    void remove_from_inbox();
    void clear_inbox();

    // ---- Downloads (commands/downloads.cpp) ----

    void download_selected();
    void cancel_download();
    void delete_download();
    // Appends the automatic downloads now due to the scheduler; the tick
    // starts them.
    void run_auto_downloads();

    // ---- Refresh and the feed job (commands/refresh.cpp, feed_results.cpp) ----

    // The refresh command (Ctrl+R): "refresh.checking", the plan, the job.
    void start_refresh();
    // The desktop notification of the new episodes of a refresh, unless the
    // setting or the podcasts' preferences switch it off.
    void notify_new_episodes(const NewEpisodeNotes& fresh);

    // ---- Podcast and feed commands (commands/podcast_commands.cpp) ----

    // The podcast the user has selected in the tree, else the podcast of the
    // selected episode; none announces "podcast.none_selected".
    std::optional<std::int64_t> selected_podcast();
    // The subscribed podcast, else the other known podcast, with that id and
    // with its episodes.
    std::optional<Podcast> find_podcast(std::int64_t podcast_id);
    // Asks for a feed address and subscribes to it.
    void add_feed_by_url();
    // Fetches the address in the feed job's subscribe mode.
    void subscribe(const std::string& feed_url);
    // Edits the selected podcast's title and address; a new address is fetched.
    void edit_feed();
    // Removes the selected podcast with its episodes after a question.
    void remove_selected_podcast();

    // ---- OPML (commands/opml_commands.cpp) ----

    void export_opml();
    void import_opml();

    // The feed job: fetches the plan's feeds and reports one FeedJobFinished
    // with the mode through the guard.
    virtual runtime::Task feed_job(RefreshPlan plan, FeedJobMode mode, jobs::JobGuard guard);

    // ---- The command dispatcher (dispatch.cpp) ----

    // Runs the command of `id` (a menu item, its accelerator, a context-menu
    // entry, a key of the detail pane); an id without a command does nothing.
    void on_menu(std::int32_t id);
    // Runs one row of the command table; virtual so that tests can record
    // which command an id reached.
    virtual void run_command(const MenuCommand& command);
    // The menu bar again in the state's language (after the settings changed
    // it), with the effect check marks and the episode navigation.
    void rebuild_menu_bar() {
        view().rebuild_menu_bar(*this);
        sync_effect_check_items();
        update_episode_nav();
    }

    // The directory's podcasts like the selected one (commands/discover_commands.cpp).
    void show_similar();

    // ---- Settings, podcast settings, keyboard help and statistics
    //      (commands/settings_commands.cpp, podcast_settings.cpp,
    //      help_and_statistics.cpp) ----

    // The settings dialog; OK stores it, an account button runs its action.
    void show_settings_dialog();
    // Stores the dialog's values in order, stopping at the first failed
    // write; switches the window's language when it changed; deletes every
    // download when the user asked for it inside the dialog.
    void apply_settings(const SettingsForm& form, const SettingsOutcome& outcome);
    // The window's menus, labels and accessible names in the state's language.
    void switch_language();
    // Sign in, sign out or delete the account, as an account button asked.
    void run_account_action(AccountAction action);
    // The selected podcast's preferences in their dialog.
    void show_podcast_settings();
    // F1: every shortcut by group in a read-only dialog.
    void show_keyboard_help();
    // The library's counts and listening hours in field 0.
    void show_statistics();

    // ---- Operations of the commands, called by the tick ----

    // Stores the playing episode's position; the action for the player when
    // the stored position finished the episode (Keep otherwise).
    virtual HeadAction save_position();
    // The sleep timer ran out: stop playback.
    virtual void sleep_fired();
    // Announces the next episode of the action.
    virtual void advance_queue(const HeadAction& action);
    // Applies the action to the player.
    virtual void play_queue_head(const HeadAction& action);
    // Starts a download job; false when none was started (downloads.cpp).
    virtual bool start_download(const Episode& request, bool automatic);
    // Starts the loudness measurement of the episode unless it is measured,
    // being measured, or a stream with both effects off (also called when a
    // download completes).
    virtual void ensure_loudness_analysis(std::int64_t episode_id, MeasureSource source);
    // Starts the feed job with the plan in the given mode.
    virtual void start_feed_refresh(RefreshPlan plan, FeedJobMode mode);
    // Starts a sync run; `visible` false: no status texts, silent refusal
    // (commands/sync_commands.cpp).
    virtual void start_sync(bool visible);
    // The sync job: one run that reports SyncFinished through the guard.
    virtual runtime::Task sync_job(SyncRequest request, jobs::JobGuard guard);
    // The bodies of the two jobs the tick spawns itself: the probe of
    // `connectivity_check_urls`, and one revision watch.
    virtual runtime::Task connectivity_job(UiSender sender);
    virtual runtime::Task watch_job(WatchRequest request, std::uint64_t generation, UiSender sender);

    // ---- Arms of the result dispatch, one per message. Each runs after the
    //      message's mark was cleared. ----

    // A refresh's, an import's or a subscription's result goes to the feed
    // storer after its parts; a preview is shown.
    virtual void on_feed_results(UiMessage::FeedJobFinished message);
    // Hands one part of a running refresh or import to the feed storer.
    void on_feed_part(UiMessage::FeedsFetched message);
    // The feed job ended without its result: what its parts stored is shown
    // once the storer has stored them.
    void on_feed_job_aborted();
    // What the storer did with a feed job's feeds: the sentence, the views,
    // the notification and the automatic downloads of the stored result.
    void on_feeds_stored(UiMessage::FeedsStored message);
    virtual void on_download_finished(UiMessage::DownloadFinished message);
    virtual void on_download_progress(UiMessage::DownloadProgress message);
    virtual void on_chapters_loaded(UiMessage::ChaptersLoaded message);
    virtual void on_transcript_loaded(UiMessage::TranscriptLoaded message);
    // Only messages of the current playback generation reach it.
    virtual void on_playback_opened(UiMessage::PlaybackOpened message);
    virtual void on_measure_finished(UiMessage::MeasureFinished message);
    virtual void on_measure_progress(UiMessage::MeasureProgress message);
    virtual void on_artwork_loaded(UiMessage::ArtworkLoaded message);
    virtual void on_embedded_cover_found(UiMessage::EmbeddedCoverFound message);
    virtual void on_discover_results(UiMessage::DiscoverResults message);
    virtual void on_categories_loaded(UiMessage::CategoriesLoaded message);
    virtual void on_sync_finished(UiMessage::SyncFinished message);
    virtual void on_sync_stage(UiMessage::SyncStage message);
    virtual void on_pairing(UiMessage::Pairing message);
    virtual void on_connectivity(UiMessage::Connectivity message);
    virtual void on_watch_ended(UiMessage::WatchEnded message);
    // Makes the player follow the library after a sync or a return online: a
    // changed queue head plays (or unloads a paused episode), and a stored
    // position at least 2 s from the paused one is adopted
    // (commands/queue_reconcile.cpp).
    void reconcile_queue();
    // "job.aborted" where the kind's result would have reported (message_pump.cpp).
    void on_job_aborted(const UiMessage::JobAborted& message);

    // ---- Playback commands (app/ui/commands/playback_commands.cpp) ----

    // Plays the selected stored episode; "player.no_episode" otherwise.
    void play();
    // Pauses a sounding sink (and stores the position) or resumes.
    void toggle_pause();
    // Seeks by whole seconds from the position (never below 0), stores the
    // position, speaks it and applies what the library decided.
    void seek_relative(std::int64_t seconds);
    // The position slider's keys: as seek_relative, but "player.no_episode"
    // without a loaded episode.
    void seek_by(std::int64_t seconds);
    // Seeks to `ms` (the position slider, the chapter list) and holds the
    // slider still for 1.2 s.
    void seek_to(std::uint64_t ms);
    // Speaks the position.
    void jump_to_position();
    // One step of the speed slider (±1), announced, not stored.
    void step_speed(int delta);
    // One step of the volume (±5); the tick stores it.
    void step_volume(int delta);
    // The previous episode from the history, or the next in the queue.
    void step_episode(int direction);
    // The previous or next chapter of the loaded episode.
    void step_chapter(int direction);

    // ---- Starting playback (app/ui/commands/playback_start.cpp) ----

    // Plays the episode now: toggles pause when it is the loaded one, else
    // puts it at the queue front and starts it.
    void play_now(std::int64_t episode_id);
    // Starts the selected episode, at `start_ms` once it has opened when
    // given: a local file at once, a stream through the opening job.
    void start_playback(std::optional<std::uint64_t> start_ms);
    // Finishes a start: speed, volume, the pending seek, remembers the
    // episode and announces it; an error is announced and nothing changes.
    void play_episode(Episode episode, tl::expected<void, std::string> outcome);
    // Stops playback and forgets the loaded episode.
    void stop_playback();

    // ---- Sleep timer (app/ui/commands/sleep_timer.cpp) ----

    // Arms the timer for `minutes`, or for the end of the episode, or
    // (neither) switches it off; announced.
    void set_sleep_timer(std::optional<int> minutes, bool at_episode_end);

    // ---- Audio effects and measurement (app/ui/commands/audio_effects.cpp) ----

    // 0: skip silence, 1: even out loudness.
    void toggle_audio_effect(int which);
    // Hands the loaded episode's effects (settings and stored analysis) to the player.
    void apply_audio_effects();

    // ---- Chapters and transcript (app/ui/commands/chapters_transcript.cpp) ----

    // The chapter list of the selected episode; the chosen chapter plays.
    void show_chapters();
    // Looks for chapters of an episode the feed gave none (chapters document
    // or audio file); `force` repeats a probe that ran or failed.
    void load_embedded_chapters(const Episode& episode, bool force);
    // Fetches the selected episode's transcript for the detail pane.
    void show_transcript();

    // ---- Discover page (commands/discover_commands.cpp, discover_categories.cpp,
    //      discover_results.cpp) ----

    // The sync server's base address for a directory request; a database
    // error is announced and gives none.
    std::optional<std::string> server_client_or_announce();
    // The trending list, of one category when an id is given.
    void load_discover_list(std::optional<std::string> category_id);
    // The list of recently released podcasts.
    void load_discover_mode();
    // Podcasts similar to a directory podcast (by id) or to a feed address;
    // nothing when neither is given.
    void start_similar_search(std::optional<std::string> feed_id, std::optional<std::string> feed_url);
    // Enter in the search field in Search mode, with the text as typed: a
    // feed address is subscribed to, anything else but blanks is searched.
    void discover_search(const std::string& text);
    // Fetches the feed for the preview window.
    void load_discover_preview(const std::string& feed_url);
    // Fills the category choice from memory, the stored copy or the server.
    void load_discover_categories();
    // A new category list: kept, shown, its first entry chosen and, in
    // Category mode, that category's list requested.
    void apply_categories(std::vector<DirectoryCategory> categories);
    // The categories as the choice lists them.
    std::vector<DirectoryCategory> ordered_categories() const;
    // Refills the category choice's labels (nothing selected afterwards).
    void fill_category_choice();
    // The id behind the category choice's selection.
    std::optional<std::string> selected_category_id() const;

    // ---- The Discover preview window (commands/preview.cpp) ----

    // Fills the preview window with a fetched feed (asked for as
    // `feed_url`), shows it and focuses its episode list.
    void show_preview(const std::string& feed_url, ParsedFeed feed);
    // After a subscription to `feed_url` was stored: a preview of that address
    // takes the library's podcast and its stored episodes.
    void bind_subscribed_preview(const std::string& feed_url);
    // The preview window's buttons: subscribe to the previewed feed; close
    // (hide the window and forget the preview).
    void preview_subscribe();
    void preview_close();
    // Runs the command `id` on the preview's selected episode, storing the
    // episode (and its podcast, unsubscribed) first when it is not stored.
    void run_on_selected_row(std::int32_t id);

    // ---- Account (commands/account_commands.cpp) ----

    // Signing in: resets the sign-in window to its waiting state, shows it
    // and starts a device pairing; the pairing's steps arrive as messages.
    void start_sign_in();
    // Deleting the account, once the user has confirmed it: the request to
    // the server, waited for on the runtime, then the local sign-out. Signed
    // out already: "account.signed_out" and no request.
    void delete_account();

    // ---- The sign-in window's controls (commands/account_commands.cpp) ----

    // Opens the remembered verification address in the system browser (http
    // and https only); a browser that cannot be started shows the address.
    void open_verification_address();
    // Puts the code on the clipboard and selects it in its field.
    void copy_pairing_code();
    // Hides the window; the pairing goes on.
    void close_sign_in_window();

    // ---- Collaborators ----

    View& view() { return *ports.view; }
    Dialogs& dialogs() { return *ports.dialogs; }
    Notifier& notifier() { return *ports.notifier; }
    Browser& browser() { return *ports.browser; }
    Clipboard& clipboard() { return *ports.clipboard; }
    const Clock& clock() const { return *ports.clock; }
    JobSpawner& spawner() { return *ports.jobs; }

    // ---- Fields ----

    UiPorts ports;
    UiSender ui_sender;      // cloned into every job
    UiReceiver ui_receiver;  // read only by drain_messages
    std::deque<UiMessage> pending_messages;  // taken from the channel, not yet applied
    std::chrono::steady_clock::time_point drain_paused_until;  // see DRAIN_PAUSE
    // Set by a handler that put its message back to go on with it in a later
    // pump: the pump ends there, and pauses as after a full slice.
    bool pump_yielded = false;
    Library library;         // the one database connection; also the online flag
    std::unique_ptr<AudioPlayer> player;  // null without an audio output
    std::uint8_t lang = 0;                // 0 German, 1 English
    std::unique_ptr<Timer> tick_timer;    // the 1000 ms timer, once created
    std::unique_ptr<Timer> poll_timer;    // the 100 ms job-poll timer, once created

    std::optional<Episode> selection;        // the selected episode
    std::optional<std::int64_t> selected_podcast_id;  // chosen in the tree, or the selected episode's
    // What the detail pane shows: nothing, a podcast (its id) or an episode (its id).
    struct DetailItem {
        struct None {};
        struct PodcastItem {
            std::int64_t id = 0;
        };
        struct EpisodeItem {
            std::int64_t id = 0;
        };
        std::variant<None, PodcastItem, EpisodeItem> value;
    };
    DetailItem detail_item;
    std::optional<Episode> current_episode;  // the episode loaded in the player
    // Its id, as the library's queue operations take it.
    std::optional<std::int64_t> current_episode_id() const {
        return current_episode ? current_episode->id : std::nullopt;
    }
    std::optional<std::uint64_t> pending_seek_ms;  // seek when the next source starts
    // Set when an episode starts playing: an empty sink then means it ended.
    bool completion_pending = false;
    std::optional<Instant> sleep_deadline;
    bool sleep_at_end = false;  // the sleep timer fires at the end of the episode
    std::optional<std::uint8_t> pending_volume;  // chosen on the slider, not yet stored
    bool opening = false;                        // a stream is being opened
    std::optional<Instant> buffering_since;
    std::uint64_t playback_generation = 0;  // of the latest playback start
    std::optional<Instant> slider_hold_until;

    // In-flight marks.
    bool feed_or_sync_busy = false;  // one mark for the feed job and the sync
    // Stores the feed job's feeds on a thread and connection of its own;
    // made on first use, and ended (after storing what it was handed) before
    // the library closes.
    std::unique_ptr<FeedStorer> feed_storer_;
    FeedStorer& feed_storer();
    bool search_busy = false;        // directory search, lists, categories
    DownloadQueue downloads;
    std::set<std::int64_t> chapters_loading;
    std::set<std::int64_t> transcripts_loading;
    std::set<std::int64_t> measuring;
    bool probe_in_flight = false;
    bool watch_in_flight = false;
    std::uint64_t watch_generation = 0;  // of the latest sync start
    bool sync_stages_shown = false;      // the running sync was started by the user

    Instant last_auto_check;
    Instant last_probe;
    // Where the connectivity probe looks; tests put loopback addresses here.
    std::vector<std::string> connectivity_check_urls = net::connectivity_check_urls();
    // The verification address of the pairing shown in the sign-in window.
    std::optional<std::string> sign_in_url;
    Instant watch_started;
    std::optional<Instant> next_watch_attempt;  // none: as soon as possible

    std::vector<Podcast> podcasts;        // subscribed, as last loaded for the views
    std::vector<Podcast> other_podcasts;  // the other known podcasts
    // The podcasts of both lists whose episodes have not been read, with
    // their counts. A view reload reads the podcasts alone (reading every
    // episode of a large library takes most of a second); a podcast's
    // episodes are read when something first needs them: its expansion in
    // the tree, a lookup or a change of one of its episodes. A podcast not
    // listed here holds all its episodes.
    UnreadCounts unread_episodes;
    // Reads the podcast lists, without episodes, and the counts
    // (podcast_lists.cpp); a failed read keeps the lists (read_failure.h).
    void read_podcast_lists();
    // The podcast with that id (subscribed first, then the others) with its
    // episodes, read now when they were not; null when no list has it.
    Podcast* podcast_with_episodes(std::int64_t podcast_id);
    // Reads the episodes of that episode's podcast when they were not read.
    void read_podcast_of(std::int64_t episode_id);
    // The rows of the queue and inbox lists (an episode id per row), as the
    // last refill left them.
    std::vector<std::optional<std::int64_t>> queue_ids;
    std::vector<std::optional<std::int64_t>> inbox_ids;
    // The inbox as the feed storer read it after its last write, for the
    // next inbox refill instead of reading it on the window's thread; only
    // set while the views are reloaded after the storer's answer, and only
    // when the window wrote nothing since it handed the storer its work.
    std::optional<std::vector<db::EpisodeRowFields>> inbox_snapshot;
    // The same for the episode counts of the next podcast list read.
    std::optional<std::unordered_map<std::int64_t, db::EpisodeCounts>> counts_snapshot;
    // The rows the window's connection had changed when it handed the
    // storer a job's end.
    std::int64_t changes_at_storer_handover = -1;
    std::uint8_t library_filter = 0;  // 0 all, 1 favourites, 2 unplayed, 3 played, 4 downloaded
    std::string library_search;       // the library search field's text
    ListItem tree_selection;          // the last selected tree item
    std::string download_folder;      // as read when the window was built
    std::optional<std::string> artwork_url;  // the cover shown or being loaded
    std::optional<Podcast> preview;          // the discover preview, with its episodes
    std::optional<ParsedFeed> preview_feed;  // the same as fetched, for storing an episode of it
    std::string preview_feed_url;            // the address asked for; empty when nothing is previewed
    std::vector<DirectoryFeed> discover_results;  // the rows of the discover results list
    std::vector<DirectoryCategory> discover_categories;  // in the directory's order; empty until loaded
    // The public search service asked when the directory cannot search (tests
    // point it at a loopback host).
    std::string public_search_base{search::PUBLIC_SEARCH_BASE};
    std::map<std::int64_t, std::string> chapter_errors;  // last failure to load an episode's chapters
    bool episode_nav_enabled = true;

private:
    // The start rule under the Search mark, with `status_key` shown once the
    // job is spawned; `job` is called with the guard on the job's thread.
    template <class Job>
    void start_directory_job(std::string_view status_key, Job job);
    // Steps 1 and 2 of the start rule; false when refused. Rewrites the
    // generation of a Playback kind.
    bool claim_mark(jobs::JobKind& kind, bool announce_busy);
    // Clears the mark of a job that reported or aborted.
    void clear_mark(const jobs::JobKind& kind);
    // Steps of the tick, in order; false ends the tick.
    bool follow_playback();
    void store_pending_volume();
    void start_queued_downloads();
    void consider_probe(Instant now);
    void consider_auto_refresh_and_sync(Instant now);
    void consider_watch(Instant now);
    bool fire_sleep_deadline(Instant now);
    void finish_ended_episode();
};

// The label of a sleep-timer choice: 0 "sleep.off", −1 "sleep.eoe", else
// "sleep.minutes" with the number.
std::string sleep_label(std::uint8_t lang, int minutes);

template <class MakeTask>
bool UiState::start_job(jobs::JobKind kind, const JobStart& start, MakeTask&& make_task) {
    if (!claim_mark(kind, start.announce_busy)) return false;
    jobs::JobGuard guard(ui_sender, kind);
    start_poll_timer();
    spawner().spawn(start.name, start.thread, std::forward<MakeTask>(make_task)(std::move(guard)));
    return true;
}

}  // namespace tidelark::ui
