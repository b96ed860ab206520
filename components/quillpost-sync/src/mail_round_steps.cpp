/*
 * Runs the store work of a mail round as steps on the storage worker, which the round's coroutines
 * await. The gate opens the round with an outbound session, or turns it away. A folder's delta
 * then goes through settle_folder_delta, which commits it at once, in stages if large, or returns
 * it uncommitted when it holds removals. apply_deferred_folder_deltas takes the records at the end
 * and commits those still open. The applied flag tells the two apart, and expected_token moves
 * forward only with a commit. Outbound work that is due shows up as Busy on both paths.
 */
#include "mail_round_steps.hpp"

#include <malloc.h>

#include <algorithm>

#include "quillpost/contracts/mutex.hpp"

#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/mail/mail_delta.hpp"
#include "quillpost/store/mail/staging_slices.hpp"
#include "quillpost/store/texts.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;

namespace {

// Shared by the gate and the delta path, so callers see one and the same error wherever the
// waiting work is noticed.
[[nodiscard]] SyncError busy() { return SyncError(store::StoreError(store::store_error::Busy{})); }

contracts::Mutex fault_mutex;
StepWriterFault step_writer_fault QUILLPOST_GUARDED_BY(fault_mutex);

// Returns a copy, so the hook is later called without the mutex held and a replacement set
// meanwhile does not touch a delta already being staged.
StepWriterFault current_step_writer_fault() {
    const contracts::MutexLock lock(fault_mutex);
    return step_writer_fault;
}

// Due local operations are asked for first; active message transfers are looked up only when there
// are none. A failure of either query is an error, not a "no".
[[nodiscard]] SyncResult<bool> outbound_work_pending(store::Store& store, LocalId account) {
    auto due = store::has_due_local_ops(store, account);
    if (!due) return std::unexpected(SyncError(std::move(due.error())));
    if (*due) return true;
    return from_store(store::has_active_message_transfers(store, account));
}

// A delta the store refuses because work of the user's came due while the round read the server (a draft saved, a
// flag set) is the account being busy, as when the gate finds that work: the round gives way, the work goes out
// first and the next round reads the server again. Shown as an error, it put the account in backoff.
[[nodiscard]] SyncResult<void> from_delta_store(std::expected<void, store::StoreError> applied) {
    // The kind alone is too broad: a conflict with any other text must stay an error. The texts
    // are compared by content, so the store has to report exactly this constant for the round to
    // give way.
    if (!applied && applied.error().kind() == store::StoreErrorKind::Conflict &&
        std::string_view(applied.error().text()) == std::string_view(store::texts::kOutboundBeforeInbound)) {
        return std::unexpected(busy());
    }
    return from_store(std::move(applied));
}

[[nodiscard]] SyncResult<void> commit_items(store::Store& store, const contracts::Clock& clock, LocalId account,
                                            const std::optional<store::MobileMailPlan>& plan,
                                            std::span<const store::FolderSyncItem> items,
                                            const store::RemovalProgress& removal_progress = {}) {
    // The plan's own account wins over the argument; the argument counts only when there is no
    // plan.
    const LocalId target = plan ? plan->account_id : account;
    return from_delta_store(store::apply_remote_mail_delta(store, clock, target, items, store::MailDeltaMode::Commit,
                                                           plan, removal_progress));
}

}  // namespace

rt::Awaitable<SyncResult<OpenedMailRound>> guard_local_folders_sync(const store::StorageWorker& worker,
                                                                    LocalId account) {
    auto gate = [handle = worker.store(), account](store::Store& store) -> SyncResult<OpenedMailRound> {
        // Taken before the settings and the pending work are read, and moved into the result on
        // success, so it outlives this step. Each early return below drops it again.
        auto session = store::lock_account_outbound(handle, account);
        if (!session) return std::unexpected(SyncError(std::move(session.error())));
        auto settings = store::get_account_settings(store, account);
        if (!settings) return std::unexpected(SyncError(std::move(settings.error())));
        if (settings->kind == contracts::AccountKind::Local) {
            return std::unexpected(SyncError(
                contracts::ProviderError(contracts::ProviderError::Unsupported{texts::kLocalFoldersNotSynced})));
        }
        auto pending = outbound_work_pending(store, account);
        if (!pending) return std::unexpected(std::move(pending.error()));
        // This comes before the resync request, so a round that gives way to outbound work leaves
        // no request behind. The refusal of local accounts above stands before it for the same
        // effect.
        if (*pending) return std::unexpected(busy());
        if (auto reset = store::request_full_resync(store, account); !reset) {
            return std::unexpected(SyncError(std::move(reset.error())));
        }
        return OpenedMailRound{std::move(*session), std::move(*settings)};
    };
    return run_storage_step(worker, std::move(gate));
}

