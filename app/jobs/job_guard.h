#pragma once
// The guard every marked job holds for its whole life. The job marks it
// reported just before it sends its one result; when the guard is destroyed
// unreported (the job returned without a result, threw, or was dropped at
// shutdown) it logs the error line and sends `JobAborted` with its kind, so
// that the window clears the job's in-flight mark.

#include <tl/expected.hpp>

#include "app/jobs/job_kind.h"
#include "app/jobs/ui_channel.h"

namespace tidelark::jobs {

class JobGuard {
public:
    JobGuard(ui::UiSender sender, JobKind kind);
    // The moved-from guard reports nothing.
    JobGuard(JobGuard&& other) noexcept;
    JobGuard& operator=(JobGuard&&) = delete;
    JobGuard(const JobGuard&) = delete;
    JobGuard& operator=(const JobGuard&) = delete;
    ~JobGuard();

    const JobKind& kind() const { return kind_; }
    bool reported() const { return reported_; }
    void mark_reported() { reported_ = true; }
    const ui::UiSender& sender() const { return sender_; }

    // Marks the guard reported, then sends the job's result through the
    // guard's sender (the message comes back when the window is gone).
    tl::expected<void, ui::UiMessage> report(ui::UiMessage message);

private:
    ui::UiSender sender_;
    JobKind kind_;
    bool reported_ = false;
};

}  // namespace tidelark::jobs
