// How an episode comes to play. The playing episode is always the queue
// head: play-now puts it at the front, and the library's queue and position
// operations answer with a HeadAction that play_queue_head carries out. A
// local file opens at once on the UI thread; a stream opens in a job, and
// every start advances the playback generation so that an opening that was
// overtaken by a later start, a stop or the sleep timer is dropped.

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "app/jobs/media_jobs.h"
#include "app/jobs/open_stream.h"
#include "app/ui/state/overloaded.h"
#include "app/ui/state/ui_state.h"
#include "core/db/queue.h"
#include "core/db/reads.h"
#include "core/library/audio_effects.h"
#include "core/library/downloads.h"
#include "core/library/playback.h"
#include "core/library/queue.h"
#include "core/log.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

namespace {

// Carries a chosen episode from the queue to the player. play_now or a library operation yields a
// HeadAction, play_queue_head makes its episode the selection, and start_playback resolves that
// selection to a source. A local file then goes straight to play_episode, while a stream gets
// there later through on_playback_opened. selection is what is about to play and current_episode
// what is loaded, so the two differ while a stream opens. Cover pictures arrive separately, and
// the handlers compare them with the current episode or address before showing them.
const char* const NO_AUDIO_DEVICE = "Audiogerät nicht verfügbar";

// The list is constant once built and owned by its holders together, so a new episode gets a new
// list and one still in use is not changed.
SkipSpanList span_list(std::vector<SkipSpan> spans) {
    return std::make_shared<const std::vector<SkipSpan>>(std::move(spans));
}

// Returns a pointer into the given vector, valid only until that vector is changed or reloaded, or
// null when the id is not in it.
const Podcast* podcast_in(const std::vector<Podcast>& podcasts, std::int64_t podcast_id) {
    const auto it = std::find_if(podcasts.begin(), podcasts.end(),
                                 [&](const Podcast& podcast) { return podcast.id == podcast_id; });
    return it == podcasts.end() ? nullptr : &*it;
}

}  // namespace

void UiState::play_now(std::int64_t episode_id) {
    // Stays as it is when the episode is already loaded: asking for it again pauses or resumes,
    // and neither history nor queue is touched.
    HeadAction action{HeadAction::TogglePause{}};
    if (!current_episode || current_episode->id != episode_id) {
        // Records the episode being left, which must happen here, while current_episode still
        // names it. With nothing loaded there is no id to pass.
        library::push_history(library, current_episode ? current_episode->id : std::nullopt);
        auto added = library::queue_add(library, episode_id);
        if (!added) {
            announce_error(added.error());
            return;
        }
        action = *added;
    }
    // The lists are brought up to date before the action is carried out, because play_queue_head
    // looks for the row to select in queue_ids.
    refresh_queue_list();
    refresh_inbox_list();
    refresh_lists_for(episode_id);
    select_episode(episode_id);
    play_queue_head(action);
}

