#pragma once
// Readers of the small projections that the sync, account, cache, notification and task queries select: columns by
// position, each row turned into a small tuple. The first failing row ends the read (row_mapping.hpp rules).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

struct RemoteIdRow {
    std::int64_t id = 0;
    std::string remote_id;
};
// 0 integer, 1 text (NULL is a type mismatch).
[[nodiscard]] std::expected<RemoteIdRow, SqlError> map_remote_id_row(const Row& row);

struct EventRemoteRow {
    std::int64_t id = 0;
    std::string remote_id;
    std::optional<Bytes> content;
};
[[nodiscard]] std::expected<EventRemoteRow, SqlError> map_event_remote_row(const Row& row);

struct EventContentRow {
    std::int64_t id = 0;
    std::optional<Bytes> content;
};
[[nodiscard]] std::expected<EventContentRow, SqlError> map_event_content_row(const Row& row);

struct CollaborationItemRow {
    std::int64_t id = 0;
    std::optional<std::string> remote_id;
    std::optional<Bytes> content;
};
[[nodiscard]] std::expected<CollaborationItemRow, SqlError> map_collaboration_item_row(const Row& row);

struct RemoteVersionRow {
    std::string remote_id;
    std::optional<std::string> remote_rev;
};
[[nodiscard]] std::expected<RemoteVersionRow, SqlError> map_remote_version_row(const Row& row);

struct CachePruneRow {
    LocalId message_id;
    std::int64_t received_at = 0;
    std::optional<std::string> sidecar_received_at;
};
[[nodiscard]] std::expected<CachePruneRow, SqlError> map_cache_prune_row(const Row& row);

struct MessageImageRow {
    Fingerprint source_hash;
    Fingerprint image_blob_hash;
    std::string media_type;
};
// Digests of any length other than 32 are an invalid-query failure.
[[nodiscard]] std::expected<MessageImageRow, SqlError> map_message_image_row(const Row& row);

struct PendingOpRow {
    contracts::LocalOpKind kind{};
    std::string payload_json;
    std::optional<std::string> last_error;
};
// The kind column holds the JSON text of the kind, quotes included.
[[nodiscard]] std::expected<PendingOpRow, SqlError> map_pending_op_row(const Row& row);

// Column 0 as bytes (NULL is a type mismatch).
[[nodiscard]] std::expected<Bytes, SqlError> map_content_address_row(const Row& row);

struct MailNotificationRow {
    LocalId notification_id;
    std::int64_t message_id = 0;
};
[[nodiscard]] std::expected<MailNotificationRow, SqlError> map_mail_notification_row(const Row& row);

// Column 1 (the account) is read and checked before column 0 (the list's own id).
[[nodiscard]] std::expected<contracts::TaskList, SqlError> map_task_list_row(const Row& row);

struct TaskDataRow {
    std::string data_json;
    bool has_pending_change = false;
};
[[nodiscard]] std::expected<TaskDataRow, SqlError> map_task_data_row(const Row& row);

// The stored task records of a due-range query, in row order; the first text that does not decode ends the list
// with Json.
[[nodiscard]] std::expected<std::vector<contracts::Task>, StoreError> decode_task_rows(
    std::span<const std::string> data_json);

// The answers of a task listing: `build` (stored task text, has a pending change) -> TaskDetail or StoreError,
// applied in row order; the first failure becomes the listing's and no later row is built.
template <class Build>
[[nodiscard]] std::expected<std::vector<contracts::TaskDetail>, StoreError> build_task_details(
    std::span<const TaskDataRow> rows, Build&& build) {
    std::vector<contracts::TaskDetail> details;
    details.reserve(rows.size());
    for (const auto& row : rows) {
        std::expected<contracts::TaskDetail, StoreError> detail = build(row.data_json, row.has_pending_change);
        if (!detail) return std::unexpected(std::move(detail.error()));
        details.push_back(std::move(*detail));
    }
    return details;
}

// The Invalid failure of an identifier below 1 converted by the store itself.
StoreError positive_id_error();
// The identifiers of an ordered map, in map order; the first below 1 fails with positive_id_error().
template <class V>
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> collect_positive_ids(
    const std::map<std::int64_t, V>& ids) {
    std::vector<LocalId> out;
    out.reserve(ids.size());
    for (const auto& [id, unused] : ids) {
        if (id < 1) return std::unexpected(positive_id_error());
        out.emplace_back(id);
    }
    return out;
}

}  // namespace quillpost::store
