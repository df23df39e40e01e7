/*
 * Runs the blocking cover work and passes on its outcome: a load becomes one message to the
 * window, a save only a debug log line.
 */
#include "app/jobs/artwork_jobs.h"

#include <utility>

#include "core/log.h"

namespace tidelark::ui {

void artwork_job(UiSender sender, std::string url, artwork::LocalRoots roots) {
    // Must finish before `url` is moved into the message below.
    auto result = artwork::load_artwork(url, roots);
    (void)send_message(sender, UiMessage::ArtworkLoaded{std::move(url), std::move(result)});
}

void cover_save_job(std::string cover_url, std::filesystem::path destination) {
    const auto saved = artwork::save_cover(cover_url, destination);
    const auto logger = log::target("tidelark::ui");
    if (saved) {
        logger->debug("Cover gesichert: {}", destination.string());
    } else {
        logger->debug("Cover nicht gesichert: {}", saved.error());
    }
}

}  // namespace tidelark::ui
