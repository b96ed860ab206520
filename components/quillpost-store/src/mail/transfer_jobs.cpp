/*
 * Keeps the stored side of a mail transfer in step: the job's state, its item rows, the holds on
 * messages, the blob references of staged sources and the folder counts. Staging checks each
 * source against the plan, takes a blob reference and moves its item from pending to staged; the
 * release functions later give back references and holds. Finishing is refused while an item is
 * unsettled. Functions that take a Store open their own transaction or read, while those that take
 * a sqlite3 run inside the caller's, so their several statements hold together only if the caller
 * has one open.
 */
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "mail/transfer_journal.hpp"
#include "jobs/message_transfer_frame.hpp"

#include <set>
#include <utility>
#include <vector>

#include "change_announcements.hpp"
#include "json_columns.hpp"
#include "lookups/blob_references.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/transfer_plans.hpp"
#include "row_mapping.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;

}  // namespace

// A job already running is accepted again, and the error of an earlier attempt is cleared. A job
// in another state, such as paused or done, matches no row and stays as it is, yet the call still
// succeeds: success does not prove that the job is running.
std::expected<void, StoreError> mark_job_running(Store& store, LocalId job_id) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto updated = run_statement(db,
                                     "UPDATE jobs SET state='running',error=NULL,updated_at=unixepoch() WHERE id=?1 AND "
                                     "state IN('queued','running')",
                                     {job_id});
        if (!updated) return sql_failure(std::move(updated.error()));
        return {};
    });
}

// The holds on the messages and the staged blobs stay with the job while it is paused; only its
// state, the reason and the folder counts are written. The counts are redone even when the job was
// in neither of the two states and the update matched nothing.
std::expected<void, StoreError> pause_job(Store& store, LocalId job_id, const contracts::UserText& reason) {
    const std::string column = contracts::text_column(reason);
    return message_transfer_frame(store, job_id, [&](sqlite3& db, const records::TransferPlan& plan) -> std::expected<void, StoreError> {
        auto updated = run_statement(db,
                                     "UPDATE jobs SET state='paused',error=?2,updated_at=unixepoch() WHERE id=?1 AND "
                                     "state IN('queued','running')",
                                     {job_id, column});
        if (!updated) return sql_failure(std::move(updated.error()));
        if (auto counted = recount_job_sources(db, job_id, plan); !counted) return counted;
        return recount_for_trash_transfer(db, plan);
    });
}

// Settles the job inside the caller's transaction. The item check comes first, so one item still
// pending or staged gives a conflict before anything is written, while a mix of done, failed and
// skipped items passes.
std::expected<void, StoreError> finish_transfer_job_in(sqlite3& db, LocalId job_id, const records::TransferPlan& plan) {
    auto open = query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM job_items WHERE job_id=?1 AND state NOT IN('done','failed','skipped'))",
        {job_id});
    if (!open) return sql_failure(std::move(open.error()));
    if (*open) return std::unexpected(StoreError::conflict(texts::kTransferItemsUnfinished));
    // The partial-result text depends on the job's own failed and skipped columns, not on the item
    // rows, so these must be up to date before the call. With failed=1 and skipped=0 the text is
    // stored; with both at 0 the error becomes NULL.
    auto updated = run_statement(db,
                                 "UPDATE jobs SET state='done',error=CASE WHEN failed+skipped>0 THEN ?2 ELSE NULL "
                                 "END,updated_at=unixepoch() WHERE id=?1 AND state IN('queued','running')",
                                 {job_id, contracts::text_column(texts::kTransferPartlyDone)});
    if (!updated) return sql_failure(std::move(updated.error()));
    // A finished job holds none of its messages, whatever became of them: a failed item's message is back in
    // its folder, and the account's next round may remove it when another client did.
    if (auto released = release_job_item_messages(db, job_id); !released) return released;
    // Messages of failed or skipped items count where they are again; those done were counted as they went.
    auto returned = query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM job_items WHERE job_id=?1 AND state IN('failed','skipped'))", {job_id});
    if (!returned) return sql_failure(std::move(returned.error()));
    // The holds are already released here, so the recount sees the messages of failed and skipped
    // items as free again. Run before the release, it would still find them held by this job.
    if (*returned) {
        if (auto counted = recount_job_sources(db, job_id, plan); !counted) return counted;
    }
    return {};
}

