#pragma once
// The stored forms of the folder-purge and collaboration payloads, with the rules by which a claim accepts them
// for replay.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/records/replay_payloads.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store::records {

using contracts::AccountKind;
using contracts::Fingerprint;
using contracts::LocalId;
using contracts::LocalOpKind;
using contracts::RemoteRef;

// The forms the folder purge writes.
TrashOperation delete_folder_operation(LocalId root, RemoteRef folder);
TrashOperation move_folder_to_trash_operation(LocalId root, RemoteRef folder);
TrashOperation rename_folder_into_trash_operation(LocalId root, RemoteRef folder, std::string new_name);
TrashOperation empty_trash_operation(LocalId root, RemoteRef folder);

// The kind of row the members call for.
LocalOpKind collaboration_kind(const CollaborationOperation& operation) noexcept;
// The version that the members call for: 2 with scheduling messages, else 1.
std::uint8_t collaboration_version(bool send_scheduling_messages) noexcept;

std::string serialize_trash_operation(const TrashOperation& operation);
[[nodiscard]] std::expected<TrashOperation, StoreError> deserialize_trash_operation(std::string_view text);
contracts::JsonValue collaboration_operation_to_value(const CollaborationOperation& operation);
std::string serialize_collaboration_operation(const CollaborationOperation& operation);
[[nodiscard]] std::expected<CollaborationOperation, StoreError> deserialize_collaboration_operation(
    std::string_view text);

// The claim's test of a folder purge, for a row of `kind` of the account `account_id` of kind `account_kind`;
// `target_is_current` is the purge-target check of the caller's transaction for this row.
[[nodiscard]] std::expected<void, StoreError> check_trash_operation_replayable(const TrashOperation& operation,
                                                                               LocalOpKind kind, LocalId account_id,
                                                                               AccountKind account_kind,
                                                                               bool target_is_current);
// The same, asking the store whether the purge target is still current for the row `op_id`.
[[nodiscard]] std::expected<void, StoreError> check_trash_operation_replayable(sqlite3& db,
                                                                               const TrashOperation& operation,
                                                                               LocalOpKind kind, LocalId account_id,
                                                                               AccountKind account_kind, LocalId op_id);
[[nodiscard]] std::expected<void, StoreError> check_collaboration_replayable(const CollaborationOperation& operation,
                                                                             LocalOpKind kind, LocalId account_id);

}  // namespace quillpost::store::records
