// The two audio effects, skipping silences and evening out loudness: their
// menu toggles, the hand-over to the player, and the rule that starts the
// loudness measurement both work from. A stream is measured only while an
// effect is on (it costs a second download); a downloaded file always is,
// until an analysis of the current version is stored.

#include <memory>
#include <utility>

#include "app/jobs/measure_job.h"
#include "app/ui/state/ui_state.h"
#include "core/db/analysis.h"
#include "core/db/setting.h"
#include "core/library/audio_effects.h"
#include "core/library/playback.h"
#include "core/log.h"
#include "core/settings/settings.h"

namespace tidelark::ui {

namespace {

// Moves the spans into a shared list that is constant from then on, the form in which
// set_audio_effects takes them.
SkipSpanList span_list(std::vector<SkipSpan> spans) {
    return std::make_shared<const std::vector<SkipSpan>>(std::move(spans));
}

}  // namespace

// Flips one stored setting: 0 is skipping silences, any other number is evening out loudness. The
// new value is written first, since the later steps read the settings back from the library.
void UiState::toggle_audio_effect(int which) {
    const bool skip = which == 0;
    auto stored = db::setting(library.db, skip ? "skip_silence" : "normalize_loudness");
    if (!stored) {
        announce_error(stored.error());
        return;
    }
    // Only the exact text "true" is on.
    const bool was_on = *stored && **stored == "true";
    // A missing setting or a text such as "TRUE" counts as off, so the toggle then writes on.
    auto written = skip ? settings::set_skip_silence(library.db, !was_on)
                        : settings::set_normalize_loudness(library.db, !was_on);
    // Comes before the check of the write, so the menu's check marks are synchronised after a
    // failed write too.
    sync_effect_check_items();
    if (!written) {
        announce_error(written.error());
        return;
    }
    set_status(StatusField::Announcement,
               tr(skip ? "audio.skip_silence" : "audio.normalize") + ": " + tr(was_on ? "a11y.off" : "a11y.on"));
    apply_audio_effects();

    // Switching off needs no measurement, and without a stored episode there is no id to keep one
    // under.
    if (was_on || !current_episode || !current_episode->id) return;
    const std::int64_t id = *current_episode->id;
    auto item = library::playback_item(library, id);
    if (!item) {
        log::target("tidelark::ui")->warn("Messung nicht begonnen: {}", item.error().display());
        return;
    }
    // A stream passes the settings check in there because the effect has just been stored as on.
    ensure_loudness_analysis(id, item->is_local ? MeasureSource{MeasureSource::File{item->source}}
                                                : MeasureSource{MeasureSource::Stream{item->source}});
}

// Hands the player the gain and spans the library gives for the current episode. If they cannot be
// read, the player is not called and keeps what it was last given.
void UiState::apply_audio_effects() {
    if (!player || !current_episode || !current_episode->id) return;
    auto effects = library::audio_effects_for_episode(library, *current_episode->id);
    if (!effects) {
        log::target("tidelark::ui")->warn("Audioeffekte nicht gelesen: {}", effects.error().display());
        return;
    }
    player->set_audio_effects(effects->gain, span_list(std::move(effects->spans)));
}

// Starts a measurement unless a current analysis is stored. Only a stream must also have an effect
// switched on; one of the two is enough.
void UiState::ensure_loudness_analysis(std::int64_t episode_id, MeasureSource source) {
    if (std::holds_alternative<MeasureSource::Stream>(source.value)) {
        auto effects = library::audio_settings(library);
        if (!effects) {
            log::target("tidelark::ui")->warn("Audioeffekte nicht geprüft: {}", effects.error().display());
            return;
        }
        if (!effects->skip_silence && !effects->normalize_loudness) return;
    }
    auto measured = db::has_current_analysis(library.db, episode_id);
    if (!measured) {
        log::target("tidelark::ui")->warn("Messung nicht geprüft: {}", measured.error().display());
        return;
    }
    if (*measured) return;
    // The outer lambda borrows this function's locals, so it has to run before the function
    // returns. The task it builds owns its source, progress callback and guard, and holds the
    // runtime by pointer, so the runtime must outlive the job.
    runtime::Runtime* runtime = &spawner().runtime();
    // Refused silently while this episode is being measured.
    start_job(jobs::JobKind::Measure{episode_id}, JobStart{"measure", JobThread::Blocking},
              [&](jobs::JobGuard guard) -> runtime::Task {
                  auto progress = std::make_shared<MeasureProgressCallback>(ui_sender);
                  return [runtime, source = std::move(source), progress = std::move(progress), episode_id,
                          guard = std::move(guard)]() mutable {
                      measure_job(*runtime, std::move(source), std::move(progress), episode_id, std::move(guard));
                  };
              });
}

// A failed measurement stores nothing, so a later ensure_loudness_analysis for the episode can try
// again.
void UiState::on_measure_finished(UiMessage::MeasureFinished message) {
    if (!message.result) {
        log::target("tidelark::ui")->warn("Messung für Episode {} fehlgeschlagen: {}", message.episode_id,
                                          message.result.error());
        return;
    }
    const EpisodeAnalysis& analysis = *message.result;
    log::target("tidelark::ui")->info("Episode {} gemessen: {:.2f} LUFS, {} Pausen", message.episode_id,
                                      analysis.loudness_lufs, analysis.silences.size());
    // Stored before the effects are applied, because apply_audio_effects asks the library and
    // never sees this message.
    if (auto stored = db::store_episode_analysis(library.db, message.episode_id, analysis); !stored) {
        log::target("tidelark::ui")->warn("Messung nicht gespeichert: {}", stored.error().display());
    }
    // The measured episode need not be the one playing: this refreshes whichever episode is
    // current now.
    apply_audio_effects();
}

// Applies an interim result straight from the message, without storing it, so the effects can
// begin before the measurement ends.
void UiState::on_measure_progress(UiMessage::MeasureProgress message) {
    // Progress for another episode is dropped, or its silences would be skipped in the wrong
    // audio. A current episode without an id never matches.
    if (!player || !current_episode || current_episode->id != message.episode_id) return;
    auto effects = library::audio_effects_from_interim(library, message.analysis);
    if (!effects) {
        log::target("tidelark::ui")->warn("Zwischenstand nicht angewandt: {}", effects.error().display());
        return;
    }
    player->set_audio_effects(effects->gain, span_list(std::move(effects->spans)));
}

}  // namespace tidelark::ui
