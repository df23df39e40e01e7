// Getting episodes onto the disk: the download command, the start of a
// download job, cancelling and deleting, the selection of automatic
// downloads, and the arms that apply a download's progress and result.
// Automatic downloads only enter the scheduler (`downloads`); the tick
// starts them while fewer than two run and the library is online. An
// automatic download that fails is held back until the user downloads the
// episode by hand.

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/jobs/artwork_jobs.h"
#include "app/jobs/download_progress.h"
#include "app/jobs/media_jobs.h"
#include "app/ui/state/ui_state.h"
#include "core/library/downloads.h"
#include "core/log.h"

namespace tidelark::ui {

namespace {

// A regular file (not a folder) at the path; a failing check counts as none.
bool file_exists(const std::string& path) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec) && !ec;
    if (!exists) return false;
    const bool folder = std::filesystem::is_directory(path, ec);
    return !ec && !folder;
}

}  // namespace

void UiState::download_selected() {
    if (!selection || !selection->id) return;
    if (selection->downloaded && selection->download_path && file_exists(*selection->download_path)) {
        set_status(StatusField::Announcement, tr("episode.already_downloaded"));
        return;
    }
    const Episode request = *selection;
    start_download(request, false);
}

bool UiState::start_download(const Episode& request, bool automatic) {
    if (!request.id) return false;
    const std::int64_t id = *request.id;
    auto target = library::download_path_for(library, id);
    if (!target) {
        if (automatic) {
            downloads.hold_back(id);
            set_status(StatusField::Progress, tr("error.prefix") + ": " + target.error().display());
        } else {
            announce_error(target.error());
        }
        return false;
    }
    auto cancel = downloads.register_download(request);
    if (!cancel) return false;  // already downloading

    set_status(automatic ? StatusField::Progress : StatusField::Announcement,
               tr("episode.download") + "\u2026 " + request.title);
    jobs::DownloadJobInput input{
        .episode_id = id,
        .audio_url = request.audio_url,
        .target = std::filesystem::path(*target),
        .title = request.title,
        .automatic = automatic,
        .cancel = std::move(*cancel),
        .progress = DownloadProgressCallback::make(ui_sender, id),
    };
    // The scheduler's registration is the mark; the start rule does the rest.
    return start_job(jobs::JobKind::Download{id}, {.name = "download"},
                     [input = std::move(input)](jobs::JobGuard guard) mutable -> runtime::Task {
                         return [input = std::move(input), guard = std::move(guard)]() mutable {
                             jobs::download_job(std::move(input), std::move(guard));
                         };
                     });
}

void UiState::cancel_download() {
    if (!selection || !selection->id) return;
    const bool cancelled = downloads.cancel(*selection->id);
    set_status(StatusField::Announcement, tr(cancelled ? "episode.cancel_download" : "episode.no_download"));
}

void UiState::delete_download() {
    if (!selection || !selection->id) return;
    if (!selection->downloaded) {
        set_status(StatusField::Announcement, tr("episode.no_download"));
        return;
    }
    const std::int64_t id = *selection->id;
    auto updated = library::delete_download(library, id);
    if (!updated) {
        announce_error(updated.error());
        return;
    }
    replace_item(*updated);
    refresh_lists_for(id);
    set_status(StatusField::Announcement, tr("episode.delete_download"));
}

void UiState::run_auto_downloads() {
    auto candidates = library::auto_download_candidates(library, [&](std::int64_t id) {
        return downloads.is_running(id) || downloads.is_held_back(id) || downloads.is_queued(id);
    });
    if (!candidates) {
        log::target("tidelark::ui")->warn("Auto-Download-Auswahl fehlgeschlagen: {}", candidates.error().display());
        return;
    }
    for (const AutoDownloadCandidate& candidate : *candidates) {
        downloads.enqueue(DownloadRequest{candidate.episode_id, candidate.podcast_id});
    }
}

void UiState::on_download_progress(UiMessage::DownloadProgress message) {
    const RunningDownload* running = downloads.find_running(message.episode_id);
    if (!running) return;  // cancelled or finished meanwhile
    set_status(StatusField::Progress,
               tr("episode.download") + " " + std::to_string(message.percent) + "%: " + running->title);
}

void UiState::on_download_finished(UiMessage::DownloadFinished message) {
    if (!message.result) {
        if (message.manual) {
            announce_error_message(std::move(message.result.error()));
        } else {
            downloads.hold_back(message.episode_id);
            set_status(StatusField::Progress, tr("error.prefix") + ": " + message.result.error());
        }
        return;
    }
    if (message.result->cancelled) {
        set_status(StatusField::Progress, tr("episode.cancel_download") + " \u2014 " + message.title);
        return;
    }
    auto updated = library::download_finished(library, message.episode_id, message.path.string(), message.manual);
    if (!updated) {
        announce_error(updated.error());
        return;
    }
    replace_item(*updated);
    refresh_lists_for(message.episode_id);
    if (!updated->downloaded) {
        log::target("tidelark::ui")->info("Download {} sofort von der Aufbewahrung entfernt", message.title);
        return;
    }
    // The cover picture beside the download; a failure here costs only the picture.
    if (auto cover = library::cover_download_target(library, message.episode_id); cover && *cover) {
        std::error_code ec;
        if (!std::filesystem::exists((*cover)->path, ec) && !ec) {
            spawner().spawn("cover", JobThread::Blocking,
                            [url = (*cover)->image_url, path = std::filesystem::path((*cover)->path)] {
                                cover_save_job(url, path);
                            });
        }
    }
    ensure_loudness_analysis(message.episode_id, MeasureSource{MeasureSource::File{message.path}});
    set_status(StatusField::Progress, tr("episode.download") + " \u2713 " + message.title);
}

}  // namespace tidelark::ui
