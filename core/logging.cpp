#include "core/logging.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string_view>
#include <system_error>
#include <typeinfo>

#include <fmt/format.h>
#include <spdlog/details/registry.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <spdlog/cfg/helpers.h>

#include "core/log.h"

namespace tidelark::logging {

namespace fs = std::filesystem;

namespace {

constexpr const char* PROGRAM_TARGET = "tidelark";
constexpr const char* LOGGING_TARGET = "tidelark::logging";

// Writes formatted records to a C stream and flushes each one, so that the
// last lines before a crash are on disk.
class StreamSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    StreamSink(std::FILE* stream, bool owned) : stream_(stream), owned_(owned) {}
    ~StreamSink() override {
        if (owned_) std::fclose(stream_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::fwrite(formatted.data(), 1, formatted.size(), stream_);
        std::fflush(stream_);
    }
    void flush_() override { std::fflush(stream_); }

private:
    std::FILE* stream_;
    bool owned_;
};

// The level name in capitals, padded to five characters, optionally coloured.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    explicit LevelFlag(bool colour) : colour_(colour) {}

    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        std::string_view colour;
        switch (msg.level) {
        case spdlog::level::trace: name = "TRACE", colour = "\x1b[36m"; break;
        case spdlog::level::debug: name = "DEBUG", colour = "\x1b[34m"; break;
        case spdlog::level::info: name = "INFO", colour = "\x1b[32m"; break;
        case spdlog::level::warn: name = "WARN", colour = "\x1b[33m"; break;
        default: name = "ERROR", colour = "\x1b[31m"; break;
        }
        if (colour_) dest.append(colour.data(), colour.data() + colour.size());
        dest.append(name.data(), name.data() + name.size());
        if (colour_) {
            constexpr std::string_view reset = "\x1b[0m";
            dest.append(reset.data(), reset.data() + reset.size());
        }
        for (std::size_t i = name.size(); i < 5; ++i) dest.push_back(' ');
    }

    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(colour_); }

private:
    bool colour_;
};

// The message; every further line starts with four blanks.
class MessageFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        for (char c : msg.payload) {
            dest.push_back(c);
            if (c == '\n') dest.append(std::string_view("    "));
        }
    }

    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<MessageFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool colour) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelFlag>('*', colour).add_flag<MessageFlag>('&');
    formatter->set_pattern("[%Y-%m-%dT%H:%M:%SZ %* %n] %&");
    return formatter;
}

bool use_colour(bool to_terminal_stream) {
    const char* style = std::getenv(STYLE_ENV);
    std::string_view value = style != nullptr ? style : "";
    if (value == "always") return true;
    if (value == "never") return false;
    return to_terminal_stream && isatty(STDERR_FILENO) == 1;
}

// Creates every missing folder of `dir` with mode 0700 (the data folder holds
// the library and the log).
void create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return;
    fs::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

void rotate(const fs::path& log_path) {
    struct stat st {};
    if (::stat(log_path.c_str(), &st) != 0) return;
    if (static_cast<std::uintmax_t>(st.st_size) <= ROTATE_ABOVE_BYTES) return;
    const fs::path rotated = rotated_path(log_path);
    std::error_code ignored;
    fs::remove(rotated, ignored);
    std::error_code ec;
    fs::rename(log_path, rotated, ec);
    if (ec) std::fprintf(stderr, "Logdatei konnte nicht rotiert werden: %s\n", ec.message().c_str());
}

// ---------------------------------------------------------------- crash logging

std::atomic<spdlog::logger*> crash_logger{nullptr};
std::atomic<bool> crash_logged{false};
std::array<char, 16> process_name{};
std::terminate_handler previous_terminate = nullptr;

constexpr std::array<int, 5> FATAL_SIGNALS = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};
struct sigaction previous_actions[NSIG];

std::string demangle(const char* name) {
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = status == 0 && plain != nullptr ? plain : name;
    std::free(plain);
    return out;
}

// The crashing thread's name: "main" for the main thread; a thread that was
// never named carries the name it inherited from the process, "<unnamed>".
std::string thread_name() {
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0' ||
        std::strncmp(name, process_name.data(), sizeof name) == 0) {
        return "<unnamed>";
    }
    return name;
}

std::string backtrace_text() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    std::string out;
    for (int i = 0; i < count; ++i) {
        std::string line = symbols != nullptr ? symbols[i] : fmt::format("{}", frames[i]);
        // "binary(_ZN3fooEv+0x1a) [0x...]": show the function's C++ name.
        const auto open = line.find('(');
        const auto plus = line.find('+', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            line.replace(open + 1, plus - open - 1, demangle(line.substr(open + 1, plus - open - 1).c_str()));
        }
        out += fmt::format("{:>3}: {}", i, line);
        if (i + 1 < count) out += '\n';
    }
    std::free(symbols);
    return out;
}

