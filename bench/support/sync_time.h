#pragma once
// The time a thread's database connections spend in the disk syncs of their
// commits, measured by an SQLite VFS that wraps the default one and becomes
// the new default. On a loaded machine a single sync may take a hundred
// milliseconds or more; with this a benchmark tells a command's own work
// from the sync that the disk held up.
//
// Use: call time_syncs() before the library is opened; then
//     const double before = bench::sync_ms();
//     ... command ...
//     const double in_syncs = bench::sync_ms() - before;

#include <string>
#include <vector>

namespace tidelark::bench {

// Installs the timing VFS as SQLite's default (once; later calls do nothing).
// False when SQLite refuses it; sync_ms() then stays 0.
bool time_syncs();
// Milliseconds the calling thread has spent in syncs since time_syncs().
double sync_ms();

// One timed run of a command: its whole time and the part spent in syncs.
struct Round {
    double ms = 0;
    double sync_ms = 0;
};
// Prints "<name>_median" and "<name>_worst" of the runs, "<name>_worst_sync"
// (the syncs of the worst run) and "<name>_worst_without_sync" (the longest
// run once its own syncs are taken out).
void print_rounds(const std::string& name, std::vector<Round> runs);

}  // namespace tidelark::bench
