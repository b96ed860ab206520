#pragma once
// The store's side of background jobs that move, copy or import mail and move appointments: state changes of a
// message transfer, the journal of its items, the staging of one item's source bytes, and the record of an
// imported file. Each step can be repeated after a crash and leaves the same rows and blob references as one run.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/mail_transfer.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;
namespace records {
struct TransferPlan;
struct EventTransferPlan;
}  // namespace records

// Queued or running becomes running; any other state stays. Announces nothing.
[[nodiscard]] std::expected<void, StoreError> mark_job_running(Store& store, contracts::LocalId job_id);
// Queued or running becomes paused with `reason` as the job's error; the job's changes are announced either way.
[[nodiscard]] std::expected<void, StoreError> pause_job(Store& store, contracts::LocalId job_id,
                                                       const contracts::UserText& reason);
// Conflict while an item is unsettled; a queued or running job becomes done, with a summary error when items
// failed or were skipped.
[[nodiscard]] std::expected<void, StoreError> finish_transfer_job(Store& store, contracts::LocalId job_id);
// finish_transfer_job inside the caller's transaction, the job's plan read, for a job whose settled items moved the
// folders' counts as they were settled (a server's placements): only its failed or skipped items are counted again,
// where they are, and no recount of the account follows its move into a Trash.
[[nodiscard]] std::expected<void, StoreError> finish_transfer_job_in(sqlite3& db, contracts::LocalId job_id,
                                                                     const records::TransferPlan& plan);
// Inside the caller's transaction: the item gives back its staged bytes and its message, once.
[[nodiscard]] std::expected<void, StoreError> release_job_item_source(sqlite3& db, contracts::LocalId job_id,
                                                                      std::uint32_t seq);
// Inside the caller's transaction: the messages of the job's items (of item `seq` alone when given) are no longer
// held by it, and show again where they are. Staged bytes stay, for a retry.
[[nodiscard]] std::expected<void, StoreError> release_job_item_messages(sqlite3& db, contracts::LocalId job_id,
                                                                        std::optional<std::uint32_t> seq = {});
// Inside the caller's transaction: recounts the source account's folders when the destination is a Trash folder.
[[nodiscard]] std::expected<void, StoreError> recount_for_trash_transfer(sqlite3& db, const records::TransferPlan& plan);
// Inside the caller's transaction: for a move, recounts the source folders of `plans` (and those that file their
// messages too), whose messages leave their counts while the move holds them and come back when an item fails or the
// job is cancelled or paused for an account problem. Nothing for a copy.
[[nodiscard]] std::expected<void, StoreError> recount_move_sources(sqlite3& db, bool move,
                                                                   std::span<const records::TransferPlan> plans);
// The same for the job `job_id` of `plan`, whose kind is read.
[[nodiscard]] std::expected<void, StoreError> recount_job_sources(sqlite3& db, contracts::LocalId job_id,
                                                                  const records::TransferPlan& plan);

[[nodiscard]] std::expected<void, StoreError> save_job_options(Store& store, contracts::LocalId job_id,
                                                               const contracts::JsonValue& options);
// Stores the source bytes and moves the pending item to staged, which then owns their reference; on any refusal
// the reference is given back.
[[nodiscard]] std::expected<void, StoreError> stage_transfer_item(Store& store, contracts::LocalId job_id,
                                                                  std::uint32_t seq,
                                                                  std::span<const std::uint8_t> source_mime);
// One item's source bytes for stage_transfer_items.
struct StagedSource {
    std::uint32_t seq = 0;
    std::span<const std::uint8_t> source_mime;
};
// The staging of several items of one job, their bytes stored first, in one transaction: all are staged or, when
// any is refused, none (every reference given back, the refusal the call's).
[[nodiscard]] std::expected<void, StoreError> stage_transfer_items(Store& store, contracts::LocalId job_id,
                                                                   std::span<const StagedSource> items);
// Inside the caller's transaction: the plan, the counters (each item counted once: an item with an error as
// failed, else by its step) and each item's journal row.
[[nodiscard]] std::expected<void, StoreError> save_job_progress(sqlite3& db, contracts::LocalId job_id,
                                                                const records::EventTransferPlan& plan);

}  // namespace quillpost::store
