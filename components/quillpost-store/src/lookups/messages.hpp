#pragma once
// Message look-ups: stored bodies, server identities, threads and the checks of a move or a draft.
// Every look-up runs one fixed statement on the caller's connection, inside the caller's transaction when there is
// one, and neither begins nor ends a transaction. A missing row is the NoRow failure, which each caller passes on,
// turns into absence (query_optional_row) or into its own refusal; SELECT EXISTS and count(*) always answer a row.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

struct MessageBlobAndThread {
    std::optional<Bytes> blob_hash;
    std::int64_t thread_id = 0;
};

[[nodiscard]] std::expected<MessageBlobAndThread, SqlError> load_message_blob_and_thread(sqlite3& db,
                                                                                         contracts::LocalId message_id);

struct MessageRemoteRef {
    std::optional<std::string> remote_id;
    std::optional<std::string> remote_rev;
};

[[nodiscard]] std::expected<MessageRemoteRef, SqlError> load_message_remote_ref(sqlite3& db,
                                                                                contracts::LocalId message_id);

struct MessageAccountAndBlob {
    std::int64_t account_id = 0;
    Bytes blob_hash;
};

[[nodiscard]] std::expected<MessageAccountAndBlob, SqlError> load_message_account_and_blob(
    sqlite3& db, contracts::LocalId message_id);

struct MessageSourceIdentity {
    std::int64_t account_id = 0;
    std::string remote_id;
    std::optional<Bytes> blob_hash;
    std::int64_t thread_id = 0;
};

[[nodiscard]] std::expected<MessageSourceIdentity, SqlError> load_message_source_identity(
    sqlite3& db, contracts::LocalId message_id);

struct FoundMessage {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    bool has_submission = false;
};

[[nodiscard]] std::expected<FoundMessage, SqlError> find_message_by_remote_id(sqlite3& db,
                                                                              contracts::LocalId account_id,
                                                                              std::string_view remote_id);

struct MessageImagesMeasure {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
};

[[nodiscard]] std::expected<MessageImagesMeasure, SqlError> measure_message_images(sqlite3& db,
                                                                                   contracts::LocalId message_id);

[[nodiscard]] std::expected<bool, SqlError> message_is_discarded(sqlite3& db, contracts::LocalId message_id);

[[nodiscard]] std::expected<bool, SqlError> remote_id_in_use(sqlite3& db, contracts::LocalId account_id,
                                                             std::string_view remote_id, contracts::LocalId message_id);

[[nodiscard]] std::expected<bool, SqlError> verified_move_item_is_active(sqlite3& db, contracts::LocalId job_id,
                                                                         std::uint32_t seq,
                                                                         contracts::LocalId message_id,
                                                                         std::string_view stored_move_kind);

[[nodiscard]] std::expected<std::int64_t, SqlError> find_thread_id_by_remote_id(sqlite3& db,
                                                                                contracts::LocalId account_id,
                                                                                std::string_view remote_thread_id);

[[nodiscard]] std::expected<std::int64_t, SqlError> find_message_id_by_remote_id(sqlite3& db,
                                                                                 contracts::LocalId account_id,
                                                                                 std::string_view remote_id);

// The content address of a message's stored body, absent while the body is not stored.
[[nodiscard]] std::expected<std::optional<Bytes>, SqlError> load_message_blob_hash(sqlite3& db,
                                                                                   contracts::LocalId message_id);

// The same column for a message whose body is known to be stored: NULL is a ColumnType failure.
[[nodiscard]] std::expected<Bytes, SqlError> load_cached_message_blob_hash(sqlite3& db, contracts::LocalId message_id);

[[nodiscard]] std::expected<std::optional<std::string>, SqlError> load_message_remote_id(sqlite3& db,
                                                                                         contracts::LocalId message_id);

}  // namespace quillpost::store
