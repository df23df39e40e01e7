/*
 * Puts a thin layer between SQLite and its default VFS so that file syncs are timed, and prints
 * the figures of timed runs. time_syncs copies the default VFS, swaps in forwarding functions and
 * registers the copy as the new default. From then on x_open builds a two-part file object whose
 * method table sends SQLite's calls on to the real file. x_sync adds its duration to a counter of
 * the calling thread, which sync_ms reads. The forwarding functions use g_base unchecked, so it
 * has to be set before the registration.
 */
#include "bench/support/sync_time.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

#include "bench/support/large_library.h"

namespace tidelark::bench {

namespace {

// Doubles as the "already installed" flag of time_syncs.
sqlite3_vfs* g_base = nullptr;
// SQLite keeps the pointer it is given at registration, not a copy, so this needs static storage.
sqlite3_vfs g_timed{};
// Only grows, so callers subtract two readings taken on the same thread; syncs run by another
// thread do not show up here.
thread_local double t_sync_ms = 0;

// Our file in front of the default VFS's own, which follows it in the same
// allocation (szOsFile covers both).
struct TimedFile {
    // Has to stay the first member: SQLite passes a sqlite3_file pointer, which real() casts back
    // to TimedFile.
    sqlite3_file file;
    // Points into the same allocation, so it is never freed on its own.
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<TimedFile*>(f)->real; }
const sqlite3_io_methods* io(sqlite3_file* f) { return real(f)->pMethods; }

int x_close(sqlite3_file* f) { return io(f)->xClose(real(f)); }
int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) { return io(f)->xRead(real(f), p, n, off); }
int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) { return io(f)->xWrite(real(f), p, n, off); }
int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return io(f)->xTruncate(real(f), size); }
// The time counts whether or not the sync succeeds, and the result code goes back to SQLite
// unchanged.
int x_sync(sqlite3_file* f, int flags) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = io(f)->xSync(real(f), flags);
    t_sync_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return rc;
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return io(f)->xFileSize(real(f), size); }
int x_lock(sqlite3_file* f, int level) { return io(f)->xLock(real(f), level); }
int x_unlock(sqlite3_file* f, int level) { return io(f)->xUnlock(real(f), level); }
int x_check_reserved(sqlite3_file* f, int* out) { return io(f)->xCheckReservedLock(real(f), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) { return io(f)->xFileControl(real(f), op, arg); }
int x_sector_size(sqlite3_file* f) { return io(f)->xSectorSize(real(f)); }
int x_device(sqlite3_file* f) { return io(f)->xDeviceCharacteristics(real(f)); }
// This and the other shared-memory and fetch functions are listed in METHODS_V3 only, so the real
// file's table is known to have these entries.
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return io(f)->xShmMap(real(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) { return io(f)->xShmLock(real(f), offset, n, flags); }
void x_shm_barrier(sqlite3_file* f) { io(f)->xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int remove) { return io(f)->xShmUnmap(real(f), remove); }
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) { return io(f)->xFetch(real(f), off, n, out); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return io(f)->xUnfetch(real(f), off, p); }

// Version 3 (shared memory and memory mapping) for files whose own methods
// have it, as the unix VFS's do; version 1 for the others.
const sqlite3_io_methods METHODS_V3 = {
    3,           x_close,        x_read,    x_write,       x_truncate,    x_sync,      x_file_size,
    x_lock,      x_unlock,       x_check_reserved, x_file_control, x_sector_size, x_device, x_shm_map,
    x_shm_lock,  x_shm_barrier,  x_shm_unmap, x_fetch,      x_unfetch,
};
// The version number keeps SQLite from looking at the null entries. A file with version 2 methods
// gets this table too, since x_open asks for at least 3.
const sqlite3_io_methods METHODS_V1 = {
    1,      x_close,  x_read,           x_write,        x_truncate,    x_sync,   x_file_size,
    x_lock, x_unlock, x_check_reserved, x_file_control, x_sector_size, x_device, nullptr,
    nullptr, nullptr, nullptr,          nullptr,        nullptr,
};

// The base VFS gets itself as first argument, not the timed copy, and opens its file in the space
// right behind the TimedFile header.
int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* timed = reinterpret_cast<TimedFile*>(f);
    timed->real = reinterpret_cast<sqlite3_file*>(timed + 1);
    timed->file.pMethods = nullptr;
    const int rc = g_base->xOpen(g_base, name, timed->real, flags, out_flags);
    // Decided by the method pointer and not by rc: SQLite calls xClose whenever pMethods is set,
    // even after a failed open, so the wrapper must be closable exactly when the real file is.
    if (timed->real->pMethods != nullptr) {
        timed->file.pMethods = timed->real->pMethods->iVersion >= 3 ? &METHODS_V3 : &METHODS_V1;
    }
    return rc;
}

