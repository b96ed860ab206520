#pragma once
// Downloading one message's body now, on the user's request (and for the agent tools): the row is checked against
// the account whose provider will fetch it, the message's recorded size and then the bytes received are held to
// an admission limit, and one permit of the body-download gate is held from the second look at the row until the
// body is stored or the download has failed, so one such download runs at a time and a body another download just
// stored is not fetched again. Brings in Boost.Asio.

#include <cstdint>
#include <memory>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// The largest message a body download admits (100 MiB); a caller's limit lies between 1 and this.
inline constexpr std::uint64_t kMaxBodyAdmission = 104'857'600;

// Succeeds at once when the body is cached. Fails with Store Invalid for a limit outside 1..kMaxBodyAdmission or a
// message of another account, Provider TooLarge (carrying the limit) when the recorded size or the bytes received
// exceed the limit (nothing stored), Provider Unsupported when the provider has no mail facet, the fetch's own
// ProviderError, the store's CacheLimit when no room can be made, and WorkerStopped when a storage step ends
// without a result. `gate` defaults to the process's body-download permits (permits.hpp).
contracts::runtime::Awaitable<SyncResult<void>> download_message_body(
    store::StorageWorker worker, ProviderCallScope calls,
    std::shared_ptr<contracts::AccountProvider> provider, contracts::LocalId account, contracts::LocalId message,
    std::uint64_t admission_limit, std::shared_ptr<contracts::runtime::FairSemaphore> gate = nullptr);

}  // namespace quillpost::sync
