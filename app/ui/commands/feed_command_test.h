#pragma once
// A window state for tests of the feed commands: the real library, the
// recording fakes, feeds served by a loopback host, and a feed job that
// fetches each address directly on the test's thread when the test runs the
// spawned jobs. Views reload the podcasts from the library, as the window's
// own view does.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"
#include "app/ui/testing/ui_fixture.h"
#include "core/db/listings.h"
#include "core/library/listings.h"
#include "feed/feed_fetch.h"
#include "testing/http_server.h"

namespace tidelark::ui::testing {

// Fetches directly, one address after another; failures are counted. With
// `program_job` set, the program's own feed job runs instead (its parts and
// all).
class DirectFeedState : public UiState {
public:
    using UiState::UiState;
    std::vector<RefreshPlan> plans;  // every plan a job was started with
    bool program_job = false;

    runtime::Task feed_job(RefreshPlan plan, FeedJobMode mode, jobs::JobGuard guard) override {
        plans.push_back(plan);
        if (program_job) return UiState::feed_job(std::move(plan), std::move(mode), std::move(guard));
        return [plan = std::move(plan), mode = std::move(mode), guard = std::move(guard)]() mutable {
            UiMessage::FeedJobFinished result{.feeds = {}, .server_feeds = {}, .mode = mode, .failed = 0};
            auto permits = std::make_shared<runtime::Semaphore>(1);
            for (const std::string& url : plan.direct_feeds) {
                auto fetched = feed::fetch_feed(url, permits);
                if (fetched) {
                    result.feeds.push_back(std::move(*fetched));
                } else {
                    ++result.failed;
                }
            }
            (void)guard.report(std::move(result));
        };
    }
};

// Reads the podcasts into the state as the window's view does on a reload:
// the podcasts alone, their episodes when a command needs them.
inline void load_podcasts(UiState& s) { s.read_podcast_lists(); }

class FeedCommandTest : public UiStateTest<DirectFeedState> {
protected:
    void SetUp() override {
        UiStateTest::SetUp();
        if (HasFatalFailure()) return;
        view->on_reload_views = load_podcasts;
    }

    // Runs the spawned jobs and applies their messages, as the poll timer would.
    void run_jobs() {
        spawner->run_all();
        settle();
    }

    // An RSS feed whose episodes are named by `titles` (guid and audio
    // address follow the title).
    static std::string rss(const std::string& title, const std::vector<std::string>& titles) {
        std::string items;
        int i = 0;
        for (const auto& t : titles) {
            const std::string n = std::to_string(i++);
            items += "<item><title>" + escape(t) + "</title><guid>" + escape(title) + "-" + n +
                     "</guid><enclosure url=\"http://127.0.0.1:9/" + n + ".mp3\" type=\"audio/mpeg\" length=\"1\"/></item>";
        }
        return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + escape(title) + "</title>" + items +
               "</channel></rss>";
    }
    static std::string escape(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else out += c;
        }
        return out;
    }
    // Serves the feed at `path` and returns its address.
    std::string serve(const std::string& path, const std::string& title, const std::vector<std::string>& titles) {
        host.on(path, tidelark::testing::Reply::bytes(rss(title, titles), "application/rss+xml"));
        return host.url(path);
    }
    // Subscribes to the address through the command and its job.
    void subscribe(const std::string& url) {
        state().subscribe(url);
        run_jobs();
    }
    std::int64_t podcast_id(const std::string& url) {
        for (const auto& p : state().podcasts) {
            if (p.feed_url == url) return *p.id;
        }
        ADD_FAILURE() << "not subscribed: " << url;
        return 0;
    }
    std::string field0() const { return view->status(StatusField::Announcement); }
    std::string en(std::string_view key) const { return i18n::tr(1, key); }

    tidelark::testing::HttpServer host;
};

}  // namespace tidelark::ui::testing
