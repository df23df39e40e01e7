#pragma once
// Recording fakes of the window's interfaces, for tests that drive the
// window's state without a display. Each records what it was asked in plain
// words, so a test reads like the behaviour it checks:
//     EXPECT_EQ(view.status(StatusField::Announcement), "...");
//     EXPECT_THAT(view.calls, ElementsAre("refresh_queue_list", ...));
// Header only, so any test program or benchmark can use it.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/platform/audio_player.h"
#include "app/ui/platform/clock.h"
#include "app/ui/platform/desktop.h"
#include "app/ui/platform/dialogs.h"
#include "app/ui/platform/job_spawner.h"
#include "app/ui/platform/timer.h"
#include "app/ui/platform/view.h"

namespace tidelark::ui::testing {

// Records every view operation as a line in `calls` ("replace_item(7)",
// "select_page(1)"); status texts are kept per field, with their history.
class FakeView : public View {
public:
    std::vector<std::string> calls;
    std::map<StatusField, std::vector<std::string>> status_history;
    std::optional<Page> page;
    // Runs inside reload_views and reload_lists, for tests that need the
    // podcasts loaded.
    std::function<void(UiState&)> on_reload_views;
    // Run inside the list refills, for tests that need the rows loaded.
    std::function<void(UiState&)> on_refresh_queue_list;
    std::function<void(UiState&)> on_refresh_inbox_list;
    // The queue list's selected row, as the test sets it and the state selects it.
    std::optional<std::size_t> queue_selection;
    // What the current page's list or tree shows selected, as the test sets it.
    ListItem page_row;
    // Runs inside select_episode, for tests that need the selection set the
    // way the window sets it.
    std::function<void(UiState&, std::int64_t)> on_select_episode;

