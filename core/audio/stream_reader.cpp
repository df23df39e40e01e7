#include "core/audio/stream_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "feed/http_client.h"

namespace tidelark::audio {

namespace {

// Pause before a stalled transfer is resumed.
constexpr std::chrono::milliseconds RETRY_PAUSE{200};

Error stream_error(std::string text) { return Error::message(std::move(text)); }

// Byte ranges already in the file, as start -> end (end exclusive), merged.
class RangeSet {
public:
    void add(std::uint64_t start, std::uint64_t end) {
        if (start >= end) return;
        auto it = ranges_.upper_bound(start);
        if (it != ranges_.begin()) {
            auto prev = std::prev(it);
            if (prev->second >= start) {
                start = prev->first;
                end = std::max(end, prev->second);
                it = ranges_.erase(prev);
            }
        }
        while (it != ranges_.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = ranges_.erase(it);
        }
        ranges_.emplace(start, end);
    }
    // End of the fetched run that holds `pos`, or none.
    std::optional<std::uint64_t> end_of_run(std::uint64_t pos) const {
        auto it = ranges_.upper_bound(pos);
        if (it == ranges_.begin()) return std::nullopt;
        --it;
        if (pos < it->second) return it->second;
        return std::nullopt;
    }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;
};

// The temporary file: created in the system's temporary folder, readable by
// the owner only, and unlinked at once, so it goes with its descriptor.
Result<int> make_temp_file() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / "tidelark-stream-XXXXXX").string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(Error::file_system("Temporäre Datei: " + std::string(std::strerror(errno)), errno));
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::unlink(name.c_str());
    return fd;
}

}  // namespace

Result<std::string> parse_stream_url(std::string_view text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url) return fail(stream_error("kein Speicher für die Adresse"));
    const std::string input(text);
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK)
        return fail(stream_error(curl_url_strerror(rc)));
    char* full = nullptr;
    if (CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &full, 0); rc != CURLUE_OK)
        return fail(stream_error(curl_url_strerror(rc)));
    std::string out(full);
    curl_free(full);
    return out;
}

struct StreamReader::Shared {
    std::string url;
    StreamSettings settings;
    runtime::ShutdownToken shutdown;
    int fd = -1;

    std::mutex mutex;
    std::condition_variable cv;
    RangeSet fetched;
    std::optional<std::uint64_t> length;
    std::uint64_t write_pos = 0;       // where the running transfer writes next
    bool transfer_done = false;        // the running transfer reached its end
    bool range_ignored = false;        // the server answered a Range request with the whole body
    bool head_seen = false;            // the first answer arrived
    std::optional<std::string> failure;  // the reader has failed for good
    std::optional<std::uint64_t> restart_at;
    std::atomic<bool> restart_pending{false};
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> requests{0};
    std::jthread thread;

    ~Shared() {
        if (fd >= 0) ::close(fd);
    }

    bool should_cancel() const { return stop.load() || restart_pending.load() || shutdown.stop_requested(); }

    void fail_for_good(std::string text) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(text);
        cv.notify_all();
    }

    void run();
};

void StreamReader::Shared::run() {
    auto client = http_client::new_builder()
                      .connect_timeout(settings.connect_timeout)
                      .read_timeout(settings.retry_timeout)
                      .build();
    if (!client) {
        fail_for_good(client.error().text);
        return;
    }

    std::uint64_t start = 0;
    int stalls = 0;
    std::uint64_t stall_mark = 0;  // furthest byte reached when the last attempt failed
    // A seek asked for another part: the next transfer starts there, with a clean slate. Under the lock.
    auto take_restart = [&] {
        if (!restart_pending.load()) return false;
        start = restart_at.value_or(0);
        restart_at.reset();
        restart_pending.store(false);
        stalls = 0;
        stall_mark = 0;
        return true;
    };
    while (!stop.load()) {
        if (shutdown.stop_requested()) {
            fail_for_good("Programm wird beendet");
            return;
        }
        http_client::Request request(url);
        if (start > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(start) + "-");
        request.cancelled = [this] { return should_cancel(); };
        {
            std::lock_guard lock(mutex);
            write_pos = start;
            transfer_done = false;
        }
        requests.fetch_add(1);

        std::optional<std::string> refused;
        bool at_end = false;  // a 416: nothing at or after `start`
        std::uint64_t furthest = start;
        http_client::HeadHandler on_head = [&](const http_client::ResponseHead& head) {
            std::lock_guard lock(mutex);
            // `open` returns once the first head is seen: a refusal must be in place by then.
            head_seen = true;
            cv.notify_all();
            if (head.status == 416 && start > 0) {
                at_end = true;
                if (!length) length = start;
                return false;
            }
            if (head.status < 200 || head.status > 299) {
                refused = "HTTP-Status " + http_client::status_text(head.status);
                if (!failure) failure = *refused;
                return false;
            }
            if (head.status == 206) {
                if (head.content_length && !length) length = start + *head.content_length;
            } else {
                // The whole body, from the first byte (also when a Range was asked for).
                if (start > 0) range_ignored = true;
                write_pos = 0;
                if (head.content_length) length = *head.content_length;
            }
            return true;
        };
        http_client::ChunkHandler on_chunk = [&](std::string_view piece) {
            std::uint64_t at;
            {
                std::lock_guard lock(mutex);
                at = write_pos;
            }
            std::size_t done = 0;
            while (done < piece.size()) {
                ssize_t n = ::pwrite(fd, piece.data() + done, piece.size() - done, static_cast<off_t>(at + done));
                if (n < 0) {
                    if (errno == EINTR) continue;
                    refused = "Temporäre Datei: " + std::string(std::strerror(errno));
                    return false;
                }
                done += static_cast<std::size_t>(n);
            }
            std::lock_guard lock(mutex);
            fetched.add(at, at + piece.size());
            write_pos = at + piece.size();
            furthest = std::max(furthest, write_pos);
            cv.notify_all();
            return !should_cancel();
        };

        auto result = client->stream(request, on_head, on_chunk);

        std::unique_lock lock(mutex);
        if (stop.load()) return;
        if (refused) {
            if (!failure) failure = *refused;
            cv.notify_all();
            return;
        }
        if (take_restart()) continue;
        // Every byte there (also when the connection broke just after the last one).
        const bool complete = result || at_end || (length && write_pos >= *length);
        if (complete) {
            if (!at_end && !length) length = write_pos;
            transfer_done = true;
            cv.notify_all();
            // Idle until a seek asks for another part, or the reader goes.
            cv.wait(lock, [&] { return stop.load() || restart_pending.load() || shutdown.stop_requested(); });
            take_restart();
            continue;
        }
        const auto& error = result.error();
        if (!head_seen) {
            // The first request got no answer at all: `open` reports it.
            if (!failure) failure = error.text;
            cv.notify_all();
            return;
        }
        if (error.kind == http_client::ErrorKind::Cancelled) {
            if (!failure) failure = shutdown.stop_requested() ? "Programm wird beendet" : error.text;
            cv.notify_all();
            return;
        }
        // Stalled or cut: resume where the data stopped, unless the attempts in
        // a row bring nothing new.
        if (furthest > stall_mark) {
            stalls = 1;
            stall_mark = furthest;
        } else {
            ++stalls;
        }
        if (stalls >= settings.max_stalls) {
            failure = "Der Server sendet keine Daten mehr (" + std::to_string(stalls) +
                      " Versuche ohne Fortschritt): " + error.text;
            cv.notify_all();
            return;
        }
        start = write_pos;
        cv.wait_for(lock, RETRY_PAUSE, [&] { return stop.load() || restart_pending.load(); });
        take_restart();
    }
}

