/*
 * Checks that a message fetched back from the destination is the one the transfer staged, then
 * records it as a local row. The journal, job, folder and account kind are read once per call;
 * checked_copy tests a fetched message against them and builds a DestinationCopy without writing
 * anything. Recording stores the content with a blob reference of its own and hands the row to the
 * destination code, which reports whether that reference was taken over. A single copy is recorded
 * directly, while several are tried in one transaction first and one by one if that is refused.
 */
#include <utility>

#include "connections.hpp"
#include "lookups/blob_references.hpp"
#include "mail/transfer_journal.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"
#include "jobs/transfer_destination.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/transfer_plans.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
// Largest staged source read back to compare it with a Gmail copy.
constexpr std::uint64_t kMaxStagedCompare = 104857600;

// Returns the unexpected part alone, so functions with different result types can return it
// directly.
std::unexpected<StoreError> mismatch() {
    return std::unexpected(StoreError::conflict(texts::kDestinationMimeMismatch));
}

// A view of the same memory, not a copy; it must not outlive the bytes passed in.
mime::RawBytes raw_of(std::span<const std::uint8_t> bytes) {
    return std::as_bytes(bytes);
}

}  // namespace

namespace {

// What every item of one job is checked against: its journal, the job, its destination folder and that folder's
// account kind.
struct VerificationContext {
    std::vector<TransferJournalEntry> journal;
    contracts::Job job;
    contracts::Folder folder;
    std::string kind;
};

[[nodiscard]] std::expected<VerificationContext, StoreError> read_verification_context(Store& store, LocalId job_id) {
    auto journal = read_transfer_journal(store, job_id);
    if (!journal) return std::unexpected(std::move(journal.error()));
    auto job = get_job_summary(store, job_id);
    if (!job) return std::unexpected(std::move(job.error()));
    // The first folder of the target is taken as the destination, so an empty list has to be
    // refused before front() is called.
    if (job->target.folder_ids.empty()) return std::unexpected(StoreError::invalid(texts::kMissingDestinationFolder));
    auto folder = get_folder_record(store, job->target.folder_ids.front());
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto kind = read_with(store, [&](sqlite3& db) -> std::expected<std::string, StoreError> {
        auto text = query_value<std::string>(db, "SELECT kind FROM accounts WHERE id=?1", {folder->account_id});
        if (!text) return std::unexpected(StoreError(std::move(text.error())));
        return std::move(*text);
    });
    if (!kind) return std::unexpected(std::move(kind.error()));
    return VerificationContext{std::move(*journal), std::move(*job), std::move(*folder), std::move(*kind)};
}

// The destination copy to record once the fetched one proved to be the staged source.
[[nodiscard]] std::expected<DestinationCopy, StoreError> checked_copy(Store& store, const VerificationContext& context,
                                                                     LocalId job_id, std::uint32_t seq,
                                                                     const FetchedDestination& fetched,
                                                                     const records::SearchDocument& document) {
    // seq is used as an index into the journal, so with three entries 0 to 2 are valid and 3 gives
    // NotFound.
    if (seq >= context.journal.size()) return std::unexpected(StoreError(store_error::NotFound{}));
    const TransferJournalEntry& entry = context.journal[seq];
    // Verified is accepted beside Imported, so a verification can be repeated for an item that
    // already passed it. Failed and skipped items are refused whatever their step.
    if (entry.failed || entry.skipped ||
        (entry.step != JournalStep::Imported && entry.step != JournalStep::Verified)) {
        return std::unexpected(StoreError::conflict(texts::kNoActiveImportReceipt));
    }
    if (!entry.destination) return std::unexpected(StoreError::invalid(texts::kMissingDestinationReceipt));
    if (!entry.destination_digest) return std::unexpected(StoreError::invalid(texts::kMissingStagedMime));
    const contracts::MessageSummary& listing = fetched.listing;
    // The listing must name the message in the receipt, and its size and the given fingerprint
    // must fit the fetched bytes. The fingerprint is computed again here, so the later comparison
    // with the staged digest rests on the bytes themselves.
    if (listing.remote.account_id != entry.destination->account_id ||
        listing.remote.remote_id != entry.destination->remote_id || listing.size != fetched.bytes.size() ||
        contracts::Fingerprint::of(raw_of(fetched.bytes)) != fetched.fingerprint) {
        return mismatch();
    }
    const contracts::Job* job = &context.job;
    const contracts::Folder* folder = &context.folder;
    const std::string* kind = &context.kind;
    // The right message in another folder is refused with a conflict of its own, since the row
    // will be recorded under the job's destination folder.
    if (listing.folder.account_id != folder->account_id || listing.folder.remote_id != folder->remote.remote_id) {
        return std::unexpected(StoreError::conflict(texts::kReceiptInOtherFolder));
    }
    const bool gmail = *kind == "gmail";
    const contracts::TransferSource& source = entry.source;
    // Equal fingerprints settle the matter without reading the staged blob. A difference is open
    // to further comparison on Gmail accounts alone; for other kinds it is a mismatch at once.
    if (fetched.fingerprint != *entry.destination_digest) {
        // In a move whose receipt names the source message itself, account and remote id alike,
        // nothing but identical bytes will do, even on Gmail.
        const bool move = job->kind == contracts::JobKind::MoveMessages;
        const bool receipt_is_source = entry.destination->account_id == source.remote.account_id &&
                                       entry.destination->remote_id == source.remote.remote_id;
        if (!gmail || (move && receipt_is_source)) return mismatch();
        // The staged bytes are needed to see how the two differ; a blob that cannot be read within
        // the limit ends the check with that error, not with a mismatch.
        auto staged = read_blob_limited(store, *entry.destination_digest, kMaxStagedCompare);
        if (!staged) return std::unexpected(std::move(staged.error()));
        if (!mime::is_gmail_api_received_header(raw_of(*staged), raw_of(fetched.bytes))) return mismatch();
    }

    DestinationCopy copy;
    // Account and remote id equal the receipt's after the check above, while the revision is the
    // one in the fetched listing.
    copy.destination = listing.remote;
    copy.job_id = job_id;
    // The content kept is what the server returned, not the staged source. For a Gmail copy the
    // two may differ, and the fingerprint must belong to the bytes that are stored.
    copy.staged.raw.assign(fetched.bytes.begin(), fetched.bytes.end());
    copy.staged.fingerprint = fetched.fingerprint;
    // Received time, flags and keywords come from the source as the transfer recorded it, whereas
    // the envelope below comes from the destination's listing.
    copy.staged.received_at = source.meta.received_at;
    copy.staged.flags = source.meta.flags;
    copy.staged.keywords = source.meta.keywords;
    copy.folder = *folder;
    copy.document = document;
    copy.envelope = MessageEnvelope{listing.from,    listing.to,          listing.cc,      listing.bcc,
                                    listing.reply_to, listing.subject,    listing.snippet, listing.attachments,
                                    listing.message_id, listing.sent_at, listing.has_attachments, listing.importance};
    // For these three account kinds the attachment list is taken from the MIME itself instead of
    // the listing, and the flag makes the row take it over as well.
    copy.rewrite_attachments = gmail || *kind == "ews" || *kind == "graph";
    if (copy.rewrite_attachments) {
        const contracts::MessageState state{{}, listing.received_at, listing.flags, listing.keywords};
        auto parsed = mime::parse_mime_message(raw_of(fetched.bytes), folder->remote, state);
        if (!parsed) return std::unexpected(destination_mime_parse_error());
        copy.envelope.attachments = parsed->summary.attachments;
        // Derived from the parsed list, so the flag and the list cannot disagree even if the
        // listing said otherwise.
        copy.envelope.has_attachments = !copy.envelope.attachments.empty();
    }
    copy.importance = source.importance;
    copy.categories = source.categories;
    copy.followup_due = source.followup_due;
    copy.followup_done = source.followup_done;
    return copy;
}

// The copy's content stored with a reference of its own, which its row takes over or which goes back.
[[nodiscard]] std::expected<LocalId, StoreError> record_copy(Store& store, const DestinationCopy& copy) {
    // The reference has to exist before the row is written, because the row may take it over. A
    // new row or one without content keeps it; a row that already had this content, or a refusal,
    // leads to the release below.
    auto held = store_blob(store, copy.staged.raw);
    if (!held) return std::unexpected(std::move(held.error()));
    auto recorded = replace_destination_message(store, copy);
    if (!recorded || !recorded->content_written) {
        // An error from the release is returned in place of the recording's own result.
        if (auto released = release_blob(store, *held); !released) return std::unexpected(std::move(released.error()));
    }
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    return recorded->message_id;
}

// record_copy for several copies at once: their files written together and flushed once, their rows in one
// transaction, announced as one change for each folder. Refused as a whole when any one of them is; a refused
// batch leaves no file it created that no row holds (the blob lock is held from the files until the rows end).
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> record_copies_together(
    Store& store, std::span<const DestinationCopy> copies) {
    auto lock = store.blob_lock().acquire();
    if (!lock) return std::unexpected(std::move(lock.error()));
    // These are views into the copies' raw bytes, so the copies must stay unchanged until the
    // files are written.
    std::vector<std::span<const std::uint8_t>> contents;
    contents.reserve(copies.size());
    for (const DestinationCopy& copy : copies) contents.emplace_back(copy.staged.raw);
    auto files = write_blob_files(store, contents);
    if (!files) return std::unexpected(std::move(files.error()));
    auto recorded = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes)
                                                 -> std::expected<std::vector<LocalId>, StoreError> {
        std::vector<LocalId> ids;
        std::vector<StoreChange> each;
        for (std::size_t k = 0; k < copies.size(); ++k) {
            const contracts::Fingerprint& address = copies[k].staged.fingerprint;
            // addresses runs parallel to copies. The row stores the fingerprint, so it has to be
            // the address under which the file was written; otherwise the row would point at other
            // content.
            if (files->addresses[k] != address) {
                return std::unexpected(StoreError::invalid(contracts::kMimeFingerprintMismatch));
            }
            // Each copy adds its own reference before its row is written, even if two copies share
            // the same content. If the row does not take it over, the release below brings the
            // count back to where it was.
            if (auto added = add_blob_reference(db, address, copies[k].staged.raw.size()); !added)
                return sql_failure(std::move(added.error()));
            auto row = replace_destination_message_on(db, copies[k], each);
            if (!row) return std::unexpected(std::move(row.error()));
            if (!row->content_written) {
                if (auto released = release_blob_reference(db, address); !released)
                    return sql_failure(std::move(released.error()));
            }
            ids.push_back(row->message_id);
        }
        // Changes that agree in folder, account, action and kind are merged, with each id listed
        // once. Rows 10, 11 and 10 saved in one folder give a single change with ids 10 and 11.
        for (StoreChange& change : each) {
            const auto same = [&](const StoreChange& kept) {
                return kept.folder_id == change.folder_id && kept.account_id == change.account_id &&
                       kept.action == change.action && kept.kind == change.kind;
            };
            if (auto kept = std::ranges::find_if(changes, same); kept != changes.end()) {
                for (LocalId id : change.ids)
                    if (std::ranges::find(kept->ids, id) == kept->ids.end()) kept->ids.push_back(id);
            } else {
                changes.push_back(std::move(change));
            }
        }
        return ids;
    });
    // Runs after the transaction has ended and while the lock is still held, and is given just the
    // files this call created, so blobs that were there before are not candidates for removal.
    if (!recorded) discard_unheld_blob_files(store, files->created);
    return recorded;
}

}  // namespace

