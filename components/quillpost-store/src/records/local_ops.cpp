/*
 * Queues local operations as rows with a JSON payload, and checks and reads such payloads. The
 * typed inserts turn their record into text and meet in one insert that asks about account
 * removal, draws an identifier and writes the row. A collaboration change takes a longer path:
 * rows of the same item that the server refused are deleted and their blob references released,
 * waiting changes are ruled out, and then the new row and its own blob reference are added. These
 * are separate statements, so the caller's transaction must hold them together and roll back on an
 * error.
 */
#include "records/local_ops.hpp"

#include "json_columns.hpp"
#include "local_ids.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/texts.hpp"
#include "records/enum_columns.hpp"

namespace quillpost::store::records {
namespace {

constexpr std::size_t kMaxDeletedMessages = 256;

}  // namespace

// The removal check runs before an identifier is drawn or a row written, so a refused account
// costs neither. The callback in `steps` must be set, since calling an empty std::function throws.
std::expected<LocalId, StoreError> insert_local_op_text(sqlite3& db, const LocalOpInsertSteps& steps,
                                                        LocalId account_id, LocalOpKind kind,
                                                        std::string_view payload_text) {
    if (auto allowed = steps.ensure_account_not_removing(db, account_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    auto id = next_local_id(db, LocalIdKind::Operation);
    if (!id) return std::unexpected(std::move(id.error()));
    if (id->value() < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    const std::string kind_text = serialize_local_op_kind(kind);
    // The state column is not named here, so a new row starts in whatever state the table's
    // default gives it.
    auto inserted = run_statement(
        db, "INSERT INTO local_ops(id,account_id,kind,payload_json,created_at) VALUES(?1,?2,?3,?4,unixepoch())",
        {*id, account_id, kind_text, payload_text});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    return *id;
}

std::expected<LocalId, StoreError> insert_local_op(sqlite3& db, const LocalOpInsertSteps& steps, LocalId account_id,
                                                   LocalOpKind kind, const JsonValue& payload) {
    return insert_local_op_text(db, steps, account_id, kind, encode_json_column(payload));
}

std::expected<LocalId, StoreError> insert_send_op(sqlite3& db, const LocalOpInsertSteps& steps, LocalId account_id,
                                                  const SendPayload& payload) {
    return insert_local_op_text(db, steps, account_id, LocalOpKind::Send, serialize_send_payload(payload));
}

std::expected<LocalId, StoreError> insert_draft_op(sqlite3& db, const LocalOpInsertSteps& steps, LocalId account_id,
                                                   LocalOpKind kind, const DraftPayload& payload) {
    return insert_local_op_text(db, steps, account_id, kind, serialize_draft_payload(payload));
}

std::expected<LocalId, StoreError> insert_draft_discard_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                           LocalId account_id, LocalId draft_id, std::uint8_t version) {
    // Delete rows carry either this record or a message-deletion list, and
    // is_message_deletion_list tells them apart by the first character, so this text must not
    // begin with "[".
    return insert_local_op_text(db, steps, account_id, LocalOpKind::Delete,
                                serialize_draft_discard_payload(DraftDiscardPayload{version, draft_id}));
}

std::expected<LocalId, StoreError> insert_flag_op(sqlite3& db, const LocalOpInsertSteps& steps, LocalId account_id,
                                                  const FlagPayload& payload) {
    return insert_local_op_text(db, steps, account_id, LocalOpKind::SetFlags, serialize_flag_payload(payload));
}

std::expected<LocalId, StoreError> insert_trash_op(sqlite3& db, const LocalOpInsertSteps& steps, LocalId account_id,
                                                   LocalOpKind kind, const TrashOperation& operation) {
    return insert_local_op_text(db, steps, account_id, kind, serialize_trash_operation(operation));
}

std::expected<LocalId, StoreError> insert_collaboration_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                           LocalId account_id,
                                                           const CollaborationOperation& operation) {
    return insert_local_op(db, steps, account_id, collaboration_kind(operation),
                           collaboration_operation_to_value(operation));
}

namespace {

// The six collaboration kinds as an SQL list of quoted-column literals.
std::string collaboration_kinds_sql() {
    std::string list;
    for (LocalOpKind kind : {LocalOpKind::UpsertEvent, LocalOpKind::DeleteEvent, LocalOpKind::UpsertContact,
                             LocalOpKind::DeleteContact, LocalOpKind::UpsertTask, LocalOpKind::DeleteTask}) {
        if (!list.empty()) list += ',';
        list += quoted_sql_literal(kind);
    }
    return list;
}

}  // namespace

// Looks for a Pending or InFlight row with the same item and the same two flags. For a task with
// identifier 42 the bound values are "42", 1 and 0. A payload without `events` counts as 0, while
// one without `tasks` gives NULL and does not match.
std::expected<void, StoreError> ensure_no_pending_item_change(sqlite3& db, LocalId item, bool tasks, bool events) {
    // `item` is compared as the decimal text the payload holds, `tasks` and `events` as JSON booleans (1 or 0).
    const std::string sql = "SELECT EXISTS(SELECT 1 FROM local_ops WHERE kind IN (" + collaboration_kinds_sql() +
                            ") AND state IN (" + bare_sql_literal(contracts::LocalOpState::Pending) + "," +
                            bare_sql_literal(contracts::LocalOpState::InFlight) +
                            ") AND json_extract(payload_json,'$.item')=?1 AND json_extract(payload_json,'$.tasks')=?2 "
                            "AND coalesce(json_extract(payload_json,'$.events'),0)=?3)";
    auto pending = query_value<bool>(db, sql, {item.to_string(), tasks, events});
    if (!pending) return std::unexpected(StoreError(std::move(pending.error())));
    if (*pending) return std::unexpected(StoreError::conflict(texts::kPendingServerChange));
    return {};
}

std::expected<LocalId, StoreError> build_collaboration_replay(sqlite3& db, const LocalOpInsertSteps& steps,
                                                              const CollaborationChange& change) {
    // `item` is compared as the decimal text the payload holds, `tasks` and `events` as JSON booleans (1 or 0).
    // A change the server refused stays until the user acts on the item again: the new change supersedes it, and
    // the body reference it held is given back.
    const std::string failed_sql = "SELECT id,payload_json FROM local_ops WHERE kind IN (" + collaboration_kinds_sql() +
                                   ") AND state=" + bare_sql_literal(contracts::LocalOpState::Failed) +
                                   " AND json_extract(payload_json,'$.item')=?1 AND "
                                   "json_extract(payload_json,'$.tasks')=?2 AND "
                                   "coalesce(json_extract(payload_json,'$.events'),0)=?3";
    auto failed = query_rows(db, failed_sql, {change.item.to_string(), change.tasks, change.events},
                             [](const Row& row) -> std::expected<std::pair<std::int64_t, std::string>, SqlError> {
                                 auto id = row.get<std::int64_t>(0);
                                 if (!id) return std::unexpected(std::move(id.error()));
                                 auto payload = row.get<std::string>(1);
                                 if (!payload) return std::unexpected(std::move(payload.error()));
                                 return std::pair{*id, std::move(*payload)};
                             });
    if (!failed) return std::unexpected(StoreError(std::move(failed.error())));
    for (const auto& [failed_id, payload] : *failed) {
        // The payload is decoded before its row goes, because it names the blob to release; one
        // that does not decode stops the whole change.
        auto operation = deserialize_collaboration_operation(payload);
        if (!operation) return std::unexpected(std::move(operation.error()));
        auto removed = run_statement(db, "DELETE FROM local_ops WHERE id=?1", {failed_id});
        if (!removed) return std::unexpected(StoreError(std::move(removed.error())));
        // The guard keeps the count from falling below zero, and a blob that is missing or already
        // at zero is not an error. If the new change has the same content, a count of 2 drops to 1
        // here and returns to 2 at the end.
        auto released =
            run_statement(db, "UPDATE blobs SET refcount=refcount-1 WHERE hash=?1 AND refcount>0", {operation->blob});
        if (!released) return std::unexpected(StoreError(std::move(released.error())));
    }
    if (auto clear = ensure_no_pending_item_change(db, change.item, change.tasks, change.events); !clear) {
        return std::unexpected(std::move(clear.error()));
    }

    std::optional<RemoteRef> existing;
    // Both parts are needed for a reference to the server's copy. With an identifier but no
    // revision, an upsert is queued with no existing reference, as if the item were new, and a
    // deletion is refused.
    if (change.item_remote_id && change.item_remote_rev) {
        existing = RemoteRef{change.collection.account_id, *change.item_remote_id, change.item_remote_rev};
    } else if (change.is_delete) {
        return std::unexpected(StoreError::conflict(texts::kItemNotOnServer));
    }
    // The values are given by position, so their order must follow the members of
    // CollaborationOperation. The account of the row and that of `existing` both come from the
    // collection.
    const CollaborationOperation operation{collaboration_version(change.send_scheduling_messages),
                                           change.item,
                                           change.tasks,
                                           change.events,
                                           change.send_scheduling_messages,
                                           change.is_delete,
                                           change.collection,
                                           std::move(existing),
                                           change.blob};
    auto id = insert_collaboration_op(db, steps, change.collection.account_id, operation);
    if (!id) return id;
    // The completion gives this reference back; taking none here would let it give back one that another holder
    // of the same content owns.
    auto referenced = run_statement(db, "UPDATE blobs SET refcount=refcount+1 WHERE hash=?1", {change.blob});
    if (!referenced) return std::unexpected(StoreError(std::move(referenced.error())));
    // Exactly one blob row must have taken the reference. Zero means no row holds that content,
    // and the operation inserted just above must then be rolled back.
    if (*referenced != 1) return std::unexpected(StoreError::conflict(store::texts::kItemContentUnavailable));
    return id;
}

// Skips the four JSON white space characters and looks at one character, without parsing. A text
// such as "  [{" gives true; an object, empty text or blank text gives false, so malformed text is
// left to the reader that decodes it.
bool is_message_deletion_list(std::string_view payload_text) noexcept {
    const std::size_t first = payload_text.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && payload_text[first] == '[';
}

contracts::JsonValue message_deletion_list_value(const std::vector<RemoteRef>& messages) {
    return contracts::json::to_json_value(messages);
}

// The flag starts from the size test and can only turn false, so one bad entry refuses the whole
// list, with the same error for each cause. Repeated messages are not looked for.
std::expected<void, StoreError> check_message_deletion_list(const std::vector<RemoteRef>& messages,
                                                            LocalId account_id) {
    bool valid = !messages.empty() && messages.size() <= kMaxDeletedMessages;
    for (const RemoteRef& message : messages) {
        valid = valid && message.account_id == account_id && !message.remote_id.empty();
    }
    if (!valid) return std::unexpected(StoreError::invalid(texts::kInvalidDeletionReplay));
    return {};
}

// Kinds not named here pass, so a new kind is accepted until it is added to the refused ones.
std::expected<void, StoreError> check_replayable_kind(LocalOpKind kind) {
    switch (kind) {
        case LocalOpKind::SetKeywords:
        case LocalOpKind::Move:
        case LocalOpKind::Copy:
        case LocalOpKind::CreateFolder:
        case LocalOpKind::SetOof:
            return std::unexpected(StoreError::invalid(texts::kOutboundNotSupported));
        default:
            return {};
    }
}

// Refuses at the maximum instead of wrapping to 0: 4294967294 attempts give 4294967295, and the
// next call fails.
std::expected<std::uint32_t, StoreError> next_replay_attempt(std::uint32_t attempts) {
    if (attempts == UINT32_MAX) return std::unexpected(StoreError::invalid(texts::kReplayAttemptsExhausted));
    return attempts + 1;
}

std::expected<std::vector<RemoteRef>, StoreError> parse_remote_ref_list(std::string_view text) {
    return decode_json_column<std::vector<RemoteRef>>(text);
}

std::expected<std::vector<LocalId>, StoreError> parse_local_id_list(std::string_view text) {
    return decode_json_column<std::vector<LocalId>>(text);
}

std::expected<JsonValue::Object, StoreError> parse_json_object_text(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    // The pointer refers into `value`, so the members are moved out before it goes out of scope.
    // An array, a number or a JSON null parses but is not an object, so it is refused as a Json
    // error.
    JsonValue::Object* object = value->if_object();
    if (!object) return std::unexpected(StoreError::json("invalid type: expected a map"));
    return std::move(*object);
}

// Only the identifier selects the row, and the count of changed rows is not examined, so an
// identifier with no row also succeeds. The explanatory text stays in `last_error` although the
// state is Done.
std::expected<void, SqlError> close_corrected_google_task_op(sqlite3& db, LocalId op_id) {
    const std::string sql =
        "UPDATE local_ops SET state=" + bare_sql_literal(contracts::LocalOpState::Done) + ",last_error=?2 WHERE id=?1";
    auto closed = run_statement(db, sql, {op_id, texts::kCorrectedGoogleTask});
    if (!closed) return std::unexpected(std::move(closed.error()));
    return {};
}

}  // namespace quillpost::store::records
