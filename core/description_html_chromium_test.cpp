// Loads detail documents in headless Chromium: the page must render with no
// content-security-policy violation and must not request anything, even when
// the description tries every way of loading a resource from a loopback server.
#include "core/description_html.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "testing/temp_dir.h"

namespace tidelark {
namespace {

// Gives the first of the two paths that can be opened for reading, so "/usr/bin/chromium" wins
// when both exist. An empty result means neither could be opened, and SetUp skips the test on it.
std::string find_chromium() {
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (std::ifstream(p).good()) return p;
    }
    return {};
}

using tidelark::testing::read_file;

// A loopback server that counts every request it gets.
class CountingServer {
public:
    CountingServer() {
        // Counting in the logger rather than in the route below also catches requests that no
        // route matches, such as a POST.
        server_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++hits_; });
        server_.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
        // Binding before the thread starts means the port is known as soon as the constructor
        // returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks until stop(), so it gets a thread of its own. The loop below
        // holds the constructor back until the server runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~CountingServer() {
        // The order matters: stop() lets listen_after_bind return, and a join before it would wait
        // forever. After the join nothing touches the members while they are destroyed.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    int hits() const { return hits_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Atomic because the server's threads count while the test's thread reads.
    std::atomic<int> hits_{0};
};

struct Load {
    std::string log;  // Chromium's stderr with the page's console messages
    std::string png;
};

class ChromiumTest : public ::testing::Test {
protected:
    void SetUp() override {
        chromium_ = find_chromium();
        if (chromium_.empty()) GTEST_SKIP() << "chromium is not installed";
    }

    // Writes the document to disk, lets Chromium take a screenshot of it and gives back what both
    // output files hold. `name` must differ between calls in one test: it keeps the files and the
    // browser profile apart, so no cache carries over.
    Load load(const std::string& name, const std::string& html) {
        const auto page = dir_ / (name + ".html");
        const auto png = dir_ / (name + ".png");
        const auto log = dir_ / (name + ".log");
        // The unnamed stream is closed at the end of this statement, so the page is complete on
        // disk before Chromium opens it.
        std::ofstream(page, std::ios::binary) << html;
        // Fixed paths inside our temporary folder; no outside text reaches the command.
        const std::string cmd =
            chromium_ + " --headless --no-sandbox --disable-gpu --enable-logging=stderr --v=0 --no-first-run"
            " --disable-background-networking --disable-component-update --disable-sync --disable-default-apps"
            " --no-proxy-server --host-resolver-rules='MAP * ~NOTFOUND, EXCLUDE 127.0.0.1'"
            " --user-data-dir='" + (dir_ / ("profile-" + name)).string() + "' --window-size=800,600"
            " --virtual-time-budget=2000 --screenshot='" + png.string() + "' 'file://" + page.string() + "'"
            " >/dev/null 2>'" + log.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return {read_file(log), read_file(png)};
    }

    static bool csp_violation(const Load& l) { return l.log.find("Content Security Policy") != std::string::npos; }

    std::string chromium_;
    testing::TempDir dir_;
};

// Catches a detail document that loads anything or breaks its own policy, and
// proves both detectors work (a raw image is refused by the policy and, without
// it, reaches the server).
TEST_F(ChromiumTest, DetailDocumentLoadsNothingAndViolatesNoPolicy) {
    CountingServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    const std::string csp_meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">";

    // First control: the policy forbids the image, so Chromium must log a violation. Without this,
    // a changed message text would make the later "no violation" check pass for nothing.
    const Load blocked = load("control-csp", "<!DOCTYPE html><html><head>" + csp_meta + "</head><body><img src=\"" +
                                                 base + "/csp.png\"></body></html>");
    EXPECT_TRUE(csp_violation(blocked)) << blocked.log;
    // Second control: the same kind of image without a policy has to reach the server, which shows
    // that requests are counted.
    const Load open = load("control-open", "<!DOCTYPE html><html><body><img src=\"" + base + "/open.png\"></body></html>");
    EXPECT_GE(server.hits(), 1) << open.log;
    // The controls have already raised the counter, so the detail page is measured against this
    // value and not against zero.
    const int before = server.hits();

    // Each way of loading has its own path on the server: image, script, stylesheet, CSS
    // background, frame, poster and object. The escaped tags have to stay text, and the list and
    // last paragraph end with tags left open.
    const std::string hostile =
        "<h2>Hallo</h2><p>Text <a href=\"" + base + "/link\">Link</a> und <a href=\"javascript:alert(1)\">js</a></p>"
        "<img src=\"" + base + "/img.png\" onerror=\"alert(1)\"><script src=\"" + base + "/s.js\"></script>"
        "<script>document.write('<img src=" + base + "/w.png>')</script>"
        "<link rel=\"stylesheet\" href=\"" + base + "/c.css\"><style>body{background:url(" + base + "/bg.png)}</style>"
        "<iframe src=\"" + base + "/frame\"></iframe><video poster=\"" + base + "/p.png\"></video>"
        "<object data=\"" + base + "/o\"></object>"
        "<p>&lt;img src=\"" + base + "/escaped.png\"&gt; &lt;script&gt;alert(1)&lt;/script&gt;</p><ul><li>eins<li>zwei</ul><p>offen <b>nie zu";
    DetailPage page;
    page.lang = "de";
    page.title = "Folge <1>";
    page.heading = "Folge <1>";
    page.meta = "01.05.2024";
    page.blocks = text::html_to_blocks(hostile);
    page.hints = {"Hinweis"};
    page.sections = {{"Kapitel", {"0:00 Start"}}};
    page.palette = {"#1f1f1f", "#e8e8e8", "#8ab4f8", "#a8a8a8", "Noto Sans", 10.0f, true};

    const Load ours = load("detail", description_html::blocks_page(page));
    EXPECT_FALSE(csp_violation(ours)) << ours.log;
    // Wider than the policy check: one console message of whatever kind fails the test.
    EXPECT_EQ(ours.log.find("CONSOLE"), std::string::npos) << ours.log;
    EXPECT_EQ(server.hits(), before);
    // A browser that drew nothing would also cause no request and no violation, so the screenshot
    // must exist and start with the eight-byte PNG signature.
    ASSERT_GE(ours.png.size(), 8u);
    EXPECT_EQ(ours.png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
}  // namespace tidelark
