#pragma once
// The actions whose move jobs were stored begun (store::create_begun_server_moves) and not yet sent: kept in memory
// for the first of their runs to take the locks.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/watch.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "transfers/transfer_engine.hpp"

namespace quillpost::core {

// The jobs of the begun action that has the job, in the order of their ids, left kept; none where there is none.
[[nodiscard]] std::optional<std::vector<contracts::LocalId>> begun_action_jobs(const Core& core,
                                                                               contracts::LocalId job_id);
// The same, taken out so that no other run sends them again.
[[nodiscard]] std::optional<std::vector<contracts::LocalId>> take_begun_action(const Core& core,
                                                                               contracts::LocalId job_id);

// A begun action's call sent to its server by the write that stores its jobs, before their commit: its answer, kept
// for the run that takes the action up, which settles it as the answer of its own call. The call holds the account's
// outbound lock until it is answered, so that no run or round reaches the server before it has been.
class MoveCallAhead {
  public:
    // The number of requests each job's part made, in the order of the action's jobs.
    explicit MoveCallAhead(std::vector<std::size_t> part_sizes) : part_sizes_(std::move(part_sizes)) {}

    void answer(TransferResult<std::vector<contracts::ServerPlacement>> placed) {
        {
            contracts::MutexLock lock(mutex_);
            placed_ = std::move(placed);
        }
        answered_.send(true);
    }
    // Completes once the call is answered.
    [[nodiscard]] contracts::runtime::Awaitable<void> answered() const;
    // The answers for the parts of `jobs` (the action's, in its order) that `parts` names, in their order, each
    // `sizes` long; none where the call is not answered or the parts are not as it made them.
    [[nodiscard]] std::optional<TransferResult<std::vector<contracts::ServerPlacement>>> answers_for(
        const std::vector<contracts::LocalId>& jobs, std::span<const contracts::LocalId> parts,
        std::span<const std::size_t> sizes) const;

  private:
    const std::vector<std::size_t> part_sizes_;
    mutable contracts::Mutex mutex_;
    std::optional<TransferResult<std::vector<contracts::ServerPlacement>>> placed_ QUILLPOST_GUARDED_BY(mutex_);
    contracts::runtime::WatchSender<bool> answered_{false};
};

// Sends the parts of a begun move ahead of the write that stores them (store::BegunMovesAhead), holding `guard`
// until its server has answered. `folders`: the folders the messages leave, by id.
[[nodiscard]] std::shared_ptr<MoveCallAhead> send_begun_moves_ahead(
    const Core& core, std::shared_ptr<contracts::AccountProvider> source, store::OutboundGuard guard,
    std::span<const store::BegunMovePart> parts, contracts::DateTime queued_at,
    const std::map<contracts::LocalId, contracts::RemoteRef>& folders, contracts::RemoteRef target);

// The call sent ahead for the begun action that has the job, none where there is none.
[[nodiscard]] std::shared_ptr<MoveCallAhead> begun_call_ahead(const Core& core, contracts::LocalId job_id);

}  // namespace quillpost::core
