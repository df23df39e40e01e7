// The answers of the directory jobs, applied on the UI thread after the pump
// has cleared the Search mark: the results the user has subscribed to are
// left out, the rest replace the list and its records, and one sentence
// counts them. A failed answer leaves the list as it was.

#include "app/ui/commands/discover_results.h"

#include <algorithm>
#include <set>
#include <vector>

#include "app/ui/state/ui_state.h"
#include "core/trim.h"

namespace tidelark::ui {

std::string normalized_feed_address(std::string_view address) {
    std::string_view text = trim_white_space(address);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    constexpr std::string_view plain = "http://";
    for (std::size_t at = out.find(plain); at != std::string::npos; at = out.find(plain, at + 1)) {
        out.replace(at, plain.size(), "https://");
    }
    return out;
}

std::string discover_row_text(const DirectoryFeed& feed) {
    std::string row = feed.title;
    if (feed.author) {
        const std::string_view author = trim_white_space(*feed.author);
        if (!author.empty()) {
            row += " \u2014 ";
            row += author;
        }
    }
    if (feed.episode_count && *feed.episode_count != 0) {
        row += " (";
        row += std::to_string(*feed.episode_count);
        row += ')';
    }
    return row;
}

void UiState::on_discover_results(UiMessage::DiscoverResults message) {
    if (!message.result) {
        announce_error_message(std::move(message.result.error()));
        return;
    }
    std::set<std::string> subscribed;
    for (const Podcast& podcast : podcasts) subscribed.insert(normalized_feed_address(podcast.feed_url));

    std::vector<DirectoryFeed> kept;
    std::vector<std::string> rows;
    for (DirectoryFeed& feed : message.result->feeds) {
        if (subscribed.contains(normalized_feed_address(feed.feed_url))) continue;
        rows.push_back(discover_row_text(feed));
        kept.push_back(std::move(feed));
    }
    view().set_discover_rows(rows);
    discover_results = std::move(kept);

    std::string text = std::to_string(discover_results.size()) + " " + tr("discover.results");
    if (message.result->stale) text += ". " + tr("discover.stale");
    set_status(StatusField::Announcement, text);
}

}  // namespace tidelark::ui