std::expected<void, StoreError> finish_transfer_job(Store& store, LocalId job_id) {
    return message_transfer_frame(store, job_id, [&](sqlite3& db, const records::TransferPlan& plan) {
        if (auto finished = finish_transfer_job_in(db, job_id, plan); !finished) return finished;
        // Its items may have been settled a step at a time, some without moving the counts: a job into a Trash
        // counts the source account's folders again.
        return recount_for_trash_transfer(db, plan);
    });
}

// Gives back what one staged item holds: its blob reference, then the hold on its message, then
// the fingerprint. The order matters, because the first statement finds the blob through the
// fingerprint that the last one clears. A second call finds a NULL fingerprint, which equals no
// hash, so the reference is not given back twice. The item's state is left to the caller.
std::expected<void, StoreError> release_job_item_source(sqlite3& db, LocalId job_id, std::uint32_t seq) {
    for (std::string_view statement :
         {"UPDATE blobs SET refcount=refcount-1 WHERE refcount>0 AND hash=(SELECT fingerprint FROM job_items WHERE "
          "job_id=?1 AND seq=?2)",
          "UPDATE messages SET in_flight_job_id=NULL WHERE in_flight_job_id=?1 AND id=(SELECT local_id FROM job_items "
          "WHERE job_id=?1 AND seq=?2)",
          "UPDATE job_items SET fingerprint=NULL WHERE job_id=?1 AND seq=?2"}) {
        auto done = run_statement(db, statement, {job_id, seq});
        if (!done) return sql_failure(std::move(done.error()));
    }
    return {};
}

// Frees one item's message, or with no seq all messages the job holds. Item 0 is a real item: the
// test asks whether a seq was given, not whether it is nonzero. Unlike release_job_item_source,
// this leaves fingerprints and blob references alone. A message held by another job is not
// touched.
std::expected<void, StoreError> release_job_item_messages(sqlite3& db, LocalId job_id, std::optional<std::uint32_t> seq) {
    auto released = seq ? run_statement(db,
                                        "UPDATE messages SET in_flight_job_id=NULL WHERE in_flight_job_id=?1 AND "
                                        "id=(SELECT local_id FROM job_items WHERE job_id=?1 AND seq=?2)",
                                        {job_id, *seq})
                        : run_statement(db, "UPDATE messages SET in_flight_job_id=NULL WHERE in_flight_job_id=?1",
                                        {job_id});
    if (!released) return sql_failure(std::move(released.error()));
    return {};
}

// Does nothing unless the plan's target is a folder with the trash role in the target account. The
// account recounted is that of the first source, not the target's, so it covers the whole plan
// only when its sources share one account.
std::expected<void, StoreError> recount_for_trash_transfer(sqlite3& db, const records::TransferPlan& plan) {
    if (plan.sources.empty()) return {};
    auto trash = query_value<bool>(
        db, "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND remote_id=?2 AND role='trash')",
        {plan.target.account_id, plan.target.remote_id});
    if (!trash) return sql_failure(std::move(trash.error()));
    if (!*trash) return {};
    if (auto counted = recount_folder_counts(db, plan.sources.front().remote.account_id); !counted) {
        return sql_failure(std::move(counted.error()));
    }
    return {};
}