// Carries out one decision of the library. A return inside a branch leaves only that branch, so
// update_episode_nav at the end runs in each case.
void UiState::play_queue_head(const HeadAction& action) {
    const auto select_queue_row_of = [&](std::int64_t episode_id) {
        // The position in queue_ids is also the row number: with the ids 7 and 9, episode 9 is row
        // 1. An id that is not found leaves the row selection alone.
        const auto it = std::find(queue_ids.begin(), queue_ids.end(), std::optional<std::int64_t>(episode_id));
        if (it != queue_ids.end()) view().select_queue_row(static_cast<std::size_t>(it - queue_ids.begin()), true);
    };
    std::visit(Overloaded{
                   [&](const HeadAction::Keep&) {},
                   [&](const HeadAction::Play& play) {
                       select_queue_row_of(play.episode_id);
                       select_episode(play.episode_id);
                       // The view selects only episodes it has loaded; the
                       // start must never fall back to an older selection.
                       if (!selection || selection->id != play.episode_id) {
                           auto episode = db::episode(library.db, play.episode_id);
                           // A failed read and a missing row are treated alike: nothing starts,
                           // and the message is the one for no episode.
                           if (!episode || !*episode) {
                               set_status(StatusField::Announcement, tr("player.no_episode"));
                               return;
                           }
                           selection = std::move(**episode);
                       }
                       // No position is asked for, so the start is the one the library gives: a
                       // saved position or the podcast's intro skip.
                       start_playback(std::nullopt);
                   },
                   [&](const HeadAction::Empty&) {
                       stop_playback();
                       set_status(StatusField::Announcement, tr("queue.empty"));
                   },
                   [&](const HeadAction::TogglePause&) { toggle_pause(); },
                   [&](const HeadAction::OfflineBlocked& blocked) {
                       // Whatever was playing ends here too, although the blocked episode is
                       // another one. Its row is still selected, so the user sees which entry
                       // needs a download.
                       stop_playback();
                       select_queue_row_of(blocked.episode_id);
                       std::string title;
                       if (auto episode = db::episode(library.db, blocked.episode_id); episode && *episode) {
                           title = (*episode)->title;
                       }
                       set_status(StatusField::Announcement, tr("queue.offline_blocked") + ": " + title);
                   },
               },
               action.value);
    update_episode_nav();
}

// Unloads the episode and outdates any stream still opening. The position is not saved here, so a
// caller that wants to keep it has to call save_position first, while current_episode is still
// set.
void UiState::stop_playback() {
    completion_pending = false;
    opening = false;
    ++playback_generation;
    if (player && player->has_sink()) player->stop();
    current_episode.reset();
    show_now_playing(std::nullopt);
    update_position_label();
    update_episode_nav();
}

// Only announces the title that comes next and starts nothing. Actions other than Play, and an
// episode that cannot be read, pass without a word.
void UiState::advance_queue(const HeadAction& action) {
    const auto* play = std::get_if<HeadAction::Play>(&action.value);
    if (!play) return;
    auto episode = db::episode(library.db, play->episode_id);
    if (!episode || !*episode) return;
    set_status(StatusField::Announcement, tr("queue.next") + ": " + (*episode)->title);
}

