/*
 * Fetches one episode over HTTP into a ".part" file beside the target and gives it the final name
 * as the last step. `download_episode` prepares the folder and one client, then runs `attempt` up
 * to three times with pauses between. Inside an attempt, two stream callbacks share the file, the
 * byte counts and the failure and cancel state with the code that runs after the stream. A cancel
 * is returned as an outcome, not as an error, so it never leads to another attempt.
 */
#include "core/download/download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "core/log.h"
#include "feed/feed.h"
#include "feed/http_client.h"
#include "feed/strings.h"
#include "feed/text.h"

namespace tidelark::download {
namespace {

using namespace std::chrono_literals;

// Types that are a web page or a document rather than an episode.
bool is_refused_type(std::string_view type) {
    // Whole-string comparison is enough because `media_type` has already lower-cased the value and
    // cut its parameters. An empty type, from a missing or unusable header, is not refused.
    return type == "text/html" || type == "text/plain" || type == "application/json" ||
           type == "application/xhtml+xml";
}

// The media type of a Content-Type value: printable ASCII only (else empty),
// lower-case, parameters dropped, blanks trimmed.
std::string media_type(const std::optional<std::string>& header) {
    // "Text/HTML; charset=utf-8" becomes "text/html". One byte outside the allowed range empties
    // the whole result, even if it stands in a parameter, since the check runs before the cut at
    // ";".
    if (!header) return {};
    std::string type;
    for (char c : *header) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) return {};
        type += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return type.substr(first, type.find_last_not_of(" \t") - first + 1);
}

std::string system_text(int code) { return std::strerror(code); }

// How often a pause between attempts looks at the cancel flag.
constexpr std::chrono::milliseconds CANCEL_CHECK{20};

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Why an attempt failed, and whether another attempt may follow.
struct AttemptError {
    std::string text;
    // Stays true for HTTP, connection and file errors, a 404 included; only a refused media type
    // turns it off.
    bool retry = true;
};

// One complete try. `on_head` judges the status and type and opens the file, `on_chunk` writes,
// and either one stops the stream by returning false after setting `failure` or `cancelled`. The
// code after the stream then settles the outcome in a fixed order: cancel, failure, no response,
// flush, close, length, rename. Each exit after the file was opened, except success, goes through
// `discard`.
tl::expected<DownloadOutcome, AttemptError> attempt(http_client::Client& client, const std::string& url,
                                                    const std::filesystem::path& target, const ProgressCallback& progress,
                                                    const std::atomic<bool>* cancel) {
    const std::filesystem::path part = temp_path(target);
    File file;
    std::optional<AttemptError> failure;
    bool cancelled = false;
    std::uint64_t total = 0;
    std::uint64_t written = 0;
    // A null pointer means the caller offers no way to cancel.
    const auto is_cancelled = [&] { return cancel != nullptr && cancel->load(); };

    http_client::Request request(url);
    // A stalled body can be cancelled too, not only one that keeps arriving.
    request.cancelled = [&] { return file && is_cancelled(); };

    const auto on_head = [&](const http_client::ResponseHead& head) {
        if (head.status >= 400 && head.status <= 599) {
            failure = AttemptError{"HTTP-Fehler: " + http_client::status_text(head.status)};
            return false;
        }
        const std::string type = media_type(head.content_type);
        if (is_refused_type(type)) {
            failure = AttemptError{"Das ist keine Audiodatei: Der Server hat \u201e" + type +
                                       "\u201c geliefert. Der Feed verweist vermutlich auf eine Webseite statt auf "
                                       "die Folge.",
                                   false};
            return false;
        }
        // 0 stands for an unknown length, and the progress callback receives it as such.
        total = head.content_length.value_or(0);
        errno = 0;
        // "wb" empties a part file left from before, so each attempt starts at byte zero and
        // nothing is resumed.
        file.reset(std::fopen(part.c_str(), "wb"));
        if (!file) {
            failure = AttemptError{system_text(errno)};
            return false;
        }
        // A buffer of 1 MiB, so small chunks do not each cause a write to disk. It has to be set
        // before the first write to the stream.
        std::setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
        return true;
    };
    const auto on_chunk = [&](std::string_view chunk) {
        if (is_cancelled()) {
            cancelled = true;
            return false;
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
            failure = AttemptError{system_text(errno)};
            return false;
        }
        written += chunk.size();
        if (progress) progress(written, total);
        return true;
    };

    const auto result = client.stream(request, on_head, on_chunk);
    // Closes before removing, because Windows does not normally delete a file that is open. A
    // failed removal is ignored so that it cannot replace the outcome being returned.
    const auto discard = [&] {
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
    };
    // When a callback stopped the stream, its own reason is already set and must not be
    // overwritten by the client's error for the broken-off transfer.
    if (!failure && !cancelled && result.has_value() == false) {
        using Kind = http_client::ErrorKind;
        const auto& e = result.error();
        if (e.kind == Kind::Cancelled && file && is_cancelled()) {
            cancelled = true;
        } else if (e.kind == Kind::Request) {
            failure = AttemptError{"Verbindungsfehler beim Download: " + e.text};
        } else if (e.kind != Kind::Incomplete) {
            failure = AttemptError{"Download-Fehler: " + e.text};
        }
        // An incomplete body is caught by the length check below.
    }
    // Catches a cancel that came after the last chunk, so that the file is not given its final
    // name.
    if (!failure && !cancelled && file && is_cancelled()) cancelled = true;
    if (cancelled) {
        discard();
        return DownloadOutcome::Cancelled;
    }
    if (failure) {
        // Without an open file this attempt wrote nothing, so there is nothing of its own to
        // remove.
        if (file) discard();
        return tl::unexpected(*failure);
    }
    // Reached when the stream ended without an accepted head and without a failure noted above;
    // the calls below need an open file.
    if (!file) return tl::unexpected(AttemptError{"Verbindungsfehler beim Download: keine Antwort"});

    // With the large buffer, a full disk may show up only here or at the close, long after
    // `fwrite` reported success.
    if (std::fflush(file.get()) != 0) {
        // Saved first, since closing and removing the file in `discard` may change `errno`.
        const int code = errno;
        discard();
        return tl::unexpected(AttemptError{system_text(code)});
    }
    // Released from the owner because its closer ignores the result of `fclose`, which matters
    // here. The file must not be closed twice, even when the close fails.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        const int code = errno;
        discard();
        return tl::unexpected(AttemptError{system_text(code)});
    }
    if (total != 0 && written != total) {
        discard();
        return tl::unexpected(AttemptError{"Unvollständiger Download: " + std::to_string(written) + " von " +
                                           std::to_string(total) + " Bytes"});
    }
    std::error_code ec;
    // Comes after the close and the length check, so a try that fails earlier leaves an existing
    // target as it was. On success, a file already at the target is replaced.
    std::filesystem::rename(part, target, ec);
    if (ec) {
        discard();
        return tl::unexpected(AttemptError{ec.message()});
    }
    return DownloadOutcome::Completed;
}

}  // namespace

