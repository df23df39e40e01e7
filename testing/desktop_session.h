#pragma once
// A private desktop for a test that starts the real program: its own virtual
// display, its own D-Bus session (which starts the accessibility bus on
// demand), an unlocked keyring, a notification service that records what it
// is given, a browser stand-in that records what it is asked to open, and
// HOME and the XDG folders in a temporary folder. Nothing is shared with
// other tests running at the same time: keys typed here reach only this
// display, notifications only this recorder.
//
//   DesktopSession desktop;                    // everything running when it returns
//   SpawnedProcess program({program_binary()}, desktop.env());
//   desktop.notifications();                   // what the program notified
//   desktop.opened_links();                    // what it asked the browser to open
//
// While it lives, this process's own DISPLAY, D-Bus address, HOME and XDG
// variables point at the session too, so the accessibility probe and
// xdotool run by the test reach it. Everything it started is stopped in the
// destructor; the D-Bus session's own helpers (accessibility bus, registry)
// end with it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/scoped_env.h"
#include "testing/subprocess.h"
#include "testing/temp_dir.h"

namespace tidelark::testing {

struct RecordedNotification {
    std::string app;
    std::string summary;
    std::string body;
};

class DesktopSession {
public:
    // Throws std::runtime_error naming what could not be started.
    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // The environment for a program on this desktop: display, bus, folders,
    // the browser stand-in first on PATH, the accessibility bridge allowed.
    EnvChanges env() const;

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::string display() const { return display_; }

    // Notifications received so far, in order.
    std::vector<RecordedNotification> notifications() const;
    // Addresses the browser stand-in was asked to open so far, in order.
    std::vector<std::string> opened_links() const;

    // Whether the tools this desktop needs are installed; the reason when not.
    static bool available(std::string* reason);

private:
    TempDir root_;
    std::string display_;
    std::string bus_address_;
    std::unique_ptr<SpawnedProcess> xvfb_;
    std::unique_ptr<SpawnedProcess> bus_;
    std::unique_ptr<SpawnedProcess> keyring_;
    std::unique_ptr<SpawnedProcess> notifier_;
    std::optional<ScopedEnv> own_env_;
};

}  // namespace tidelark::testing
