#include "core/download/download.h"

#include <gtest/gtest.h>

namespace dl = tidelark::download;

// The names the library finds downloads under: a changed suffix or extension loses existing files.
TEST(DownloadNamesTest, FileNameCases) {
    struct Case {
        const char* podcast;
        const char* episode;
        const char* url;
        bool with_id;
        std::int64_t id;
        const char* expected;
    };
    const Case cases[] = {
        {"Tech Talk", "Folge 12", "https://h/f12.m4a", true, 345, "/dl/Tech Talk/Folge 12 [345].m4a"},
        {"Tech Talk", "Folge 12", "https://h/f12.m4a", false, 345, "/dl/Tech Talk/Folge 12.m4a"},
        {"a/b:c?", "x", "HTTPS://H/EP.OGG", true, 1, "/dl/a_b_c_/x [1].ogg"},
        {"P", "  . .  ", "https://h/ep", true, -2, "/dl/P/unbenannt [-2].mp3"},
        {"..", "Folge 1.", "https://h/e.mp3?x=.wav", false, 0, "/dl/unbenannt/Folge 1.wav"},
        // Control characters never reach a file name.
        {"Pod\x01" "cast", "Zeile\neins\tzwei", "https://h/e.aac", false, 0, "/dl/Pod_cast/Zeile_eins_zwei.aac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dl::file_name("/dl", c.podcast, c.episode, c.url, c.with_id, c.id).string(), c.expected)
            << c.podcast << " / " << c.episode;
    }
}

// The ".part" name keeps the extension; a replaced extension would be found as a finished download.
TEST(DownloadNamesTest, TempPathAppendsPart) {
    EXPECT_EQ(dl::temp_path("/dl/P/Folge 12 [345].m4a").string(), "/dl/P/Folge 12 [345].m4a.part");
}

// Query values for the directory client: reserved and non-ASCII bytes escaped, unreserved kept.
TEST(DownloadNamesTest, PercentEncode) {
    EXPECT_EQ(dl::percent_encode("a b&c"), "a%20b%26c");
    EXPECT_EQ(dl::percent_encode("\xc3\x84~"), "%C3%84~");
    EXPECT_EQ(dl::percent_encode("Az09-._~+/"), "Az09-._~%2B%2F");
}

// ---- downloads against a real server on 127.0.0.1 ----

#include <atomic>
#include <fstream>
#include <thread>

#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace {

using tidelark::testing::HttpServer;
using tidelark::testing::LogCapture;
using tidelark::testing::ReceivedRequest;
using tidelark::testing::Reply;
using tidelark::testing::TempDir;
using namespace std::chrono_literals;

const dl::RetryPauses QUICK{10ms, 20ms};

std::string episode_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 8));
    return s;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// A connection that breaks mid-body must not leave a short file as the episode: the next attempt starts afresh.
TEST(DownloadEpisodeTest, BodyCutMidwayIsRetriedAndCompletes) {
    HttpServer server;
    const std::string body = episode_bytes(300'000);
    std::atomic<int> calls{0};
    server.on("/ep.mp3", [&](const ReceivedRequest&) {
        Reply r = Reply::bytes(body, "audio/mpeg");
        if (calls++ == 0) r.cut(100'000);
        return r;
    });
    TempDir dir;
    const auto target = dir / "Pod/Folge [1].mp3";
    LogCapture log("tidelark_core::download");
    const auto got = dl::download_episode(server.url("/ep.mp3"), target, {}, nullptr, QUICK);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, dl::DownloadOutcome::Completed);
    EXPECT_EQ(read_file(target), body);
    EXPECT_FALSE(std::filesystem::exists(dl::temp_path(target)));
    EXPECT_EQ(calls.load(), 2);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "WARN download attempt 1 failed for " + server.url("/ep.mp3") +
                                  ": Unvollständiger Download: 100000 von 300000 Bytes; retrying");
}

// Three refusals give up with the status text after pauses of 1 s and 2 s and leave no file behind.
TEST(DownloadEpisodeTest, NotFoundThreeTimesGivesUp) {
    HttpServer server;
    server.serve_status("/gone.mp3", 404);
    TempDir dir;
    const auto target = dir / "Pod/x.mp3";
    LogCapture log("tidelark_core::download");
    const auto start = std::chrono::steady_clock::now();
    const auto got = dl::download_episode(server.url("/gone.mp3"), target);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "HTTP-Fehler: 404 Not Found");
    EXPECT_EQ(server.request_count("/gone.mp3"), 3u);
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 6s);
    const std::string prefix = "WARN download attempt ";
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], prefix + "1 failed for " + server.url("/gone.mp3") + ": HTTP-Fehler: 404 Not Found; retrying");
    EXPECT_EQ(log.lines()[1].substr(0, prefix.size() + 1), prefix + "2");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(std::filesystem::exists(dl::temp_path(target)));
}

