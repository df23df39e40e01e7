#pragma once
// The modal dialogs the window's commands show. Each runs its own event loop
// and returns the user's answer; none is shown by a test (see the fake in
// app/ui/testing/fakes.h). The program's own dialogs (settings, podcast
// settings, edit feed, keyboard help, chapter list) are added here by the
// commands that show them, each returning its value; what they show comes
// from the toolkit-free forms in app/ui/dialogs/.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/dialogs/podcast_settings.h"
#include "app/ui/dialogs/settings_dialog.h"

namespace tidelark::ui {

// The two texts of the edit-feed dialog.
struct FeedEdit {
    std::string title;
    std::string feed_url;
};

// The translated texts of the edit-feed dialog.
struct FeedEditTexts {
    std::string caption;
    std::string title_label;
    std::string feed_url_label;
    std::string ok;
    std::string cancel;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A yes/no question; true only for yes.
    virtual bool confirm(const std::string& caption, const std::string& message) = 0;
    // A line of text; none when cancelled.
    virtual std::optional<std::string> text_entry(const std::string& caption, const std::string& message,
                                                  const std::string& initial) = 0;
    // One of `choices` (its index); none when cancelled.
    virtual std::optional<std::size_t> choice(const std::string& caption, const std::string& message,
                                              const std::vector<std::string>& choices, std::size_t initial) = 0;
    // A file to read; `wildcard` in the toolkit's form ("OPML (*.opml)|*.opml").
    virtual std::optional<std::filesystem::path> open_file(const std::string& caption,
                                                           const std::string& wildcard) = 0;
    // A file to write, the overwrite question included.
    virtual std::optional<std::filesystem::path> save_file(const std::string& caption, const std::string& wildcard,
                                                           const std::string& default_name) = 0;
    // The edit-feed dialog: a field per text, each named by its label;
    // none when cancelled.
    virtual std::optional<FeedEdit> edit_feed(const FeedEditTexts& texts, const FeedEdit& initial) = 0;
    // The podcast-settings dialog; the control values on OK, none otherwise.
    virtual std::optional<PodcastSettingsValues> podcast_settings(const PodcastSettingsForm& form) = 0;
    // The keyboard help: the read-only text, focused, with an OK button.
    virtual void keyboard_help(const std::string& title, const std::string& text, const std::string& ok) = 0;
    // The settings dialog with its five pages.
    virtual SettingsOutcome settings(const SettingsForm& form) = 0;
};

}  // namespace tidelark::ui