    // The text a field shows now; empty when never set.
    std::string status(StatusField field) const {
        const auto it = status_history.find(field);
        return it == status_history.end() || it->second.empty() ? std::string() : it->second.back();
    }
    // How often the operation `name` was called (compared up to its "(").
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& call : calls) {
            if (call.substr(0, call.find('(')) == name) ++n;
        }
        return n;
    }

    void set_status_text(StatusField field, const std::string& text) override {
        status_history[field].push_back(text);
    }
    void select_page(Page p) override {
        page = p;
        calls.push_back("select_page(" + std::to_string(static_cast<int>(p)) + ")");
    }
    ListItem page_selection() const override { return page_row; }
    void focus_library_search() override { calls.emplace_back("focus_library_search"); }
    void focus_detail() override { calls.emplace_back("focus_detail"); }
    void focus_page_control() override { calls.emplace_back("focus_page_control"); }
    void reload_views(UiState& state) override {
        calls.emplace_back("reload_views");
        if (on_reload_views) on_reload_views(state);
    }
    void reload_lists(UiState& state) override {
        calls.emplace_back("reload_lists");
        if (on_reload_views) on_reload_views(state);
    }
    void refresh_queue_list(UiState& state) override {
        calls.emplace_back("refresh_queue_list");
        if (on_refresh_queue_list) on_refresh_queue_list(state);
    }
    void refresh_inbox_list(UiState& state) override {
        calls.emplace_back("refresh_inbox_list");
        if (on_refresh_inbox_list) on_refresh_inbox_list(state);
    }
    std::optional<std::size_t> selected_queue_row() override { return queue_selection; }
    void select_queue_row(std::size_t row, bool reveal) override {
        queue_selection = row;
        calls.push_back("select_queue_row(" + std::to_string(row) + (reveal ? ", reveal)" : ")"));
    }
    void select_inbox_row(std::size_t row) override { calls.push_back("select_inbox_row(" + std::to_string(row) + ")"); }
    void fill_library_tree(UiState&) override { calls.emplace_back("fill_library_tree"); }
    void refresh_tree_episodes(UiState&, std::int64_t podcast_id) override {
        calls.push_back("refresh_tree_episodes " + std::to_string(podcast_id));
    }
    void refresh_lists_for(UiState&, std::int64_t id) override {
        calls.push_back("refresh_lists_for(" + std::to_string(id) + ")");
    }
    void replace_item(UiState&, const Episode& episode) override {
        calls.push_back("replace_item(" + std::to_string(episode.id.value_or(0)) + ")");
        replaced.push_back(episode);
    }
    void select_episode(UiState& state, std::int64_t id) override {
        calls.push_back("select_episode(" + std::to_string(id) + ")");
        if (on_select_episode) on_select_episode(state, id);
    }
    Episode build_detail_content(UiState&, Episode episode) override {
        calls.push_back("build_detail_content(" + std::to_string(episode.id.value_or(0)) + ")");
        return episode;
    }
    void show_description_page(const std::string& page_title, const std::string& heading,
                               const std::string& body) override {
        calls.push_back("show_description_page(" + page_title + ")");
        description_pages.push_back({page_title, heading, body});
    }
    void rebuild_menu_bar(UiState&) override { calls.emplace_back("rebuild_menu_bar"); }
    void close_frame() override { calls.emplace_back("close_frame"); }
    void sync_effect_check_items(UiState&) override { calls.emplace_back("sync_effect_check_items"); }
    void show_now_playing(UiState&, const std::optional<std::string>& cover_url) override {
        calls.push_back("show_now_playing(" + (cover_url ? *cover_url : std::string("none")) + ")");
    }
    void update_position_label(UiState&) override { calls.emplace_back("update_position_label"); }
    void show_buffering(UiState&) override { calls.emplace_back("show_buffering"); }
    void update_episode_nav(UiState&) override { calls.emplace_back("update_episode_nav"); }
    void refresh_row_texts(UiState&) override { calls.emplace_back("refresh_row_texts"); }
    std::optional<std::size_t> discover_selection() const override { return discover_row; }
    std::optional<std::size_t> discover_row;  // what discover_selection answers
    std::optional<std::size_t> discover_mode() const override { return mode; }
    std::optional<std::size_t> mode;  // the mode choice's selection
    void show_discover_controls(bool categories, bool search_field) override {
        calls.push_back(std::string("show_discover_controls(") + (categories ? "categories" : "-") + ", " +
                        (search_field ? "search" : "-") + ")");
    }
    void set_discover_rows(const std::vector<std::string>& rows) override {
        calls.emplace_back("set_discover_rows");
        discover_rows = rows;
    }
    std::vector<std::string> discover_rows;
    void set_category_entries(const std::vector<std::string>& labels) override {
        calls.emplace_back("set_category_entries");
        category_entries = labels;
        category_index.reset();
    }
    void select_category(std::size_t index) override {
        calls.push_back("select_category(" + std::to_string(index) + ")");
        if (index < category_entries.size()) category_index = index;
    }
    std::optional<std::size_t> category_selection() const override { return category_index; }
    std::optional<bool> all_categories_checked() const override { return all_categories; }
    std::vector<std::string> category_entries;
    std::optional<std::size_t> category_index;
    std::optional<bool> all_categories = false;  // none: the window has no such box

    // The preview window; `has_preview` false: it was never built.
    bool has_preview = true;
    bool preview_shown = false;
    std::string preview_title, preview_description, preview_status_text;
    std::vector<std::string> preview_rows;
    std::optional<std::size_t> preview_row;  // what preview_selection answers
    bool has_preview_window() const override { return has_preview; }
    void show_preview(const std::string& title, const std::string& description,
                      const std::vector<std::string>& rows) override {
        calls.push_back("show_preview(" + title + ")");
        preview_title = title;
        preview_description = description;
        preview_rows = rows;
        preview_shown = true;
    }
    void hide_preview() override {
        calls.emplace_back("hide_preview");
        preview_shown = false;
    }
    void set_preview_status(const std::string& text) override { preview_status_text = text; }
    std::optional<std::size_t> preview_selection() const override { return preview_row; }

    // More of the sign-in window; `sign_in_code_text` is what its code field holds.
    bool sign_in_shown = false;
    std::string sign_in_code_text;
    void show_sign_in_window() override {
        calls.emplace_back("show_sign_in_window");
        sign_in_shown = true;
    }
    std::string sign_in_code() const override { return sign_in_code_text; }
    void select_sign_in_code() override { calls.emplace_back("select_sign_in_code"); }
    bool show_cover(const Thumbnail&) override {
        calls.emplace_back("show_cover");
        return cover_shown;
    }
    bool cover_shown = true;  // what show_cover answers
    std::size_t tree_episode_count() const override { return tree_episodes; }
    std::size_t tree_episodes = 0;  // what tree_episode_count answers
    void apply_language(std::uint8_t lang) override { calls.push_back("apply_language " + std::to_string(lang)); }
    bool has_sign_in_window() const override { return sign_in_window; }
    void show_sign_in_code(const std::string& code) override { calls.push_back("show_sign_in_code(" + code + ")"); }
    void set_sign_in_status(const std::string& text) override { sign_in_status.push_back(text); }
    void hide_sign_in_window() override { calls.emplace_back("hide_sign_in_window"); }
    bool sign_in_window = true;               // what has_sign_in_window answers
    std::vector<std::string> sign_in_status;  // the sign-in window's status texts, in order
    std::optional<int> speed_index() const override { return speed_slider; }
    void set_speed_index(int index) override {
        if (speed_slider) speed_slider = index;
    }
    std::optional<int> volume_value() const override { return volume_slider; }
    void set_volume_value(int percent) override {
        if (volume_slider) volume_slider = percent;
    }
    // The sliders as the test sets them; none: the window has no such slider.
    std::optional<int> speed_slider = 0;
    std::optional<int> volume_slider = 50;

    std::vector<Episode> replaced;
    struct DescriptionPage {
        std::string title, heading, body;
    };
    std::vector<DescriptionPage> description_pages;
};

