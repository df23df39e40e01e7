#include "core/logging.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "testing/scoped_env.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

using namespace tidelark;
using tidelark::testing::ScopedEnv;
using tidelark::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using tidelark::testing::read_file;

void write_bytes(const fs::path& path, std::size_t size, char fill) {
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, fill);
}

// Log settings of the test's own environment must not leak into the checks.
struct CleanLogEnv {
    ScopedEnv env;
    CleanLogEnv() { env.set(logging::LEVEL_ENV, std::nullopt).set(logging::STYLE_ENV, std::nullopt); }
};

const std::string TIME = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";

}  // namespace

// Off-by-one at the 2 MiB boundary, truncating instead of appending, a
// rotation that keeps an older ".log.1" instead of replacing it, or a failed
// move that stops logging instead of going on in the old file.
TEST(LoggingTest, RotatesOnlyAboveTwoMebibytes) {
    CleanLogEnv clean;
    struct Case {
        std::size_t size;
        bool rotated;
        bool rotated_place_blocked;  // a non-empty folder where the rotated log goes
    };
    for (const Case c : {Case{2'097'152, false, false}, Case{2'097'153, true, false}, Case{2'097'153, false, true}}) {
        SCOPED_TRACE(::testing::Message() << c.size << (c.rotated_place_blocked ? " blocked" : ""));
        TempDir dir;
        const fs::path log = dir / "tidelark-desktop.log";
        const fs::path old = dir / "tidelark-desktop.log.1";
        write_bytes(log, c.size, 'x');
        if (c.rotated_place_blocked) {
            fs::create_directories(old / "inside");
        } else {
            write_bytes(old, 10, 'o');
        }
        ASSERT_EQ(logging::rotated_path(log), old);
        ::testing::internal::CaptureStderr();
        logging::init(log);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string now = read_file(log);
        if (c.rotated) {
            EXPECT_EQ(fs::file_size(old), c.size);  // the previous rotated log is replaced
            EXPECT_EQ(now.find(std::string(64, 'x')), std::string::npos);  // the old content moved away (the banner's temp path may hold an 'x')
            EXPECT_NE(now.find("TideLark desktop"), std::string::npos);
        } else {
            if (!c.rotated_place_blocked) {
                EXPECT_EQ(fs::file_size(old), 10u);
            }
            EXPECT_EQ(now.substr(0, c.size), std::string(c.size, 'x'));  // appended, not truncated
            EXPECT_NE(now.find("TideLark desktop", c.size), std::string::npos);
        }
        EXPECT_EQ(err, c.rotated_place_blocked ? "Logdatei konnte nicht rotiert werden: Is a directory\n" : "");
    }
}

