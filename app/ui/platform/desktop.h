#pragma once
// The desktop services the window uses: notifications, the system browser
// and the clipboard. Failures are answered, never thrown; the callers decide
// what the user sees.

#include <string>

namespace tidelark::ui {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows a desktop notification at once; a failure is ignored.
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

class Browser {
public:
    virtual ~Browser() = default;
    // Opens the address in the system browser; false when it could not be started.
    virtual bool open(const std::string& url) = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Puts text on the clipboard; false when the clipboard could not be opened.
    virtual bool set_text(const std::string& text) = 0;
};

}  // namespace tidelark::ui