// Answers from scripted queues (an empty queue answers no / cancel) and
// records each question. `during_modal` runs while a dialog is "open", the
// way the toolkit runs other events inside a modal loop.
class FakeDialogs : public Dialogs {
public:
    std::vector<std::string> asked;  // "confirm: <message>", "text_entry: <message>", ...
    std::deque<bool> confirm_answers;
    std::deque<std::optional<std::string>> text_answers;
    std::deque<std::optional<std::size_t>> choice_answers;
    std::deque<std::optional<std::filesystem::path>> open_answers;
    std::deque<std::optional<std::filesystem::path>> save_answers;
    std::deque<std::optional<FeedEdit>> feed_edit_answers;
    // The dialogs with forms answer through a function of the form they were
    // shown (unset: Cancel) and keep every form.
    std::function<std::optional<PodcastSettingsValues>(const PodcastSettingsForm&)> podcast_settings_answer;
    std::vector<PodcastSettingsForm> podcast_settings_forms;
    std::function<SettingsOutcome(const SettingsForm&)> settings_answer;
    std::vector<SettingsForm> settings_forms;
    std::vector<std::string> help_texts;
    std::function<void()> during_modal;

    bool confirm(const std::string&, const std::string& message) override {
        modal("confirm: " + message);
        return take(confirm_answers, false);
    }
    std::optional<std::string> text_entry(const std::string&, const std::string& message,
                                          const std::string&) override {
        modal("text_entry: " + message);
        return take(text_answers, std::optional<std::string>());
    }
    std::optional<std::size_t> choice(const std::string&, const std::string& message,
                                      const std::vector<std::string>&, std::size_t) override {
        modal("choice: " + message);
        return take(choice_answers, std::optional<std::size_t>());
    }
    std::optional<std::filesystem::path> open_file(const std::string& caption, const std::string&) override {
        modal("open_file: " + caption);
        return take(open_answers, std::optional<std::filesystem::path>());
    }
    std::optional<std::filesystem::path> save_file(const std::string& caption, const std::string&,
                                                   const std::string&) override {
        modal("save_file: " + caption);
        return take(save_answers, std::optional<std::filesystem::path>());
    }
    std::optional<FeedEdit> edit_feed(const FeedEditTexts&, const FeedEdit& initial) override {
        modal("edit_feed: " + initial.title + " | " + initial.feed_url);
        return take(feed_edit_answers, std::optional<FeedEdit>());
    }
    std::optional<PodcastSettingsValues> podcast_settings(const PodcastSettingsForm& form) override {
        modal("podcast_settings: " + form.title);
        podcast_settings_forms.push_back(form);
        return podcast_settings_answer ? podcast_settings_answer(form) : std::nullopt;
    }
    void keyboard_help(const std::string& title, const std::string& text, const std::string&) override {
        modal("keyboard_help: " + title);
        help_texts.push_back(text);
    }
    SettingsOutcome settings(const SettingsForm& form) override {
        modal("settings: " + form.title);
        settings_forms.push_back(form);
        return settings_answer ? settings_answer(form) : SettingsOutcome{.values = form.initial};
    }

private:
    void modal(std::string question) {
        asked.push_back(std::move(question));
        if (during_modal) during_modal();
    }
    template <class T>
    static T take(std::deque<T>& answers, T fallback) {
        if (answers.empty()) return fallback;
        T answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

class FakeNotifier : public Notifier {
public:
    struct Notification {
        std::string title, body;
    };
    std::vector<Notification> shown;
    void notify(const std::string& title, const std::string& body) override { shown.push_back({title, body}); }
};

class FakeBrowser : public Browser {
public:
    std::vector<std::string> opened;
    bool succeeds = true;
    bool open(const std::string& url) override {
        opened.push_back(url);
        return succeeds;
    }
};

class FakeClipboard : public Clipboard {
public:
    std::optional<std::string> text;
    bool succeeds = true;
    bool set_text(const std::string& t) override {
        if (!succeeds) return false;
        text = t;
        return true;
    }
};

// A clock that moves only when told: both clocks advance together.
class FakeClock : public Clock {
public:
    Instant monotonic = Instant{} + std::chrono::hours(1);
    std::int64_t unix_secs = 1'780'000'000;  // 2026

    Instant now() const override { return monotonic; }
    std::int64_t unix_now_secs() const override { return unix_secs; }
    void advance(std::chrono::steady_clock::duration by) {
        monotonic += by;
        unix_secs += std::chrono::duration_cast<std::chrono::seconds>(by).count();
    }
};

// Keeps spawned jobs until the test runs or drops them. Running happens on
// the test's thread; dropping destroys the job unrun, so its guard reports
// `JobAborted`. `runtime()` gives a real runtime for jobs that need one.
class FakeJobSpawner : public JobSpawner {
public:
    struct Job {
        std::string name;
        JobThread thread;
        runtime::Task task;
    };
    std::vector<Job> pending;
    std::vector<std::string> spawned;  // names of every job ever spawned, in order

    void spawn(std::string_view name, JobThread thread, runtime::Task task) override {
        spawned.emplace_back(name);
        pending.push_back({std::string(name), thread, std::move(task)});
    }
    runtime::Runtime& runtime() override {
        if (!runtime_) runtime_ = std::make_unique<runtime::Runtime>(2);
        return *runtime_;
    }

    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& s : spawned) n += s == name ? 1 : 0;
        return n;
    }
    // Runs every pending job in spawn order (jobs they spawn wait).
    void run_all() {
        auto jobs = std::move(pending);
        pending.clear();
        for (auto& job : jobs) job.task();
    }
    // Destroys every pending job without running it.
    void drop_all() {
        auto jobs = std::move(pending);
        pending.clear();
    }

private:
    std::unique_ptr<runtime::Runtime> runtime_;
};