// Starts the selection. The position of the episode loaded so far is saved first, before anything
// can replace it in the player. The function returns with a local file already playing, but with a
// stream only on its way.
void UiState::start_playback(std::optional<std::uint64_t> start_ms) {
    (void)save_position();
    // Kept in a member because a stream has no sink to seek in until its job has reported.
    // play_episode takes it out again; each new start overwrites it.
    pending_seek_ms = start_ms;
    if (!selection) {
        set_status(StatusField::Announcement, tr("player.no_episode"));
        return;
    }
    // A copy, since the selection may move on while the stream is opening and the message must
    // still carry the episode that was started.
    Episode episode = *selection;
    if (!player) {
        set_status(StatusField::Announcement, tr("error.no_audio_device"));
        return;
    }
    // Every start, also one that fails below, outdates a stream still opening.
    ++playback_generation;
    opening = false;
    // An episode of a previewed feed has no id, and without one the library has nothing to look
    // up.
    if (!episode.id) return;
    const std::int64_t id = *episode.id;

    auto item = library::playback_item(library, id);
    if (!item) {
        announce_error(item.error());
        return;
    }
    // A negative start is raised to 0 before the cast; -1 would otherwise become the largest
    // unsigned value.
    const std::uint64_t resume = static_cast<std::uint64_t>(std::max<std::int64_t>(item->start_ms, 0));

    // Called even without artwork, so that the previous episode's cover does not stay on display.
    show_now_playing(item->artwork);
    if (!item->artwork) {
        // Without a cover picture the audio itself may carry one. A failed
        // look-up only means no cover.
        if (auto probe = library::cover_probe(library, id)) {
            // A known address can be shown at once. Otherwise a job looks into the audio, and its
            // answer comes back with this episode's id through on_embedded_cover_found.
            if (const auto* known = std::get_if<CoverProbe::Known>(&probe->value)) {
                show_now_playing(known->url);
            } else if (const auto* look = std::get_if<CoverProbe::Probe>(&probe->value)) {
                jobs::CoverJobInput input{look->source, look->local, look->target, id};
                // The task runs on another thread, after this function may have returned, so it
                // owns its input and a copy of the sender and does not refer to the state.
                start_unmarked_job("embedded_cover", JobThread::Blocking,
                                   [input = std::move(input), sender = ui_sender]() mutable {
                                       jobs::embedded_cover_job(std::move(input), sender);
                                   });
            }
        }
    }

    ensure_loudness_analysis(id, item->is_local ? MeasureSource{MeasureSource::File{item->source}}
                                                : MeasureSource{MeasureSource::Stream{item->source}});
    // Set now, so that the new source starts with them.
    if (auto effects = library::audio_effects_for_episode(library, id)) {
        player->set_audio_effects(effects->gain, span_list(std::move(effects->spans)));
    } else {
        log::target("tidelark::ui")->warn("Audioeffekte nicht gelesen: {}", effects.error().display());
    }

    if (item->is_local) {
        // The outcome is passed on unchecked; play_episode handles success and failure for files
        // and streams alike.
        auto outcome = player->play_file(item->source, resume);
        play_episode(std::move(episode), std::move(outcome));
        return;
    }

    // The speed the player has now. The podcast's own speed is only applied in play_episode, once
    // the stream is open.
    const float speed = std::clamp(player->speed(), 0.25f, 4.0f);
    set_status(StatusField::Announcement, tr("player.play") + "\u2026 " + episode.title);
    buffering_since = clock().now();
    runtime::Runtime* runtime = &spawner().runtime();
    // The builder refers to locals of this function, so start_job has to call it before returning.
    // The task it gives back owns all it needs, including the guard.
    start_job(jobs::JobKind::Playback{}, JobStart{"open_stream", JobThread::Blocking},
              [&](jobs::JobGuard guard) -> runtime::Task {
                  // Read from the guard before the guard is moved into the input. The result
                  // carries this number, by which a later start can tell it is outdated.
                  const std::uint64_t generation = std::get<jobs::JobKind::Playback>(guard.kind().value).generation;
                  audio::StreamOpening opening_input{item->source, speed,   resume,
                                                     generation,   episode, std::move(guard)};
                  return [runtime, input = std::move(opening_input)]() mutable {
                      audio::open_stream(*runtime, std::move(input));
                  };
              });
    show_buffering();
}

