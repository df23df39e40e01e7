/*
 * Runs queued callables one at a time on a single thread: push appends under the mutex and wakes
 * run(), which takes the front task and calls it with the mutex released, so a task may itself
 * push.
 */
#include "app/ui/commands/task_thread.h"

#include <utility>

namespace tidelark::ui {

TaskThread::TaskThread(std::function<void()> at_end) : at_end_(std::move(at_end)), thread_([this] { run(); }) {}

TaskThread::~TaskThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TaskThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) break;  // stopping, and everything handed is done
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Set under the lock that also empties the queue, so wait_idle cannot take an empty queue
        // for idle while the last task still runs.
        running_task_ = true;
        lock.unlock();
        task();
        task = nullptr;  // what the task holds goes before it counts as done
        lock.lock();
        running_task_ = false;
        if (tasks_.empty()) idle_.notify_all();
    }
    lock.unlock();
    if (at_end_) at_end_();
}

void TaskThread::push(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void TaskThread::wait_idle() {
    std::unique_lock lock(mutex_);
    // Called from inside a task this would never return: running_task_ stays true until that task
    // ends.
    idle_.wait(lock, [this] { return tasks_.empty() && !running_task_; });
}

}  // namespace tidelark::ui
