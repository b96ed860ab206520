#pragma once
// Which background jobs start again when the Core starts.

#include "quillpost/contracts/model/job.hpp"

namespace quillpost::core {

// Unfinished transfers and file jobs resume; a paused message or event transfer only when a failure paused it
// (it carries an error text); a cancelled message transfer only while items are left to settle; folder, contact
// and migration jobs never.
[[nodiscard]] bool resumes_at_start(const contracts::Job& job) noexcept;

}  // namespace quillpost::core
