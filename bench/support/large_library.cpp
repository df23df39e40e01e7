/*
 * Fills a database with podcasts, episodes, an inbox, a queue and empty download files, all drawn
 * from one seeded generator, so that a spec gives the same content each time. A marker with the
 * spec is removed before generation and written last, so a kept folder is reused only if it was
 * finished for that spec. Benchmarks open a fresh library or a copy of a kept one, whose stored
 * paths are rewritten to the copy. The remaining helpers read and reset memory figures through
 * /proc and print results.
 */
#include "bench/support/large_library.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/db/db.h"
#include "core/download/download.h"
#include "core/library/downloads.h"
#include "core/library/library.h"
#include "core/settings/settings.h"

namespace tidelark::bench {

namespace {

// splitmix64: small, fast and the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // The state moves by a fixed step, wrapping at 64 bits, and the mixing works on a copy. The
    // sequence thus depends only on the seed and the number of draws so far.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        // The + 1 includes hi: between(1, 4) takes a remainder of 0 to 3 and gives 1 to 4. hi must
        // not be below lo; hi = lo - 1 would divide by zero.
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // percent(5) is true for the remainders 0 to 4, percent(0) never and percent(100) always. Each
    // call uses one draw, whatever p is.
    bool percent(int p) { return static_cast<int>(next() % 100) < p; }

private:
    std::uint64_t state_;
};

// Pseudo-words from syllables without the letters of the rare word's "z"
// and "q", so that the rare word never appears by chance.
std::vector<std::string> vocabulary(Random& random, int count) {
    static const char* const SYLLABLES[] = {"ka", "lo", "mi", "ne", "ru", "ta", "bel", "dor", "fin", "gra",
                                            "hu", "jen", "pla", "so", "ver", "wi", "xe", "yon", "an", "et",
                                            "ist", "ohr", "um", "sch", "ber", "len", "tor", "ma"};
    constexpr int N = sizeof(SYLLABLES) / sizeof(SYLLABLES[0]);
    std::vector<std::string> words;
    words.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string w;
        // One to four syllables make a word. Duplicates are possible and kept, so `count` is the
        // size of the list, not the number of different words.
        const auto parts = random.between(1, 4);
        for (int k = 0; k < parts; ++k) w += SYLLABLES[random.next() % N];
        words.push_back(std::move(w));
    }
    return words;
}

std::string published_text(std::int64_t days_ago, int hour) {
    // Days counted back from 2026-01-01 with a proleptic civil calendar.
    std::int64_t z = 20454 - days_ago + 719468;  // 20454 = days from 1970-01-01 to 2026-01-01
    // An era is 400 years or 146,097 days. The subtraction for negative z makes the division round
    // down instead of towards zero.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // The year within the era, 0 to 399, with the leap days taken out before the division by 365.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Years start on 1 March here, so that a leap day is the last day of its year and does not
    // shift the months before it.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // Months count from March = 0: mp 9 is December, mp 10 is January.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the year that began the March before, hence the + 1.
    // For days_ago = 0, z is 739922, era 5, yoe 25, doy 306 and mp 10, which gives 2026-01-01.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:00:00+00:00", y, m, d, hour);
}

const char* const MARKER = "large-library.spec";

// This text alone decides whether a kept folder is reused. A spec value missing here could change
// without a new library being generated, and a change to what the generator writes needs a new
// leading version.
std::string marker_text(const LargeLibrarySpec& s) {
    // v2: written with the library's open-time indexes.
    return fmt::format("v2 {} {} {} {} {} {} {} {} {} {}\n", s.podcasts, s.episodes_per_podcast,
                       s.description_min_bytes, s.description_max_bytes, s.guid_percent, s.played_percent, s.inbox,
                       s.queue, s.downloaded_files, s.seed);
}

// Works out paths and counts from the spec without touching the disk, so it serves both a library
// about to be generated and one that already exists.
LargeLibrary describe(const std::filesystem::path& root, const LargeLibrarySpec& spec) {
    LargeLibrary out;
    out.data_home = root / "share";
    out.database = out.data_home / "TideLark" / "tidelark.db";
    out.download_folder = root / "downloads";
    out.common_word = "podcast";
    out.rare_word = "zephyrquartz";
    out.podcasts = spec.podcasts;
    // The cast comes before the product, so that it is computed in 64 bits.
    out.episodes = static_cast<std::int64_t>(spec.podcasts) * spec.episodes_per_podcast;
    // Must follow the same rule as rare_every in the generator: of 25 episodes every second one
    // gets the word, so 25 / 2 = 12.
    out.rare_word_episodes = out.episodes / std::max<std::int64_t>(1, out.episodes / 10);
    return out;
}

}  // namespace

