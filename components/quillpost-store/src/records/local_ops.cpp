#include "quillpost/store/records/local_ops.hpp"

#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/json_columns.hpp"
#include "quillpost/store/records/enum_columns.hpp"
#include "quillpost/store/records/record_messages.hpp"

namespace quillpost::store::records {
namespace {

constexpr std::size_t max_deleted_messages = 256;

}  // namespace

std::expected<LocalId, StoreError> insert_local_op_text(sqlite3& db, const LocalOpInsertSteps& steps,
                                                        LocalId account_id, LocalOpKind kind,
                                                        std::string_view payload_text) {
    if (auto allowed = steps.ensure_account_not_removing(db, account_id); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    auto id = steps.allocate_operation_id(db);
    if (!id) return std::unexpected(std::move(id.error()));
    if (id->value() < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    const std::string kind_text = serialize_local_op_kind(kind);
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

bool is_message_deletion_list(std::string_view payload_text) noexcept {
    const std::size_t first = payload_text.find_first_not_of(" \t\n\r");
    return first != std::string_view::npos && payload_text[first] == '[';
}

contracts::JsonValue message_deletion_list_value(const std::vector<RemoteRef>& messages) {
    return contracts::json::to_json_value(messages);
}

std::expected<void, StoreError> check_message_deletion_list(const std::vector<RemoteRef>& messages,
                                                            LocalId account_id) {
    bool valid = !messages.empty() && messages.size() <= max_deleted_messages;
    for (const RemoteRef& message : messages) {
        valid = valid && message.account_id == account_id && !message.remote_id.empty();
    }
    if (!valid) return std::unexpected(StoreError::invalid(messages::invalid_deletion_replay));
    return {};
}

std::expected<void, StoreError> check_replayable_kind(LocalOpKind kind) {
    switch (kind) {
        case LocalOpKind::SetKeywords:
        case LocalOpKind::Move:
        case LocalOpKind::Copy:
        case LocalOpKind::CreateFolder:
        case LocalOpKind::SetOof:
            return std::unexpected(StoreError::invalid(messages::outbound_not_supported));
        default:
            return {};
    }
}

std::expected<std::uint32_t, StoreError> next_replay_attempt(std::uint32_t attempts) {
    if (attempts == UINT32_MAX) return std::unexpected(StoreError::invalid(messages::replay_attempts_exhausted));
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
    JsonValue::Object* object = value->if_object();
    if (!object) return std::unexpected(StoreError::json("invalid type: expected a map"));
    return std::move(*object);
}

std::expected<void, SqlError> close_corrected_google_task_op(sqlite3& db, LocalId op_id) {
    auto closed = run_statement(db, "UPDATE local_ops SET state='done',last_error=?2 WHERE id=?1",
                                {op_id, messages::corrected_google_task});
    if (!closed) return std::unexpected(std::move(closed.error()));
    return {};
}

}  // namespace quillpost::store::records