Result<std::unique_ptr<StreamReader>> StreamReader::open(std::string url, StreamSettings settings,
                                                         runtime::ShutdownToken shutdown) {
    auto fd = make_temp_file();
    if (!fd) return fail(fd.error());
    auto shared = std::make_shared<Shared>();
    shared->url = std::move(url);
    shared->settings = settings;
    shared->shutdown = std::move(shutdown);
    shared->fd = *fd;
    // The thread holds a plain pointer: the reader joins it before `shared` goes.
    Shared* raw = shared.get();
    shared->thread = std::jthread([raw] { raw->run(); });

    std::unique_lock lock(shared->mutex);
    shared->cv.wait(lock, [&] { return shared->head_seen || shared->failure.has_value(); });
    if (shared->failure) {
        Error error = stream_error(*shared->failure);
        lock.unlock();
        StreamReader dropped(std::move(shared));  // stops and joins
        return fail(std::move(error));
    }
    lock.unlock();
    return std::unique_ptr<StreamReader>(new StreamReader(std::move(shared)));
}

StreamReader::StreamReader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

StreamReader::~StreamReader() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop.store(true);
        shared_->cv.notify_all();
    }
    if (shared_->thread.joinable()) shared_->thread.join();
}

Result<std::size_t> StreamReader::read(std::uint8_t* out, std::size_t out_size) {
    if (out_size == 0) return std::size_t{0};
    Shared& s = *shared_;
    const std::uint64_t ahead_limit = static_cast<std::uint64_t>(s.settings.seek_buffer_size) * 1024;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.length && position_ >= *s.length) return std::size_t{0};
        if (auto end = s.fetched.end_of_run(position_)) {
            // The first read waits for the read-ahead while the transfer is filling this run.
            const bool filling = *end == s.write_pos && !s.transfer_done && !s.failure;
            const std::uint64_t wanted = position_ + s.settings.read_ahead_bytes;
            if (!first_read_ || !filling || *end >= wanted || (s.length && *end >= *s.length)) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out_size, *end - position_));
                lock.unlock();
                ssize_t got;
                do {
                    got = ::pread(s.fd, out, n, static_cast<off_t>(position_));
                } while (got < 0 && errno == EINTR);
                if (got < 0)
                    return fail(Error::file_system("Temporäre Datei: " + std::string(std::strerror(errno)), errno));
                position_ += static_cast<std::uint64_t>(got);
                first_read_ = false;
                return static_cast<std::size_t>(got);
            }
        } else {
            if (s.failure) return fail(stream_error(*s.failure));
            if (s.shutdown.stop_requested()) return fail(stream_error("Programm wird beendet"));
            if (s.transfer_done && !s.length) return std::size_t{0};
            // Will the running transfer bring this byte soon? A server that ignores
            // Range always will: restarting it would only begin again at 0.
            const bool coming = !s.transfer_done && !s.restart_pending.load() && s.write_pos <= position_ &&
                                (position_ - s.write_pos <= ahead_limit || s.range_ignored);
            const bool asked = s.restart_pending.load() && s.restart_at == position_;
            if (!coming && !asked) {
                s.restart_at = position_;
                s.restart_pending.store(true);
                s.cv.notify_all();
            }
        }
        if (s.failure) return fail(stream_error(*s.failure));
        // Bounded wait: the shutdown token has no way to wake this condition variable.
        s.cv.wait_for(lock, std::chrono::milliseconds(100));
    }
}

Result<void> StreamReader::seek(std::uint64_t offset) {
    position_ = offset;
    return {};
}

Result<std::uint64_t> StreamReader::size() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->length) return *shared_->length;
    return fail(stream_error("Die Länge des Streams ist nicht bekannt"));
}

std::uint64_t StreamReader::requests() const { return shared_->requests.load(); }

}  // namespace tidelark::audio
