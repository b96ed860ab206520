/*
 * Writes messages into local folders, alone, in batches or as the placed items of transfer jobs,
 * and changes or removes messages already there. Batches share one path: parsing happens before
 * the write transaction, the content files are written beside the rows, and the commit waits until
 * the files are finished and their addresses agree with the rows. A caller's record step runs
 * inside that same transaction, so job items and messages are kept or dropped together. Removal
 * also goes through one shared check, which asks a moved message for a verified job item. Folder
 * counts are raised by the difference on import and counted again on removal.
 */
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/contracts/texts.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "change_announcements.hpp"
#include "connections.hpp"
#include "json_columns.hpp"
#include "lookups/blob_references.hpp"
#include "mail/message_inserter.hpp"
#include "mail/message_removal.hpp"
#include "mail/transfer_journal.hpp"
#include "outbound/queued_submissions.hpp"
#include "prepared_statement.hpp"
#include "raised_page_cache.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "quillpost/mime/message.hpp"
#include "records/transfer_plans.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/enum_columns.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;

struct MessagePlace {
    LocalId account_id;
    LocalId folder_id;
};

// A message without a row becomes NotFound here, while a failed query stays an SQL failure. The
// callers run this inside their write transaction, so the place can't change before they use it.
[[nodiscard]] std::expected<MessagePlace, StoreError> message_place(sqlite3& db, LocalId message_id) {
    auto place = query_optional_row(query_first_row(
        db, "SELECT account_id,folder_id FROM messages WHERE id=?1", {message_id},
        [](const Row& r) -> std::expected<MessagePlace, SqlError> {
            auto account = r.get<std::int64_t>(0);
            auto folder = r.get<std::int64_t>(1);
            if (!account) return std::unexpected(std::move(account.error()));
            if (!folder) return std::unexpected(std::move(folder.error()));
            return MessagePlace{LocalId(*account), LocalId(*folder)};
        }));
    if (!place) return sql_failure(std::move(place.error()));
    if (!*place) return std::unexpected(StoreError(store_error::NotFound{}));
    return **place;
}

// A new message in its own folder, neither purged nor queued for sending, counts there: the folder's counts grow by
// what was added, as a recount of its visible messages would find, without reading the folder's other messages.
[[nodiscard]] std::expected<std::int64_t, SqlError> add_to_folder_counts(sqlite3& db, LocalId folder_id,
                                                                         std::int64_t added, std::int64_t unread) {
    // The sum is done in SQL on the stored values, so the caller needs no earlier read of the
    // counts.
    return run_statement(db, "UPDATE folders SET total_count=total_count+?2,unread_count=unread_count+?3 WHERE id=?1",
                         {folder_id, added, unread});
}

}  // namespace

std::expected<FolderImport, StoreError> import_message_into_folder(Store& store, LocalId folder_id,
                                                                   const MessageProjection& projection,
                                                                   const MessageEnvelope& envelope,
                                                                   const records::SearchDocument& document,
                                                                   const EarlierCopy& earlier) {
    // The fingerprint is computed again from the bytes before anything is stored, since the rows
    // and the duplicate search below rely on it as the content's address.
    if (contracts::Fingerprint::of(std::as_bytes(std::span<const std::uint8_t>(projection.raw))) != projection.fingerprint) {
        return std::unexpected(StoreError::invalid(contracts::kMimeFingerprintMismatch));
    }
    auto folder = get_folder_record(store, folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->is_virtual) return std::unexpected(StoreError::invalid(texts::kImportIntoVirtualFolder));
    // The bytes are stored, with a reference held, before the row is written, so a committed row
    // has its content. The path that adds no row gives this reference back after the transaction.
    auto held = store_blob(store, std::span<const std::uint8_t>(projection.raw));
    if (!held) return std::unexpected(std::move(held.error()));

    std::optional<std::string> existing;
    auto imported = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<std::string, StoreError> {
            if (earlier.may_exist) {
                auto found = query_rows(db,
                                        "SELECT remote_id FROM messages WHERE folder_id=?1 AND fingerprint=?2 AND "
                                        "remote_id IS NOT NULL AND deleted=0 ORDER BY id",
                                        {folder_id, projection.fingerprint},
                                        [](const Row& row) { return row.get<std::string>(0); });
                if (!found) return sql_failure(std::move(found.error()));
                for (auto& remote_id : *found) {
                    // A copy that the caller has already claimed can't stand for this message too.
                    // If the folder holds two equal copies and one is claimed, the other is
                    // answered; if both are claimed, a new row is inserted.
                    if (std::ranges::find(earlier.claimed, remote_id) != earlier.claimed.end()) continue;
                    // `existing` carries the outcome out of the transaction: it tells that no new
                    // row took the blob reference, and it fills the duplicate mark of the result.
                    existing = remote_id;
                    return std::move(remote_id);
                }
            }
            auto id = insert_message(db, folder_id, folder->account_id, projection, envelope, document);
            if (!id) return std::unexpected(std::move(id.error()));
            auto counted = add_to_folder_counts(db, folder_id, 1, projection.flags.seen ? 0 : 1);
            if (!counted) return sql_failure(std::move(counted.error()));
            changes.push_back(folder_messages_change(folder->account_id, folder_id, {*id}, ChangeAction::Saved));
            return id->to_string();
        });
    // A duplicate, or a failure, leaves the bytes with the references they had before.
    if (!imported || existing) {
        if (auto released = release_blob(store, *held); !released) return std::unexpected(std::move(released.error()));
    }
    if (!imported) return std::unexpected(std::move(imported.error()));
    return FolderImport{std::move(*imported), existing.has_value()};
}

