// The player row's commands: play and pause, the seeks, speaking and saving
// the position, speed and volume steps, and the chapter and episode steps.
// Each ends with at most one sentence in field 0.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "app/ui/state/ui_state.h"
#include "app/ui/views/position_text.h"
#include "core/library/finish.h"
#include "core/library/playback.h"
#include "core/library/queue.h"
#include "core/log.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

namespace {

constexpr std::chrono::milliseconds SLIDER_HOLD{1200};
// Previous chapter: a chapter that started less than this before the
// position counts as the current one, so the step goes to the one before.
constexpr std::int64_t PREVIOUS_CHAPTER_GRACE_MS = 1500;
// Next chapter: a chapter must start more than this after the position.
constexpr std::int64_t NEXT_CHAPTER_MARGIN_MS = 250;

std::int64_t signed_ms(std::uint64_t ms) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int64_t>::max()));
}

bool is_keep(const HeadAction& action) { return std::holds_alternative<HeadAction::Keep>(action.value); }

}  // namespace

void UiState::play() {
    if (selection && selection->id) {
        play_now(*selection->id);
        return;
    }
    set_status(StatusField::Announcement, tr("player.no_episode"));
}

void UiState::toggle_pause() {
    if (!player) return;
    if (player->has_sink() && !player->is_paused() && !player->empty()) {
        player->set_paused(true);
        (void)save_position();
        set_status(StatusField::Announcement, tr("player.pause"));
        return;
    }
    if (player->has_sink()) player->set_paused(false);
    set_status(StatusField::Announcement, tr("player.play"));
}

HeadAction UiState::save_position() {
    if (!player || !current_episode || !current_episode->id) return {};
    const std::int64_t id = *current_episode->id;
    auto saved = library::save_position(library, id, signed_ms(player->position_ms()),
                                        signed_ms(player->duration_ms()), id);
    if (!saved) {
        log::target("tidelark::ui")->warn("Position konnte nicht gespeichert werden: {}", saved.error().display());
        return {};
    }
    current_episode = saved->episode;
    replace_item(saved->episode);
    return saved->head_action;
}

void UiState::seek_relative(std::int64_t seconds) {
    if (!player) return;
    if (player->has_sink()) {
        std::int64_t target = 0;
        if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &target) ||
            __builtin_add_overflow(signed_ms(player->position_ms()), target, &target)) {
            target = seconds < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
        }
        player->seek_to(target < 1 ? 0 : static_cast<std::uint64_t>(target));
    }
    const HeadAction action = save_position();
    announce_position();
    update_position_label();
    play_queue_head(action);
}

void UiState::seek_by(std::int64_t seconds) {
    if (!current_episode) {
        set_status(StatusField::Announcement, tr("player.no_episode"));
        return;
    }
    seek_relative(seconds);
}

void UiState::seek_to(std::uint64_t ms) {
    if (!player) return;
    if (player->has_sink()) player->seek_to(ms);
    slider_hold_until = clock().now() + SLIDER_HOLD;
    const HeadAction action = save_position();
    announce_position();
    update_position_label();
    play_queue_head(action);
}

void UiState::jump_to_position() {
    if (!current_episode) {
        set_status(StatusField::Announcement, tr("player.no_episode"));
        return;
    }
    announce_position();
}

void UiState::step_speed(int delta) {
    int index = std::max(delta, 0);
    if (auto slider = view().speed_index()) {
        index = std::clamp(*slider + delta, 0, static_cast<int>(settings::SPEED_STEPS.size()) - 1);
        view().set_speed_index(index);
    }
    const double speed = settings::SPEED_STEPS[static_cast<std::size_t>(index)];
    if (player) player->set_speed(std::clamp(static_cast<float>(speed), 0.25f, 4.0f));
    // The shortest text that reads back as the step: 1, 1.1, 3.
    set_status(StatusField::Announcement, tr("player.speed") + ": " + fmt::format("{}", speed) + "\u00d7");
}

void UiState::step_volume(int delta) {
    int volume = std::max(delta, 0);
    if (auto slider = view().volume_value()) {
        volume = std::clamp(*slider + delta, 0, 100);
        view().set_volume_value(volume);
    }
    if (player) player->set_volume(static_cast<std::uint8_t>(volume));
    pending_volume = static_cast<std::uint8_t>(volume);
}

void UiState::step_episode(int direction) {
    if (!episode_nav_enabled) return;
    const std::optional<std::int64_t> current = current_episode ? current_episode->id : std::nullopt;
    HeadAction action;
    if (direction < 0) {
        auto previous = library::previous_from_history(library, current, true);
        if (!previous) {
            announce_error(previous.error());
            return;
        }
        if (!*previous) {
            set_status(StatusField::Announcement, tr("player.no_previous_episode"));
            return;
        }
        auto added = library::queue_add(library, **previous);
        if (!added) {
            announce_error(added.error());
            return;
        }
        action = *added;
    } else {
        auto next = library::skip_to_adjacent(library, current);
        if (!next) {
            announce_error(next.error());
            return;
        }
        action = *next;
    }
    if (is_keep(action)) {
        set_status(StatusField::Announcement,
                   tr(direction < 0 ? "player.no_previous_episode" : "player.no_next_episode"));
        return;
    }
    reload_views();
    play_queue_head(action);
}

void UiState::step_chapter(int direction) {
    if (!current_episode) {
        set_status(StatusField::Announcement, tr("player.no_episode"));
        return;
    }
    if (current_episode->chapters.empty()) {
        set_status(StatusField::Announcement, tr("chapter.none"));
        return;
    }
    if (!player) return;
    // A copy: saving the position replaces the loaded episode's record.
    const std::vector<Chapter> chapters = current_episode->chapters;
    const std::int64_t position = signed_ms(player->position_ms());

    std::int64_t target = 0;
    if (direction < 0) {
        // The greatest start below the bound, whatever the list's order.
        const std::int64_t bound = position - PREVIOUS_CHAPTER_GRACE_MS;
        std::optional<std::int64_t> best;
        for (const Chapter& chapter : chapters) {
            if (chapter.start_ms < bound && (!best || chapter.start_ms > *best)) best = chapter.start_ms;
        }
        target = best.value_or(0);
    } else {
        // The first in list order that starts after the position.
        const auto next = std::find_if(chapters.begin(), chapters.end(), [&](const Chapter& chapter) {
            return chapter.start_ms > position + NEXT_CHAPTER_MARGIN_MS;
        });
        if (next == chapters.end()) return;
        target = next->start_ms;
    }
    target = std::max<std::int64_t>(target, 0);
    if (player->has_sink()) player->seek_to(static_cast<std::uint64_t>(target));
    (void)save_position();

    // The chapter the target lies in: the greatest start at or before it (the
    // last such in list order on a tie), so an unsorted list names the right one.
    std::string title;
    std::optional<std::int64_t> title_start;
    for (const Chapter& chapter : chapters) {
        if (chapter.start_ms <= target && (!title_start || chapter.start_ms >= *title_start)) {
            title_start = chapter.start_ms;
            title = chapter.title;
        }
    }
    set_status(StatusField::Announcement, time_text(target) + " - " + title);
}

}  // namespace tidelark::ui
