/*
 * Builds the folder-purge payloads, converts them and the collaboration payloads to and from
 * column text, and decides whether a stored row may be replayed. Each builder fixes a version
 * together with a set of flags, and the purge check accepts just those combinations, so a change
 * to one side needs the same change on the other. Both checks compare a payload with the kind and
 * account of its row and answer a mismatch with an error, leaving the payload untouched.
 */
#include "records/trash_collaboration.hpp"

#include "json_columns.hpp"
#include "lookups/jobs.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::records {

// Shares version 1 with empty_trash_operation; delete_root, true here, is what tells the two
// apart.
TrashOperation delete_folder_operation(LocalId root, RemoteRef folder) {
    return TrashOperation{1, root, std::move(folder), true, false, std::nullopt};
}
// The one form with move_to_trash set, which is why it has a version of its own.
TrashOperation move_folder_to_trash_operation(LocalId root, RemoteRef folder) {
    return TrashOperation{2, root, std::move(folder), true, true, std::nullopt};
}
// Carries the new name in rename_to, so it fits a RenameFolder row and no other.
TrashOperation rename_folder_into_trash_operation(LocalId root, RemoteRef folder, std::string new_name) {
    return TrashOperation{3, root, std::move(folder), true, false, std::move(new_name)};
}
// With delete_root false the root folder itself stays, and the check accepts this form for an
// EmptyTrash row alone.
TrashOperation empty_trash_operation(LocalId root, RemoteRef folder) {
    return TrashOperation{1, root, std::move(folder), false, false, std::nullopt};
}

// A payload with neither flag is a contact. One with both flags would be named an event here, and
// check_collaboration_replayable then refuses it because `tasks` does not fit an event row.
LocalOpKind collaboration_kind(const CollaborationOperation& operation) noexcept {
    if (operation.events) return operation.is_delete ? LocalOpKind::DeleteEvent : LocalOpKind::UpsertEvent;
    if (operation.tasks) return operation.is_delete ? LocalOpKind::DeleteTask : LocalOpKind::UpsertTask;
    return operation.is_delete ? LocalOpKind::DeleteContact : LocalOpKind::UpsertContact;
}

std::uint8_t collaboration_version(bool send_scheduling_messages) noexcept {
    return send_scheduling_messages ? 2 : 1;
}

std::string serialize_trash_operation(const TrashOperation& operation) {
    return contracts::json::write_json(operation);
}

std::expected<TrashOperation, StoreError> deserialize_trash_operation(std::string_view text) {
    return decode_json_column<TrashOperation>(text);
}

contracts::JsonValue collaboration_operation_to_value(const CollaborationOperation& operation) {
    return contracts::json::to_json_value(operation);
}

std::string serialize_collaboration_operation(const CollaborationOperation& operation) {
    return encode_json_column(operation);
}

std::expected<CollaborationOperation, StoreError> deserialize_collaboration_operation(std::string_view text) {
    return decode_json_column<CollaborationOperation>(text);
}

std::expected<void, StoreError> check_trash_operation_replayable(const TrashOperation& operation, LocalOpKind kind,
                                                                 LocalId account_id, AccountKind account_kind,
                                                                 bool target_is_current) {
    const bool renames = operation.rename_to.has_value();
    // Stays false for a version without a case, so a row of version 4, say, is refused instead of
    // being replayed under rules that do not describe it.
    bool form = false;
    switch (operation.version) {
        case 1:
            form = !renames && !operation.move_to_trash;
            break;
        case 2:
            form = !renames && operation.delete_root && operation.move_to_trash;
            break;
        case 3:
            form = renames && operation.delete_root && !operation.move_to_trash;
            break;
        default:
            break;
    }
    const bool is_rename = kind == LocalOpKind::RenameFolder;
    const bool deletes = is_rename || kind == LocalOpKind::DeleteFolder;
    // A new name must come with RenameFolder and with nothing else, and delete_root must be true
    // for RenameFolder and DeleteFolder but false for EmptyTrash. For example, version 1 with
    // delete_root true has a valid form, yet on an EmptyTrash row `deletes` is false and the
    // payload is refused.
    const bool fits_kind = (is_rename || kind == LocalOpKind::DeleteFolder || kind == LocalOpKind::EmptyTrash) &&
                           renames == is_rename && operation.delete_root == deletes;
    // Renaming into the trash is accepted for IMAP accounts only, moving to it for IMAP and EWS;
    // the plain version 1 forms pass for every account kind.
    const bool account_allows =
        (!renames || account_kind == AccountKind::Imap) &&
        (!operation.move_to_trash || account_kind == AccountKind::Imap || account_kind == AccountKind::ExchangeEws);
    if (!form || !fits_kind || operation.folder.account_id != account_id || !account_allows || !target_is_current) {
        return std::unexpected(StoreError::invalid(texts::kInvalidTrashOperation));
    }
    return {};
}

std::expected<void, StoreError> check_trash_operation_replayable(sqlite3& db, const TrashOperation& operation,
                                                                 LocalOpKind kind, LocalId account_id,
                                                                 AccountKind account_kind, LocalId op_id) {
    const bool deletion = kind == LocalOpKind::RenameFolder || kind == LocalOpKind::DeleteFolder;
    // Asked before the payload's own rules, so that a failed lookup comes back as the store's
    // error and not as an invalid operation.
    auto current =
        purge_op_target_is_current(db, operation.root, account_id, operation.folder.remote_id, deletion, op_id);
    if (!current) return std::unexpected(StoreError(std::move(current.error())));
    return check_trash_operation_replayable(operation, kind, account_id, account_kind, *current);
}

std::expected<void, StoreError> check_collaboration_replayable(const CollaborationOperation& operation,
                                                               LocalOpKind kind, LocalId account_id) {
    const bool event_kind = kind == LocalOpKind::UpsertEvent || kind == LocalOpKind::DeleteEvent;
    const bool task_kind = kind == LocalOpKind::UpsertTask || kind == LocalOpKind::DeleteTask;
    const bool delete_kind =
        kind == LocalOpKind::DeleteEvent || kind == LocalOpKind::DeleteContact || kind == LocalOpKind::DeleteTask;
    // For a contact row both event_kind and task_kind are false, so a contact payload must have
    // both flags clear.
    if (operation.events != event_kind || operation.tasks != task_kind || operation.is_delete != delete_kind) {
        return std::unexpected(StoreError::invalid(texts::kCollaborationKindMismatch));
    }
    // Version 2 passes with or without scheduling messages, version 1 only without them.
    const bool version = operation.version == 2 || (operation.version == 1 && !operation.send_scheduling_messages);
    const bool scheduling = !operation.send_scheduling_messages || operation.events;
    const bool one_kind = !(operation.events && operation.tasks);
    const bool collection = operation.collection.account_id == account_id && !operation.collection.remote_id.empty();
    // An update or deletion of an existing object must name its revision and lie in the row's
    // account; a payload without `existing` has nothing to test here.
    const bool existing = !operation.existing ||
                          (operation.existing->account_id == account_id && operation.existing->remote_rev.has_value());
    if (!version || !scheduling || !one_kind || !collection || !existing) {
        return std::unexpected(StoreError::invalid(texts::kInvalidCollaborationTarget));
    }
    return {};
}

}  // namespace quillpost::store::records