namespace {

// A batch's rows are written with a page cache of 64 MB: the engine's default holds a fraction of the pages a batch
// of thousands of messages changes in the table, its dozen indexes and the full-text index (the batch's rows took a
// quarter longer).
constexpr std::int64_t kBatchPageCacheKiB = 65'536;

// Runs work(i) for each i below `count`, on up to kParseThreads threads beside the caller's (fewer for a small
// batch, none where no thread can be started).
constexpr std::size_t kParseThreads = 3;
constexpr std::size_t kItemsPerParseThread = 32;

// Helpers and caller draw indexes from one counter, so each index is worked once and a slow item
// holds up only its own thread. A helper is started for each full 32 items below the count: 32
// items start none, 33 start one, 65 two and 97 or more three. The call returns after all the work
// is done.
void for_each_on_threads(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    const auto take = [&] {
        // fetch_add gives each thread a different index. Every thread takes one index at or past
        // the end before it stops, so the counter finishes above `count`.
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
    };
    std::vector<std::thread> helpers;
    try {
        for (std::size_t t = 0; t < kParseThreads && (t + 1) * kItemsPerParseThread < count; ++t)
            helpers.emplace_back(take);
    } catch (const std::system_error&) {
        // Fewer helpers, or none: this thread parses what they would have.
    }
    // The caller's thread works as well, so the items are done even with no helper. The joins come
    // after it, because the helpers use `next` and `work`, which belong to this call.
    take();
    for (auto& helper : helpers) helper.join();
}

// A message of a batch as the folder holds it afterwards: the new row, or the copy that already held its bytes.
struct BatchCopy {
    LocalId id;
    std::string remote_id;
};

// Writes, inside the batch's transaction once every row is written, what the caller records beside the messages.
using BatchRecord = std::function<std::expected<void, StoreError>(sqlite3&, std::span<const BatchCopy>,
                                                                  std::vector<StoreChange>&)>;

// The messages' raw bytes, which their blob files hold, in the batch's order.
[[nodiscard]] std::vector<std::span<const std::uint8_t>> raw_contents_of(std::span<const MessageImport> batch) {
    // These are views and no copies, so the batch has to stay unchanged and in place as long as a
    // file write uses them.
    std::vector<std::span<const std::uint8_t>> contents;
    contents.reserve(batch.size());
    for (const MessageImport& message : batch) contents.emplace_back(message.projection.raw);
    return contents;
}

// `written_ahead`, where given, are the batch's files begun before, each over the next of its contents in order: taken
// over here where none is finished yet, they name their files once the blob lock is held, in place of a write begun
// here, and go with the lock.
[[nodiscard]] std::expected<std::vector<BatchCopy>, StoreError> import_batch(
    Store& store, LocalId folder_id, std::span<const MessageImport> batch, const MessageImportHooks& hooks,
    const BatchRecord& record, bool reuse_copies = true, std::span<BlobBatchWrite* const> written_ahead = {}) {
    // Order matters throughout: the blob lock is taken first, then the files are begun and named,
    // the rows are written, and the files are finished just before the commit. The answer has one
    // copy for each message, in the batch's order. With `reuse_copies` false each message gets a
    // row of its own, even if the folder already holds equal bytes.
    const std::vector<std::span<const std::uint8_t>> contents = raw_contents_of(batch);
    auto folder = get_folder_record(store, folder_id);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->is_virtual) return std::unexpected(StoreError::invalid(texts::kImportIntoVirtualFolder));
    // The folder is checked before this return, so even an empty batch reports a missing or
    // virtual folder.
    if (batch.empty()) return std::vector<BatchCopy>();

    // Held until the rows are committed, so that the collector never sees a new file before a row holds it.
    auto lock = store.blob_lock().acquire();
    if (!lock) return std::unexpected(std::move(lock.error()));
    // The files are written on worker threads while the rows are written here; the transaction commits only once
    // finish() has made every file durable under its final name.
    std::vector<BlobBatchWrite> writing;
    // It is all or nothing: if one of the given writes is null or already finished, none is taken
    // over and the whole batch is written anew. Mixing both would break the order in which the
    // addresses are compared with the messages below.
    if (!written_ahead.empty() && std::ranges::none_of(written_ahead, [](const BlobBatchWrite* ahead) {
            return ahead == nullptr || ahead->finished();
        })) {
        // The writes are moved from their owner, so parsed placements hand over their files once.
        for (BlobBatchWrite* ahead : written_ahead) writing.push_back(std::move(*ahead));
    } else {
        writing.emplace_back(store, contents, hooks.files);
    }
    for (BlobBatchWrite& files_of : writing) files_of.name_files();
    // Stays empty until the rows and the caller's record are written. A failure before that point
    // therefore has no finished files to discard.
    std::optional<WrittenBlobs> files;

