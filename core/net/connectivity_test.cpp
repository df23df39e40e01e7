#include "core/net/connectivity.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/http_server.h"
#include "testing/scoped_env.h"

namespace tidelark::net {
namespace {

using namespace std::chrono_literals;
using testing::HttpServer;
using testing::Reply;

// An address on loopback where nothing listens: a server's port, after it stopped.
std::string closed_address() {
    auto server = std::make_unique<HttpServer>();
    std::string url = server->url("/generate_204");
    server.reset();
    return url;
}

struct ProbeCase {
    const char* name;
    Reply first;
};

TEST(ConnectivityProbe, AnyAnswerOfTheFirstAddressMeansOnline) {
    // Catches a probe that treats an error status (a portal, a 404 page) as
    // no network, or that asks the second address needlessly.
    const std::vector<ProbeCase> cases = {
        {"204", Reply::status_only(204)},
        {"404", Reply::status_only(404)},
        {"500", Reply::status_only(500)},
        {"redirect", Reply::status_only(302).with_header("Location", "http://127.0.0.1:9/x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServer first;
        HttpServer second;
        first.on("/generate_204", c.first);
        second.serve_status("/cdn-cgi/trace", 200);
        EXPECT_TRUE(probe_online({first.url("/generate_204"), second.url("/cdn-cgi/trace")}));
        EXPECT_EQ(second.request_count("/cdn-cgi/trace"), 0u);
        const auto asked = first.received();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].method, "HEAD");
    }
}

TEST(ConnectivityProbe, RefusedFirstAddressAsksTheSecond) {
    HttpServer second;
    second.serve_status("/cdn-cgi/trace", 404);
    EXPECT_TRUE(probe_online({closed_address(), second.url("/cdn-cgi/trace")}));
    EXPECT_EQ(second.request_count("/cdn-cgi/trace"), 1u);
}

TEST(ConnectivityProbe, BothRefusedIsOfflineAtOnce) {
    // Catches a probe that waits out its time-out when the connection is refused.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_online({closed_address(), closed_address()}, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ConnectivityProbe, SilentAddressesEndAfterTheirTimeOuts) {
    // Catches a hang: a host that takes the connection and never answers is
    // given up after the time-out, and the verdict comes after two of them.
    HttpServer first;
    HttpServer second;
    first.on("/generate_204", Reply::status_only(204).stall_head(10s));
    second.on("/cdn-cgi/trace", Reply::status_only(200).stall_head(10s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_online({first.url("/generate_204"), second.url("/cdn-cgi/trace")}, 300ms));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 3s);
}

TEST(ConnectivityProbe, SilentFirstAndAnsweringSecondIsOnline) {
    HttpServer first;
    HttpServer second;
    first.on("/generate_204", Reply::status_only(204).stall_head(10s));
    second.serve_status("/cdn-cgi/trace", 200);
    EXPECT_TRUE(probe_online({first.url("/generate_204"), second.url("/cdn-cgi/trace")}, 300ms));
}

TEST(ConnectivityProbe, TheEnvironmentCanNameOtherAddresses) {
    // Catches a blank variable that leaves the probe without addresses.
    const std::vector<std::string> program = {std::string(CONNECTIVITY_CHECK_URLS[0]),
                                              std::string(CONNECTIVITY_CHECK_URLS[1])};
    testing::ScopedEnv env;
    env.set(CONNECTIVITY_CHECK_URLS_VARIABLE, std::nullopt);
    EXPECT_EQ(connectivity_check_urls(), program);
    env.set(CONNECTIVITY_CHECK_URLS_VARIABLE, " \n ");
    EXPECT_EQ(connectivity_check_urls(), program);
    env.set(CONNECTIVITY_CHECK_URLS_VARIABLE, " http://127.0.0.1:1/a\thttp://127.0.0.1:2/b ");
    EXPECT_EQ(connectivity_check_urls(), (std::vector<std::string>{"http://127.0.0.1:1/a", "http://127.0.0.1:2/b"}));
}

}  // namespace
}  // namespace tidelark::net
