#pragma once
// The step of a calendar transfer job that carries one appointment, and the job-state question it asks before
// every change that must not follow a pause or a cancellation.

#include <cstdint>
#include <expected>
#include <memory>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/core/calendar_transfers.hpp"

namespace quillpost::core {

// Whether the job is still queued or running.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<bool, contracts::CoreError>> job_is_active(
    Core core, contracts::LocalId job_id);

// Carries the item at `index` of `job`'s plan from its recorded step as far as it goes; success also when the job
// stopped meanwhile (the item's recorded step tells how far it came). The caller holds the transfer permit and the
// accounts' outbound locks.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> transfer_one_appointment(
    Core core, contracts::Job job, std::uint32_t index, std::shared_ptr<contracts::AccountProvider> source,
    std::shared_ptr<contracts::AccountProvider> destination);

}  // namespace quillpost::core