// Only a move needs this, as a copy leaves its sources where they are. The account comes from the
// first plan's first source, so plans passed together must share it.
std::expected<void, StoreError> recount_move_sources(sqlite3& db, bool move,
                                                    std::span<const records::TransferPlan> plans) {
    if (!move || plans.empty() || plans.front().sources.empty()) return {};
    const records::TransferPlan& first = plans.front();
    // The messages count in their own folders and in every folder that files them too (a plan's source may be
    // one of those).
    std::set<LocalId> folders;
    // The ids are joined into one JSON array so that a single bound parameter carries any number
    // of messages: sources 4 and 9 give "[4,9]". A length above 1 means an id already follows the
    // bracket, so a comma is due.
    std::string ids = "[";
    for (const auto& plan : plans) {
        for (const auto& source : plan.sources) {
            folders.insert(source.folder_id);
            if (ids.size() > 1) ids += ',';
            ids += std::to_string(source.id.value());
        }
    }
    ids += ']';
    // The second half adds each message's present own folder, which need not be the folder its
    // plan names. If the plan says folder 3 and the rows say 3 and 7, the set ends as 3 and 7 and
    // each is counted once.
    auto filed = query_rows(db, "SELECT folder_id FROM message_folders WHERE message_id IN (SELECT value FROM json_each(?1)) "
                                "UNION SELECT folder_id FROM messages WHERE id IN (SELECT value FROM json_each(?1))",
                            {ids}, [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!filed) return sql_failure(std::move(filed.error()));
    for (std::int64_t id : *filed) folders.insert(LocalId(id));
    const std::vector<LocalId> listed(folders.begin(), folders.end());
    if (auto counted = recount_folder_counts(db, first.sources.front().remote.account_id, listed); !counted) {
        return sql_failure(std::move(counted.error()));
    }
    return {};
}

std::expected<void, StoreError> recount_job_sources(sqlite3& db, LocalId job_id, const records::TransferPlan& plan) {
    // The kind column holds JSON text, so the quotation marks are part of the value compared.
    // Without them no job would match and moves would go uncounted.
    auto move = query_value<bool>(db, "SELECT kind='\"MoveMessages\"' FROM jobs WHERE id=?1", {job_id});
    if (!move) return sql_failure(std::move(move.error()));
    return recount_move_sources(db, *move, std::span(&plan, 1));
}

// Replaces the whole options column whatever the job's state; nothing is merged with what was
// stored. An id that matches no job writes nothing and still returns success.
std::expected<void, StoreError> save_job_options(Store& store, LocalId job_id, const contracts::JsonValue& options) {
    const std::string text = encode_json_column(options);
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto updated =
            run_statement(db, "UPDATE jobs SET options_json=?1,updated_at=unixepoch() WHERE id=?2", {text, job_id});
        if (!updated) return sql_failure(std::move(updated.error()));
        return {};
    });
}

// Returns the journal in seq order, each row read with the plan's sources at hand, so plan and
// rows come from the same read call.
std::expected<std::vector<TransferJournalEntry>, StoreError> read_transfer_journal(Store& store, LocalId job_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::vector<TransferJournalEntry>, StoreError> {
        auto plan = records::read_message_transfer_plan(db, job_id);
        if (!plan) return std::unexpected(std::move(plan.error()));
        const auto& sources = plan->second.sources;
        auto rows = query_rows(
            db, "SELECT seq,state,fingerprint,target_remote_id,attempts,last_error,reason FROM job_items WHERE job_id=?1 "
                "ORDER BY seq",
            {job_id}, map_transfer_journal_row(sources, plan->second.target.account_id));
        if (!rows) return sql_failure(std::move(rows.error()));
        // Each source needs its item row: a plan of three sources with two rows is refused rather
        // than resumed with an item missing.
        if (rows->size() != sources.size())
            return std::unexpected(StoreError::invalid(texts::kIncompleteTransferJournal));
        return std::move(*rows);
    });
}

std::expected<StoredTransferPlan, StoreError> read_stored_transfer_plan(Store& store, LocalId job_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<StoredTransferPlan, StoreError> {
        auto plan = records::read_message_transfer_plan(db, job_id);
        if (!plan) return std::unexpected(std::move(plan.error()));
        // A mutable reference, so that the target and the sources can be moved out of the plan
        // instead of copied.
        auto& read = plan->second;
        return StoredTransferPlan{read.version, std::move(read.target), std::move(read.sources), read.part};
    });
}

std::expected<void, StoreError> stage_transfer_item(Store& store, LocalId job_id, std::uint32_t seq,
                                                    std::span<const std::uint8_t> source_mime) {
    const StagedSource one{seq, source_mime};
    return stage_transfer_items(store, job_id, std::span(&one, 1));
}

