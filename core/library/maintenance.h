#pragma once
// The open-time maintenance of the default open: the download reconcile, the
// clean-up of unfinished downloads and the import of the settings file of an
// earlier program generation. None of them can make the open fail.

#include <cstdint>

#include "core/error.h"
#include "core/library/library.h"

namespace tidelark::library {

// Checks every downloaded episode of a subscribed podcast against the disk: a
// file found under its stored path stays; one found under the download name
// (with the id suffix, then without) is re-linked; otherwise the download
// state is cleared. Returns the number of episodes cleared. When the download
// folder itself is missing or cannot be read (an unmounted drive), nothing is
// changed, a warning is logged and 0 returned.
Result<std::int64_t> reconcile_downloads(Library& lib);

// Deletes the unfinished downloads ("*.part" regular files) directly inside
// the folders of known podcasts in the download folder. Follows no symbolic
// link below the download folder; files of other programs stay. Silent on
// every failure; logs the count when it deleted something.
void scan_download_folder(Library& lib);

// Takes [Player] speed and volume and [General] download_folder over from
// "config.ini" in the data folder, each only while the setting has no row.
// The file is left in place; a missing or unreadable file imports nothing.
void import_legacy_settings(Library& lib);

}  // namespace tidelark::library