std::expected<LocalId, StoreError> verify_transfer_destination(Store& store, LocalId job_id, std::uint32_t seq,
                                                               const FetchedDestination& fetched,
                                                               const records::SearchDocument& document) {
    auto context = read_verification_context(store, job_id);
    if (!context) return std::unexpected(std::move(context.error()));
    auto copy = checked_copy(store, *context, job_id, seq, fetched, document);
    if (!copy) return std::unexpected(std::move(copy.error()));
    return record_copy(store, *copy);
}

// The result has one entry for each copy, in the order given; a copy that fails its check does not
// stop the others.
std::vector<std::expected<LocalId, StoreError>> verify_transfer_destinations(
    Store& store, LocalId job_id, std::span<const DestinationToVerify> copies) {
    std::vector<std::expected<LocalId, StoreError>> results;
    auto context = read_verification_context(store, job_id);
    if (!context) {
        // The error is copied, not moved, because each entry needs its own.
        for (std::size_t i = 0; i < copies.size(); ++i) results.push_back(std::unexpected(context.error()));
        return results;
    }
    std::vector<DestinationCopy> checked;
    // positions[k] is the place in results of checked[k]. If the second of three copies fails its
    // check, positions is 0 and 2, and the second recorded id goes to results[2].
    std::vector<std::size_t> positions;
    for (const DestinationToVerify& copy : copies) {
        auto made = checked_copy(store, *context, job_id, copy.seq, copy.fetched, copy.document);
        if (!made) {
            results.push_back(std::unexpected(std::move(made.error())));
            continue;
        }
        positions.push_back(results.size());
        // A placeholder that keeps the place; both ways of recording below overwrite it with an id
        // or an error.
        results.push_back(LocalId(0));
        checked.push_back(std::move(*made));
    }
    // Covers an empty request as well as one where no copy passed its check, so no lock or
    // transaction is taken for nothing.
    if (checked.empty()) return results;
    // All together, where each copy took two commits and a flush of its own; where that is refused, each on its own,
    // which tells the one refused.
    if (auto together = record_copies_together(store, checked)) {
        for (std::size_t k = 0; k < checked.size(); ++k) results[positions[k]] = (*together)[k];
        return results;
    }
    // The refused batch left no rows behind, so each copy starts afresh, and one that is refused
    // again puts its error in its own place while the others are still recorded.
    for (std::size_t k = 0; k < checked.size(); ++k) results[positions[k]] = record_copy(store, checked[k]);
    return results;
}

}  // namespace quillpost::store
