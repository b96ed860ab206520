/*
 * Reads a message as an editable draft, and writes newly built content over a message's row. A
 * draft is recognised by the draft object in the row's sidecar JSON, whose version and revision
 * are checked before the record is handed out. Writing content also updates the thread the message
 * belongs to. Both functions work on the caller's connection and open no transaction, so a caller
 * that needs the message and thread updates to succeed or fail together must supply one.
 */
#include "quillpost/store/mail/managed_drafts.hpp"

#include <limits>
#include <string>
#include <utility>

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {
namespace {

// NULL passes through as an empty optional, which lets the caller tell a missing value from a bad
// one. A value below 0 or above max becomes an IntegerRange error.
[[nodiscard]] std::expected<std::optional<std::int64_t>, SqlError> read_bounded(const Row& row, std::string_view column,
                                                                                std::int64_t max) {
    auto value = read_column<std::optional<std::int64_t>>(row, column);
    if (!value) return std::unexpected(std::move(value.error()));
    if (*value && (**value < 0 || **value > max)) {
        // The error wants a column index while the caller gave a name, so the name is resolved
        // again; index 0 stands in if that fails.
        return std::unexpected(SqlError{sql::IntegerRange{ColumnRef(column).resolve(row).value_or(0), **value}});
    }
    return *value;
}

// Carries the draft fields out of the row mapper beside the record, so that a missing or
// unsuitable draft can be judged afterwards as a conflict and not as an SQL error.
struct DraftRow {
    contracts::Message record;
    std::optional<std::int64_t> version;
    std::optional<std::int64_t> revision;
};

}  // namespace

std::expected<ManagedDraft, StoreError> read_managed_draft(sqlite3& db, contracts::LocalId message_id) {
    // json_extract gives NULL for a path that is absent, so a message without a draft object still
    // maps, with version and revision empty.
    auto row = query_first_row(
        db,
        "SELECT m.*,json_extract(m.sidecar_json,'$.received_at') AS precise_received_at,"
        "json_extract(m.sidecar_json,'$.draft.version') AS draft_version,"
        "json_extract(m.sidecar_json,'$.draft.revision') AS draft_revision FROM messages m WHERE m.id=?1",
        {message_id}, [](const Row& columns) -> std::expected<DraftRow, SqlError> {
            auto record = map_message_record_row(columns);
            if (!record) return std::unexpected(std::move(record.error()));
            auto version = read_bounded(columns, "draft_version", 255);
            if (!version) return std::unexpected(std::move(version.error()));
            // The bound makes the later cast to 32 bits lossless: without it, a stored 4294967296
            // would turn into revision 0.
            auto revision = read_bounded(columns, "draft_revision", std::numeric_limits<std::uint32_t>::max());
            if (!revision) return std::unexpected(std::move(revision.error()));
            return DraftRow{std::move(*record), *version, *revision};
        });
    if (!row) {
        if (row.error().is<sql::NoRow>()) return std::unexpected(StoreError(store_error::NotFound{}));
        return std::unexpected(StoreError(std::move(row.error())));
    }
    // This test must stay ahead of the next one, which dereferences the revision. A missing
    // revision means the message is no managed draft; a revision of 0 passes here and is refused
    // below as not editable.
    if (!row->revision) return std::unexpected(StoreError::conflict(texts::kNotManagedDraft));
    // An empty version compares unequal to 1, so a sidecar with a revision but no version is
    // refused as well.
    const bool editable = row->version == 1 && *row->revision != 0 && row->record.flags.draft &&
                          !row->record.flags.deleted;
    if (!editable) return std::unexpected(StoreError::conflict(texts::kDraftNotEditable));
    return ManagedDraft{std::move(row->record), message_id, static_cast<std::uint32_t>(*row->revision)};
}

// Replaces what derives from the message's content and leaves its flags, folder and sidecar alone.
// The fingerprint doubles as blob_hash and body_cached is set to 1, yet no blob is stored here, so
// the caller has to see to that.
std::expected<void, StoreError> update_message_content(sqlite3& db, contracts::LocalId message_id,
                                                       const contracts::Fingerprint& fingerprint,
                                                       const StoredContent& content, const MessageEnvelope& parsed) {
    using contracts::json::write_json;
    // Used for the message and for its thread, where it can only raise newest_at: with 500 stored,
    // a received time of 400 leaves 500 and 600 replaces it.
    const std::int64_t received = content.received_at.unix_seconds();
    // A message without a sent date stores NULL, which clears any earlier value.
    const SqlParam sent = parsed.sent_at ? SqlParam(parsed.sent_at->unix_seconds()) : SqlParam(std::nullopt);
    const std::string from = write_json(parsed.from), to = write_json(parsed.to), cc = write_json(parsed.cc),
                      bcc = write_json(parsed.bcc), reply_to = write_json(parsed.reply_to),
                      attachments = write_json(parsed.attachments);
    auto updated = run_statement(
        db,
        "UPDATE messages SET fingerprint=?2,blob_hash=?2,message_id=?3,size=?4,received_at=?5,sent_at=?6,from_json=?7,"
        "to_json=?8,cc_json=?9,bcc_json=?10,reply_to_json=?11,subject=?12,snippet=?13,has_attachments=?14,"
        "attachments_json=?15,body_cached=1 WHERE id=?1",
        {message_id, fingerprint, parsed.message_id, static_cast<std::int64_t>(content.size), received, sent, from,
         to, cc, bcc, reply_to, parsed.subject, parsed.snippet, parsed.has_attachments, attachments});
    if (!updated) return std::unexpected(StoreError(std::move(updated.error())));
    // A newer message of the thread keeps the thread's place in date-ordered lists.
    auto thread = run_statement(db,
                                "UPDATE threads SET subject_norm=?2,newest_at=max(newest_at,?3) WHERE id=(SELECT "
                                "thread_id FROM messages WHERE id=?1)",
                                {message_id, normalize_thread_subject(parsed.subject), received});
    if (!thread) return std::unexpected(StoreError(std::move(thread.error())));
    return {};
}

}  // namespace quillpost::store
