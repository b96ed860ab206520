#include "quillpost/store/mail/mail_notifications.hpp"

#include <chrono>

#include "local_ids.hpp"
#include "quillpost/store/messages.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

std::expected<void, StoreError> queue_mail_notification(sqlite3& db, const contracts::Clock& clock,
                                                        contracts::LocalId folder_id, contracts::LocalId message_id,
                                                        std::int64_t received_at) {
    auto due = query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM folders f JOIN mail_notification_floors floor ON floor.folder_id=f.id WHERE "
        "f.id=?1 AND f.role='inbox' AND f.sync_token IS NOT NULL AND ?3>=floor.started_at) AND EXISTS(SELECT 1 FROM "
        "messages WHERE id=?2 AND seen=0 AND deleted=0 AND junk=0 AND draft=0)",
        {folder_id, message_id, received_at});
    if (!due) return std::unexpected(StoreError(std::move(due.error())));
    if (!*due) return {};
    auto id = allocate_local_ids(db, LocalIdKind::MailNotification, 1);
    if (!id) return std::unexpected(std::move(id.error()));
    if (*id < 1) return std::unexpected(StoreError::invalid(messages::positive_row_id));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    auto inserted = run_statement(db,
                                  "INSERT OR IGNORE INTO mail_notifications(id,message_id,created_at) VALUES(?1,?2,?3)",
                                  {*id, message_id, static_cast<std::int64_t>(now)});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    return {};
}

}  // namespace quillpost::store