// The id goes between title and extension, after the title was sanitized: "Intro" with id 42 gives
// "Intro [42]" plus the extension taken from the audio address. It keeps episodes of the same
// title apart within the podcast's folder.
std::filesystem::path file_name(const std::filesystem::path& download_folder, std::string_view podcast_title,
                                std::string_view episode_title, std::string_view audio_url, bool with_id,
                                std::int64_t episode_id) {
    std::string name = text::sanitize_file_name(episode_title);
    if (with_id) name += " [" + std::to_string(episode_id) + "]";
    name += feed::audio_extension(audio_url);
    return download_folder / text::sanitize_file_name(podcast_title) / name;
}

std::filesystem::path temp_path(const std::filesystem::path& target) {
    std::filesystem::path part = target;
    // Appends to the name without a separator and keeps the extension: "a.mp3" becomes
    // "a.mp3.part". Both names share a folder, so the final rename needs no move to another place.
    part += ".part";
    return part;
}

std::string percent_encode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // As a signed `char`, a byte above 0x7F would be negative and give a wrong index into
        // `HEX`. Each byte is encoded by itself: "ü" in UTF-8 is C3 BC and becomes "%C3%BC", a
        // space becomes "%20".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

tl::expected<DownloadOutcome, std::string> download_episode(const std::string& url,
                                                            const std::filesystem::path& target,
                                                            const ProgressCallback& progress,
                                                            const std::atomic<bool>* cancel, RetryPauses pauses) {
    // Trimming serves only this test; the address is requested as it was given.
    if (feed::trim(url).empty()) return tl::unexpected(std::string("URL ist leer"));
    if (target.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return tl::unexpected(ec.message());
    }
    auto client = http_client::new_builder().connect_timeout(15s).read_timeout(60s).build();
    if (!client) return tl::unexpected(client.error().text);

    // The third failure returns at once, so there are at most two pauses, one after each of the
    // first two attempts. The text returned is that of the last attempt; earlier ones appear only
    // in the log.
    for (int n = 1;; ++n) {
        auto outcome = attempt(*client, url, target, progress, cancel);
        if (outcome) return *outcome;
        if (!outcome.error().retry || n == 3) return tl::unexpected(std::move(outcome.error().text));
        log::target("tidelark_core::download")
            ->warn("download attempt {} failed for {}: {}; retrying", n, url, outcome.error().text);
        // A cancel (also the window closing) ends the pause too, so the job
        // never outlives the time the program gives its jobs to end.
        const auto pause_end = std::chrono::steady_clock::now() + (n == 1 ? pauses.after_first : pauses.after_second);
        while (std::chrono::steady_clock::now() < pause_end) {
            if (cancel != nullptr && cancel->load()) return DownloadOutcome::Cancelled;
            // The shorter of the two times keeps the last sleep from running past the end: a pause
            // of 50 ms sleeps about 20, 20 and 10 ms. If the end passes between the loop test and
            // here, the time is negative and the sleep returns at once.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                CANCEL_CHECK, pause_end - std::chrono::steady_clock::now()));
        }
    }
}

}  // namespace tidelark::download
