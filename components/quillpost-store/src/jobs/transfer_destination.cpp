/*
 * Records the verified destination copy of a transferred message as a row of the destination
 * account. The row is looked up by account and remote id; without a match a new one is inserted,
 * otherwise the existing one is refused if it is busy or holds other content, and completed if
 * not. Both paths then share the steps for attachments, categories, follow-up, importance, folder
 * counts and the change to announce. The caller holds a blob reference beforehand and learns from
 * content_written whether the row took it over. An error can come after some updates, so the work
 * relies on the surrounding write transaction being rolled back.
 */
#include "jobs/transfer_destination.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "json_columns.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "sql_failure.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
// An empty blob_hash means the row has no content yet and can take the copy's.
struct ExistingRow {
    std::int64_t id = 0;
    std::optional<Bytes> blob_hash;
    std::int64_t folder_id = 0;
    bool busy = false;
};

[[nodiscard]] std::expected<std::optional<ExistingRow>, SqlError> find_destination_row(sqlite3& db,
                                                                                       const DestinationCopy& copy) {
    // The fourth column is the busy flag. With job_id 7, a row held by job 7 or by none is free
    // and one held by job 8 is busy. json_type gives SQL NULL only for an absent path, so a draft
    // or submission key counts even when its JSON value is null.
    return query_optional_row(query_first_row(
        db,
        "SELECT id,blob_hash,folder_id,(in_flight_job_id IS NOT NULL AND in_flight_job_id<>?3) OR "
        "json_type(sidecar_json,'$.draft') IS NOT NULL OR json_type(sidecar_json,'$.submission') IS NOT NULL FROM "
        "messages WHERE account_id=?1 AND remote_id=?2",
        {copy.destination.account_id, copy.destination.remote_id, copy.job_id},
        [](const Row& r) -> std::expected<ExistingRow, SqlError> {
            ExistingRow row;
            auto id = r.get<std::int64_t>(0);
            if (!id) return std::unexpected(std::move(id.error()));
            auto hash = r.get<std::optional<Bytes>>(1);
            if (!hash) return std::unexpected(std::move(hash.error()));
            auto folder = r.get<std::int64_t>(2);
            if (!folder) return std::unexpected(std::move(folder.error()));
            auto busy = r.get<bool>(3);
            if (!busy) return std::unexpected(std::move(busy.error()));
            return ExistingRow{*id, std::move(*hash), *folder, *busy};
        }));
}

// The existing row takes the canonical content when it has none; true when it did.
[[nodiscard]] std::expected<bool, StoreError> adopt_content(sqlite3& db, const ExistingRow& row,
                                                            const DestinationCopy& copy) {
    const LocalId id(row.id);
    const auto& fingerprint = copy.staged.fingerprint.bytes;
    // Existing content is never overwritten: the stored hash must equal the copy's in length and
    // bytes, or the copy is refused.
    if (row.blob_hash) {
        if (row.blob_hash->size() != fingerprint.size() ||
            !std::equal(row.blob_hash->begin(), row.blob_hash->end(), fingerprint.begin())) {
            return std::unexpected(StoreError::conflict(texts::kDestinationContentFixed));
        }
    }
    // The row keeps its own folder_id and gains the destination folder as a further membership.
    // This comes before the early return below, so a row that already has its content gets the
    // membership too.
    if (row.folder_id != copy.folder.id.value()) {
        auto member = run_statement(db, "INSERT OR IGNORE INTO message_folders(message_id,folder_id) VALUES(?1,?2)",
                                    {id, copy.folder.id});
        if (!member) return sql_failure(std::move(member.error()));
    }
    // False tells the caller that its blob reference was not used and has to be given back.
    if (row.blob_hash) return false;
    auto stored = query_value<std::optional<std::string>>(db, "SELECT sidecar_json FROM messages WHERE id=?1", {id});
    if (!stored) return sql_failure(std::move(stored.error()));
    auto sidecar = records::deserialize_message_sidecar(*stored);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    // Removing the old search entry takes the document it was made from, so the stored one must be
    // present and must be read before it is replaced.
    if (!sidecar->index) return std::unexpected(StoreError::invalid(texts::kMissingDestinationIndex));
    if (auto removed = remove_search_document(db, id, *sidecar->index); !removed) return std::unexpected(removed.error());
    if (auto added = insert_search_document(db, id, copy.document); !added) return std::unexpected(added.error());
    // The sidecar takes the document just indexed, so that it goes on describing what the search
    // index holds.
    sidecar->index = copy.document;
    const std::string text = records::serialize_message_sidecar(*sidecar);
    auto updated =
        run_statement(db, "UPDATE messages SET blob_hash=?2,fingerprint=?2,body_cached=1,sidecar_json=?3 WHERE id=?1",
                      {id, copy.staged.fingerprint, text});
    if (!updated) return sql_failure(std::move(updated.error()));
    return true;
}

}  // namespace