rt::Awaitable<SyncResult<store::CachePruneResult>> prune_device_mail_batch(const store::StorageWorker& worker,
                                                                           store::MobileMailPlan plan,
                                                                           std::optional<LocalId> resume_after) {
    return run_storage_step(worker, [plan, resume_after](store::Store& store) {
        return from_store(store::prune_device_mail_cache(store, plan, resume_after));
    });
}

rt::Awaitable<SyncResult<std::uint64_t>> prune_device_mail(const store::StorageWorker& worker,
                                                           store::MobileMailPlan plan) {
    std::uint64_t removed = 0;
    std::optional<LocalId> resume;
    // The body runs at least once, as an empty resume point means the start. Batches that remove
    // 200, 200 and 30 rows, with only the last lacking next_after, return 430. An error in a later
    // batch returns without the count so far.
    do {
        auto next = prune_device_mail_batch(worker, plan, resume);
        auto batch = co_await std::move(next);
        if (!batch) co_return std::unexpected(std::move(batch.error()));
        removed += batch->removed;
        resume = batch->next_after;
    } while (resume);
    co_return removed;
}

rt::Awaitable<SyncResult<std::vector<contracts::Folder>>> store_server_folders(
    const store::StorageWorker& worker, LocalId account, std::vector<contracts::RemoteFolder> folders) {
    return run_storage_step(worker, [account, folders = std::move(folders)](store::Store& store) {
        return from_store(store::apply_remote_folder_tree(store, account, folders));
    });
}

rt::Awaitable<SyncResult<bool>> check_mail_state_empty(const store::StorageWorker& worker, LocalId account) {
    return run_storage_step(worker, [account](store::Store& store) {
        return from_store(store::account_has_no_mail_state(store, account));
    });
}

rt::Awaitable<SyncResult<void>> store_inbox_preview(const store::StorageWorker& worker, const contracts::Clock& clock,
                                                    LocalId inbox_id, std::vector<contracts::MessageSummary> messages) {
    // The messages move into the step, but the clock is captured by reference here and in the
    // delta steps, so the caller must keep it alive until the awaitable has finished.
    return run_storage_step(worker, [&clock, inbox_id, messages = std::move(messages)](store::Store& store) {
        return from_store(store::apply_inbox_preview(store, clock, inbox_id, messages));
    });
}

// Asks the gate's question without taking a session or requesting a resync. The answer holds for
// the moment of the step; work may come due right after it.
rt::Awaitable<SyncResult<bool>> check_pending_outbound_work(const store::StorageWorker& worker, LocalId account) {
    return run_storage_step(worker, [account](store::Store& store) { return outbound_work_pending(store, account); });
}

rt::Awaitable<SyncResult<void>> stage_message_headers(const store::StorageWorker& worker, const contracts::Clock& clock,
                                                      LocalId account, std::optional<store::MobileMailPlan> plan,
                                                      std::vector<contracts::MailDelta> slices, LocalId folder_id,
                                                      std::optional<std::string> expected_token) {
    std::vector<store::FolderSyncItem> items;
    items.reserve(slices.size());
    // The token is copied into each item, not moved, because every slice of the delta is checked
    // against the same starting point.
    for (auto& slice : slices) items.push_back(store::FolderSyncItem{std::move(slice), folder_id, expected_token});
    auto step = [&clock, account, plan = std::move(plan), items = std::move(items)](
                    store::Store& store) -> SyncResult<void> {
        return from_delta_store(
            store::apply_remote_mail_delta(store, clock, account, items, store::MailDeltaMode::Staging, plan));
    };
    return run_storage_step(worker, std::move(step));
}

