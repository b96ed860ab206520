#pragma once
// Changing the seven flags of a whole selection (up to kMaxFlagChangeMessages) in one transaction, with the unread
// counts of every folder that shows them and, for server accounts, one queued SetFlags operation per account.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/notify.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/outbound/claimed_op.hpp"

namespace quillpost::store {

class Store;

// A flag change of a whole selection (Ctrl+A on a large folder) is one transaction, done or not done as a whole.
inline constexpr std::size_t kMaxFlagChangeMessages = 100'000;

// Answers the accounts with at least one message whose flags changed, ascending; a managed draft keeps its draft
// flag and never gains the deleted one.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> set_message_flags(
    Store& store, std::span<const contracts::LocalId> message_ids, const contracts::FlagsPatch& patch,
    bool queue_for_server);

// How the write of a flag change handed to its sender before the write's commit ended: committed with its
// operations claimed (the guard that sends them is to hold `held`), committed with them left to the next claim, or
// not written at all (nothing of the change is stored).
enum class FlagWriteEnd { Claimed, Unclaimed, Failed };
struct FlagWriteEnding {
    FlagWriteEnd end = FlagWriteEnd::Failed;
    std::optional<HeldOperation> held;
};

// Where the sender of a flag change that went out ahead of its write learns how the write ended. Settled once, on
// the writer's thread; waited for by one sender, on any executor.
class FlagWriteOutcome {
  public:
    void settle(FlagWriteEnding ending) {
        {
            contracts::MutexLock lock(mutex_);
            if (ending_) return;
            ending_.emplace(std::move(ending));
        }
        settled_.notify_one();
    }
    // How the write ended, where it has.
    [[nodiscard]] std::optional<FlagWriteEnding> ending() {
        contracts::MutexLock lock(mutex_);
        return ending_;
    }
    [[nodiscard]] contracts::runtime::Awaitable<FlagWriteEnding> ended() {
        for (;;) {
            {
                contracts::MutexLock lock(mutex_);
                if (ending_) co_return *ending_;
            }
            co_await settled_.notified();
        }
    }

  private:
    contracts::Mutex mutex_;
    std::optional<FlagWriteEnding> ending_ QUILLPOST_GUARDED_BY(mutex_);
    contracts::runtime::Notify settled_;
};

// A flag change stored and queued for the servers: the accounts with a message whose flags changed (ascending), and
// the server operations it queued, numbered after `after` through `last` (none when they are equal).
// A change claimed in the write that queued it: the guard holds it as the claim of the offline queue would have,
// for the account's sender to send at once, without a claim of its own. One handed on while its write still runs
// names `written`, which tells how that write ended (the guard holds nothing until then).
struct ClaimedFlagChange {
    OutboundGuard guard;
    claimed::FlagChange change;
    std::shared_ptr<FlagWriteOutcome> written;
};
struct QueuedFlagChanges {
    std::vector<contracts::LocalId> accounts;
    contracts::LocalId after;
    contracts::LocalId last;
    std::vector<ClaimedFlagChange> claimed;
};

// As set_message_flags queueing for the servers, answering the numbers of what it queued too, read in its own
// transaction: a caller that waits for the servers to take the change needs no reads of its own around it.
// Each of `claim_under` (idle guards of server accounts) claims its account's queued operations of this change in
// the same transaction, marked in flight as the claim marks them, unless an earlier operation of the account is
// still to be sent (which the change must not overtake) or the change holds drafts; the guards that claimed come
// back in `claimed`, the others are let go. Claimed operations are sent as any in flight: a guard dropped unsent
// (a failure, the program's end) leaves them to the next claim.
// With `ahead.send`, each change that such a claim is to take is handed to it as soon as the write has read the rows
// and found nothing to refuse it by, before the write stores anything (its `written` settles as the write ends);
// where it answers that a sender took the change, the change does not come back in `claimed`, and where not, its
// guard is let go and its operations stay pending. The change may so reach the server before the store holds it:
// a write that then fails leaves the server's flags for the account's next reading of the folder. The accounts of
// `ahead.lock_late` (whose lock another held as the write began) try their lock again at that point, through
// `ahead.handle`, and claim likewise under it when it is free by then. Only the accounts of `ahead.accounts` (and
// those of `ahead.lock_late`) go ahead of the write; any other's change is claimed at the commit, as without `ahead`.
struct FlagChangeAhead {
    std::function<bool(ClaimedFlagChange)> send;
    std::vector<contracts::LocalId> accounts;
    std::vector<contracts::LocalId> lock_late;
    std::shared_ptr<Store> handle;
};
[[nodiscard]] std::expected<QueuedFlagChanges, StoreError> queue_message_flags(
    Store& store, std::span<const contracts::LocalId> message_ids, const contracts::FlagsPatch& patch,
    std::vector<OutboundGuard> claim_under = {}, const FlagChangeAhead& ahead = {});

}  // namespace quillpost::store