    auto imported = write_transaction(
        store,
        [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<std::vector<BatchCopy>, StoreError> {
            const RaisedPageCache cache(db, kBatchPageCacheKiB);
            // A copy marked deleted never stands for a new message, as in import_message_into_folder.
            auto duplicate = PreparedStatement::prepare(
                db, "SELECT id,remote_id FROM messages WHERE folder_id=?1 AND fingerprint=?2 AND remote_id IS NOT NULL "
                    "AND deleted=0 ORDER BY id");
            if (!duplicate) return sql_failure(std::move(duplicate.error()));
            // Both sizes take the raw length, and a hash that is already there only gains a
            // reference. Two equal messages that each get a row leave a new hash with a refcount
            // of 2.
            auto reference = PreparedStatement::prepare(
                db,
                "INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES (?1,?2,?2,1,unixepoch())"
                " ON CONFLICT(hash) DO UPDATE SET refcount=refcount+1");
            if (!reference) return sql_failure(std::move(reference.error()));
            auto inserter = MessageInserter::prepare(db);
            if (!inserter) return std::unexpected(std::move(inserter.error()));

            std::vector<BatchCopy> copies;
            copies.reserve(batch.size());
            std::int64_t unread = 0;
            StoreChange change = folder_messages_change(folder->account_id, folder_id, {}, ChangeAction::Saved);
            // A row of its own for the message, holding a reference to its content.
            const auto insert_row = [&](const MessageImport& message) -> std::expected<void, StoreError> {
                auto held = reference->run(
                    {message.projection.fingerprint, static_cast<std::int64_t>(message.projection.raw.size())});
                if (!held) return sql_failure(std::move(held.error()));
                auto id = inserter->insert(folder_id, folder->account_id, message.projection, message.envelope,
                                           message.document, std::nullopt, std::nullopt);
                if (!id) return std::unexpected(std::move(id.error()));
                copies.push_back(BatchCopy{*id, id->to_string()});
                change.ids.push_back(*id);
                if (!message.projection.flags.seen) ++unread;
                return {};
            };
            for (const auto& message : batch) {
                if (reuse_copies) {
                    // ORDER BY id makes the oldest suitable copy the answer. The search runs
                    // inside the transaction, so it also sees what the batch has written so far.
                    auto found = query_optional_row(duplicate->first_row(
                        {folder_id, message.projection.fingerprint},
                        [](const Row& row) -> std::expected<BatchCopy, SqlError> {
                            auto id = row.get<std::int64_t>(0);
                            auto remote_id = row.get<std::string>(1);
                            if (!id) return std::unexpected(std::move(id.error()));
                            if (!remote_id) return std::unexpected(std::move(remote_id.error()));
                            return BatchCopy{LocalId(*id), std::move(*remote_id)};
                        }));
                    if (!found) return sql_failure(std::move(found.error()));
                    if (*found) {
                        copies.push_back(std::move(**found));
                        // A reused copy takes no blob reference, isn't counted and isn't
                        // announced, yet it keeps its position in `copies`, on which the record
                        // steps rely.
                        continue;
                    }
                }
                if (auto inserted = insert_row(message); !inserted) return std::unexpected(std::move(inserted.error()));
            }
            if (auto counted = inserter->count_inserted(); !counted) return std::unexpected(std::move(counted.error()));
            // Only new rows count. Of five messages with two reused copies and one of the three
            // new ones already seen, the total grows by 3 and the unread count by 2.
            auto counted = add_to_folder_counts(db, folder_id, static_cast<std::int64_t>(change.ids.size()), unread);
            if (!counted) return sql_failure(std::move(counted.error()));
            // The record step runs before the files are finished. Its failure rolls the rows back,
            // and so does a failure of the files after it.
            if (record) {
                if (auto recorded = record(db, copies, changes); !recorded) {
                    return std::unexpected(std::move(recorded.error()));
                }
            }
            // What each write finished is kept as it comes, for the clean-up of a failure after it.
            files.emplace();
            for (BlobBatchWrite& files_of : writing) {
                // finish() is called in the order of the writes, each of which covers the next
                // stretch of the batch. The joined addresses therefore line up with the messages:
                // after a write of two, the next write's first address belongs to message 2.
                auto finished = files_of.finish();
                if (!finished) return std::unexpected(std::move(finished.error()));
                files->addresses.insert(files->addresses.end(), finished->addresses.begin(), finished->addresses.end());
                files->created.insert(files->created.end(), finished->created.begin(), finished->created.end());
            }
            // The numbers are compared first, so that the loop below can't read past the
            // addresses.
            if (files->addresses.size() != batch.size())
                return std::unexpected(StoreError::invalid(contracts::kMimeFingerprintMismatch));
            for (std::size_t i = 0; i < batch.size(); ++i) {
                // The address found in writing the file must be the fingerprint under which the
                // row and its blob reference were stored. One difference refuses the whole batch,
                // because that row would name content that isn't there.
                if (files->addresses[i] != batch[i].projection.fingerprint) {
                    return std::unexpected(StoreError::invalid(contracts::kMimeFingerprintMismatch));
                }
            }
            // A batch made up of reused copies only has changed no message, so it announces none.
            if (!change.ids.empty()) changes.push_back(std::move(change));
            if (hooks.before_commit) hooks.before_commit();
            return copies;
        });
    // A failed batch leaves no file that it created and no row holds: unfinished files go with `writing`; of the
    // finished ones, those without a row are removed. The blob lock is still held, so no other writer can have
    // taken one of them meanwhile; a file whose row exists (a commit reported as failed that went through) stays.
    if (!imported && files) discard_unheld_blob_files(store, files->created);
    return imported;
}

}  // namespace

std::expected<std::vector<std::string>, StoreError> import_messages_into_folder(Store& store, LocalId folder_id,
                                                                                std::span<const MessageImport> batch,
                                                                                const MessageImportHooks& hooks) {
    // The empty record is an empty function, which import_batch skips. Equal copies in the folder
    // are reused, so the ids answered may belong to older messages.
    auto copies = import_batch(store, folder_id, batch, hooks, {});
    if (!copies) return std::unexpected(std::move(copies.error()));
    std::vector<std::string> remote_ids;
    remote_ids.reserve(copies->size());
    for (auto& copy : *copies) remote_ids.push_back(std::move(copy.remote_id));
    return remote_ids;
}