rt::Awaitable<SyncResult<MailFolderRecord>> apply_folder_delta(const store::StorageWorker& worker,
                                                               const contracts::Clock& clock, LocalId account,
                                                               std::optional<store::MobileMailPlan> plan,
                                                               MailFolderRecord record, bool staged) {
    // The lambda is mutable because it updates its captured record and then moves it out, so it is
    // good for one run only.
    auto step = [&clock, account, plan = std::move(plan), record = std::move(record),
                 staged](store::Store& store) mutable -> SyncResult<MailFolderRecord> {
        store::FolderSyncItem item{.folder_id = record.folder_id, .expected_token = record.expected_token};
        if (staged) {
            // The slices have already brought the content in, so the commit carries just the
            // checkpoint; sending the whole delta would write the headers again.
            item.delta.checkpoint = record.delta.checkpoint;
        } else {
            // A copy, since the record goes back to the caller with its delta intact.
            item.delta = record.delta;
        }
        if (auto committed = commit_items(store, clock, account, plan, std::span(&item, 1)); !committed) {
            return std::unexpected(std::move(committed.error()));
        }
        // Reached only after a successful commit. With expected_token "t1" and checkpoint "t2",
        // the store is given "t1" to check, and the returned record expects "t2" from then on.
        record.expected_token = record.delta.checkpoint;
        record.applied = true;
        // The record is a capture, not a local variable, so without the move it would be copied
        // with its whole delta.
        return std::move(record);
    };
    return run_storage_step(worker, std::move(step));
}

rt::Awaitable<SyncResult<MailFolderRecord>> settle_folder_delta(const store::StorageWorker& worker,
                                                                const contracts::Clock& clock, LocalId account,
                                                                std::optional<store::MobileMailPlan> plan,
                                                                MailFolderRecord record) {
    // Removals are not committed folder by folder: the record goes back untouched, and
    // apply_deferred_folder_deltas later commits it in one call with the others.
    if (!record.delta.removed.empty()) co_return std::move(record);
    const bool staged = store::needs_staging(record.delta);
    if (staged) {
        const StepWriterFault fault = current_step_writer_fault();
        std::size_t slices_stored = 0;
        auto slices = store::staging_slices(record.delta);
        const std::size_t per_write = store::slices_per_write(slices.size());
        // Ten slices at four per write give the ranges 0 to 4, 4 to 8 and 8 to 10, the minimum
        // cutting the last one short. The loop relies on per_write being at least 1, or it would
        // never advance.
        for (std::size_t start = 0; start < slices.size(); start += per_write) {
            const std::size_t end = std::min(slices.size(), start + per_write);
            // Moves the slices out instead of copying them; the ranges do not overlap, so none is
            // read after it has been emptied.
            std::vector<contracts::MailDelta> write(std::make_move_iterator(slices.begin() + static_cast<std::ptrdiff_t>(start)),
                                                    std::make_move_iterator(slices.begin() + static_cast<std::ptrdiff_t>(end)));
            // Built before the co_await: its argument copies must not be temporaries of the awaited expression.
            auto stage =
                stage_message_headers(worker, clock, account, plan, std::move(write), record.folder_id, record.expected_token);
            auto stored = co_await std::move(stage);
            if (!stored) co_return std::unexpected(std::move(stored.error()));
            slices_stored = end;
            if (fault) {
                // Called after each stored write with the running total, in the example above 4, 8
                // and 10. An error it returns ends the work with slices staged but the checkpoint
                // not committed.
                if (auto failure = fault(slices_stored)) co_return std::unexpected(std::move(*failure));
            }
        }
    }
    auto commit = apply_folder_delta(worker, clock, account, plan, std::move(record), staged);
    auto committed = co_await std::move(commit);
    // A staged delta's thousands of headers were freed by now, on whichever of the pool's threads took them in; the
    // C library keeps each thread's freed memory in that thread's own heap, so that the steps of a large folder's
    // read held together what each step needed on its own thread. They go back to the system at once.
    if (staged) (void)::malloc_trim(0);
    co_return committed;
}