Result<LargeLibrary> generate_large_library(const std::filesystem::path& root, const LargeLibrarySpec& spec) {
    LargeLibrary out = describe(root, spec);
    // Counted anew while the episodes are written, instead of taken from the formula.
    out.rare_word_episodes = 0;
    std::error_code ec;
    // The error code form does not throw, and a marker that is not there yet is no failure.
    std::filesystem::remove(root / MARKER, ec);

    auto opened = library::open_at(out.database);
    if (!opened) return fail(opened.error());
    db::Db& db = opened->db;
    if (auto r = settings::set_download_folder(db, out.download_folder.string()); !r) return fail(r.error());

    // All choices below come from this one sequence. A draw that is added, dropped or moved
    // changes all later values, even though the marker text stays the same.
    Random random(spec.seed);
    const auto words = vocabulary(random, 3000);
    const std::int64_t total = static_cast<std::int64_t>(spec.podcasts) * spec.episodes_per_podcast;
    // Every n-th episode gets the rare word: ten of them in the default spec.
    const std::int64_t rare_every = std::max<std::int64_t>(1, total / 10);
    // Inbox, queue and downloads are spread evenly over the episodes.
    const std::int64_t inbox_every = spec.inbox > 0 ? std::max<std::int64_t>(1, total / spec.inbox) : 0;
    // The distance between two slots: 30 queue entries in 1000 episodes give 33. It is at least 1,
    // and 0 means none wanted, which must be tested before using it as a divisor.
    const std::int64_t queue_every = spec.queue > 0 ? std::max<std::int64_t>(1, total / spec.queue) : 0;
    const std::int64_t download_every =
        spec.downloaded_files > 0 ? std::max<std::int64_t>(1, total / spec.downloaded_files) : 0;

    // A big page cache keeps the full-text index's merges in memory; nothing
    // here needs to survive a crash.
    if (auto r = db.execute_batch("PRAGMA cache_size = -262144; PRAGMA synchronous = OFF;"); !r) return fail(r.error());
    auto tx = db::Transaction::begin(db);
    if (!tx) return fail(tx.error());
    auto podcast_stmt = db.prepare(
        "INSERT INTO podcasts (id, title, feed_url, last_updated, description, subscribed, categories) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)");
    if (!podcast_stmt) return fail(podcast_stmt.error());
    auto episode_stmt = db.prepare(
        "INSERT INTO episodes (id, podcast_id, title, audio_url, description, published, duration, last_position, "
        "play_count, last_played, is_favorite, is_played, downloaded, download_path, guid, in_inbox, "
        "download_manual, downloaded_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
    if (!episode_stmt) return fail(episode_stmt.error());
    auto queue_stmt = db.prepare("INSERT INTO queue (episode_id, position, sort_key) VALUES (?1, ?2, ?3)");
    if (!queue_stmt) return fail(queue_stmt.error());

    // Counts on across the podcasts, so ids are unique and a podcast's episodes have consecutive
    // ids.
    std::int64_t episode_id = 0;
    std::int64_t in_inbox = 0, queued = 0, downloaded = 0;
    std::int64_t inbox_slots = 0, queue_slots = 0;
    std::string description;
    for (int p = 1; p <= spec.podcasts; ++p) {
        // Every third podcast has the word in lower case, so a search meets both spellings.
        const std::string podcast_title =
            fmt::format("{} {:04} {}", p % 3 == 0 ? "podcast" : "Podcast", p, words[random.next() % words.size()]);
        podcast_stmt->bind_all(std::int64_t{p}, podcast_title, fmt::format("https://feeds.example/{}.xml", p),
                               published_text(0, 6), "Ein Podcast über " + words[p % words.size()],
                               R"(["Technik","Gesellschaft"])");
        if (auto r = podcast_stmt->run(); !r) return fail(r.error());
        if (auto r = podcast_stmt->reset(); !r) return fail(r.error());

        for (int j = 1; j <= spec.episodes_per_podcast; ++j) {
            ++episode_id;
            const auto& first_word = words[random.next() % words.size()];
            const auto& second_word = words[random.next() % words.size()];
            const std::string title = fmt::format("Folge {} {} {}", j, first_word, second_word);
            const std::string audio_url =
                fmt::format("https://cdn.example/{}/{}.{}", p, j, j % 7 == 0 ? "m4a" : "mp3");
            const auto length = random.between(spec.description_min_bytes, spec.description_max_bytes);
            description.clear();
            description += "<p>";
            // The common word lands somewhere in the first half of the text instead of at one
            // fixed place.
            const auto common_at = random.between(0, length / 2);
            bool common_done = false;
            // Leaves four bytes for the closing tag. The last word may run past the limit, so
            // `length` is a rough size and not an upper bound.
            while (static_cast<std::int64_t>(description.size()) < length - 4) {
                if (!common_done && static_cast<std::int64_t>(description.size()) >= common_at) {
                    description += out.common_word;
                    common_done = true;
                } else {
                    description += words[random.next() % words.size()];
                }
                description += ' ';
            }
            // A very short description can end before common_at is reached: with length 6 the loop
            // does not run at all. This way the common word is in each description.
            if (!common_done) description += out.common_word;
            // Appended after the filling loop, so it adds to the chosen length. With 1000 episodes
            // the ids 100, 200 and so on to 1000 get it.
            if (episode_id % rare_every == 0) {
                description += ' ';
                description += out.rare_word;
                ++out.rare_word_episodes;
            }
            description += "</p>";

            const bool played = random.percent(spec.played_percent);
            const bool has_guid = random.percent(spec.guid_percent);
            const bool dated = !random.percent(2);
            // A slot that falls on a played episode passes to the next unplayed one.
            if (inbox_every > 0 && (episode_id + inbox_every / 4) % inbox_every == 0) ++inbox_slots;
            // The shares of 1/4, 1/2 and 1/3 shift the three series against each other, so that
            // they do not all start on the same episode. With a distance of 33 the queue's slots
            // open at ids 17, 50 and 83.
            if (queue_every > 0 && (episode_id + queue_every / 2) % queue_every == 0) ++queue_slots;
            // Compares entries made with slots opened, so an unused slot stays open for a later
            // episode. The cap at spec.inbox matters because the rounded-down distance can open
            // more slots than wanted.
            const bool inbox = !played && in_inbox < std::min<std::int64_t>(inbox_slots, spec.inbox);
            // An episode in the inbox is not queued as well; the queue's slot then waits for a
            // later one.
            const bool queue = !inbox && queued < std::min<std::int64_t>(queue_slots, spec.queue);
            // Unlike the other two, a download is bound to its exact position and does not move on
            // to another episode.
            const bool download = download_every > 0 && downloaded < spec.downloaded_files &&
                                  (episode_id + download_every / 3) % download_every == 0;
            std::optional<std::string> download_path;
            if (download) {
                auto path = download::file_name(out.download_folder, podcast_title, title, audio_url, true, episode_id);
                std::error_code ec;
                std::filesystem::create_directories(path.parent_path(), ec);
                if (ec) return fail(Error::file_system(ec.message(), ec.value()));
                // Opening creates the file and nothing is written to it, so the downloads exist on
                // disk but take no space for audio.
                std::ofstream file(path, std::ios::binary);
                if (!file) return fail(Error::file_system("cannot write " + path.string()));
                download_path = path.string();
                ++downloaded;
            }
            // Drawn one by one: the order of evaluation of call arguments is unspecified.
            const std::int64_t duration = random.between(10, 90) * 60'000;
            // A played episode stands at its end and uses no draw here. An unplayed one stands at
            // 3 minutes at most, well before the end of even the shortest episode.
            const std::int64_t position = played ? duration : random.between(0, 3) * 60'000;
            const bool favorite = random.percent(5);
            // The draw happens only for downloads, because && stops at a false left side.
            const bool manual = download && random.percent(30);
            // A higher j is older: j = 3 is published 21 days before 2026-01-01 at 03:00 and, if
            // played, was last played 3 days before it at 20:00. Its download time is 3 hours
            // before 1,767,225,600, which is that day's midnight in Unix seconds.
            episode_stmt->bind_all(
                episode_id, std::int64_t{p}, title, audio_url, description,
                dated ? std::optional<std::string>(published_text(j * 7, j % 24)) : std::nullopt, duration, position,
                played ? std::int64_t{1} : std::int64_t{0},
                played ? std::optional<std::string>(published_text(j, 20)) : std::nullopt, favorite, played, download,
                download_path, has_guid ? std::optional<std::string>(fmt::format("guid-{}-{}", p, j)) : std::nullopt,
                inbox, manual, download ? std::optional<std::int64_t>(1'767'225'600 - j * 3600) : std::nullopt);
            if (auto r = episode_stmt->run(); !r) return fail(r.error());
            if (auto r = episode_stmt->reset(); !r) return fail(r.error());
            if (inbox) ++in_inbox;
            if (queue) {
                ++queued;
                // The count was raised first, so positions start at 1. The zeros make the keys
                // sort as text in the order of the numbers: a000002 comes before a000010, up to
                // 999,999 entries.
                queue_stmt->bind_all(episode_id, queued, fmt::format("a{:06}", queued));
                if (auto r = queue_stmt->run(); !r) return fail(r.error());
                if (auto r = queue_stmt->reset(); !r) return fail(r.error());
            }
        }
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    // Moves the write-ahead log into the database file and empties it, so that the file alone
    // holds the library. This has to wait for the commit.
    if (auto r = db.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); !r) return fail(r.error());
    // describe() computes these counts apart from the loops above, so this notices when one is
    // changed without the other.
    if (out.episodes != episode_id || out.podcasts != spec.podcasts) {
        return fail(Error::message("generator and its description disagree"));
    }
    // Written last: a run that fails or is interrupted before this leaves no marker, and the next
    // one generates again.
    std::ofstream(root / MARKER, std::ios::binary) << marker_text(spec);
    return out;
}

Result<LargeLibrary> reuse_or_generate_large_library(const std::filesystem::path& root,
                                                     const LargeLibrarySpec& spec) {
    std::ifstream in(root / MARKER, std::ios::binary);
    std::string marker((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing marker leaves the stream failed and the text empty, so it leads to a new library.
    if (in && marker == marker_text(spec)) return describe(root, spec);
    std::error_code ec;
    // Removes just the two folders the generator fills; anything else under root stays.
    std::filesystem::remove_all(root / "share", ec);
    std::filesystem::remove_all(root / "downloads", ec);
    return generate_large_library(root, spec);
}

Result<LargeLibrary> copy_of_large_library(const std::filesystem::path& source, const std::filesystem::path& target,
                                           const LargeLibrarySpec& spec) {
    auto original = reuse_or_generate_large_library(source, spec);
    if (!original) return fail(original.error());
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    for (const char* part : {"share", "downloads"}) {
        // The error code links the steps: after a failure the remaining copies are skipped, and
        // the first error is the one returned below.
        if (!ec) {
            std::filesystem::copy(source / part, target / part, std::filesystem::copy_options::recursive, ec);
        }
    }
    if (ec) return fail(Error::file_system(ec.message(), ec.value()));
    LargeLibrary out = describe(target, spec);
    // The original may have counted this while generating, so its figure replaces the computed
    // one.
    out.rare_word_episodes = original->rare_word_episodes;
    auto opened = library::open_at(out.database);
    if (!opened) return fail(opened.error());
    auto tx = db::Transaction::begin(opened->db);
    if (!tx) return fail(tx.error());
    // Swaps the leading folder: with /a/downloads as ?1, 12 characters long, /a/downloads/x.mp3
    // keeps /x.mp3 from character 13 on and gets the new folder in front. Comparing with substr
    // instead of LIKE keeps % and _ in a path from acting as wildcards. Rows without a path do not
    // match.
    auto paths = opened->db.prepare(
        "UPDATE episodes SET download_path = ?2 || substr(download_path, length(?1) + 1) "
        "WHERE substr(download_path, 1, length(?1)) = ?1");
    if (!paths) return fail(paths.error());
    paths->bind_all(original->download_folder.string(), out.download_folder.string());
    if (auto r = paths->run(); !r) return fail(r.error());
    // In the same transaction as the paths, so that the folder setting and the stored paths cannot
    // disagree after a failure.
    if (auto r = settings::set_download_folder(opened->db, out.download_folder.string()); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return out;
}

// The first argument names the folder. Without one a temporary folder is made, and temp_ holds on
// to it for as long as this object lives.
LibraryFolder::LibraryFolder(int argc, char** argv) {
    if (argc > 1) {
        path_ = argv[1];
    } else {
        temp_.emplace();
        path_ = temp_->path();
    }
}

tl::expected<OpenedLargeLibrary, std::string> open_large_library(const std::filesystem::path& dir,
                                                                 const LargeLibrarySource& source) {
    auto generated = source.kept ? copy_of_large_library(source.kept, dir / "copy") : generate_large_library(dir);
    if (!generated) return tl::unexpected("large library: " + generated.error().text);
    // The generator wrote with synchronous off, so its pages may still wait in the system's cache.
    // Writing them out now keeps that work from falling into a timed section. A file that cannot
    // be opened just skips this.
    if (source.flush) {
        if (int fd = ::open(generated->database.c_str(), O_RDONLY); fd >= 0) {
            (void)::fsync(fd);
            ::close(fd);
        }
    }
    // A new connection, to which the generator's cache size and synchronous setting do not carry
    // over.
    auto opened = library::open_at(generated->database);
    if (!opened) return tl::unexpected("open: " + opened.error().text);
    return OpenedLargeLibrary{std::move(*generated), std::move(*opened)};
}

namespace {

// A "VmHWM"/"VmRSS" line of /proc/<process>/status in bytes; 0 when unknown.
std::int64_t status_bytes(const std::string& process, const std::string& field) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon and the match at position 0 keep a longer field name from passing. stoll skips
        // the blanks and stops at the unit: "2048 kB" gives 2048 * 1024 = 2,097,152.
        if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

}  // namespace

std::int64_t peak_memory_bytes(const std::string& process) { return status_bytes(process, "VmHWM"); }

std::int64_t resident_memory_bytes(const std::string& process) { return status_bytes(process, "VmRSS"); }

bool reset_peak_memory_of(const std::string& process) {
    std::ofstream clear("/proc/" + process + "/clear_refs");
    // On Linux, writing 5 to clear_refs sets the peak back to the memory resident now.
    clear << "5";
    // Forces the write before the stream is tested; a refusal by the kernel would otherwise go
    // unseen until the destructor.
    clear.flush();
    return static_cast<bool>(clear);
}

bool reset_peak_memory() {
    // Comes first, because the new peak starts at the current resident size: freed heap memory
    // should go back to the system before that.
    malloc_trim(0);
    return reset_peak_memory_of("self");
}

Result<void> settle_download_policy(Library& lib) {
    Stopwatch watch;
    // Run once ahead of the measured work and reported as a figure of its own, so that later
    // figures need not carry the cost of the first pass. Nothing is printed if it fails.
    auto deleted = library::apply_download_policy(lib, unix_now_secs(), std::nullopt);
    if (!deleted) return fail(deleted.error());
    print_figure("download_policy_first", watch.ms(), "ms");
    print_figure("download_policy_first_deleted", static_cast<double>(deleted->size()), "downloads");
    return {};
}

void print_figure(std::string_view name, double value, std::string_view unit) {
    // Values from 100 up and whole numbers get no decimals: 250.7 prints 251, 3 prints 3, 3.14
    // prints 3.1. The first test also keeps huge values away from the integer cast.
    if (value >= 100.0 || value == static_cast<double>(static_cast<std::int64_t>(value))) {
        fmt::print("{}: {:.0f} {}\n", name, value, unit);
    } else {
        fmt::print("{}: {:.1f} {}\n", name, value, unit);
    }
    // Shows each figure at once, even when stdout is a pipe and the benchmark stops early.
    std::fflush(stdout);
}

std::int64_t count_episodes(Library& lib) {
    auto stmt = lib.db.prepare_uncached("SELECT count(*) FROM episodes");
    // -1 stands for a failed query, so that it can be told from an empty library's 0.
    if (!stmt) return -1;
    auto row = stmt->step();
    // `row` says that the step succeeded, `*row` that it produced a row; the column is read only
    // if both hold.
    return row && *row ? stmt->column_int64(0) : -1;
}

}  // namespace tidelark::bench
