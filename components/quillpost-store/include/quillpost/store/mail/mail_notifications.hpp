#pragma once
// The queue of new-mail notifications: one row per fresh unread message that arrived in a synchronised Inbox at or
// after the folder's notification floor. The notifier claims the rows later.

#include <cstdint>
#include <expected>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// Inside the caller's write transaction. Queues nothing unless the folder is an Inbox with a sync token and a floor
// not later than `received_at` (Unix seconds) and the message is unseen, not deleted, not junk and not a draft. A
// message already queued keeps its row.
[[nodiscard]] std::expected<void, StoreError> queue_mail_notification(sqlite3& db, const contracts::Clock& clock,
                                                                      contracts::LocalId folder_id,
                                                                      contracts::LocalId message_id,
                                                                      std::int64_t received_at);

}  // namespace quillpost::store
