#pragma once
// Queued local operations: the common insert that every queueing path follows, the typed inserts that write their
// payload records straight into text, the message-deletion list, and the whole-text readers of the store.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "records/draft_payloads.hpp"
#include "records/send_payload.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store::records {

using contracts::JsonValue;
using contracts::LocalId;
using contracts::LocalOpKind;
using contracts::RemoteRef;

// The refusal of an account whose removal is pending belongs to the account-removal module; every insert asks it
// first, on the caller's connection and transaction. The operation's identifier comes from the `operation`
// sequence of the store's identifier counters.
struct LocalOpInsertSteps {
    std::function<std::expected<void, StoreError>(sqlite3&, LocalId account_id)> ensure_account_not_removing;
};

// Queues one operation with its payload text, inside the caller's write transaction; on failure the caller rolls
// back, and the identifier, the row and the local change go together.
[[nodiscard]] std::expected<LocalId, StoreError> insert_local_op_text(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                      LocalId account_id, LocalOpKind kind,
                                                                      std::string_view payload_text);
// The generic insert: a payload assembled as a value, written with its object members in ascending byte order.
[[nodiscard]] std::expected<LocalId, StoreError> insert_local_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                 LocalId account_id, LocalOpKind kind,
                                                                 const JsonValue& payload);

[[nodiscard]] std::expected<LocalId, StoreError> insert_send_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                LocalId account_id, const SendPayload& payload);
// `kind` is CreateDraft or UpdateDraft.
[[nodiscard]] std::expected<LocalId, StoreError> insert_draft_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                 LocalId account_id, LocalOpKind kind,
                                                                 const DraftPayload& payload);
[[nodiscard]] std::expected<LocalId, StoreError> insert_draft_discard_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                         LocalId account_id, LocalId draft_id,
                                                                         std::uint8_t version);
[[nodiscard]] std::expected<LocalId, StoreError> insert_flag_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                LocalId account_id, const FlagPayload& payload);
// `kind` is RenameFolder, DeleteFolder or EmptyTrash.
[[nodiscard]] std::expected<LocalId, StoreError> insert_trash_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                 LocalId account_id, LocalOpKind kind,
                                                                 const TrashOperation& operation);
// Queued through the generic insert, with the kind its members call for.
[[nodiscard]] std::expected<LocalId, StoreError> insert_collaboration_op(sqlite3& db, const LocalOpInsertSteps& steps,
                                                                         LocalId account_id,
                                                                         const CollaborationOperation& operation);

// One change of an appointment, contact or task of a server collection, as the collaboration store queues it.
struct CollaborationChange {
    LocalId item;
    bool tasks = false;
    bool events = false;
    bool send_scheduling_messages = false;
    bool is_delete = false;
    RemoteRef collection;  // its account is the row's account
    // The item as the server knows it; either missing means the server does not have it yet.
    std::optional<std::string> item_remote_id;
    std::optional<std::string> item_remote_rev;
    contracts::Fingerprint blob;  // the item's content, which the row holds one reference on
};

// Conflict while a change of the item is waiting for the server or being sent to it. A change the server refused
// does not hold the item: the user may act on its local content again, and the next change supersedes it.
[[nodiscard]] std::expected<void, StoreError> ensure_no_pending_item_change(sqlite3& db, LocalId item, bool tasks,
                                                                            bool events);

// Queues the change inside the caller's write transaction: refused with Conflict while the item has a change
// that is not done, and for the deletion of an item that never reached the server. Takes the row's reference on
// `blob`.
[[nodiscard]] std::expected<LocalId, StoreError> build_collaboration_replay(sqlite3& db,
                                                                            const LocalOpInsertSteps& steps,
                                                                            const CollaborationChange& change);

// A Delete row's payload is a message-deletion list when its text begins, after white space, with "[", and a
// draft discard otherwise.
bool is_message_deletion_list(std::string_view payload_text) noexcept;
contracts::JsonValue message_deletion_list_value(const std::vector<RemoteRef>& messages);
// 1 to 256 messages, each of the row's account with a server identifier; else Invalid.
[[nodiscard]] std::expected<void, StoreError> check_message_deletion_list(const std::vector<RemoteRef>& messages,
                                                                          LocalId account_id);

// The claim's tests that do not depend on the payload: kinds the store never queues, and the attempt counter.
[[nodiscard]] std::expected<void, StoreError> check_replayable_kind(LocalOpKind kind);
[[nodiscard]] std::expected<std::uint32_t, StoreError> next_replay_attempt(std::uint32_t attempts);

// Whole-text readers (Json on failure).
[[nodiscard]] std::expected<std::vector<RemoteRef>, StoreError> parse_remote_ref_list(std::string_view text);
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> parse_local_id_list(std::string_view text);
// A repeated member name keeps its last value.
[[nodiscard]] std::expected<JsonValue::Object, StoreError> parse_json_object_text(std::string_view text);

// Closes a task operation whose locally refused content was corrected before it reached the server, whatever
// the row's state.
[[nodiscard]] std::expected<void, SqlError> close_corrected_google_task_op(sqlite3& db, LocalId op_id);

}  // namespace quillpost::store::records
