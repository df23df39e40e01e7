#pragma once
// Where the window's jobs run. The program spawns them on the task runtime;
// tests keep them and run (or drop) them on demand (app/ui/testing/fakes.h).

#include <memory>
#include <string>
#include <string_view>

#include "core/runtime/runtime.h"
#include "core/runtime/task.h"

namespace tidelark::ui {

enum class JobThread {
    Worker,    // short work that never blocks
    Blocking,  // network, files, decoding: a thread of its own
};

class JobSpawner {
public:
    virtual ~JobSpawner() = default;
    // Hands the job over and returns at once; the window never waits for it.
    // `name` says in tests and logs which job it is ("connectivity", "feed").
    virtual void spawn(std::string_view name, JobThread thread, runtime::Task task) = 0;
    // The runtime itself, for jobs that run blocking steps with time-outs on it.
    virtual runtime::Runtime& runtime() = 0;
};

// Spawns on a task runtime it owns (two worker threads); dropping it shuts
// the runtime down, and jobs that have not run report through their guards.
class RuntimeSpawner final : public JobSpawner {
public:
    RuntimeSpawner() : runtime_(std::make_unique<runtime::Runtime>(2)) {}
    void spawn(std::string_view name, JobThread thread, runtime::Task task) override;
    runtime::Runtime& runtime() override { return *runtime_; }

private:
    std::unique_ptr<runtime::Runtime> runtime_;
};

}  // namespace tidelark::ui
