#pragma once
// The accounts' synchronisation of the Core over the sync engine's scheduler. Brings in Boost.Asio.

#include <memory>

#include "quillpost/core/services.hpp"
#include "quillpost/sync/scheduler/scheduler.hpp"

namespace quillpost::core {

// Wakes, hands out and removes the scheduler's account tasks; a refresh asks the account's task for a new provider.
[[nodiscard]] std::shared_ptr<AccountSync> scheduler_account_sync(std::shared_ptr<sync::SyncScheduler> scheduler);

}  // namespace quillpost::core
