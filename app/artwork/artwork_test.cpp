/*
 * Checks cover loading and saving against a local HTTP server and a temporary data folder. The
 * fixture points the artwork folder into that temporary folder, so cache files, local covers and
 * links can be laid out on the real file system without touching the user's data. Request counts
 * show whether a cover came from the cache or the web, and file contents show that bytes are
 * stored unchanged. The address and hash functions are tested on their own with fixed expected
 * values, and the last test runs the jobs built on top.
 */
#include "app/artwork/artwork.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/jobs/artwork_jobs.h"
#include "core/library/playback.h"
#include "core/paths.h"
#include "testing/http_server.h"
#include "testing/images.h"
#include "testing/log_capture.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tidelark::artwork {
namespace {
namespace fs = std::filesystem;

std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Overwrites an existing file. The stream is a temporary, closed at the end of its statement, so
// the bytes can be read back by the next line of a test.
void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The artwork folder lives in a temporary data folder for each test.
class ArtworkTest : public ::testing::Test {
protected:
    // Must run before a test asks for the artwork folder, whose place depends on this variable.
    ArtworkTest() { env.set("XDG_DATA_HOME", (dir / "data").string()); }

    fs::path downloads() const { return dir / "downloads"; }
    // Put together by hand instead of through local_roots, so no library or settings are needed.
    LocalRoots roots() const { return {paths::artwork_dir(), downloads()}; }