int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_base->xDelete(g_base, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_base->xFullPathname(g_base, name, n, out);
}
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return g_base->xDlSym(g_base, handle, symbol); }
void x_dl_close(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int x_sleep(sqlite3_vfs*, int micros) { return g_base->xSleep(g_base, micros); }
int x_current_time(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
int x_current_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }
int x_set_syscall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
    return g_base->xSetSystemCall(g_base, name, p);
}
sqlite3_syscall_ptr x_get_syscall(sqlite3_vfs*, const char* name) { return g_base->xGetSystemCall(g_base, name); }
const char* x_next_syscall(sqlite3_vfs*, const char* name) { return g_base->xNextSystemCall(g_base, name); }

}  // namespace

bool time_syncs() {
    if (g_base != nullptr) return true;
    sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    // The forwarders call xCurrentTimeInt64, which came with version 2 of the VFS structure, and
    // the system-call entries, which came with version 3.
    if (base == nullptr || base->iVersion < 3) return false;
    g_base = base;
    // The copy also brings along the fields not replaced below, such as the version and the
    // longest path length.
    g_timed = *base;
    // SQLite allocates this many bytes per file. With a 16-byte header and a base size of 120 it
    // would be 136, the real file starting at offset 16.
    g_timed.szOsFile = static_cast<int>(sizeof(TimedFile)) + base->szOsFile;
    g_timed.zName = "tidelark-bench-timed";
    g_timed.pNext = nullptr;
    g_timed.xOpen = x_open;
    g_timed.xDelete = x_delete;
    g_timed.xAccess = x_access;
    g_timed.xFullPathname = x_full_pathname;
    g_timed.xDlOpen = x_dl_open;
    g_timed.xDlError = x_dl_error;
    g_timed.xDlSym = x_dl_sym;
    g_timed.xDlClose = x_dl_close;
    g_timed.xRandomness = x_randomness;
    g_timed.xSleep = x_sleep;
    g_timed.xCurrentTime = x_current_time;
    g_timed.xGetLastError = x_last_error;
    g_timed.xCurrentTimeInt64 = x_current_time64;
    g_timed.xSetSystemCall = x_set_syscall;
    g_timed.xGetSystemCall = x_get_syscall;
    g_timed.xNextSystemCall = x_next_syscall;
    if (sqlite3_vfs_register(&g_timed, 1) != SQLITE_OK) {
        // Cleared again so that a later call retries instead of reporting success.
        g_base = nullptr;
        return false;
    }
    return true;
}

double sync_ms() { return t_sync_ms; }

// Takes the runs by value because it sorts them.
void print_rounds(const std::string& name, std::vector<Round> runs) {
    if (runs.empty()) return;
    std::sort(runs.begin(), runs.end(), [](const Round& a, const Round& b) { return a.ms < b.ms; });
    // Taken over all runs, so it may come from another run than the worst. With runs of 120 ms
    // (100 in syncs) and 50 ms (5 in syncs), the worst is 120, its sync 100, and the longest
    // without sync 45.
    double without = 0;
    for (const Round& r : runs) without = std::max(without, r.ms - r.sync_ms);
    // For an even count this is the upper of the two middle runs: index 2 of 4.
    print_figure(name + "_median", runs[runs.size() / 2].ms, "ms");
    print_figure(name + "_worst", runs.back().ms, "ms");
    print_figure(name + "_worst_sync", runs.back().sync_ms, "ms");
    print_figure(name + "_worst_without_sync", without, "ms");
}

}  // namespace tidelark::bench