std::expected<std::vector<std::string>, StoreError> import_new_messages_into_folder(
    Store& store, LocalId folder_id, std::span<const MessageImport> batch) {
    // The last argument turns reuse off, so a message whose bytes the folder already holds is
    // stored once more under a new id.
    auto copies = import_batch(store, folder_id, batch, {}, {}, false);
    if (!copies) return std::unexpected(std::move(copies.error()));
    std::vector<std::string> remote_ids;
    remote_ids.reserve(copies->size());
    for (auto& copy : *copies) remote_ids.push_back(std::move(copy.remote_id));
    return remote_ids;
}

std::expected<void, StoreError> import_job_messages(Store& store, LocalId job_id, LocalId folder_id,
                                                    std::span<const JobFileImport> files,
                                                    const contracts::JsonValue& options,
                                                    const std::optional<JobFinish>& finish) {
    // The part only points to the options and views the files, which is enough because the import
    // ends within this call.
    const JobImportPart part{job_id, files, &options, finish};
    return import_jobs_messages(store, folder_id, std::span(&part, 1));
}

std::expected<void, StoreError> import_jobs_messages(Store& store, LocalId folder_id,
                                                     std::span<const JobImportPart> parts) {
    // The files of all jobs are laid end to end in one batch, and `texts` keeps the encoded
    // options by part. Both are ready before the transaction starts, so the write lock isn't held
    // for copying or encoding.
    std::vector<MessageImport> batch;
    std::vector<std::string> texts;
    texts.reserve(parts.size());
    for (const auto& part : parts) {
        for (const auto& file : part.files) batch.push_back(file.message);
        texts.push_back(encode_json_column(*part.options));
    }
    const BatchRecord record = [&](sqlite3& db, std::span<const BatchCopy> copies,
                                   std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        auto item = PreparedStatement::prepare(
            db, "INSERT INTO job_items(job_id,seq,kind,local_id,fingerprint,target_folder_id,state,target_remote_id,"
                "attempts) VALUES(?1,?2,'message',?3,?4,?5,'done',?6,1) ON CONFLICT(job_id,seq) DO NOTHING");
        if (!item) return sql_failure(std::move(item.error()));
        std::size_t next = 0;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const auto& part = parts[p];
            // The jobs after the first must still be queued when the transaction runs. One that
            // has left that state refuses the whole import, including the rows of the other jobs.
            if (p > 0) {
                auto state = query_value<std::string>(db, "SELECT state FROM jobs WHERE id=?1", {part.job_id});
                if (!state) return sql_failure(std::move(state.error()));
                if (*state != records::bare_column_text(contracts::JobState::Queued)) {
                    return std::unexpected(StoreError::conflict(texts::kInvalidJobControl));
                }
            }
            for (const auto& file : part.files) {
                // `next` runs on across the parts, as the batch was laid out. With parts of two
                // and three files, the second part begins at copies[2].
                const auto& copy = copies[next++];
                // An item already recorded for this job and seq is left as it is and reports no
                // changed row. The staged reference is then not released a second time.
                auto recorded = item->run({part.job_id, file.seq, copy.id, file.message.projection.fingerprint,
                                           folder_id, copy.remote_id});
                if (!recorded) return sql_failure(std::move(recorded.error()));
                // The staged reference goes once, with the item that replaces it.
                if (*recorded > 0 && file.staged) {
                    if (auto released = release_blob_reference(db, *file.staged); !released) {
                        return sql_failure(std::move(released.error()));
                    }
                }
            }
            // Progress is saved with the messages it speaks of, so after an interruption the
            // options and the items describe the same point.
            auto saved = run_statement(db, "UPDATE jobs SET options_json=?1,updated_at=unixepoch() WHERE id=?2",
                                       {texts[p], part.job_id});
            if (!saved) return sql_failure(std::move(saved.error()));
            // A job that ends with this batch changes its state in the same transaction. It can't
            // appear finished without its messages, nor be left unfinished with its last ones
            // stored.
            if (part.finish) {
                auto ended = update_job_state_on(db, part.job_id, part.finish->state, part.finish->progress,
                                                 part.finish->error, changes);
                if (!ended) return std::unexpected(std::move(ended.error()));
            }
        }
        return {};
    };
    // Reuse stays on here, so a job item may name a message that the folder held before the
    // import.
    auto imported = import_batch(store, folder_id, batch, {}, record);
    if (!imported) return std::unexpected(std::move(imported.error()));
    return {};
}

