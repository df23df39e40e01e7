// Subscriptions out of and into the program as OPML files. Export writes the
// subscribed podcasts on the spot; import hands the addresses not yet
// subscribed to the feed job, whose result announces what came in.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/i18n/i18n.h"
#include "app/ui/state/ui_state.h"
#include "core/opml.h"

namespace tidelark::ui {

namespace {

// The largest OPML file an import reads: 32 MiB.
constexpr std::uintmax_t OPML_IMPORT_MAX_BYTES = 32u * 1024u * 1024u;

bool ends_with_opml(const std::string& path) {
    static constexpr std::string_view suffix = ".opml";
    if (path.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = path[path.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// Writes `content` into a new file beside `target`, then renames it over
// the target: the target holds either its old content or the whole new one,
// never a part. A replaced file keeps its permissions. Returns the system's
// message on failure (the temporary file is removed).
std::optional<std::string> replace_file(const std::filesystem::path& target, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp = target;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return std::optional<std::string>(std::strerror(err));
    };

    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::optional<std::string>(std::strerror(errno));
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(err);
    }
    if (::close(fd) != 0) return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
    return std::nullopt;
}

}  // namespace

void UiState::export_opml() {
    const auto chosen =
        dialogs().save_file(tr("menu.export_opml"), "OPML (*.opml)|*.opml|*.*|*.*", std::string());
    if (!chosen || chosen->empty()) return;
    std::string path = chosen->string();
    if (!ends_with_opml(path)) {
        path += ".opml";
        // The file dialog asked about the name as chosen, not about this one.
        std::error_code ec;
        if (std::filesystem::exists(path, ec) &&
            !dialogs().confirm(tr("app.title"), i18n::tr(lang, "export.replace", {{"path", path}}))) {
            return;
        }
    }

    std::vector<OpmlFeed> feeds;
    feeds.reserve(podcasts.size());
    for (const Podcast& podcast : podcasts) feeds.push_back({podcast.title, podcast.feed_url});
    if (auto error = replace_file(path, opml::export_opml(feeds))) {
        announce_error_message(std::move(*error));
        return;
    }
    set_status(StatusField::Announcement, i18n::tr(lang, "export.result", {{"n", podcasts.size()}}));
}

void UiState::import_opml() {
    const auto chosen =
        dialogs().open_file(tr("menu.import_opml"), "OPML (*.opml;*.xml)|*.opml;*.xml|*.*|*.*");
    if (!chosen || chosen->empty()) return;

    // Real subscription lists are a few hundred kilobytes. A larger file is
    // refused before it is read, and the read stops past the cap as well (a
    // file that grew meanwhile, a device without a size).
    std::error_code no_size;
    if (const auto size = std::filesystem::file_size(*chosen, no_size); !no_size && size > OPML_IMPORT_MAX_BYTES) {
        announce_error_message(tr("import.too_large"));
        return;
    }
    std::ifstream in(*chosen, std::ios::binary);
    std::string content;
    std::vector<char> chunk(64 * 1024);
    while (in && content.size() <= OPML_IMPORT_MAX_BYTES) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (!in && !in.eof()) {
        announce_error_message(std::strerror(errno));
        return;
    }
    if (content.size() > OPML_IMPORT_MAX_BYTES) {
        announce_error_message(tr("import.too_large"));
        return;
    }
    auto addresses = opml::import_opml(content);
    if (!addresses) {
        announce_error(addresses.error());
        return;
    }

    // Known means byte for byte: another spelling of an address is fetched.
    std::set<std::string_view> known;
    for (const Podcast& podcast : podcasts) known.insert(podcast.feed_url);
    RefreshPlan plan;
    std::uint64_t skipped = 0;
    for (std::string& address : *addresses) {
        if (known.contains(address)) {
            ++skipped;
        } else {
            plan.direct_feeds.push_back(std::move(address));
        }
    }
    set_status(StatusField::Announcement, tr("import.running"));
    // Also with nothing left to fetch: the job reports at once and the
    // result names the skipped count.
    start_feed_refresh(std::move(plan), FeedJobMode{FeedJobMode::Import{.skipped = skipped}});
}

}  // namespace tidelark::ui
