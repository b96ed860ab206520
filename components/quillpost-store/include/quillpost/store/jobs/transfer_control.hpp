#pragma once
// Control of a message transfer from outside its normal path: pause, resume and cancel the job; fail or skip an
// item remembering the step it had reached; retry the failed items from that step; count an item's attempts; and
// settle a cancelled job once its worker has stopped. Each is one write transaction whose item updates are guarded
// by the item's state, so a worker and a user command racing on one item cannot both settle it.

#include <cstdint>
#include <expected>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;
namespace records {
struct TransferPlan;
}  // namespace records

// The unsettled steps of a message item, as an item is expected to be in when it is settled.
enum class TransferItemStep { Pending, Staged, Imported, Verified, SourceDeleted, Done };

// The item's stored state for the step.
constexpr std::string_view transfer_item_step_text(TransferItemStep step) noexcept {
    switch (step) {
        case TransferItemStep::Pending: return "pending";
        case TransferItemStep::Staged: return "staged";
        case TransferItemStep::Imported: return "imported";
        case TransferItemStep::Verified: return "verified";
        case TransferItemStep::SourceDeleted: return "source_deleted";
        case TransferItemStep::Done: return "done";
    }
    return "done";
}

// `requested` is Queued (resume: unsettled items' attempts start afresh), Paused or Cancelled; a cancelled job, or
// a done one asked anything but Cancelled, is refused.
[[nodiscard]] std::expected<void, StoreError> control_transfer_job(Store& store, contracts::LocalId job_id,
                                                                   contracts::JobState requested);
// The item must still be at `expected`; it becomes failed (keeping its staged content for a retry) or skipped
// (giving it back), the step kept as its reason, and the job's failed and skipped counts are taken again.
[[nodiscard]] std::expected<void, StoreError> settle_transfer_item(Store& store, contracts::LocalId job_id,
                                                                   std::uint32_t seq, TransferItemStep expected,
                                                                   const contracts::UserText& error, bool skip);
// settle_transfer_item inside the caller's transaction, without taking the job's counts again.
[[nodiscard]] std::expected<void, StoreError> settle_transfer_item_in(sqlite3& db, contracts::LocalId job_id,
                                                                      std::uint32_t seq, TransferItemStep expected,
                                                                      const contracts::UserText& error, bool skip);
// Inside the caller's transaction: the job's failed and skipped counts taken again.
[[nodiscard]] std::expected<void, StoreError> count_settled_items(sqlite3& db, contracts::LocalId job_id);
// A failed, paused or done job with failed items: those return to their kept step and the job is queued again.
[[nodiscard]] std::expected<void, StoreError> retry_transfer_job(Store& store, contracts::LocalId job_id);
// The unsettled item's attempts, one more; announces nothing.
[[nodiscard]] std::expected<std::uint32_t, StoreError> count_transfer_item_attempt(Store& store,
                                                                                  contracts::LocalId job_id,
                                                                                  std::uint32_t seq);
// Every unsettled item of a cancelled job becomes skipped and gives back its staged source; refused while an
// item's source is already deleted, which its worker must finish first.
[[nodiscard]] std::expected<void, StoreError> settle_cancelled_transfer(Store& store, contracts::LocalId job_id);
// settle_cancelled_transfer inside the caller's transaction, the job's plan read.
[[nodiscard]] std::expected<void, StoreError> settle_cancelled_transfer_in(sqlite3& db, contracts::LocalId job_id,
                                                                           const records::TransferPlan& plan);

}  // namespace quillpost::store