std::expected<ParsedLocalPlacements, StoreError> parse_transfer_items_for_local_placing(
    Store& store, LocalId job_id, std::span<const LocalTransferPlacement> items, bool write_files_ahead) {
    // This read serves the parsing only. The plan is read again inside the placing transaction,
    // where the sources are checked against it.
    auto read = read_with(store, [&](sqlite3& db) { return records::read_message_transfer_plan(db, job_id); });
    if (!read) return std::unexpected(std::move(read.error()));
    const records::TransferPlan& planned = read->second;

    // Parsed before the transaction, as the provider's import parses them, on a few threads at once: on one it was
    // a third of the work a batch did in the store, all of it before the first row could be written.
    for (const LocalTransferPlacement& item : items)
        if (item.seq >= planned.sources.size()) return std::unexpected(StoreError::invalid(texts::kInvalidTransferItem));
    ParsedLocalPlacements parsed;
    parsed.target_account = planned.target.account_id;
    parsed.seqs.reserve(items.size());
    for (const LocalTransferPlacement& item : items) parsed.seqs.push_back(item.seq);
    std::vector<MessageImport>& batch = parsed.messages;
    batch.resize(items.size());
    // One char for each item and not vector<bool>, which packs its flags into shared bits: threads
    // that write neighbouring flags there would race.
    std::vector<char> unparsable(items.size(), 0);
    // Each call writes only to slot i of `batch` and `unparsable`, both sized beforehand, and only
    // reads the plan. That is why the threads need no lock.
    const auto parse_one = [&](std::size_t i) {
        const LocalTransferPlacement& item = items[i];
        const contracts::TransferSource& source = planned.sources[item.seq];
        const auto raw = std::as_bytes(item.content);
        // Date, flags and keywords come from the plan's record of the source, since the raw bytes
        // alone don't carry the state a mailbox keeps beside them.
        const contracts::MessageState state{{}, source.meta.received_at, source.meta.flags, source.meta.keywords};
        auto parsed_message = mime::parse_mime_message(raw, planned.target, state);
        if (!parsed_message) {
            unparsable[i] = 1;
            return;
        }
        MessageImport& message = batch[i];
        // The bytes are copied, so the parsed batch no longer depends on the caller's buffers and
        // can be placed later. The fingerprint is taken from the same content.
        message.projection.raw.assign(item.content.begin(), item.content.end());
        message.projection.fingerprint = contracts::Fingerprint::of(raw);
        message.projection.received_at = source.meta.received_at;
        message.projection.flags = source.meta.flags;
        message.projection.keywords = contracts::make_keyword_set(source.meta.keywords);
        message.envelope = envelope_headers(parsed_message->summary);
        message.document = build_search_document(message.envelope, std::move(parsed_message->text));
    };
    for_each_on_threads(items.size(), parse_one);
    // The flags are read after all threads are joined. A single unparsable message refuses the
    // whole batch, before anything is written to the store.
    if (std::ranges::find(unparsable, 1) != unparsable.end())
        return std::unexpected(StoreError::invalid(texts::kDestinationMimeUnparsable));
    if (!write_files_ahead) return parsed;
    // The write gets views into the messages held by `parsed`. Returning moves the vector, which
    // leaves its elements where they are in memory, so the views stay valid. The messages must not
    // be changed or resized before the placing is done. The files are named later, by import_batch
    // under the blob lock.
    parsed.files = std::make_unique<BlobBatchWrite>(store, raw_contents_of(batch), BlobBatchHooks{},
                                                    std::span<const contracts::Fingerprint>{},
                                                    BlobBatchStart::WrittenAhead);
    return parsed;
}

std::expected<std::vector<LocalTransferReceipt>, StoreError> place_transfer_items_locally(
    Store& store, LocalId job_id, std::span<const LocalTransferPlacement> items) {
    // No items means no work at all: neither the plan nor the job is read.
    if (items.empty()) return std::vector<LocalTransferReceipt>();
    auto parsed = parse_transfer_items_for_local_placing(store, job_id, items);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return place_parsed_transfer_items_locally(store, job_id, *parsed);
}

std::expected<std::vector<LocalTransferReceipt>, StoreError> place_parsed_transfer_items_locally(
    Store& store, LocalId job_id, const ParsedLocalPlacements& parsed) {
    const LocalPlacementPart part{job_id, &parsed};
    auto placed = place_parsed_transfer_items_of_jobs_locally(store, std::span(&part, 1));
    if (!placed) return std::unexpected(std::move(placed.error()));
    // One part was passed, so a successful answer holds exactly one list of receipts.
    return std::move(placed->front());
}

