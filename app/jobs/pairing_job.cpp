#include "app/jobs/pairing_job.h"

#include <pthread.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/runtime/runtime.h"

namespace tidelark::ui {

namespace {

// A thread with a stack of the given size (std::thread cannot set one).
class SizedThread {
public:
    static tl::expected<SizedThread, std::string> start(std::size_t stack_size, std::function<void()> body) {
        pthread_attr_t attr;
        if (const int e = pthread_attr_init(&attr); e != 0) return tl::unexpected(std::string(std::strerror(e)));
        // The system refuses stacks below its minimum; such a value is raised to it.
        int e = pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_size, PTHREAD_STACK_MIN));
        auto owned = std::make_unique<std::function<void()>>(std::move(body));
        pthread_t handle{};
        if (e == 0) e = pthread_create(&handle, &attr, &SizedThread::run, owned.get());
        pthread_attr_destroy(&attr);
        if (e != 0) return tl::unexpected(fmt::format("Thread nicht gestartet: {}", std::strerror(e)));
        owned.release();  // the thread owns it now
        return SizedThread(handle);
    }

    SizedThread(SizedThread&& other) noexcept : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}
    SizedThread& operator=(SizedThread&&) = delete;
    ~SizedThread() {
        // Left unjoined only when the job itself is torn down early; the
        // thread then ends by itself once the pairing channel closes.
        if (joinable_) pthread_detach(handle_);
    }

    void join() {
        if (joinable_) pthread_join(handle_, nullptr);
        joinable_ = false;
    }

private:
    explicit SizedThread(pthread_t handle) : handle_(handle), joinable_(true) {}

    static void* run(void* arg) {
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
        try {
            (*body)();
        } catch (...) {
            // An abnormal end of the forwarder is not the job's failure.
        }
        return nullptr;
    }

    pthread_t handle_;
    bool joinable_;
};

// Read once per process.
std::size_t configured_stack_size() {
    static const std::size_t size = forwarder_stack_size(std::getenv(MIN_STACK_VARIABLE));
    return size;
}

}  // namespace

std::size_t forwarder_stack_size(const char* value) {
    if (value == nullptr) return DEFAULT_FORWARDER_STACK;
    std::string_view text(value);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return DEFAULT_FORWARDER_STACK;
    std::size_t size = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size()) return DEFAULT_FORWARDER_STACK;
    return size;
}

void forward_items(runtime::Receiver<PairingEvent> events, UiSender ui) {
    while (auto event = events.recv()) {
        // A window that is gone takes nothing; the pairing still runs to its end.
        (void)send_message(ui, UiMessage::Pairing{std::move(*event)});
    }
}

tl::expected<void, std::string> pairing_job(UiSender ui, std::string base_url, std::uint8_t lang,
                                            sign_in::PairingClock clock) {
    auto [sender, receiver] = runtime::make_channel<PairingEvent>();
    auto forwarder = SizedThread::start(configured_stack_size(),
                                        [receiver = std::make_shared<runtime::Receiver<PairingEvent>>(
                                             std::move(receiver)),
                                         ui = std::move(ui)]() mutable {
                                            forward_items(std::move(*receiver), std::move(ui));
                                        });
    if (!forwarder) {
        // As a crashed job: the pairing never starts and the window hears nothing.
        runtime::log_panic(forwarder.error());
        return tl::unexpected(forwarder.error());
    }

    sign_in::pair_device(sender, base_url, lang, std::move(clock));
    // Closing the pairing channel lets the forwarder pass on what is left and end.
    { [[maybe_unused]] auto closed = std::move(sender); }
    forwarder->join();
    return {};
}

}  // namespace tidelark::ui