// The common end of both paths. With a failed outcome it only announces the error:
// current_episode, the slider and the queue stay as they were.
void UiState::play_episode(Episode episode, tl::expected<void, std::string> outcome) {
    if (!outcome) {
        announce_error_message(std::move(outcome.error()));
        return;
    }
    // The podcast's own speed moves the slider; otherwise the slider's step
    // stays as the user left it.
    std::optional<double> speed;
    if (episode.podcast_id) {
        // The podcast may be in either list. If it is in neither, or has no speed of its own, the
        // slider decides.
        const Podcast* podcast = podcast_in(podcasts, *episode.podcast_id);
        if (!podcast) podcast = podcast_in(other_podcasts, *episode.podcast_id);
        if (podcast && podcast->preferences.speed) {
            speed = *podcast->preferences.speed;
            view().set_speed_index(settings::speed_index(*speed));
        }
    }
    if (!speed) {
        // A view without an index counts as step 0, and an index outside the table gives normal
        // speed instead of a read past its end.
        const int index = view().speed_index().value_or(0);
        speed = index >= 0 && index < static_cast<int>(settings::SPEED_STEPS.size())
                    ? settings::SPEED_STEPS[static_cast<std::size_t>(index)]
                    : 1.0;
    }
    if (player) {
        // Limited before the cast to eight bits, where 300 would turn into 44.
        player->set_volume(static_cast<std::uint8_t>(std::clamp(view().volume_value().value_or(0), 0, 100)));
        player->set_speed(std::clamp(static_cast<float>(*speed), 0.25f, 4.0f));
    }
    completion_pending = true;
    current_episode = episode;

    // The exchange empties the member even if there is no sink, so the request cannot carry over
    // to a later episode.
    if (auto seek = std::exchange(pending_seek_ms, std::nullopt); seek && player && player->has_sink()) {
        // The largest value means "no request".
        player->seek_to(std::min(*seek, std::numeric_limits<std::uint64_t>::max() - 1));
    }

    if (episode.id) {
        const std::int64_t id = *episode.id;
        // Not every start comes through play_now, so the episode is put at the front of the queue
        // here as well. Each later write runs only if the one before succeeded, and a failure is
        // just logged, as the sound is already playing.
        Result<void> remembered = db::queue_push_front(library.db, id);
        if (remembered) remembered = library::set_auto_download_pending(library, id);
        if (remembered) remembered = settings::set_last_episode_id(library.db, id);
        if (remembered) {
            refresh_queue_list();
            refresh_inbox_list();
            refresh_lists_for(id);
        } else {
            log::target("tidelark::ui")->warn("Zuletzt gespielte Folge nicht gemerkt: {}",
                                              remembered.error().display());
        }
    }
    set_status(StatusField::Announcement, tr("player.play") + ": " + episode.title);
    update_episode_nav();
}

// Takes the result of a stream's job. The generation is not compared here, so an outdated message
// has to be dropped before this is called. On success the old episode's position is saved before
// start_source replaces the source it is read from.
void UiState::on_playback_opened(UiMessage::PlaybackOpened message) {
    buffering_since.reset();
    set_status(StatusField::Progress, "");
    if (!message.outcome) {
        announce_error_message(std::move(message.outcome.error()));
        return;
    }
    (void)save_position();
    // Starts out as success; only a missing player turns it into an error.
    tl::expected<void, std::string> outcome;
    if (!player) {
        outcome = tl::unexpected(std::string(NO_AUDIO_DEVICE));
    } else {
        // The source has to start before play_episode, which sets the speed and seeks only when
        // the player has a sink.
        player->start_source(std::move(*message.outcome));
    }
    play_episode(std::move(message.episode), std::move(outcome));
}

// The picture is stored even if another episode is loaded by now, so a later start can use it. A
// failure and audio without a picture both end in a log line, as a missing cover is no reason to
// disturb the user.
void UiState::on_embedded_cover_found(UiMessage::EmbeddedCoverFound message) {
    auto stored = library::store_embedded_cover(library, message.episode_id, message.cover_path, message.picture);
    if (!stored) {
        log::target("tidelark::ui")->debug("Eingebettetes Cover nicht gesichert: {}", stored.error().display());
        return;
    }
    if (!*stored) {
        log::target("tidelark::ui")->debug("Folge {} trägt kein eigenes Bild", message.episode_id);
        return;
    }
    // Shown only if its episode is still the loaded one.
    if (current_episode && current_episode->id == message.episode_id) show_now_playing(**stored);
}

void UiState::on_artwork_loaded(UiMessage::ArtworkLoaded message) {
    // A cover that arrives after the display moved on to another is dropped.
    if (!artwork_url || *artwork_url != message.url) return;
    // A failed load or a picture that cannot be displayed is only logged; playback does not depend
    // on it.
    if (!message.result) {
        log::target("tidelark::ui")->debug("Cover {} nicht geladen: {}", message.url, message.result.error());
        return;
    }
    if (!view().show_cover(*message.result)) {
        log::target("tidelark::ui")->warn("Cover {} konnte nicht in eine Bitmap umgesetzt werden", message.url);
    }
}

}  // namespace tidelark::ui
