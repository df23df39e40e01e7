#pragma once
// The two cover jobs. Neither holds a job guard nor a busy mark: the window
// starts the artwork job whenever the shown cover changes and keeps only the
// answer for the address it still shows; the cover-saving job reports nothing.
// Both block (files, network): run them with `runtime.spawn_blocking`.

#include <filesystem>
#include <string>

#include "app/artwork/artwork.h"
#include "app/jobs/ui_channel.h"

namespace tidelark::ui {

// Loads the cover of `url` (artwork::load_artwork, file addresses only inside
// `roots`, see artwork::local_roots) and sends `ArtworkLoaded` with the
// address and the thumbnail or the error text. A closed channel drops it.
void artwork_job(UiSender sender, std::string url, artwork::LocalRoots roots);

// Stores the cover of a download next to it (artwork::save_cover) and logs
// the outcome at debug level under "tidelark::ui".
void cover_save_job(std::string cover_url, std::filesystem::path destination);

}  // namespace tidelark::ui
