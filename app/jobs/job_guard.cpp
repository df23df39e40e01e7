#include "app/jobs/job_guard.h"

#include <spdlog/spdlog.h>

#include "core/log.h"

namespace tidelark::jobs {

JobGuard::JobGuard(ui::UiSender sender, JobKind kind) : sender_(std::move(sender)), kind_(std::move(kind)) {}

JobGuard::JobGuard(JobGuard&& other) noexcept
    : sender_(std::move(other.sender_)), kind_(other.kind_), reported_(other.reported_) {
    other.reported_ = true;
}

JobGuard::~JobGuard() {
    if (reported_) return;
    try {
        log::target("tidelark::jobs")->error("background job {} ended without a result", kind_);
    } catch (...) {
        // A failing log must not keep the abort from being sent.
    }
    try {
        // A window that is gone gets nothing; the message is dropped.
        (void)ui::send_message(sender_, ui::UiMessage::JobAborted{kind_});
    } catch (...) {
    }
}

tl::expected<void, ui::UiMessage> JobGuard::report(ui::UiMessage message) {
    reported_ = true;
    return ui::send_message(sender_, std::move(message));
}

}  // namespace tidelark::jobs
