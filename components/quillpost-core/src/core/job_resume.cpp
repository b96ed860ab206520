/*
 * Decides from a job's state first and its kind second, reading nothing but the job passed in.
 */
#include "core/job_resume.hpp"

#include <cstdint>

namespace quillpost::core {

using contracts::JobKind;
using contracts::JobState;

namespace {

bool is_transfer(JobKind kind) {
    return kind == JobKind::CopyMessages || kind == JobKind::MoveMessages || kind == JobKind::CopyEvents ||
           kind == JobKind::MoveEvents;
}

}  // namespace

bool resumes_at_start(const contracts::Job& job) noexcept {
    const JobKind kind = job.kind;
    switch (job.state) {
        case JobState::Queued:
        case JobState::Running:
            return is_transfer(kind) || kind == JobKind::ImportFile || kind == JobKind::ExportFile ||
                   kind == JobKind::SaveDrive;
        case JobState::Paused:
            return kind == JobKind::SaveDrive || (is_transfer(kind) && job.error.has_value());
        case JobState::Cancelled: {
            // Cancelled event transfers resume whatever their progress says; the count below
            // applies to message transfers.
            if (kind == JobKind::CopyEvents || kind == JobKind::MoveEvents) return true;
            if (kind != JobKind::CopyMessages && kind != JobKind::MoveMessages) return false;
            const auto& p = job.progress;
            // The first operand is widened so the sum is made in 64 bits. With a total of 10, 6
            // done, 1 failed and 1 skipped give 8 and resume; 3 skipped give 10 and do not.
            const std::uint64_t settled = std::uint64_t(p.done) + p.failed + p.skipped;
            return settled < p.total;
        }
        case JobState::Failed:
        case JobState::Done:
            return false;
    }
    return false;
}

}  // namespace quillpost::core