// Stages the batch as a whole: one refused item undoes the rows and references of those before it.
// The contents and addresses lists run parallel to items, and the spans point into the caller's
// bytes, which must stay valid until the call returns.
std::expected<void, StoreError> stage_transfer_items(Store& store, LocalId job_id,
                                                     std::span<const StagedSource> items) {
    if (items.empty()) return {};
    std::vector<std::span<const std::uint8_t>> contents;
    std::vector<contracts::Fingerprint> addresses;
    for (const StagedSource& item : items) {
        contents.push_back(item.source_mime);
        addresses.push_back(contracts::Fingerprint::of(
            std::span(reinterpret_cast<const std::byte*>(item.source_mime.data()), item.source_mime.size())));
    }
    // Held until the rows are committed and the files no row took are gone. The files are written together, flushed
    // once, while the rows are checked; their references are taken in the staging's one transaction, where each
    // content was stored with a commit of its own.
    auto lock = store.blob_lock().acquire();
    if (!lock) return std::unexpected(std::move(lock.error()));
    BlobBatchWrite writing(store, contents, {}, addresses);
    // Both outlive the transaction's callback because they are needed after it: the files to clean
    // up when the staging did not commit, the plan to announce the change when it did.
    std::optional<WrittenBlobs> files;
    std::optional<records::TransferPlan> plan;
    auto staged = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto read = records::read_message_transfer_plan(db, job_id);
        if (!read) return std::unexpected(std::move(read.error()));
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::uint32_t seq = items[i].seq;
            const auto& address = addresses[i];
            // A seq is the item's zero-based position in the plan's sources, so a plan of three
            // accepts 0 to 2. The check must come before the indexing below.
            if (seq >= read->second.sources.size())
                return std::unexpected(StoreError::invalid(texts::kInvalidTransferItem));
            const contracts::TransferSource& source = read->second.sources[seq];
            auto kind = query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {source.remote.account_id});
            if (!kind) return sql_failure(std::move(kind.error()));
            const bool size_may_differ = !source.cached && records::source_size_listed_loosely(*kind);
            // With 1000 bytes listed and 1010 received, the source counts as changed, unless it
            // has no cached fingerprint and its account kind lists sizes loosely. With equal sizes
            // a cached fingerprint decides; without one the content is accepted.
            const bool changed = items[i].source_mime.size() != source.size ? !size_may_differ
                                                                             : source.cached && *source.cached != address;
            if (changed) return std::unexpected(StoreError::conflict(texts::kSourceMimeChanged));
            if (auto added = add_blob_reference(db, address, items[i].source_mime.size()); !added)
                return sql_failure(std::move(added.error()));
            // The pending condition keeps an item from being staged twice. A repeated seq, in this
            // batch or a later one, matches no row and gives a conflict, which also undoes the
            // reference just added for it.
            auto moved = run_statement(db,
                                       "UPDATE job_items SET state='staged',fingerprint=?3,last_error=NULL WHERE "
                                       "job_id=?1 AND seq=?2 AND state='pending'",
                                       {job_id, seq, address});
            if (!moved) return sql_failure(std::move(moved.error()));
            if (*moved == 0) return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
        }
        // Waited for inside the transaction, so that no row is committed as staged before its file
        // is written; a failed write undoes the rows too.
        auto finished = writing.finish();
        if (!finished) return std::unexpected(std::move(finished.error()));
        files = std::move(*finished);
        plan = std::move(read->second);
        return {};
    });
    // Files this batch created that no row holds (the staging refused or failed) go; after a commit every one is
    // held by its item.
    if (!staged) {
        if (files) discard_unheld_blob_files(store, files->created);
        return staged;
    }
    // Announced only after the commit, so that a listener who reads at once finds the staged
    // state. The plan is set here, since the callback fills it before it reports success.
    publish_folder_and_message_changes(store, job_id, *plan);
    return {};
}

// Counts the plan's items afresh at each save instead of adding to the stored numbers, so saving
// the same plan twice changes no count. The options, the counters and the item rows must agree, so
// the caller's transaction has to cover both writes.
std::expected<void, StoreError> save_job_progress(sqlite3& db, LocalId job_id, const records::EventTransferPlan& plan) {
    std::int64_t done = 0;
    std::int64_t failed = 0;
    std::int64_t skipped = 0;
    for (const auto& item : plan.sources) {
        // An error outweighs the step, so an item at Done with an error counts as failed, and none
        // counts twice. Of five items, one with an error, two done, one skipped and one at another
        // step, the job stores done 2, failed 1 and skipped 1; the fifth is in no counter.
        if (item.error) {
            ++failed;
        } else if (item.step == records::TransferStep::Done) {
            ++done;
        } else if (item.step == records::TransferStep::Skipped) {
            ++skipped;
        }
    }
    auto saved = run_statement(
        db, "UPDATE jobs SET options_json=?2,done=?3,failed=?4,skipped=?5,updated_at=unixepoch() WHERE id=?1",
        {job_id, records::serialize_event_transfer_plan(plan), done, failed, skipped});
    if (!saved) return sql_failure(std::move(saved.error()));
    if (auto mirrored = records::mirror_event_transfer_items(db, job_id, plan.sources); !mirrored) {
        return sql_failure(std::move(mirrored.error()));
    }
    return {};
}

}  // namespace quillpost::store