// Places the parsed items of one or more jobs in one transaction, so all of them are placed or
// none is. The jobs must share their destination folder. The answer has one list of receipts for
// each part, with the receipts in the order of the part's items.
std::expected<std::vector<std::vector<LocalTransferReceipt>>, StoreError> place_parsed_transfer_items_of_jobs_locally(
    Store& store, std::span<const LocalPlacementPart> parts) {
    using Receipts = std::vector<std::vector<LocalTransferReceipt>>;
    // One job's batch is imported from where it was parsed; batches placed together are gathered in one.
    std::vector<MessageImport> joined;
    std::optional<LocalId> folder_id;
    for (const LocalPlacementPart& part : parts) {
        // The items and messages are matched by position further on, so lists of unequal length
        // are refused before the store is touched.
        if (part.parsed == nullptr || part.parsed->seqs.size() != part.parsed->messages.size())
            return std::unexpected(StoreError::invalid(texts::kInvalidTransferItem));
        auto job = get_job_summary(store, part.job_id);
        if (!job) return std::unexpected(std::move(job.error()));
        if (job->target.folder_ids.empty())
            return std::unexpected(StoreError::invalid(texts::kMissingDestinationFolder));
        // Only the first destination folder of each job is used, and it has to be the same for
        // all: the batch is imported into a single folder.
        if (folder_id && *folder_id != job->target.folder_ids.front())
            return std::unexpected(StoreError::invalid(texts::kMissingDestinationFolder));
        folder_id = job->target.folder_ids.front();
        if (parts.size() > 1) joined.insert(joined.end(), part.parsed->messages.begin(), part.parsed->messages.end());
    }
    // A single part is viewed where it lies, which spares a copy of its raw bytes. Several parts
    // have been copied into `joined`, which must live until the receipts are built.
    const std::span<const MessageImport> batch =
        parts.size() == 1 ? std::span<const MessageImport>(parts.front().parsed->messages) : joined;
    // With no parts at all `folder_id` is still unset, and this return comes before it is read.
    // Parts without messages each get an empty list.
    if (batch.empty()) return Receipts(parts.size());

    std::vector<std::pair<LocalId, records::TransferPlan>> plans;
    const BatchRecord record = [&](sqlite3& db, std::span<const BatchCopy> all_copies,
                                   std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto kinds = PreparedStatement::prepare(db, "SELECT kind FROM accounts WHERE id=?1");
        if (!kinds) return sql_failure(std::move(kinds.error()));
        auto step = PreparedStatement::prepare(
            db, "UPDATE job_items SET state=?3,fingerprint=?4,target_remote_id=?5,last_error=NULL WHERE job_id=?1 AND "
                "seq=?2 AND state='pending'");
        if (!step) return sql_failure(std::move(step.error()));
        // The placed message takes over what the source carried, but a value it already has wins.
        // All right-hand sides see the row as it was before the update, so the test on
        // followup_due isn't disturbed by the new due date set beside it. A row without a due date
        // takes both the due date and the done mark of the source; a row with one keeps both of
        // its own.
        auto merge = PreparedStatement::prepare(
            db, "UPDATE messages SET followup_done=CASE WHEN followup_due IS NULL THEN ?3 ELSE followup_done END,"
                "followup_due=COALESCE(followup_due,?2),importance=CASE WHEN importance=0 THEN ?4 ELSE importance END,"
                "os_index_state='stale',os_index_at=NULL WHERE id=?1");
        if (!merge) return sql_failure(std::move(merge.error()));
        // Selecting from the categories table means that a category which is gone by now adds no
        // link and raises no error. OR IGNORE does the same for a link that exists.
        auto category = PreparedStatement::prepare(
            db, "INSERT OR IGNORE INTO message_categories(message_id,category_id) SELECT ?1,id FROM categories WHERE id=?2");
        if (!category) return sql_failure(std::move(category.error()));
        // Both conditions are needed: a source message held by another job keeps that hold.
        auto release = PreparedStatement::prepare(
            db, "UPDATE messages SET in_flight_job_id=NULL WHERE in_flight_job_id=?1 AND id=?2");
        if (!release) return sql_failure(std::move(release.error()));
        // The job is set running by its placing, where its run did not do it before (a write less before the
        // batch's download). A job after the first joined this placing while it waited: one paused or cancelled
        // meanwhile refuses the whole placing, and each job then places its own batch.
        auto running = PreparedStatement::prepare(
            db,
            "UPDATE jobs SET state='running',error=NULL,updated_at=unixepoch() WHERE id=?1 AND "
            "state IN('queued','running')");
        if (!running) return sql_failure(std::move(running.error()));
        std::size_t offset = 0;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const LocalId job_id = parts[p].job_id;
            const ParsedLocalPlacements& parsed = *parts[p].parsed;
            // `offset` cuts this job's share out of the joined batch. With parts of two and three
            // messages the second job gets positions 2 to 4 of both the copies and the messages.
            const std::span<const BatchCopy> copies = all_copies.subspan(offset, parsed.messages.size());
            const std::span<const MessageImport> messages(batch.data() + offset, parsed.messages.size());
            offset += parsed.messages.size();
            // A job in another state matches no row, so the number of changed rows tells whether
            // the job may still run. That number decides for the jobs after the first only.
            auto set_running = running->run({job_id});
            if (!set_running) return sql_failure(std::move(set_running.error()));
            if (p > 0 && *set_running != 1) return std::unexpected(StoreError::conflict(texts::kInvalidJobControl));
            // Read again on the transaction's own connection, since time has passed since the
            // parsing. The kind of job, the number of sources and their sizes are judged by this
            // plan.
            auto current = records::read_message_transfer_plan(db, job_id);
            if (!current) return std::unexpected(std::move(current.error()));
            const bool move = current->first == contracts::JobKind::MoveMessages;
            const records::TransferPlan& transfer = current->second;
            // The folder must belong to the very account that the plan names as its target, and
            // that account must be local. Otherwise the receipts would name an account that
            // doesn't hold the messages.
            auto local = query_value<bool>(db,
                                           "SELECT EXISTS(SELECT 1 FROM folders f JOIN accounts a ON a.id=f.account_id "
                                           "WHERE f.id=?1 AND a.kind='local' AND a.id=?2)",
                                           {*folder_id, transfer.target.account_id});
            if (!local) return sql_failure(std::move(local.error()));
            if (!*local) return std::unexpected(StoreError::invalid(texts::kMissingDestinationFolder));
            for (std::size_t i = 0; i < messages.size(); ++i) {
                const std::uint32_t seq = parsed.seqs[i];
                if (seq >= transfer.sources.size())
                    return std::unexpected(StoreError::invalid(texts::kInvalidTransferItem));
                const contracts::TransferSource& source = transfer.sources[seq];
                const MessageProjection& projection = messages[i].projection;
                // The source as staging checks it: its size, or the content address its cached body has.
                auto kind = kinds->first_row({source.remote.account_id},
                                             [](const Row& row) { return row.get<std::string>(0); });
                if (!kind) return sql_failure(std::move(kind.error()));
                // An unequal size counts as a change, unless the source has no cached fingerprint
                // and its account kind lists sizes loosely. For a listed size of 1000 and 1010
                // bytes received, such a source passes and any other is refused. At equal size a
                // cached fingerprint decides, and without one the source is accepted.
                const bool size_may_differ = !source.cached && records::source_size_listed_loosely(*kind);
                const bool changed = projection.raw.size() != source.size
                                         ? !size_may_differ
                                         : source.cached && *source.cached != projection.fingerprint;
                if (changed) return std::unexpected(StoreError::conflict(texts::kSourceMimeChanged));
                // A move keeps the staged reference until its item is done, as staging takes it; a copy is done now.
                std::optional<contracts::Fingerprint> staged;
                // For a move this reference comes on top of the one that the new row holds, and
                // the fingerprint is noted on the item. remove_local_message later compares that
                // fingerprint with the source's content. A copy stores null instead.
                if (move) {
                    if (auto added = add_blob_reference(db, projection.fingerprint, projection.raw.size()); !added)
                        return sql_failure(std::move(added.error()));
                    staged = projection.fingerprint;
                }
                // Only a pending item can take this step. If it was placed before, or its state
                // has changed in the meantime, no row matches and the whole placing is rolled
                // back, so an item can't leave two messages behind.
                auto moved = step->run({job_id, seq, move ? "verified" : "done", staged, copies[i].remote_id});
                if (!moved) return sql_failure(std::move(moved.error()));
                if (*moved != 1) return std::unexpected(StoreError::conflict(texts::kTransferCheckpointChanged));
                auto merged = merge->run({copies[i].id, source.followup_due, source.followup_done,
                                          contracts::importance_to_column(source.importance)});
                if (!merged) return sql_failure(std::move(merged.error()));
                // Categories are added to those the message has; none is taken away.
                for (LocalId each : source.categories) {
                    if (auto linked = category->run({copies[i].id, each}); !linked)
                        return sql_failure(std::move(linked.error()));
                }
                // A copy is finished with its source, so the source is released now. The source of
                // a move stays held by the job, which its later removal requires.
                if (!move) {
                    if (auto freed = release->run({job_id, source.id}); !freed)
                        return sql_failure(std::move(freed.error()));
                }
            }
            if (!move) {
                // The progress is counted from the items and not added up, so it stays right
                // however the items were spread over several placings. A move has no done items
                // yet from this step and leaves the number alone.
                auto counted = run_statement(db,
                                             "UPDATE jobs SET done=(SELECT count(*) FROM job_items WHERE job_id=?1 AND "
                                             "state='done'),updated_at=unixepoch() WHERE id=?1",
                                             {job_id});
                if (!counted) return sql_failure(std::move(counted.error()));
                if (auto recounted = recount_for_trash_transfer(db, transfer); !recounted) return recounted;
            }
            // Kept for the announcements, which need the plan after the transaction has ended.
            plans.emplace_back(job_id, transfer);
        }
        return {};
    };
    std::vector<BlobBatchWrite*> written_ahead;
    // A part that was parsed without writing files ahead gives a null pointer here, which makes
    // import_batch write all the files itself. The pointers follow the order of the parts, and so
    // the order of the joined messages.
    for (const LocalPlacementPart& part : parts) written_ahead.push_back(part.parsed->files.get());
    // Reuse is off because each item must have a message of its own: two items with equal bytes
    // would otherwise share one row, and their follow-ups and categories would be mixed.
    auto placed = import_batch(store, *folder_id, batch, {}, record, false, written_ahead);
    if (!placed) return std::unexpected(std::move(placed.error()));
    // Published only after the placing has succeeded, so listeners aren't told of rows that were
    // rolled back.
    for (const auto& [job_id, plan] : plans) publish_folder_and_message_changes(store, job_id, plan);
    Receipts receipts;
    // `at` runs through the whole batch while `i` starts again for each part, which deals the
    // copies back to the jobs they came from.
    std::size_t at = 0;
    for (const LocalPlacementPart& part : parts) {
        auto& own = receipts.emplace_back();
        own.reserve(part.parsed->messages.size());
        for (std::size_t i = 0; i < part.parsed->messages.size(); ++i, ++at)
            own.push_back(LocalTransferReceipt{
                contracts::RemoteRef{part.parsed->target_account, std::move((*placed)[at].remote_id), std::nullopt},
                batch[at].projection.fingerprint});
    }
    return receipts;
}

