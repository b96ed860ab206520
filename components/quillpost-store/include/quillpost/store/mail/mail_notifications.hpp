#pragma once
// The queue of new-mail notifications: one row per fresh unread message that arrived in a synchronised Inbox at or
// after the folder's notification floor. The notifier claims the rows later.

#include <cstdint>
#include <expected>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store {

// Inside the caller's write transaction. Queues nothing unless the folder is an Inbox with a sync token and a floor
// not later than `received_at` (Unix seconds) and the message is unseen, not deleted, not junk and not a draft. A
// message already queued keeps its row.
[[nodiscard]] std::expected<void, StoreError> queue_mail_notification(sqlite3& db, const contracts::Clock& clock,
                                                                      contracts::LocalId folder_id,
                                                                      contracts::LocalId message_id,
                                                                      std::int64_t received_at);

inline constexpr std::size_t kNotificationClaimLimit = 20;
inline constexpr std::int64_t kNotificationLifetime = 86'400;

// Claims the 20 oldest pending notifications (ties by message id) exactly once, after marking those older than a
// day at `now_unix_seconds` as claimed unseen. Returns the rows of the claimed messages that still qualify (unread,
// in an inbox and no trash, junk, drafts or outbox folder, not leaving for the trash, account not being removed),
// in claim order; the others stay claimed without a row. A failure claims nothing.
[[nodiscard]] std::expected<std::vector<contracts::MessageRow>, StoreError> claim_new_mail_notifications(
    Store& store, std::int64_t now_unix_seconds);
// The message a notification announced, claimed or not; NotFound once it waits for purge or its account is being
// removed.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> get_notification_message(Store& store,
                                                                                   std::int64_t notification_id);

}  // namespace quillpost::store
