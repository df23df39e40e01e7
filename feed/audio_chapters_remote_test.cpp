/*
 * Runs the remote chapter and cover readers against a local HTTP server and checks both what they
 * return and which byte ranges they ask for. Small writers build ID3v2.4 tags and MP4 boxes in
 * memory, nested as in a real file: title frame in chapter frame in tag, or chpl in udta in moov.
 * A test serves such bytes under a path, calls the reader, then looks at the result and at the
 * Range headers the server logged for that path. Where the whole list of ranges is compared, an
 * extra or reordered request fails the test just as a wrong chapter does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "feed/audio_chapters.h"
#include "feed/http_client.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace ac = tidelark::audio_chapters;
using tidelark::Chapter;
using tidelark::testing::HttpServer;
using tidelark::testing::Reply;
using tidelark::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Big-endian; the braces build the string from a list of characters, so zero bytes are kept: 5000
// gives 00 00 13 88.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Puts seven bits in each byte and leaves the top bit clear: 2000 is 15 * 128 + 80 and gives 00 00
// 0F 50. Values of 2^28 and above lose their high bits.
std::string synchsafe(std::uint32_t v) {
    return {static_cast<char>((v >> 21) & 0x7F), static_cast<char>((v >> 14) & 0x7F), static_cast<char>((v >> 7) & 0x7F),
            static_cast<char>(v & 0x7F)};
}
// `id` must have four characters, as the header is ten bytes: id, size and two flag bytes. The
// size counts `data` alone.
std::string frame(const std::string& id, const std::string& data) {
    return id + synchsafe(static_cast<std::uint32_t>(data.size())) + std::string(2, '\0') + data;
}
// The element id is made from the start time, so chapters with different starts get different ids.
// The end is just start + 1, and the all-ones offsets tell a reader to go by the times. The zero
// before the title marks it as Latin-1.
std::string chap(std::uint32_t start, const std::string& title) {
    return frame("CHAP", "c" + std::to_string(start) + '\0' + be32(start) + be32(start + 1) + be32(~0u) + be32(~0u) +
                             frame("TIT2", std::string(1, '\0') + title));
}
// A v2.4 tag whose size field says `size`, with `frames` at its start and padding after them.
std::string id3_tag(const std::string& frames, std::uint32_t size) {
    std::string body = frames;
    // Padding stops at 1 MiB, so a tag announcing 10'000'000 bytes stays small in memory; max
    // keeps frames longer than `size` from being cut.
    body.resize(std::max<std::size_t>(body.size(), std::min<std::size_t>(size, 1 << 20)), '\0');
    return "ID3" + std::string{4, 0, 0} + synchsafe(size) + body;
}
// The size counts its own 8-byte header: an 8-byte payload gives 16.
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
std::string moov_with_chapter(const std::string& title) {
    // Nine bytes precede the entry: version, three flag bytes, four reserved bytes and the count
    // 1. The entry is an 8-byte start of zero, one length byte and the title, which therefore must
    // not exceed 255 bytes.
    std::string chpl = std::string{1, 0, 0, 0, 0, 0, 0, 0, 1} + std::string(8, '\0') +
                       static_cast<char>(title.size()) + title;
    return box("moov", box("udta", box("chpl", chpl)));
}

std::vector<std::string> ranges(const HttpServer& server, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : server.received()) {
        // A request without a Range header is listed as "-", so a fetch of the whole file shows up
        // in the comparison.
        if (r.path == path) out.push_back(r.header("Range").value_or("-"));
    }
    return out;
}

std::vector<std::string> titles(const std::vector<Chapter>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(std::to_string(c.start_ms) + " " + c.title);
    return out;
}

}  // namespace

// A tag inside the head costs one 64 KiB request; a longer tag exactly one more, for its announced length.
TEST(RemoteChaptersTest, Id3TagThroughRanges) {
    HttpServer server;
    const std::string small = id3_tag(chap(0, "A") + chap(5000, "B"), 2000) + std::string(100'000, 'x');
    const std::string large = id3_tag(chap(0, "A") + chap(5000, "B"), 199'990) + std::string(100'000, 'x');
    const std::string huge = id3_tag(chap(7, "C"), 10'000'000);
    server.serve_bytes("/small.mp3", small, "audio/mpeg");
    server.serve_bytes("/large.mp3", large, "audio/mpeg");
    server.serve_bytes("/huge.mp3", huge, "audio/mpeg");

    const auto s = ac::remote_chapters(server.url("/small.mp3"));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(titles(*s), (std::vector<std::string>{"0 A", "5000 B"}));
    EXPECT_EQ(ranges(server, "/small.mp3"), std::vector<std::string>{"bytes=0-65535"});

    const auto l = ac::remote_chapters(server.url("/large.mp3"));
    ASSERT_TRUE(l) << l.error();
    EXPECT_EQ(titles(*l), (std::vector<std::string>{"0 A", "5000 B"}));
    // 199'990 plus the ten header bytes is 200'000, and the last position of a Range is inclusive,
    // hence 199999. The second request starts again at 0.
    EXPECT_EQ(ranges(server, "/large.mp3"), (std::vector<std::string>{"bytes=0-65535", "bytes=0-199999"}));

    const auto h = ac::remote_chapters(server.url("/huge.mp3"));
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(titles(*h), std::vector<std::string>{"7 C"});
    // The second range ends at 8 MiB - 1 and not at the announced length, which pins the cap on a
    // tag. The served file has only 1'048'586 bytes, so the chapter must be read from an answer
    // shorter than the range asked for.
    EXPECT_EQ(ranges(server, "/huge.mp3"), (std::vector<std::string>{"bytes=0-65535", "bytes=0-8388607"}));
}

// A server that ignores Range: the window is cut out of the stream and reading stops there, so a huge or
// stalled file is never read whole (a whole-body read would hang here until the server stops).
TEST(RemoteChaptersTest, ServerIgnoringRangeIsReadOnlyToTheWindow) {
    HttpServer server;
    const std::string file = id3_tag(chap(0, "A"), 2000) + std::string(200'000, 'x');
    // 70'000 lies beyond the end of both windows below, 65536 and 1500.
    server.on("/a.mp3", Reply::bytes(file, "audio/mpeg").ignore_range().stall_body(70'000));
    auto client = tidelark::http_client::new_builder().connect_timeout(15s).timeout(30s).build();
    ASSERT_TRUE(client);
    const auto start = std::chrono::steady_clock::now();
    const auto head = ac::fetch_range(server.url("/a.mp3"), 0, 65536, *client);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(*head, file.substr(0, 65536));
    // The answer starts at byte 0 whatever was asked, so 1000 bytes have to be dropped before 500
    // are kept.
    const auto middle = ac::fetch_range(server.url("/a.mp3"), 1000, 500, *client);
    ASSERT_TRUE(middle) << middle.error();
    EXPECT_EQ(*middle, file.substr(1000, 500));
    // Five seconds is far below the client's 30 s timeout, so a read that ends only by timing out
    // fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Range answers that are not chapters: 416 is an empty file, other statuses are errors with their prefix.
TEST(RemoteChaptersTest, RangeStatuses) {
    HttpServer server;
    server.on("/empty.mp3", Reply::status_only(416));
    server.serve_status("/gone.mp3", 404);
    server.serve_bytes("/plain.mp3", std::string(1000, 'x'), "audio/mpeg");
    const auto empty = ac::remote_chapters(server.url("/empty.mp3"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    const auto gone = ac::remote_chapters(server.url("/gone.mp3"));
    ASSERT_FALSE(gone);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(gone.error().rfind("Server-Fehler: ", 0), 0u) << gone.error();
    const auto plain = ac::remote_chapters(server.url("/plain.mp3"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->empty());
    // Bytes that are neither a tag nor MP4 are settled by the head alone, with no probe after it.
    EXPECT_EQ(ranges(server, "/plain.mp3").size(), 1u);
}

// A late moov is found by 16-byte header probes at each top-level box, then fetched alone; 30 boxes is too many.
TEST(RemoteChaptersTest, Mp4MoovAfterLargeMdat) {
    HttpServer server;
    const std::string mdat = box("mdat", std::string(3'000'000, '\0'));
    const std::string ftyp = box("ftyp", "M4A isom");
    const std::string moov = moov_with_chapter("Spaet");
    server.serve_bytes("/late.m4a", ftyp + mdat + moov, "audio/mp4");
    const auto got = ac::remote_chapters(server.url("/late.m4a"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(titles(*got), std::vector<std::string>{"0 Spaet"});
    // 16 + 3'000'008 = 3'000'024. The head already holds the mdat header, whose size leads here.
    // The probe ends at 3'000'039, and the 47-byte moov at 3'000'070.
    const std::size_t at = ftyp.size() + mdat.size();
    EXPECT_EQ(ranges(server, "/late.m4a"),
              (std::vector<std::string>{"bytes=0-65535", "bytes=" + std::to_string(at) + "-" + std::to_string(at + 15),
                                        "bytes=" + std::to_string(at) + "-" + std::to_string(at + moov.size() - 1)}));

    std::string many = ftyp;
    // At 70'008 bytes each box is longer than the head, so no two box headers fit in one 64 KiB
    // read.
    for (int i = 0; i < 30; ++i) many += box("free", std::string(70'000, '\0'));
    server.serve_bytes("/many.m4a", many + moov, "audio/mp4");
    const auto none = ac::remote_chapters(server.url("/many.m4a"));
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_LE(ranges(server, "/many.m4a").size(), 24u);
}

// The order of sources: a document with chapters wins, its error is kept only when the audio has none.
TEST(RemoteChaptersTest, LoadChaptersSourceOrder) {
    HttpServer server;
    server.serve_bytes("/ch.json", R"({"chapters":[{"startTime":1.5,"title":"Doc"}]})", "application/json");
    server.serve_status("/missing.json", 404);
    server.serve_bytes("/tagged.mp3", id3_tag(chap(0, "Eins") + chap(60000, "Zwei"), 3000), "audio/mpeg");
    server.serve_bytes("/bare.mp3", std::string(5000, 'x'), "audio/mpeg");

    const auto doc = ac::load_chapters({server.url("/ch.json"), server.url("/tagged.mp3"), false});
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(titles(*doc), std::vector<std::string>{"1500 Doc"});
    // The audio is not even requested once the document has chapters.
    EXPECT_EQ(server.request_count("/tagged.mp3"), 0u);

    const auto audio = ac::load_chapters({server.url("/missing.json"), server.url("/tagged.mp3"), false});
    ASSERT_TRUE(audio) << audio.error();
    EXPECT_EQ(titles(*audio), (std::vector<std::string>{"0 Eins", "60000 Zwei"}));

    // The audio is readable but has no chapters, so the document's 404 is what the caller gets.
    const auto neither = ac::load_chapters({server.url("/missing.json"), server.url("/bare.mp3"), false});
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error().rfind("Server-Fehler: ", 0), 0u) << neither.error();

    // Drops the requests logged above; otherwise the check for an empty log could not hold.
    server.reset_counts();
    const auto nothing = ac::load_chapters({std::nullopt, std::nullopt, false});
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_TRUE(server.received().empty());

    TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read.
    std::ofstream(dir / "local.mp3", std::ios::binary) << id3_tag(chap(9, "Lokal"), 500);
    const auto local = ac::load_chapters({std::nullopt, (dir / "local.mp3").string(), true});
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(titles(*local), std::vector<std::string>{"9 Lokal"});
}

// The cover of the playing episode: found through a range, and none (never an error) when anything is missing.
TEST(RemoteChaptersTest, EmbeddedCover) {
    HttpServer server;
    // After the MIME type come its terminator, picture type 3 (front cover), an empty
    // description's terminator and the picture bytes.
    const std::string apic = frame("APIC", std::string(1, '\0') + "image/jpeg" + '\0' + '\x03' + '\0' + "JPEGDATA");
    server.serve_bytes("/cover.mp3", id3_tag(apic, 1000) + std::string(100'000, 'x'), "audio/mpeg");
    server.serve_bytes("/bare.mp3", std::string(5000, 'x'), "audio/mpeg");
    const auto remote = ac::embedded_cover(server.url("/cover.mp3"), false);
    ASSERT_TRUE(remote);
    EXPECT_EQ(std::string(remote->begin(), remote->end()), "JPEGDATA");
    EXPECT_EQ(ranges(server, "/cover.mp3"), std::vector<std::string>{"bytes=0-65535"});
    EXPECT_FALSE(ac::embedded_cover(server.url("/bare.mp3"), false));
    // Keeps the URL beyond the inner block, whose end destroys the server, so the request below
    // finds nobody listening.
    std::string closed;
    {
        HttpServer gone;
        closed = gone.url("/x.mp3");
    }
    EXPECT_FALSE(ac::embedded_cover(closed, false));

    TempDir dir;
    std::ofstream(dir / "c.mp3", std::ios::binary) << id3_tag(apic, 1000);
    const auto local = ac::embedded_cover((dir / "c.mp3").string(), true);
    ASSERT_TRUE(local);
    EXPECT_EQ(std::string(local->begin(), local->end()), "JPEGDATA");
    EXPECT_FALSE(ac::embedded_cover((dir / "missing.mp3").string(), true));
}