// A timer that only remembers whether it runs and how it was driven.
class FakeTimer : public Timer {
public:
    bool running = false;
    std::optional<std::chrono::milliseconds> interval;
    int starts = 0;
    int stops = 0;

    bool is_running() const override { return running; }
    void start(std::chrono::milliseconds i) override {
        running = true;
        interval = i;
        ++starts;
    }
    void stop() override {
        running = false;
        ++stops;
    }
};

// A player whose sink the test scripts: `sink`, `paused`, `ended` (the
// source ran out) and the shared state's position and sample rate.
class FakeAudioPlayer : public AudioPlayer {
public:
    bool sink = false;
    bool paused = false;
    bool ended = false;
    std::uint8_t volume = 50;
    std::vector<std::string> calls;

    // Positions the shared state at `ms` (at its sample rate).
    void set_position_ms(std::uint64_t ms) {
        shared_->position_frames = ms * std::max<std::uint32_t>(shared_->sample_rate.load(), 1) / 1000;
    }

    void set_volume(std::uint8_t percent) override {
        volume = percent;
        calls.push_back("set_volume(" + std::to_string(percent) + ")");
    }
    void set_audio_effects(float gain, SkipSpanList spans) override {
        shared_->gain = gain;
        shared_->replace_skip_spans(std::move(spans));
        calls.emplace_back("set_audio_effects");
    }
    void start_source(PreparedSource) override {
        sink = true;
        ended = false;
        calls.emplace_back("start_source");
    }
    tl::expected<void, std::string> play_file(const std::filesystem::path& path, std::uint64_t start_ms) override {
        calls.push_back("play_file(" + path.string() + ", " + std::to_string(start_ms) + ")");
        if (play_file_error) return tl::unexpected(*play_file_error);
        sink = true;
        ended = false;
        set_position_ms(start_ms);
        return {};
    }
    std::optional<std::string> play_file_error;
    void stop() override {
        sink = false;
        paused = false;
        ended = false;
        calls.emplace_back("stop");
    }

    std::uint64_t position_ms() const override { return shared_->position_ms(); }
    std::uint64_t duration_ms() const override { return shared_->duration_ms.load(); }
    void seek_to(std::uint64_t target_ms) override {
        calls.push_back("seek_to(" + std::to_string(target_ms) + ")");
        if (sink) shared_->request_seek(target_ms);
    }
    void seek_by(std::int64_t seconds) override { calls.push_back("seek_by(" + std::to_string(seconds) + ")"); }
    void set_speed(float value) override { shared_->set_speed(value); }
    float speed() const override { return shared_->speed.load(); }
    bool has_sink() const override { return sink; }
    void set_paused(bool p) override {
        paused = p;
        calls.push_back(p ? "pause" : "resume");
    }
    bool is_paused() const override { return sink && paused; }
    bool empty() const override { return !sink || ended; }
    const std::shared_ptr<PlayerShared>& shared() const override { return shared_; }

private:
    std::shared_ptr<PlayerShared> shared_ = std::make_shared<PlayerShared>();
};

}  // namespace tidelark::ui::testing