// A web page instead of audio is refused at once (no retry, no file); audio-like and missing types are written.
TEST(DownloadEpisodeTest, ContentTypeCheck) {
    HttpServer server;
    struct Case {
        const char* type;
        bool accepted;
    };
    const Case cases[] = {{"Text/HTML; charset=UTF-8", false}, {"application/json", false},
                          {"application/xhtml+xml", false},    {"text/plain", false},
                          {"application/octet-stream", true},  {"audio/mpeg", true},
                          {"text/xml", true},                  {"", true}};
    TempDir dir;
    int i = 0;
    for (const auto& c : cases) {
        const std::string path = "/e" + std::to_string(i++);
        server.on(path, Reply::bytes("ID3 data", c.type));
        const auto target = dir / ("f" + std::to_string(i) + ".mp3");
        const auto got = dl::download_episode(server.url(path), target, {}, nullptr, QUICK);
        EXPECT_EQ(got.has_value(), c.accepted) << c.type;
        EXPECT_EQ(std::filesystem::exists(target), c.accepted) << c.type;
        EXPECT_EQ(server.request_count(path), 1u) << c.type;
        if (!c.accepted) {
            std::string type = c.type;
            for (auto& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            type = type.substr(0, type.find(';'));
            EXPECT_EQ(got.error(), "Das ist keine Audiodatei: Der Server hat \u201e" + type +
                                       "\u201c geliefert. Der Feed verweist vermutlich auf eine Webseite statt auf "
                                       "die Folge.");
        }
    }
}

// While the body is still arriving only the ".part" file exists; an older file at the target stays untouched.
TEST(DownloadEpisodeTest, FinalFileAppearsOnlyWhenComplete) {
    HttpServer server;
    const std::string body = episode_bytes(200'000);
    server.on("/ep.m4a", Reply::bytes(body, "audio/mp4").stall_body(50'000));
    TempDir dir;
    const auto target = dir / "Pod/ep.m4a";
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "old episode";
    std::atomic<std::uint64_t> seen{0};
    std::optional<tl::expected<dl::DownloadOutcome, std::string>> got;
    std::thread job([&] {
        got = dl::download_episode(server.url("/ep.m4a"), target, [&](std::uint64_t n, std::uint64_t) { seen = n; });
    });
    for (int i = 0; i < 200 && seen.load() < 50'000; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(seen.load(), 50'000u);
    EXPECT_EQ(read_file(target), "old episode");
    EXPECT_TRUE(std::filesystem::exists(dl::temp_path(target)));
    server.release_stalls();
    job.join();
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(read_file(target), body);
    EXPECT_FALSE(std::filesystem::exists(dl::temp_path(target)));
}

// Cancelling a stalled download ends it promptly as cancelled, with no ".part" and no target file.
TEST(DownloadEpisodeTest, CancelRemovesThePartFile) {
    HttpServer server;
    server.on("/ep.mp3", Reply::bytes(episode_bytes(100'000), "audio/mpeg").stall_body(10'000));
    TempDir dir;
    const auto target = dir / "ep.mp3";
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> seen{0};
    std::optional<tl::expected<dl::DownloadOutcome, std::string>> got;
    std::thread job([&] {
        got = dl::download_episode(server.url("/ep.mp3"), target, [&](std::uint64_t n, std::uint64_t) { seen = n; },
                                   &cancel);
    });
    for (int i = 0; i < 200 && seen.load() < 10'000; ++i) std::this_thread::sleep_for(10ms);
    const auto start = std::chrono::steady_clock::now();
    cancel = true;
    job.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, dl::DownloadOutcome::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(dl::temp_path(target)));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(server.request_count("/ep.mp3"), 1u);
}

// A cancel during the pause before another attempt ends the download at
// once: a job that sleeps on would outlive the window that cancelled it.
TEST(DownloadEpisodeTest, CancelDuringThePauseBeforeARetryEndsAtOnce) {
    HttpServer server;
    server.serve_status("/busy.mp3", 503);
    TempDir dir;
    const auto target = dir / "ep.mp3";
    std::atomic<bool> cancel{false};
    std::optional<tl::expected<dl::DownloadOutcome, std::string>> got;
    std::thread job([&] {
        got = dl::download_episode(server.url("/busy.mp3"), target, {}, &cancel, dl::RetryPauses{10s, 10s});
    });
    for (int i = 0; i < 500 && server.request_count("/busy.mp3") == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    cancel = true;
    job.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(got && *got) << (got ? got->error() : "no result");
    EXPECT_EQ(**got, dl::DownloadOutcome::Cancelled);
    EXPECT_EQ(server.request_count("/busy.mp3"), 1u);
    EXPECT_FALSE(std::filesystem::exists(dl::temp_path(target)));
}

// A chunked body has no total: progress reports 0 as the total and the file is whatever arrived.
TEST(DownloadEpisodeTest, ChunkedBodyWithoutLength) {
    HttpServer server;
    const std::string body = episode_bytes(123'457);
    server.on("/ep", Reply::bytes(body, "audio/mpeg").as_chunked());
    TempDir dir;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    const auto got = dl::download_episode(server.url("/ep"), dir / "ep.mp3",
                                          [&](std::uint64_t n, std::uint64_t t) { calls.emplace_back(n, t); });
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(read_file(dir / "ep.mp3"), body);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, body.size());
    for (const auto& c : calls) EXPECT_EQ(c.second, 0u);
}

// A blank address fails before any folder is made or request sent; a closed port is a connection error.
TEST(DownloadEpisodeTest, BlankUrlAndUnreachableServer) {
    TempDir dir;
    const auto blank = dl::download_episode(" \t\u00a0", dir / "new/ep.mp3");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "URL ist leer");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    std::string closed;
    {
        HttpServer gone;
        closed = gone.url("/ep.mp3");
    }
    const auto unreachable = dl::download_episode(closed, dir / "ep.mp3", {}, nullptr, QUICK);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().rfind("Verbindungsfehler beim Download: ", 0), 0u) << unreachable.error();
}