std::expected<void, StoreError> set_message_keywords(Store& store, LocalId message_id, std::span<const std::string> add,
                                                     std::span<const std::string> remove) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
        // Gives NotFound for an unknown message before its keywords are read, and supplies the
        // account and folder for the announcement.
        auto place = message_place(db, message_id);
        if (!place) return std::unexpected(std::move(place.error()));
        auto stored = query_value<std::string>(db, "SELECT keywords_json FROM messages WHERE id=?1", {message_id});
        if (!stored) return sql_failure(std::move(stored.error()));
        auto current = decode_json_column<std::vector<std::string>>(*stored);
        if (!current) return std::unexpected(std::move(current.error()));
        // The set removes duplicates and sorts, so equal keywords give equal stored text.
        // Additions come before removals, so a keyword named in both is gone: from a and b, adding
        // c and removing b and c leaves a.
        std::set<std::string> keywords(current->begin(), current->end());
        keywords.insert(add.begin(), add.end());
        for (const auto& keyword : remove) keywords.erase(keyword);
        const std::string text = encode_json_column(std::vector<std::string>(keywords.begin(), keywords.end()));
        auto updated = run_statement(db, "UPDATE messages SET keywords_json=?1 WHERE id=?2", {text, message_id});
        if (!updated) return sql_failure(std::move(updated.error()));
        // Announced even when the keywords come out as they were, since the old and new texts
        // aren't compared.
        changes.push_back(
            folder_messages_change(place->account_id, place->folder_id, {message_id}, ChangeAction::Changed));
        return {};
    });
}

