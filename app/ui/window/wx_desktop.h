#pragma once
// The toolkit's side of the window's dialogs and desktop services: message,
// text-entry, choice and file dialogs, desktop notifications, the system
// browser and the clipboard.

#include <wx/window.h>

class wxDialog;

#include "app/ui/platform/desktop.h"
#include "app/ui/platform/dialogs.h"

namespace tidelark::ui {

// Modal dialogs over `parent` (the main frame).
class WxDialogs final : public Dialogs {
public:
    explicit WxDialogs(wxWindow* parent);
    bool confirm(const std::string& caption, const std::string& message) override;
    std::optional<std::string> text_entry(const std::string& caption, const std::string& message,
                                          const std::string& initial) override;
    std::optional<std::size_t> choice(const std::string& caption, const std::string& message,
                                      const std::vector<std::string>& choices, std::size_t initial) override;
    std::optional<std::filesystem::path> open_file(const std::string& caption, const std::string& wildcard) override;
    std::optional<std::filesystem::path> save_file(const std::string& caption, const std::string& wildcard,
                                                   const std::string& default_name) override;
    std::optional<FeedEdit> edit_feed(const FeedEditTexts& texts, const FeedEdit& initial) override;
    std::optional<PodcastSettingsValues> podcast_settings(const PodcastSettingsForm& form) override;
    void keyboard_help(const std::string& title, const std::string& text, const std::string& ok) override;
    SettingsOutcome settings(const SettingsForm& form) override;

private:
    int show_modal(wxDialog& dialog);

    wxWindow* parent_;
};

// Desktop notifications (libnotify through wx); a missing notification
// service is ignored.
class WxNotifier final : public Notifier {
public:
    void notify(const std::string& title, const std::string& body) override;
};

// The system browser; only http and https addresses are handed to it, so an
// address from a server or a feed cannot start a local program or open a file.
class WxBrowser final : public Browser {
public:
    bool open(const std::string& url) override;
};

class WxClipboard final : public Clipboard {
public:
    bool set_text(const std::string& text) override;
};

// Whether the address starts with "http://" or "https://" (letter case ignored).
bool is_web_address(const std::string& url);

}  // namespace tidelark::ui
