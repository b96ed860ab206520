#include "mail/projection_readers.hpp"

#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/texts.hpp"
#include "records/task_record.hpp"

namespace quillpost::store {

namespace {

[[nodiscard]] std::expected<Fingerprint, SqlError> read_exact_digest(const Row& row, int position) {
    auto bytes = row.get<Bytes>(position);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (bytes->size() != 32) return std::unexpected(SqlError{sql::InvalidQuery{"digest must be 32 bytes"}});
    Fingerprint digest;
    std::copy(bytes->begin(), bytes->end(), digest.bytes.begin());
    return digest;
}

}  // namespace

std::expected<RemoteIdRow, SqlError> map_remote_id_row(const Row& row) {
    return read_positional_row<RemoteIdRow, std::int64_t, std::string>(row);
}

std::expected<EventRemoteRow, SqlError> map_event_remote_row(const Row& row) {
    return read_positional_row<EventRemoteRow, std::int64_t, std::string, std::optional<Bytes>>(row);
}

std::expected<EventContentRow, SqlError> map_event_content_row(const Row& row) {
    return read_positional_row<EventContentRow, std::int64_t, std::optional<Bytes>>(row);
}

std::expected<CollaborationItemRow, SqlError> map_collaboration_item_row(const Row& row) {
    return read_positional_row<CollaborationItemRow, std::int64_t, std::optional<std::string>, std::optional<Bytes>>(
        row);
}

std::expected<RemoteVersionRow, SqlError> map_remote_version_row(const Row& row) {
    return read_positional_row<RemoteVersionRow, std::string, std::optional<std::string>>(row);
}

std::expected<CachePruneRow, SqlError> map_cache_prune_row(const Row& row) {
    return read_positional_row<CachePruneRow, LocalId, std::int64_t, std::optional<std::string>>(row);
}

std::expected<MessageImageRow, SqlError> map_message_image_row(const Row& row) {
    auto source = read_exact_digest(row, 0);
    if (!source) return std::unexpected(std::move(source.error()));
    auto image = read_exact_digest(row, 1);
    if (!image) return std::unexpected(std::move(image.error()));
    auto media_type = row.get<std::string>(2);
    if (!media_type) return std::unexpected(std::move(media_type.error()));
    return MessageImageRow{*source, *image, std::move(*media_type)};
}

std::expected<PendingOpRow, SqlError> map_pending_op_row(const Row& row) {
    auto kind = read_json_column<contracts::LocalOpKind>(row, 0);
    if (!kind) return std::unexpected(std::move(kind.error()));
    auto payload = row.get<std::string>(1);
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto last_error = row.get<std::optional<std::string>>(2);
    if (!last_error) return std::unexpected(std::move(last_error.error()));
    return PendingOpRow{*kind, std::move(*payload), std::move(*last_error)};
}

std::expected<Bytes, SqlError> map_content_address_row(const Row& row) {
    return row.get<Bytes>(0);
}

std::expected<MailNotificationRow, SqlError> map_mail_notification_row(const Row& row) {
    return read_positional_row<MailNotificationRow, LocalId, std::int64_t>(row);
}

std::expected<contracts::TaskList, SqlError> map_task_list_row(const Row& row) {
    contracts::TaskList list;
    auto account = read_local_id(row, 1);
    if (!account) return std::unexpected(std::move(account.error()));
    auto id = read_local_id(row, 0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto remote_id = row.get<std::string>(2);
    if (!remote_id) return std::unexpected(std::move(remote_id.error()));
    auto remote_rev = row.get<std::optional<std::string>>(3);
    if (!remote_rev) return std::unexpected(std::move(remote_rev.error()));
    auto name = row.get<std::string>(4);
    if (!name) return std::unexpected(std::move(name.error()));
    auto colour = row.get<std::string>(5);
    if (!colour) return std::unexpected(std::move(colour.error()));
    auto can_write = row.get<bool>(6);
    if (!can_write) return std::unexpected(std::move(can_write.error()));
    auto sync_token = row.get<std::optional<std::string>>(7);
    if (!sync_token) return std::unexpected(std::move(sync_token.error()));
    list.id = *id;
    list.account_id = *account;
    list.remote = contracts::RemoteRef{*account, std::move(*remote_id), std::move(*remote_rev)};
    list.name = std::move(*name);
    list.colour = std::move(*colour);
    list.can_write = *can_write;
    list.sync_token = std::move(*sync_token);
    return list;
}

std::expected<TaskDataRow, SqlError> map_task_data_row(const Row& row) {
    return read_positional_row<TaskDataRow, std::string, bool>(row);
}

std::expected<std::vector<contracts::Task>, StoreError> decode_task_rows(std::span<const std::string> data_json) {
    std::vector<contracts::Task> tasks;
    tasks.reserve(data_json.size());
    for (const auto& text : data_json) {
        auto task = records::deserialize_task(text);
        if (!task) return std::unexpected(std::move(task.error()));
        tasks.push_back(std::move(*task));
    }
    return tasks;
}

StoreError positive_id_error() {
    return StoreError::invalid(contracts::kIdNotPositive);
}

}  // namespace quillpost::store
