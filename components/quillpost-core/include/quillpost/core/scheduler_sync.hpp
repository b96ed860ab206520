#pragma once
// The accounts' synchronisation of the Core over the sync engine's scheduler. Brings in Boost.Asio.

#include <memory>

#include "quillpost/core/core.hpp"
#include "quillpost/core/services.hpp"
#include "quillpost/sync/scheduler/scheduler.hpp"

namespace quillpost::core {

// Wakes, hands out and removes the scheduler's account tasks; a refresh asks the account's task for a new provider.
[[nodiscard]] std::shared_ptr<AccountSync> scheduler_account_sync(std::shared_ptr<sync::SyncScheduler> scheduler);

// The sync engine of this build for the Core: a scheduler with the providers this build has, the default round
// phases, the process-wide round and connection-check permits, and the sign-in context's vault.
[[nodiscard]] std::function<std::shared_ptr<AccountSync>(const store::StorageWorker&, const SignInContext&)>
scheduler_sync_factory(CoreRuntime runtime);

}  // namespace quillpost::core