    testing::TempDir dir;
    testing::ScopedEnv env;
    testing::HttpServer server;
    const std::string png = as_string(testing::encode_png(testing::gradient_image(300, 150), testing::PngKind::Rgb));
};

// Catches a cache that is never read, written under another name, or that
// keeps a body that did not decode.
TEST_F(ArtworkTest, WebCoversAreCachedByAddressAndOnlyWhenTheyDecode) {
    server.serve_bytes("/cover.png", png, "image/png");
    const std::string url = server.url("/cover.png");

    const auto first = load_artwork(url, roots());
    ASSERT_TRUE(first) << first.error();
    // The 300 x 150 picture is scaled by the smaller ratio, 96/300 = 0.32, which gives 96 x 48.
    EXPECT_EQ(first->width, 96u);
    EXPECT_EQ(first->height, 48u);
    EXPECT_EQ(testing::read_file(paths::artwork_dir() / cache_name(url)), png);
    const auto second = load_artwork(url, roots());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    // Still one request after two loads, so the second was answered from the cache file.
    EXPECT_EQ(server.request_count("/cover.png"), 1u);

    // A damaged cache file is replaced by a fresh download.
    write(cache_file(url), "garbage");
    const auto third = load_artwork(url, roots());
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(server.request_count("/cover.png"), 2u);
    EXPECT_EQ(testing::read_file(cache_file(url)), png);

    // Failures leave no cache file.
    server.serve_status("/gone.png", 404);
    // Fails in the decoder rather than in the transfer, as the text checked after the loop shows.
    server.serve_bytes("/page.png", "<!doctype html><p>Moved</p>", "text/html");
    // Starts with a complete, valid PNG, and the decoder does not look past the last row. Only the
    // body limit can make this one fail.
    server.serve_bytes("/huge.png", png + std::string(COVER_BODY_LIMIT, 'x'), "image/png");
    for (const char* path : {"/gone.png", "/page.png", "/huge.png"}) {
        const auto result = load_artwork(server.url(path), roots());
        ASSERT_FALSE(result) << path;
        EXPECT_FALSE(result.error().empty());
        EXPECT_FALSE(fs::exists(cache_file(server.url(path)))) << path;
    }
    EXPECT_TRUE(load_artwork(server.url("/page.png"), roots()).error().starts_with("Bild nicht lesbar: "));
    // Temporary files are written to this same folder, so a count of one also proves that none was
    // left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(paths::artwork_dir()), fs::directory_iterator()), 1)
        << "only the one good cover is cached";
}

// Catches file addresses that are read from anywhere on the disk, followed
// through links out of the allowed folders, or that reach the network.
TEST_F(ArtworkTest, FileAddressesAreReadOnlyInsideTheArtworkAndDownloadFolders) {
    // A PNG under a name with no picture extension: the format is recognised from the bytes alone.
    write(paths::artwork_dir() / "embedded-42.cover", png);
    write(downloads() / "Show" / "Ep 1.mp3.jpg",
          as_string(testing::encode_jpeg(testing::gradient_image(50, 40), testing::JpegKind::Baseline)));
    write(dir / "private" / "secret.png", png);
    // One link is the file itself, the other a folder in the middle of the path; both must be
    // resolved before the comparison with the roots.
    fs::create_symlink(dir / "private" / "secret.png", downloads() / "link.png");
    fs::create_symlink(dir / "private", downloads() / "linked-folder");

    const auto embedded = load_artwork(library::file_url(paths::artwork_dir() / "embedded-42.cover"), roots());
    ASSERT_TRUE(embedded) << embedded.error();
    EXPECT_EQ(embedded->width, 96u);
    const auto downloaded = load_artwork(library::file_url(downloads() / "Show" / "Ep 1.mp3.jpg"), roots());
    ASSERT_TRUE(downloaded) << downloaded.error();
    // At 50 x 40 the picture already fits the thumbnail, so it keeps its own size.
    EXPECT_EQ(downloaded->width, 50u);

    for (const fs::path& outside : {dir / "private" / "secret.png", downloads() / "link.png",
                                    downloads() / "linked-folder" / "secret.png", downloads() / ".." / "private" / "secret.png",
                                    fs::path("/etc/hostname"), fs::path("/dev/zero")}) {
        const auto result = load_artwork("file://" + outside.string(), roots());
        ASSERT_FALSE(result) << outside;
        // The text is that of the roots check, which comes before the file is opened. A refusal by
        // open or by the file type check, as /dev/zero would meet, does not satisfy it.
        EXPECT_NE(result.error().find("weder im Artwork- noch im Download-Ordner"), std::string::npos) << result.error();
    }

    const fs::path missing = paths::artwork_dir() / "embedded-7.cover";
    const auto absent = load_artwork(library::file_url(missing), roots());
    ASSERT_FALSE(absent);
    // A missing file inside the roots passes the folder check and fails on opening. The message
    // carries the path from the address, and the cause is the system's English text.
    EXPECT_EQ(absent.error(), missing.string() + ": No such file or directory");
    EXPECT_EQ(server.received().size(), 0u);
}

// Catches a relative path (the leading "/" dropped) and wrong percent decoding.
TEST(PathFromFileUrl, DecodesTheAddress) {
    struct Case {
        const char* url;
        const char* path;
    };
    // Covers surplus slashes, hex digits in both cases, cut-off and malformed escapes, a two-byte
    // UTF-8 character, an invalid byte, and an address with nothing after the scheme, which gives
    // the root folder.
    const Case cases[] = {
        {"file:///home/a/x", "/home/a/x"},
        {"file:////home//a", "/home//a"},
        {"file:///C:/Users/A%20B/artwork/embedded-42", "/C:/Users/A B/artwork/embedded-42"},
        {"file:///a/%41%4a%4A", "/a/AJJ"},
        {"file:///a/b%4", "/a/b%4"},
        {"file:///a/%zz%", "/a/%zz%"},
        {"file:///a/%C3%BC", "/a/\u00fc"},
        {"file:///a/%FFb", "/a/\uFFFDb"},
        {"file://", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_from_file_url(c.url).string(), c.path) << c.url;
    }
    // A round trip through the function that builds such addresses. The name holds a space,
    // umlauts, "#", "%" and "?", which would come back changed if the two disagreed on escaping.
    const fs::path odd = "/tmp/Ein Ordner/ä ö #%?/cover.jpg";
    EXPECT_EQ(path_from_file_url(library::file_url(odd)), odd);
}

// Catches another hash, byte order, or case folding of the address.
TEST(CacheName, IsTheFnv1aHashOfTheAddressBytes) {
    // With no bytes to mix in, the result is the hash's start value in hex.
    EXPECT_EQ(cache_name(""), "cbf29ce484222325");
    EXPECT_EQ(cache_name("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(cache_name("foobar"), "85944171f73967e8");
    EXPECT_NE(cache_name("https://example.org/Cover.jpg"), cache_name("https://example.org/cover.jpg"));
    testing::TempDir dir;
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", dir.path().string());
    // Pins the folder names as well as the hash; a change to either would leave covers cached
    // earlier unused.
    EXPECT_EQ(cache_file("a"), dir / "TideLark" / "artwork" / "af63dc4c8601ec8c");
}

// Catches a saved cover that is not a picture, a ".part" file left behind,
// and a failure reported as success.
TEST_F(ArtworkTest, SaveCoverStoresOnlyPicturesAndLeavesNoPartFile) {
    server.serve_bytes("/cover.png", png, "image/png");
    server.serve_bytes("/empty.png", "", "image/png");
    server.serve_bytes("/page.png", "<html>", "text/html");
    server.serve_status("/gone.png", 404);
    const fs::path target = downloads() / "Show" / "Ep.mp3.png";
    // save_cover does not create folders, so the test has to.
    fs::create_directories(target.parent_path());

    ASSERT_TRUE(save_cover(server.url("/cover.png"), target));
    EXPECT_EQ(testing::read_file(target), png);

    struct Case {
        const char* path;
        fs::path destination;
        // The start of the expected error text. An empty one matches any text, so for the 404 case
        // the check that the error is not empty does the work.
        std::string error_start;
    };
    // The last two cases fail at different steps. In the missing folder the ".part" file cannot be
    // created, so the error names that path. In the other the destination is an existing folder:
    // the ".part" file is written beside it, the rename fails, and the error names the
    // destination.
    const Case cases[] = {
        {"/empty.png", downloads() / "Show" / "a.png", "leere Antwort"},
        {"/page.png", downloads() / "Show" / "b.png", "Bild nicht lesbar: "},
        {"/gone.png", downloads() / "Show" / "c.png", ""},
        {"/cover.png", downloads() / "Missing" / "d.png", (downloads() / "Missing" / "d.png.part").string() + ": "},
        {"/cover.png", downloads() / "Show", (downloads() / "Show").string() + ": "},
    };
    for (const Case& c : cases) {
        const auto saved = save_cover(server.url(c.path), c.destination);
        ASSERT_FALSE(saved) << c.path;
        EXPECT_TRUE(saved.error().starts_with(c.error_start)) << saved.error();
        EXPECT_FALSE(saved.error().empty());
        // The suffix is appended to a copy, leaving the case itself unchanged for the output.
        EXPECT_FALSE(fs::exists(fs::path(c.destination) += ".part")) << c.path;
    }
    EXPECT_FALSE(fs::exists(downloads() / "Show" / "a.png"));
    EXPECT_FALSE(fs::exists(downloads() / "Show" / "b.png"));
}

// Catches a job that sends nothing, answers for another address, or logs
// other lines than the window's log expects.
TEST_F(ArtworkTest, JobsAnswerWithTheAddressAndLogTheirOutcome) {
    server.serve_bytes("/cover.png", png, "image/png");
    auto [tx, rx] = ui::make_ui_channel();
    // The jobs are called directly on this thread, so their messages are already in the channel
    // when it is read below.
    ui::artwork_job(tx, server.url("/cover.png"), roots());
    ui::artwork_job(tx, server.url("/none.png"), roots());
    auto first = rx.try_recv();
    ASSERT_TRUE(first);
    const auto& loaded = std::get<ui::UiMessage::ArtworkLoaded>(first->value);
    EXPECT_EQ(loaded.url, server.url("/cover.png"));
    ASSERT_TRUE(loaded.result);
    EXPECT_EQ(loaded.result->width, 96u);
    auto second = rx.try_recv();
    ASSERT_TRUE(second);
    const auto& failed = std::get<ui::UiMessage::ArtworkLoaded>(second->value);
    EXPECT_EQ(failed.url, server.url("/none.png"));
    EXPECT_FALSE(failed.result);
    // Each job sends exactly one message, whether it succeeds or fails.
    EXPECT_FALSE(rx.try_recv());

    // Set up only now, so lines logged by the two load jobs above do not count towards the two
    // expected below.
    testing::LogCapture log("tidelark::ui");
    fs::create_directories(downloads());
    ui::cover_save_job(server.url("/cover.png"), downloads() / "x.png");
    ui::cover_save_job(server.url("/none.png"), downloads() / "y.png");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "DEBUG Cover gesichert: " + (downloads() / "x.png").string());
    EXPECT_TRUE(lines[1].starts_with("DEBUG Cover nicht gesichert: ")) << lines[1];
}

}  // namespace
}  // namespace tidelark::artwork