void log_crash(const std::string& info) {
    if (crash_logged.exchange(true)) return;  // abort() after a logged terminate
    spdlog::logger* logger = crash_logger.load();
    if (logger == nullptr) return;
    logger->error("panic on thread {}: {}\n{}", thread_name(), info, backtrace_text());
    logger->flush();
}

const char* signal_description(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGABRT: return "SIGABRT (aborted)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGBUS: return "SIGBUS (bus error)";
    default: return "fatal signal";
    }
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    std::string text = fmt::format("signal {}", signal_description(sig));
    // Only a fault raised by the kernel has an address worth naming.
    if (info != nullptr && info->si_code > 0 && sig != SIGABRT) text += fmt::format(" at address {}", info->si_addr);
    log_crash(text);
    // Hand over to the previous disposition: a handler of our own is called,
    // the default action is taken by raising the signal again once this
    // handler returns (it stays blocked until then).
    const struct sigaction previous = previous_actions[sig];
    ::sigaction(sig, &previous, nullptr);
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    } else {
        if (previous.sa_handler == SIG_IGN) ::signal(sig, SIG_DFL);  // ignoring a fault would loop
        ::raise(sig);
    }
}

void on_terminate() {
    std::string info;
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        const std::string type_name = type != nullptr ? demangle(type->name()) : "unknown";
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            info = fmt::format("uncaught exception of type {}: {}", type_name, e.what());
        } catch (...) {
            info = fmt::format("uncaught exception of type {}", type_name);
        }
    } else {
        info = "std::terminate called without an active exception";
    }
    log_crash(info);
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

void install_crash_hooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Threads inherit the process's name; a thread still carrying it was
        // never named.
        if (std::FILE* comm = std::fopen("/proc/self/comm", "r")) {
            if (std::fgets(process_name.data(), process_name.size(), comm) != nullptr) {
                process_name[std::strcspn(process_name.data(), "\n")] = '\0';
            }
            std::fclose(comm);
        }
        // backtrace() loads its unwinder on first use; do that now, not in a
        // signal handler.
        void* warm[1];
        ::backtrace(warm, 1);
        // An alternate stack lets a stack overflow on the main thread be logged.
        static std::array<char, 128 * 1024> alt_stack;
        stack_t ss{};
        ss.ss_sp = alt_stack.data();
        ss.ss_size = alt_stack.size();
        ::sigaltstack(&ss, nullptr);
        for (int sig : FATAL_SIGNALS) {
            struct sigaction action {};
            action.sa_sigaction = on_fatal_signal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, &previous_actions[sig]);
        }
        previous_terminate = std::set_terminate(on_terminate);
    });
}

}  // namespace

fs::path rotated_path(const fs::path& log_path) {
    fs::path rotated = log_path;
    rotated.replace_extension("log.1");
    return rotated;
}

void create_log_folder(const fs::path& log_path) { create_private_dirs(log_path.parent_path()); }

void init(const fs::path& log_path, Rotation rotation) {
    create_log_folder(log_path);
    if (rotation == Rotation::Rotate) rotate(log_path);

    std::shared_ptr<spdlog::sinks::sink> sink;
    bool colour = false;
    const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (file != nullptr) {
        sink = std::make_shared<StreamSink>(file, true);
        colour = use_colour(false);
    } else {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        std::fprintf(stderr, "Logdatei %s nicht schreibbar: %s\n", log_path.c_str(), std::strerror(error));
        sink = std::make_shared<StreamSink>(stderr, false);
        colour = use_colour(true);
    }

    {
        // Runs at start-up on the main thread, before other threads log.
        // Loggers made before this point (by any module) are re-pointed at
        // the new sink; the formatter and levels below then reach all of them.
        spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks() = {sink}; });
        auto program = spdlog::get(PROGRAM_TARGET);
        if (!program) program = std::make_shared<spdlog::logger>(PROGRAM_TARGET, sink);
        spdlog::set_default_logger(program);
        spdlog::set_formatter(make_formatter(colour));
        spdlog::level::level_enum info = spdlog::level::info;
        spdlog::details::registry::instance().set_levels({}, &info);
        if (const char* filter = std::getenv(LEVEL_ENV); filter != nullptr && *filter != '\0') {
            spdlog::cfg::helpers::load_levels(filter);
        }
    }

    auto logging_logger = log::target(LOGGING_TARGET);
    // Kept alive here for the crash hooks, which must not lock the registry.
    static std::shared_ptr<spdlog::logger> kept;
    kept = logging_logger;
    crash_logger.store(kept.get());
    install_crash_hooks();
    logging_logger->info("TideLark desktop {} — log: {}", TIDELARK_VERSION, log_path.string());
}

}  // namespace tidelark::logging