// Takes effect with the next delta that is staged; an empty value switches the hook off.
void set_step_writer_fault(StepWriterFault fault) {
    const contracts::MutexLock lock(fault_mutex);
    step_writer_fault = std::move(fault);
}

rt::Awaitable<SyncResult<void>> hide_gone_rows(const store::StorageWorker& worker, LocalId account, LocalId folder_id,
                                               std::vector<std::string> remote_ids) {
    return run_storage_step(worker, [account, folder_id, remote_ids = std::move(remote_ids)](store::Store& store) {
        return from_store(store::hide_rows_gone_from_server(store, account, folder_id, remote_ids));
    });
}

rt::Awaitable<SyncResult<std::uint64_t>> count_folder_messages(const store::StorageWorker& worker, LocalId folder_id) {
    return run_storage_step(worker, [folder_id](store::Store& store) {
        return from_store(store::count_folder_server_messages(store, folder_id));
    });
}

rt::Awaitable<SyncResult<std::vector<std::string>>> unlisted_folder_server_ids(const store::StorageWorker& worker,
                                                                              LocalId folder_id, FolderListing listing) {
    return run_storage_step(worker, [folder_id, listing = std::move(listing)](store::Store& store) {
        const auto listed = [&listing](std::string_view id) {
            const auto in = [id](const std::vector<std::string>& sorted) {
                // The three lists must already be sorted in ascending order, as nothing here sorts
                // them; an unsorted one would make present ids look missing. The transparent
                // comparison spares building a string for each lookup.
                return std::ranges::binary_search(sorted, id, std::less<>{});
            };
            // Gone overrules both other lists. With named a and b, also_named c and gone b, the
            // ids a and c count as listed, while b and an unknown d are reported.
            return (in(listing.named) || in(listing.also_named)) && !in(listing.gone);
        };
        return from_store(store::folder_server_ids_not_listed(store, folder_id, listed));
    });
}

rt::Awaitable<SyncResult<std::vector<store::MessageSnapshotEntry>>> load_message_snapshot(
    const store::StorageWorker& worker, LocalId account) {
    return run_storage_step(worker, [account](store::Store& store) {
        return from_store(store::load_folder_message_snapshot(store, account));
    });
}

rt::Awaitable<SyncResult<void>> apply_deferred_folder_deltas(const store::StorageWorker& worker,
                                                             const contracts::Clock& clock, LocalId account,
                                                             std::optional<store::MobileMailPlan> plan,
                                                             std::vector<MailFolderRecord> records,
                                                             std::vector<std::string> listed_remote_ids,
                                                             store::RemovalProgress removal_progress) {
    auto step = [&clock, account, plan = std::move(plan), records = std::move(records),
                 listed = std::move(listed_remote_ids),
                 progress = std::move(removal_progress)](store::Store& store) mutable -> SyncResult<void> {
        std::vector<store::FolderSyncItem> items;
        for (auto& record : records) {
            // These were committed by apply_folder_delta, and their token has already moved on, so
            // they must not be sent a second time.
            if (record.applied) continue;
            items.push_back(store::FolderSyncItem{std::move(record.delta), record.folder_id,
                                                  std::move(record.expected_token)});
        }
        if (!items.empty()) {
            // A failed commit returns before the pruning, which leaves the folders in place; on
            // success the deltas are in before any folder goes.
            if (auto committed = commit_items(store, clock, account, plan, items, progress); !committed) return committed;
        }
        // Sorted here, so callers may pass the ids in any order. The list has to be complete,
        // since the pruning goes by what is absent from it, and it runs even when no delta was
        // left to commit.
        std::ranges::sort(listed);
        return from_store(store::prune_missing_server_folders(store, account, listed));
    };
    return run_storage_step(worker, std::move(step));
}

}  // namespace quillpost::sync
