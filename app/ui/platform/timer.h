#pragma once
// A repeating timer of the main frame as the state sees it. The wx side
// (app/ui/window/ui_timers.h) delivers its events to the handler bound to it.

#include <chrono>

namespace tidelark::ui {

class Timer {
public:
    virtual ~Timer() = default;
    virtual bool is_running() const = 0;
    // Starts it repeating every `interval`; restarts a running one.
    virtual void start(std::chrono::milliseconds interval) = 0;
    // Stopping a stopped timer does nothing.
    virtual void stop() = 0;
};

}  // namespace tidelark::ui
