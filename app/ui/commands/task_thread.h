#pragma once
// A thread of its own that runs the tasks handed to it one after another, in
// the order they were handed.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tidelark::ui {

class TaskThread {
public:
    // Starts the thread; `at_end` runs on it after the last task, as it ends
    // (what a task opened on the thread is closed there).
    explicit TaskThread(std::function<void()> at_end = {});
    // Runs everything handed so far, then `at_end`, then ends the thread.
    ~TaskThread();
    TaskThread(const TaskThread&) = delete;
    TaskThread& operator=(const TaskThread&) = delete;

    void push(std::function<void()> task);
    // Returns once everything handed so far has run.
    void wait_idle();

private:
    void run();

    std::function<void()> at_end_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool running_task_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: starts once everything above is there
};

}  // namespace tidelark::ui
