// 1,000 sequential authenticated requests of one server client against the
// loopback fake sync server: requests per second, and how many TCP
// connections the client opened (one, when it reuses its connection).

#include <chrono>
#include <cstdio>

#include "core/server/client.h"
#include "testing/fake_sync_server.h"

using namespace tidelark;

int main() {
    constexpr int REQUESTS = 1000;
    testing::FakeSyncServer server;
    const TokenSet pair = server.create_account("acct-bench", "dev-bench");
    // The handler checks the credentials before it answers, so a successful request also shows
    // that the client sent a token the server accepted.
    server.script("GET", "/v1/bench", [&server](const testing::LoggedRequest& r) {
        if (auto refused = server.auth_failure(r)) return *refused;
        return testing::SyncReply::json(R"({"rev":42,"changed":false})");
    });

    auto client = server::client::ServerClient::create(server.base_url(), {pair.access_token, pair.refresh_token});
    if (!client) {
        std::fprintf(stderr, "client: %s\n", client.error().text.c_str());
        return 1;
    }
    // Reads one field, so that the decoding adds little to the measured time. r.result() turns the
    // reader's state into either the value or an error text.
    const server::wire::Decoder<std::int64_t> rev = [](const nlohmann::json& v) -> tl::expected<std::int64_t, std::string> {
        server::wire::ObjectReader r(v);
        const std::int64_t value = r.int64("rev");
        return r.result(value);
    };

    int failures = 0;
    // The clock starts after the account, the script and the client exist, so their setup is not
    // counted.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
        auto answer = client->get<std::int64_t>("/v1/bench", rev);
        // The increment runs only for a failed request, and its old value is 0 just once: all
        // failures are counted, the first is printed.
        if (!answer && failures++ == 0) std::fprintf(stderr, "request failed: %s\n", answer.error().message.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("server_requests_per_s: %.0f req/s\n", REQUESTS / seconds);
    std::printf("server_tcp_connections: %zu count\n", server.connections());
    // Goes to stderr, so that stdout carries nothing but the figures.
    std::fprintf(stderr, "requests: %d, failed: %d, total: %.3f s\n", REQUESTS, failures, seconds);
    return failures == 0 ? 0 : 1;
}