// A missing data folder chain must be created (mode 0700) and a missing log
// file started; otherwise the first start of the program logs nowhere.
TEST(LoggingTest, CreatesFolderAndLogFile) {
    CleanLogEnv clean;
    TempDir dir;
    const fs::path log = dir / "data" / "TideLark" / "tidelark-desktop.log";
    logging::init(log);
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::status(log.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The exact line form: UTC time with Z, level padded to five, target, message,
// continuation lines indented by four blanks; and the start banner.
TEST(LoggingTest, LinesHaveTheExactFormat) {
    CleanLogEnv clean;
    TempDir dir;
    const fs::path log = dir / "tidelark-desktop.log";
    logging::init(log);
    log::target("tidelark_core::db")->warn("erste Zeile\nzweite Zeile\ndritte");
    log::target("tidelark_core::library")->error("kaputt");
    const std::string text = read_file(log);
    const std::regex expected("\\[" + TIME + " INFO  tidelark::logging\\] TideLark desktop 0\\.1\\.0 — log: " +
                              std::regex_replace(log.string(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              "\n\\[" + TIME + " WARN  tidelark_core::db\\] erste Zeile\n    zweite Zeile\n    dritte\n" +
                              "\\[" + TIME + " ERROR tidelark_core::library\\] kaputt\n");
    EXPECT_TRUE(std::regex_match(text, expected)) << text;

    // UTC, not local time: the stamp is within a few seconds of the UTC clock.
    std::tm tm{};
    ASSERT_NE(strptime(text.c_str() + 1, "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr);
    const std::time_t stamp = timegm(&tm);
    EXPECT_LE(std::abs(std::time(nullptr) - stamp), 5);
}

// The level filter must reach loggers created after set-up too (the modules
// make theirs lazily), per target as well as globally; colour codes only when
// asked for "always" on a file.
TEST(LoggingTest, LevelFilterAndColourFromEnvironment) {
    CleanLogEnv clean;
    TempDir dir;
    const fs::path log = dir / "tidelark-desktop.log";
    clean.env.set(logging::LEVEL_ENV, "warn,tidelark_core::filtered_db=debug");
    logging::init(log);
    log::target("tidelark_core::filtered_db")->debug("sichtbar");
    log::target("tidelark_core::filtered_other")->info("unsichtbar");
    log::target("tidelark_core::filtered_other")->warn("warnung");
    std::string text = read_file(log);
    EXPECT_EQ(text.find("TideLark desktop"), std::string::npos);  // banner is info
    EXPECT_NE(text.find("DEBUG tidelark_core::filtered_db] sichtbar"), std::string::npos);
    EXPECT_EQ(text.find("unsichtbar"), std::string::npos);
    EXPECT_NE(text.find("WARN  tidelark_core::filtered_other] warnung"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);

    clean.env.set(logging::LEVEL_ENV, std::nullopt).set(logging::STYLE_ENV, "always");
    const fs::path coloured = dir / "coloured.log";
    logging::init(coloured);
    text = read_file(coloured);
    EXPECT_NE(text.find("\x1b[32mINFO\x1b[0m  tidelark::logging]"), std::string::npos) << text;
    log::target("tidelark_core::filtered_other")->info("wieder da");  // the filter was reset
    EXPECT_NE(read_file(coloured).find("wieder da"), std::string::npos);
}

// A log that cannot be opened must not stop start-up: the message names the
// path, and the banner and later records go to standard error.
TEST(LoggingTest, UnwritableLogFallsBackToStandardError) {
    CleanLogEnv clean;
    TempDir dir;
    const fs::path log = dir / "tidelark-desktop.log";
    fs::create_directory(log);  // a folder cannot be opened for appending
    ::testing::internal::CaptureStderr();
    logging::init(log);
    log::target("tidelark_core::library")->warn("danach");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Logdatei " + log.string() + " nicht schreibbar: Is a directory\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" INFO  tidelark::logging] TideLark desktop 0.1.0 — log: " + log.string()), std::string::npos);
    EXPECT_NE(err.find(" WARN  tidelark_core::library] danach"), std::string::npos);
}

// ------------------------------------------------------------------ crashes
// Each crash runs in a fresh copy of this test binary (the crash hooks are
// installed once per process), selected through the environment.

namespace {

constexpr const char* CRASH_CASE_ENV = "TIDELARK_TEST_CRASH_CASE";
constexpr const char* CRASH_LOG_ENV = "TIDELARK_TEST_CRASH_LOG";

[[noreturn]] void crash(const std::string& which) {
    if (which == "main-segv") {
        ::raise(SIGSEGV);
    } else if (which == "unnamed-throw") {
        std::thread([] { throw std::runtime_error("Abbruch im Arbeiter"); }).join();
    } else if (which == "named-abort") {
        std::thread([] {
            pthread_setname_np(pthread_self(), "feed-worker");
            std::abort();
        }).join();
    } else if (which == "previous-handler") {
        ::raise(SIGSEGV);
    }
    std::_Exit(99);
}

}  // namespace

// Not a test of its own: the child process of the crash tests below.
TEST(LoggingCrashChild, Run) {
    const char* which = std::getenv(CRASH_CASE_ENV);
    if (which == nullptr) GTEST_SKIP() << "runs only as the child of LoggingTest.CrashIsLogged...";
    if (std::string(which) == "previous-handler") {
        // A handler installed before ours must still run after the crash is logged.
        ::signal(SIGSEGV, [](int) { std::_Exit(42); });
    }
    logging::init(std::getenv(CRASH_LOG_ENV));
    crash(which);
}

// A crash must be logged with the thread's name ("main", "<unnamed>" for an
// unnamed worker), the cause and a backtrace, exactly once, and must then end
// the process through the previous handler rather than being swallowed.
TEST(LoggingTest, CrashIsLoggedWithThreadNameThenPreviousHandlerRuns) {
    struct Case {
        const char* which;
        std::string first_line;  // after "[time "
        int signal;              // the process ends by this signal ...
        int exit_code;           // ... or with this exit code
    };
    const Case cases[] = {
        {"main-segv", "ERROR tidelark::logging] panic on thread main: signal SIGSEGV", SIGSEGV, -1},
        {"unnamed-throw",
         "ERROR tidelark::logging] panic on thread <unnamed>: uncaught exception of type std::runtime_error: "
         "Abbruch im Arbeiter\n",
         SIGABRT, -1},
        {"named-abort", "ERROR tidelark::logging] panic on thread feed-worker: signal SIGABRT", SIGABRT, -1},
        {"previous-handler", "ERROR tidelark::logging] panic on thread main: signal SIGSEGV", 0, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        TempDir dir;
        const fs::path log = dir / "crash.log";
        auto result = tidelark::testing::run_self_test(
            "LoggingCrashChild.Run", {{CRASH_CASE_ENV, c.which},
                                      {CRASH_LOG_ENV, log.string()},
                                      {logging::LEVEL_ENV, std::nullopt},
                                      {logging::STYLE_ENV, std::nullopt}});
        EXPECT_EQ(result.term_signal(), c.signal);
        EXPECT_EQ(result.exit_code(), c.exit_code);
        const std::string text = read_file(log);
        const auto at = text.find(c.first_line);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find("panic on thread", at + c.first_line.size()), std::string::npos) << "logged twice:\n" << text;
        // The backtrace follows on indented continuation lines.
        const auto next_line = text.find('\n', at + c.first_line.size() - 1);
        EXPECT_EQ(text.compare(next_line + 1, 4 + 5, "      0: "), 0) << text;
    }
}