namespace {

// Checks that the message may go and removes it with its index entry and blob reference, inside the caller's write
// transaction. Answers where it was.
[[nodiscard]] std::expected<MessagePlace, StoreError> remove_local_message(sqlite3& db, LocalId message_id,
                                                                           const std::optional<VerifiedMove>& move) {
    // The place is read while the row still exists, because the caller needs it for the counts and
    // the announcement. All checks come before the purge, and an error in one of them makes the
    // caller's transaction roll back.
    auto place = message_place(db, message_id);
    if (!place) return std::unexpected(std::move(place.error()));
    if (auto editable = ensure_draft_editable(db, message_id); !editable) return std::unexpected(editable.error());
    if (!move) {
        // Without a verified move, a message that a transfer holds may not go: the job still needs
        // its source.
        if (auto free = ensure_message_not_in_transfer(db, message_id); !free) return std::unexpected(free.error());
    } else {
        // One query asks for everything that makes the removal of a moved source right. The item
        // must be this message's and verified, its fingerprint must equal the content the row has
        // now, the job must be a move that is queued or running and must hold the message, and the
        // account must be local. If the content changed after the placing, the hashes differ and
        // the source stays.
        auto verified = query_value<bool>(
            db,
            "SELECT EXISTS(SELECT 1 FROM job_items i JOIN jobs j ON j.id=i.job_id JOIN messages m ON m.id=i.local_id "
            "JOIN accounts a ON a.id=m.account_id WHERE i.job_id=?1 AND i.seq=?2 AND i.local_id=?3 AND "
            "i.state='verified' AND i.fingerprint=m.blob_hash AND m.in_flight_job_id=j.id AND a.kind='local' AND "
            "j.kind=?4 AND j.state IN('queued','running'))",
            {move->job_id, move->seq, message_id, records::serialize_job_kind(contracts::JobKind::MoveMessages)});
        if (!verified) return sql_failure(std::move(verified.error()));
        if (!*verified) return std::unexpected(StoreError::conflict(texts::kSourceDeletionNeedsVerifiedMove));
    }
    if (auto purged = purge_message_row(db, message_id, texts::kSearchTermsNeedReconciliation); !purged) {
        return std::unexpected(std::move(purged.error()));
    }
    return *place;
}

}  // namespace

std::expected<void, StoreError> delete_moved_source_message(Store& store, LocalId message_id,
                                                            const std::optional<VerifiedMove>& move) {
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto place = remove_local_message(db, message_id, move);
            if (!place) return std::unexpected(std::move(place.error()));
            // The whole account is counted again, after the purge and in the same transaction, so
            // that the counts and the messages change together.
            if (auto counted = recount_folder_counts(db, place->account_id); !counted) {
                return sql_failure(std::move(counted.error()));
            }
            changes.push_back(
                folder_messages_change(place->account_id, place->folder_id, {message_id}, ChangeAction::Removed));
            return {};
        });
}

std::expected<void, StoreError> delete_local_messages(Store& store, std::span<const LocalId> message_ids) {
    std::vector<LocalId> ids(message_ids.begin(), message_ids.end());
    // Repeated ids are dropped, because the second removal of a message would find no row and its
    // NotFound would undo the whole batch. For 7, 3, 7 the messages removed are 3 and 7.
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            // Grouping gives one announcement for each folder instead of one for each message.
            // Three messages from two folders of one account make two groups and a single recount.
            std::map<std::pair<LocalId, LocalId>, std::vector<LocalId>> removed;  // by account and folder
            for (LocalId id : ids) {
                auto place = remove_local_message(db, id, std::nullopt);
                if (!place) return std::unexpected(std::move(place.error()));
                removed[{place->account_id, place->folder_id}].push_back(id);
            }
            std::set<LocalId> accounts;
            for (auto& [where, removed_ids] : removed) {
                // insert() reports true only the first time an account is seen, so an account with
                // several affected folders is counted once. This loop starts after the last
                // removal, so the count sees all of them.
                if (accounts.insert(where.first).second) {
                    if (auto counted = recount_folder_counts(db, where.first); !counted) {
                        return sql_failure(std::move(counted.error()));
                    }
                }
                // The ids are moved out of the group, which isn't read again. The key stays
                // usable, since only the list is given away.
                changes.push_back(
                    folder_messages_change(where.first, where.second, std::move(removed_ids), ChangeAction::Removed));
            }
            return {};
        });
}

std::expected<void, StoreError> delete_transfer_source(Store& store, LocalId job_id, std::uint32_t seq) {
    // The single number is viewed as a span of one, so one source and many follow the same checks.
    return delete_transfer_sources(store, job_id, std::span(&seq, 1));
}

std::expected<void, StoreError> delete_transfer_sources(Store& store, LocalId job_id,
                                                        std::span<const std::uint32_t> seqs) {
    if (seqs.empty()) return {};
    // Read before the write transaction and used to turn each seq into its source message. The
    // state of the item is not taken from here: remove_local_message checks it again in the
    // transaction.
    auto journal = read_transfer_journal(store, job_id);
    if (!journal) return std::unexpected(std::move(journal.error()));
    // All numbers are checked before the first removal, as they index the journal below. A journal
    // of four items accepts 0 to 3.
    for (std::uint32_t seq : seqs)
        if (seq >= journal->size()) return std::unexpected(StoreError(store_error::NotFound{}));
    // The folders' counts are counted again once for the batch, where each message counted its account again.
    return write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            std::map<std::pair<LocalId, LocalId>, std::vector<LocalId>> removed;  // by account and folder
            for (std::uint32_t seq : seqs) {
                const LocalId message_id = (*journal)[seq].source.id;
                // Naming the job and the item selects the strict check, so a source goes only once
                // its own item is verified. One that isn't rolls back the removals before it too.
                auto place = remove_local_message(db, message_id, VerifiedMove{job_id, seq});
                if (!place) return std::unexpected(std::move(place.error()));
                removed[{place->account_id, place->folder_id}].push_back(message_id);
            }
            std::set<LocalId> accounts;
            for (auto& [where, removed_ids] : removed) {
                if (accounts.insert(where.first).second) {
                    // A failed recount also undoes the removals, so the folders don't keep counts
                    // that include messages already gone.
                    if (auto counted = recount_folder_counts(db, where.first); !counted)
                        return sql_failure(std::move(counted.error()));
                }
                changes.push_back(
                    folder_messages_change(where.first, where.second, std::move(removed_ids), ChangeAction::Removed));
            }
            return {};
        });
}

}  // namespace quillpost::store
