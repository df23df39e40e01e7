#include "core/audio/stream_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/http_server.h"

namespace tidelark::audio {
namespace {

using testing::HttpServer;
using testing::Reply;
using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

std::string read_all(StreamReader& reader) {
    std::string out;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
        auto n = reader.read(buf.data(), buf.size());
        EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().text);
        if (!n || *n == 0) return out;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
}

std::string read_some(StreamReader& reader, std::size_t count) {
    std::string out;
    std::vector<std::uint8_t> buf(count);
    while (out.size() < count) {
        auto n = reader.read(buf.data(), count - out.size());
        if (!n || *n == 0) break;
        out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
    return out;
}

// The reader's temporary files this process holds open (they have no name any more).
std::vector<std::filesystem::path> open_temp_files() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().find("tidelark-stream-") != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

std::vector<std::string> ranges_asked(const HttpServer& server, const std::string& path) {
    std::vector<std::string> ranges;
    for (const auto& r : server.received())
        if (r.path == path) ranges.push_back(r.header("Range").value_or(""));
    return ranges;
}

// Catches lost, doubled or reordered bytes, and a first read that returns before the read-ahead.
TEST(StreamReader, ThrottledStreamDeliversEveryByteInOrder) {
    HttpServer server;
    const std::string body = pattern(700'000);
    server.on("/ep.mp3", Reply::bytes(body, "audio/mpeg").throttle(1'000'000));
    auto reader = StreamReader::open(server.url("/ep.mp3"));
    ASSERT_TRUE(reader) << reader.error().text;
    ASSERT_EQ((*reader)->size().value_or(0), body.size());
    std::vector<std::uint8_t> one(1);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ((*reader)->read(one.data(), 1).value_or(0), 1u);
    // 256 KiB at 1 MB/s: the first byte is not handed out before about a quarter second.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    EXPECT_EQ(static_cast<char>(one[0]), body[0]);
    EXPECT_EQ(read_all(**reader), body.substr(1));
    EXPECT_EQ((*reader)->requests(), 1u);
}

// Catches a seek that waits for the whole download instead of asking for the part it needs.
TEST(StreamReader, ForwardSeekBeyondFetchedPartRestartsWithRange) {
    HttpServer server;
    const std::string body = pattern(4'000'000);
    server.on("/ep.mp3", Reply::bytes(body, "audio/mpeg").throttle(500'000));
    auto reader = StreamReader::open(server.url("/ep.mp3"));
    ASSERT_TRUE(reader) << reader.error().text;
    EXPECT_EQ(read_some(**reader, 1000), body.substr(0, 1000));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE((*reader)->seek(3'000'000));
    EXPECT_EQ(read_some(**reader, 5000), body.substr(3'000'000, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);  // the whole file would take 8 s
    const auto ranges = ranges_asked(server, "/ep.mp3");
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ranges[1], "bytes=3000000-");
    // Back to the fetched start: no further request.
    ASSERT_TRUE((*reader)->seek(500));
    EXPECT_EQ(read_some(**reader, 500), body.substr(500, 500));
    EXPECT_EQ((*reader)->requests(), 2u);
}

// Catches bytes from the start of a Range-ignoring answer stored as if they were the asked range.
TEST(StreamReader, ServerIgnoringRangeStillDeliversFromStart) {
    HttpServer server;
    const std::string body = pattern(1'500'000);
    server.on("/ep.mp3", Reply::bytes(body, "audio/mpeg").ignore_range().throttle(3'000'000));
    auto reader = StreamReader::open(server.url("/ep.mp3"));
    ASSERT_TRUE(reader) << reader.error().text;
    EXPECT_EQ(read_some(**reader, 100), body.substr(0, 100));
    ASSERT_TRUE((*reader)->seek(1'200'000));
    EXPECT_EQ(read_some(**reader, 100'000), body.substr(1'200'000, 100'000));
    ASSERT_TRUE((*reader)->seek(10));
    EXPECT_EQ(read_some(**reader, 1000), body.substr(10, 1000));
}

// Catches a length made up for a chunked answer, which would let the decoder seek from an end it cannot know.
TEST(StreamReader, UnknownLengthIsNotSeekableFromEndUntilTheEnd) {
    HttpServer server;
    const std::string body = pattern(300'000);
    // Throttled, so that the end has not arrived yet when the length is asked for.
    server.on("/live", Reply::bytes(body, "audio/mpeg").as_chunked().throttle(600'000));
    auto reader = StreamReader::open(server.url("/live"));
    ASSERT_TRUE(reader) << reader.error().text;
    auto size = (*reader)->size();
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().text, "Die Länge des Streams ist nicht bekannt");
    EXPECT_EQ(read_all(**reader), body);
    EXPECT_EQ((*reader)->size().value_or(0), body.size());
}

// Catches a stalled transfer that is given up at once, or resumed from the wrong byte.
TEST(StreamReader, StalledTransferResumesWhereItStopped) {
    HttpServer server;
    const std::string body = pattern(250'000);
    server.on("/ep.mp3", Reply::bytes(body, "audio/mpeg").stall_body(100'000));
    StreamSettings settings;
    settings.retry_timeout = 300ms;
    auto reader = StreamReader::open(server.url("/ep.mp3"), settings);
    ASSERT_TRUE(reader) << reader.error().text;
    EXPECT_EQ(read_all(**reader), body);
    const auto ranges = ranges_asked(server, "/ep.mp3");
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[1], "bytes=100000-");
    EXPECT_EQ(ranges[2], "bytes=200000-");
}

// Catches a dead server holding the reader (its thread and file) forever.
TEST(StreamReader, ServerThatStopsSendingFailsAfterBoundedStalls) {
    HttpServer server;
    server.on("/ep.mp3", Reply::bytes(pattern(500'000), "audio/mpeg").ignore_range().stall_body(1000));
    StreamSettings settings;
    settings.retry_timeout = 200ms;
    settings.max_stalls = 3;
    auto reader = StreamReader::open(server.url("/ep.mp3"), settings);
    ASSERT_TRUE(reader) << reader.error().text;
    ASSERT_TRUE((*reader)->seek(2000));
    std::vector<std::uint8_t> buf(100);
    const auto started = std::chrono::steady_clock::now();
    auto n = (*reader)->read(buf.data(), buf.size());
    ASSERT_FALSE(n);
    EXPECT_NE(n.error().text.find("Der Server sendet keine Daten mehr (3 Versuche ohne Fortschritt)"),
              std::string::npos)
        << n.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(server.request_count("/ep.mp3"), 3u);
}

// Catches a temporary file readable by others, or one (and its transfer) outliving the reader.
TEST(StreamReader, DroppingTheReaderStopsTheTransferAndFreesTheFile) {
    HttpServer server;
    server.on("/ep.mp3", Reply::bytes(pattern(400'000), "audio/mpeg").stall_body(300'000));
    const auto before = open_temp_files().size();
    auto reader = StreamReader::open(server.url("/ep.mp3"));
    ASSERT_TRUE(reader) << reader.error().text;
    EXPECT_EQ(read_some(**reader, 1000).size(), 1000u);
    const auto files = open_temp_files();
    ASSERT_EQ(files.size(), before + 1);
    struct stat st {};
    ASSERT_EQ(::stat(files.back().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(st.st_nlink, 0u);  // no name in the temporary folder
    const auto started = std::chrono::steady_clock::now();
    reader->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // the stalled transfer does not hold it up
    EXPECT_EQ(open_temp_files().size(), before);
}

// Catches an error page stored and decoded as audio, and an unreachable server reported without its cause.
TEST(StreamReader, OpeningFailsWithTheCause) {
    HttpServer server;
    server.serve_status("/gone", 404);
    auto gone = StreamReader::open(server.url("/gone"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text, "HTTP-Status 404 Not Found");
    std::string nobody;
    {
        HttpServer gone_server;
        nobody = gone_server.url("/ep.mp3");
    }
    auto closed = StreamReader::open(nobody);
    ASSERT_FALSE(closed);
    EXPECT_FALSE(closed.error().text.empty());
}

}  // namespace
}  // namespace tidelark::audio