std::expected<DestinationRow, StoreError> replace_destination_message(Store& store, const DestinationCopy& copy) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) {
        return replace_destination_message_on(db, copy, changes);
    });
}

std::expected<DestinationRow, StoreError> replace_destination_message_on(sqlite3& db, const DestinationCopy& copy,
                                                                         std::vector<StoreChange>& changes) {
    auto existing = find_destination_row(db, copy);
    if (!existing) return sql_failure(std::move(existing.error()));
    // The folders' counts move by what the row counted for before and after, where a recount of the whole
    // account for each message made a transfer into a large account quadratic.
    std::vector<FolderCountShare> before;
    // The shares must be taken before the first change to the row. For a new row the list stays
    // empty, so its whole share is added afterwards.
    if (*existing) {
        auto counted = folder_count_shares(db, copy.folder.account_id, std::vector<LocalId>{LocalId((*existing)->id)});
        if (!counted) return sql_failure(std::move(counted.error()));
        before = std::move(*counted);
    }
    DestinationRow result;
    if (!*existing) {
        auto id = insert_message(db, copy.folder.id, copy.folder.account_id, copy.staged, copy.envelope,
                                 copy.document, std::nullopt, copy.destination.remote_id);
        if (!id) return std::unexpected(std::move(id.error()));
        // insert_message is given the remote id but not the revision, which is therefore set in a
        // second statement.
        auto revised =
            run_statement(db, "UPDATE messages SET remote_rev=?2 WHERE id=?1", {*id, copy.destination.remote_rev});
        if (!revised) return sql_failure(std::move(revised.error()));
        result = DestinationRow{*id, true};
    } else {
        const ExistingRow& row = **existing;
        if (row.busy) return std::unexpected(StoreError::conflict(texts::kDestinationBusy));
        if (row.id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        auto adopted = adopt_content(db, row, copy);
        if (!adopted) return std::unexpected(std::move(adopted.error()));
        result = DestinationRow{LocalId(row.id), *adopted};
    }
    const LocalId id = result.message_id;
    // Applies to inserted and existing rows alike, so an existing row's attachment list is
    // replaced even when its content was already there.
    if (copy.rewrite_attachments) {
        auto rewritten = run_statement(db, "UPDATE messages SET attachments_json=?2,has_attachments=?3 WHERE id=?1",
                                       {id, encode_json_column(copy.envelope.attachments),
                                        copy.envelope.has_attachments});
        if (!rewritten) return sql_failure(std::move(rewritten.error()));
    }
    // Selecting the id from categories means a category that no longer exists links nothing
    // instead of failing the copy, and OR IGNORE passes over a link already present.
    for (LocalId category : copy.categories) {
        auto linked = run_statement(db,
                                    "INSERT OR IGNORE INTO message_categories(message_id,category_id) SELECT ?1,id "
                                    "FROM categories WHERE id=?2",
                                    {id, category});
        if (!linked) return sql_failure(std::move(linked.error()));
    }
    // Both follow-up expressions see the old followup_due, whatever their order. A row without a
    // due time takes the copy's due and done together; a row due at 300 and not done keeps both,
    // even if the copy says 500 and done. Importance is taken over only where the row has 0.
    auto merged = run_statement(
        db,
        "UPDATE messages SET followup_done=CASE WHEN followup_due IS NULL THEN ?3 ELSE followup_done END,"
        "followup_due=COALESCE(followup_due,?2),importance=CASE WHEN importance=0 THEN ?4 ELSE importance END,"
        "os_index_state='stale',os_index_at=NULL WHERE id=?1",
        {id, copy.followup_due, copy.followup_done, contracts::importance_to_column(copy.importance)});
    if (!merged) return sql_failure(std::move(merged.error()));
    // Taken after the last change to the row, so the difference from the earlier shares is exactly
    // what this call contributed to the folder counts.
    auto after = folder_count_shares(db, copy.folder.account_id, std::vector<LocalId>{id});
    if (!after) return sql_failure(std::move(after.error()));
    if (auto shifted = shift_folder_counts(db, copy.folder.account_id, before, *after); !shifted) {
        return sql_failure(std::move(shifted.error()));
    }
    // Added last, so a refused copy leaves no change in the list. The list is appended to because
    // a batch passes the same one for several copies.
    changes.push_back(StoreChange{.folder_id = copy.folder.id,
                                  .ids = {id},
                                  .account_id = copy.folder.account_id,
                                  .action = ChangeAction::Saved,
                                  .kind = ChangeKind::Messages});
    return result;
}

StoreError destination_mime_parse_error() {
    return StoreError::invalid(texts::kDestinationMimeUnparsable);
}

}  // namespace quillpost::store
