/*
 * Resolves an episode to what is needed to play and show it (audio source, picture, speed, start
 * position) and keeps the list behind the previous-episode command. playback_item and cover_probe
 * follow the same chain: episode, podcast, local file, then a cover beside that file or in the
 * embedded-cover location. When cover_probe answers with a Probe, its target is a path that
 * cover_file looks at, so a picture saved there by store_embedded_cover is found on the next call.
 * The history has its own mutex, held for the whole of each history operation.
 */
#include "core/library/playback.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/db/analysis.h"
#include "core/db/reads.h"
#include "core/db/rows.h"
#include "core/download/download.h"
#include "core/library/files.h"
#include "core/paths.h"
#include "core/settings/settings.h"
#include "core/trim.h"

namespace tidelark::library {

namespace fs = std::filesystem;

namespace {

// One podcast by id. The podcast of an episode is read by its key rather than
// by scanning the podcast list, which grows with the library.
Result<std::optional<Podcast>> podcast_by_id(db::Db& db, std::int64_t podcast_id) {
    // Built once, on the first call. The column list and podcast_from_row belong together: a
    // change to one needs the other.
    static const std::string sql = "SELECT " + std::string(PODCAST_COLUMNS) + " FROM podcasts WHERE id = ?1";
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, podcast_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // No such row is a success with an empty value, kept apart from a failed read; podcast_of then
    // treats both alike.
    if (!*row) return std::optional<Podcast>();
    auto podcast = db::podcast_from_row(*stmt);
    if (!podcast) return fail(podcast.error());
    return std::optional<Podcast>(std::move(*podcast));
}

// The text trimmed of white space, when something is left.
std::optional<std::string> non_blank(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// An episode address of nothing but white space counts as missing, so " " falls through to the
// podcast's address, which is tested the same way.
std::optional<std::string> image_address(const Episode& episode, const Podcast& podcast) {
    if (auto own = non_blank(episode.image_url)) return own;
    return non_blank(podcast.image_url);
}

// Names the target rather than the temporary file, as that is the path the caller knows. `err` is
// an errno value.
Error write_error(const fs::path& target, int err) {
    return Error::file_system(
        fmt::format("Datei {} konnte nicht geschrieben werden: {}", path_text(target),
                    std::error_code(err, std::generic_category()).message()),
        err);
}

// Writes the bytes to a temporary file beside `target` and renames it over
// `target`: a reader never sees half a picture, and a link at `target` is
// replaced rather than written through.
Result<void> write_file_replacing(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
    // The temporary file has to be in the target's folder because rename cannot cross file
    // systems. The process id keeps two running processes apart: x.cover becomes x.cover.4711.tmp
    // in process 4711.
    fs::path temp = target;
    temp += fmt::format(".{}.tmp", ::getpid());
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return fail(write_error(target, errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // errno is saved at once, since fclose may change it.
    int err = written ? 0 : errno;
    // Buffered bytes may reach the disk only on closing, so a full disk can first show up here. An
    // earlier write error is kept, and EIO stands in when errno was left at 0.
    if (std::fclose(file) != 0 && err == 0) err = errno ? errno : EIO;
    if (!written || err != 0) {
        std::remove(temp.c_str());
        return fail(write_error(target, err ? err : EIO));
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        // Saved before the clean-up, because remove may set errno itself.
        err = errno;
        std::remove(temp.c_str());
        return fail(write_error(target, err));
    }
    return {};
}

}  // namespace

// ---- history ----

void push_history(Library& lib, std::optional<std::int64_t> episode_id) {
    if (!episode_id) return;
    std::lock_guard lock(lib.history->mutex);
    auto& ids = lib.history->episode_ids;
    // Only the last entry is compared: pushing 1, 2, 2, 3, 2 gives 1, 2, 3, 2.
    if (!ids.empty() && ids.back() == *episode_id) return;
    ids.push_back(*episode_id);
    // A push adds at most one entry, so dropping one is enough to get back to the limit.
    if (ids.size() > HISTORY_LIMIT) ids.erase(ids.begin());
}

Result<std::optional<std::int64_t>> previous_from_history(Library& lib, std::optional<std::int64_t> current,
                                                          bool consume) {
    std::lock_guard lock(lib.history->mutex);
    auto& ids = lib.history->episode_ids;
    // The test happens before the decrement, so the body sees size-1 down to 0 and an empty list
    // is not entered, although the index is unsigned.
    for (std::size_t i = ids.size(); i-- > 0;) {
        if (current && ids[i] == *current) continue;
        auto episode = db::episode(lib.db, ids[i]);
        // Returns before the list is touched, so a failed read costs no history.
        if (!episode) return fail(episode.error());
        if (!*episode) continue;
        const std::int64_t found = ids[i];
        // Drops the found entry and everything newer, including entries skipped on the way. With
        // {1, 2, 3} and current 3, episode 2 is found at index 1 and {1} remains.
        if (consume) ids.resize(i);
        return std::optional<std::int64_t>(found);
    }
    if (consume) ids.clear();
    return std::optional<std::int64_t>();
}

// ---- episode, podcast, files ----

Result<Episode> episode_or_not_found(Library& lib, std::int64_t episode_id) {
    auto episode = db::episode(lib.db, episode_id);
    if (!episode) return fail(episode.error());
    if (!*episode) return fail(Error::message(fmt::format("Episode {} nicht gefunden", episode_id)));
    return std::move(**episode);
}

Result<Podcast> podcast_of(Library& lib, const Episode& episode) {
    const auto missing = [&] {
        return fail(Error::message(fmt::format("Episode ohne Podcast: {}", episode.id.value_or(-1))));
    };
    if (!episode.podcast_id) return missing();
    // A failing read is reported as the missing podcast, as a caller that
    // needs the podcast cannot go on either way.
    auto podcast = podcast_by_id(lib.db, *episode.podcast_id);
    if (!podcast || !*podcast) return missing();
    return std::move(**podcast);
}

// Goes by the disk alone and does not consult the episode's downloaded flag. Without an id nothing
// is looked up, not even the stored path.
std::optional<fs::path> local_file_in(const fs::path& download_folder, const std::string& podcast_title,
                                      const Episode& episode) {
    if (!episode.id) return std::nullopt;
    if (episode.download_path && is_plain_file(*episode.download_path)) return fs::path(*episode.download_path);
    for (bool with_id : {true, false}) {
        auto name =
            download::file_name(download_folder, podcast_title, episode.title, episode.audio_url, with_id, *episode.id);
        if (is_plain_file(name)) return name;
    }
    return std::nullopt;
}

// The podcast's title is part of the download name, so a missing podcast is an error here even
// when the stored path would have matched.
Result<std::optional<fs::path>> local_file(Library& lib, const Episode& episode) {
    if (!episode.id) return std::optional<fs::path>();
    auto podcast = podcast_of(lib, episode);
    if (!podcast) return fail(podcast.error());
    auto folder = settings::download_folder(lib.db);
    if (!folder) return fail(folder.error());
    return local_file_in(*folder, podcast->title, episode);
}

namespace {

// A cover beside the audio wins over the embedded one. Without a local file only the embedded
// location, which is keyed by the episode id, is left.
std::optional<fs::path> cover_beside_or_embedded(const std::optional<fs::path>& local, const Episode& episode) {
    if (local) {
        auto cover = cover_path_of(*local);
        if (is_plain_file(cover)) return cover;
    }
    if (episode.id) {
        auto embedded = paths::embedded_cover_path(*episode.id);
        if (is_plain_file(embedded)) return embedded;
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> cover_file(Library& lib, const Episode& episode) {
    auto local = local_file(lib, episode);
    // A failed lookup counts as no local file, so an embedded cover can still be found and no
    // error reaches the caller.
    return cover_beside_or_embedded(local ? *local : std::nullopt, episode);
}

std::optional<fs::path> cover_file_in(const fs::path& download_folder, const std::string& podcast_title,
                                      const Episode& episode) {
    return cover_beside_or_embedded(local_file_in(download_folder, podcast_title, episode), episode);
}

// ---- playback ----

Result<PlaybackItem> playback_item(Library& lib, std::int64_t episode_id) {
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    auto podcast = podcast_of(lib, *episode);
    if (!podcast) return fail(podcast.error());
    auto local = local_file(lib, *episode);
    if (!local) return fail(local.error());
    auto cover = cover_file(lib, *episode);

    PlaybackItem item;
    item.image_url = image_address(*episode, *podcast);
    // The global speed is read only when the podcast has none, so a failing settings read matters
    // only then.
    if (podcast->preferences.speed) {
        item.speed = *podcast->preferences.speed;
    } else {
        auto speed = settings::speed(lib.db);
        if (!speed) return fail(speed.error());
        item.speed = *speed;
    }
    // Asks the optional inside the result; the result itself was checked above.
    item.is_local = local->has_value();
    item.source = item.is_local ? path_text(**local) : episode->audio_url;
    item.artwork = cover ? std::optional<std::string>(file_url(*cover)) : item.image_url;
    item.title = episode->title;
    item.podcast_title = podcast->title;
    item.episode_id = episode_id;
    // A saved position beats the intro skip even when it is smaller: position 4000 with a skip of
    // 30000 starts at 4000, position 0 starts at 30000.
    if (episode->last_position > 0) {
        item.start_ms = episode->last_position;
    } else if (podcast->preferences.intro_skip_ms > 0) {
        item.start_ms = podcast->preferences.intro_skip_ms;
    }
    item.duration_ms = episode->duration;
    return item;
}

// The order decides: an existing cover file wins over an image address, and the probe mark is read
// only when there is neither.
Result<CoverProbe> cover_probe(Library& lib, std::int64_t episode_id) {
    auto episode = episode_or_not_found(lib, episode_id);
    if (!episode) return fail(episode.error());
    auto podcast = podcast_of(lib, *episode);
    if (!podcast) return fail(podcast.error());
    if (auto cover = cover_file(lib, *episode)) return CoverProbe{CoverProbe::Known{file_url(*cover)}};
    if (image_address(*episode, *podcast)) return CoverProbe{CoverProbe::Skip{}};
    auto checked = db::artwork_checked(lib.db, episode_id);
    if (!checked) return fail(checked.error());
    if (*checked) return CoverProbe{CoverProbe::Skip{}};
    auto local = local_file(lib, *episode);
    if (!local) return fail(local.error());
    // A local file gets its picture stored beside it, a streamed episode under its id; `local`
    // tells the caller which kind of source it has.
    if (*local) {
        return CoverProbe{CoverProbe::Probe{path_text(**local), path_text(cover_path_of(**local)), true}};
    }
    return CoverProbe{CoverProbe::Probe{episode->audio_url, path_text(paths::embedded_cover_path(episode_id)), false}};
}

Result<std::optional<std::string>> store_embedded_cover(Library& lib, std::int64_t episode_id, const fs::path& target,
                                                        const std::optional<std::vector<std::uint8_t>>& picture) {
    // The mark comes first: audio without a picture of its own is not probed again.
    if (auto r = db::set_artwork_checked_at(lib.db, episode_id); !r) return fail(r.error());
    // No picture and an empty one both end as success without an address, with only the mark
    // written.
    if (!picture || picture->empty()) return std::optional<std::string>();
    // Has to come before the write, which opens its temporary file in this folder.
    if (auto r = create_parent_folders(target); !r) return fail(r.error());
    if (auto r = write_file_replacing(target, *picture); !r) return fail(r.error());
    return std::optional<std::string>(file_url(target));
}

std::string file_url(const fs::path& path) {
    fs::path full = path;
    if (!full.empty() && full.is_relative()) {
        std::error_code ec;
        auto absolute = fs::absolute(full, ec);
        if (!ec) full = std::move(absolute);
    }
    const std::string& text = full.native();
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string url = "file://";
    if (text.empty() || text.front() != '/') url += '/';
    // Room for the worst case, in which each byte turns into three characters.
    url.reserve(url.size() + text.size() * 3);
    for (char ch : text) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and index
        // outside HEX.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/' || c == ':';
        if (plain) {
            url += ch;
        } else {
            url += '%';
            // High half first: 0xC3 gives 12 and 3, hence "%C3". A percent sign in the name is
            // escaped too, as "%25", so it cannot be mistaken for an escape.
            url += HEX[c >> 4];
            url += HEX[c & 0x0F];
        }
    }
    return url;
}

}  // namespace tidelark::library
