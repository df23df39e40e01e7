// The sync run against a loopback sync server, two devices of one account:
// - the first upload of the generated large library (1,000 podcasts × 100
//   episodes; its bootstrap puts the whole synchronised state into the
//   outbox), run after run until the outbox is empty (target under 10 s and
//   under 300 MB),
// - the full pull of it on a second, empty library, run after run until the
//   server has nothing more (target under 10 s and under 300 MB).
// Each run is what the window's sync command does: prepare, run, apply. The
// server lives in this process, so the peak memory includes it.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/support/large_library.h"
#include "core/db/outbox.h"
#include "core/db/setting.h"
#include "core/library/account.h"
#include "core/library/library.h"
#include "core/library/sync_apply.h"
#include "core/library/sync_prepare.h"
#include "core/secrets/memory_store.h"
#include "core/secrets/secrets.h"
#include "core/server/engine.h"
#include "testing/fake_sync_server.h"
#include "testing/sync_log.h"
#include "testing/temp_dir.h"

namespace {

using namespace tidelark;

int failed(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    return 1;
}

struct Runs {
    double first_prepare_ms = 0;  // holds the bootstrap
    double prepare_ms = 0, run_ms = 0, apply_ms = 0;
    int runs = 0;
    std::uint64_t pushed = 0;
    std::uint64_t pulled = 0;
    std::string error;
};

// Prepare, run and apply until `done` says so (at most `limit` runs).
template <class Done>
Runs sync_until(Library& lib, Done done, int limit) {
    Runs r;
    while (r.runs < limit) {
        bench::Stopwatch step;
        auto request = library::sync_prepare(lib);
        if (!request) return r.error = request.error().text, r;
        if (!*request) return r.error = "kein Konto verknüpft", r;
        if (r.runs == 0) r.first_prepare_ms = step.ms();
        r.prepare_ms += step.ms();
        step = bench::Stopwatch();
        auto outcome = server::engine::run_sync(std::move(**request), {});
        if (!outcome) return r.error = outcome.error().text, r;
        if (!outcome->warnings.empty()) return r.error = outcome->warnings.front(), r;
        r.run_ms += step.ms();
        step = bench::Stopwatch();
        auto applied = library::apply_push_result(lib, "acct-1", *outcome);
        if (!applied) return r.error = applied.error().text, r;
        r.apply_ms += step.ms();
        ++r.runs;
        r.pushed += outcome->pushed;
        r.pulled += outcome->pulled.size();
        if (done(*outcome, *applied)) return r;
    }
    r.error = "keine Ruhe nach " + std::to_string(limit) + " Läufen";
    return r;
}

Result<Library> signed_in(const std::filesystem::path& database, testing::FakeSyncServer& server,
                          testing::SyncLog& log, const std::string& device) {
    auto lib = library::open_at(database);
    if (!lib) return lib;
    const TokenSet pair = server.create_account("acct-1", device);
    log.add_device(pair.access_token, device);
    if (auto r = library::store_sign_in(lib->db, pair); !r) return fail(r.error());
    if (auto r = db::write_setting(lib->db, library::KEY_SERVER_URL, server.base_url()); !r) return fail(r.error());
    return lib;
}

}  // namespace

int main() {
    testing::TempDir dir;
    auto large = bench::generate_large_library(dir.path() / "large");
    if (!large) return failed("large library", large.error().text);
    secrets::install_store(std::make_shared<secrets::MemoryStore>());
    testing::FakeSyncServer server;
    testing::SyncLog log(server, SYNC_BATCH_LIMIT);

    {
        auto a = signed_in(large->database, server, log, "dev-a");
        if (!a) return failed("device A", a.error().text);
        bench::reset_peak_memory();
        const bench::Stopwatch clock;
        const Runs up = sync_until(
            *a, [](const SyncOutcome&, const SyncApplied& applied) { return applied.pending == 0; }, 1000);
        const double ms = clock.ms();
        if (!up.error.empty()) return failed("upload", up.error);
        bench::print_figure("sync_upload_wall", ms, "ms");
        bench::print_figure("sync_upload_peak_memory", double(bench::peak_memory_bytes()) / 1e6, "MB");
        bench::print_figure("sync_upload_runs", up.runs, "runs");
        bench::print_figure("sync_upload_prepare", up.prepare_ms, "ms");
        bench::print_figure("sync_upload_bootstrap_prepare", up.first_prepare_ms, "ms");
        bench::print_figure("sync_upload_run", up.run_ms, "ms");
        bench::print_figure("sync_upload_apply", up.apply_ms, "ms");
        bench::print_figure("sync_upload_changes", double(up.pushed), "changes");
    }
    server.clear_log();  // the log of the upload's bodies is not the pull's memory

    {
        auto b = signed_in(dir.path() / "b" / "library.db", server, log, "dev-b");
        if (!b) return failed("device B", b.error().text);
        bench::reset_peak_memory();
        const bench::Stopwatch clock;
        const Runs down = sync_until(
            *b, [](const SyncOutcome& outcome, const SyncApplied&) { return !outcome.more; }, 1000);
        const double ms = clock.ms();
        if (!down.error.empty()) return failed("pull", down.error);
        bench::print_figure("sync_pull_wall", ms, "ms");
        bench::print_figure("sync_pull_peak_memory", double(bench::peak_memory_bytes()) / 1e6, "MB");
        bench::print_figure("sync_pull_runs", down.runs, "runs");
        bench::print_figure("sync_pull_prepare", down.prepare_ms, "ms");
        bench::print_figure("sync_pull_run", down.run_ms, "ms");
        bench::print_figure("sync_pull_apply", down.apply_ms, "ms");
        bench::print_figure("sync_pull_changes", double(down.pulled), "changes");
    }
    return 0;
}
