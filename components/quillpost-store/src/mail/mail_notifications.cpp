/*
 * Keeps the queue of new-mail notifications: one function adds a row for a message that deserves
 * one, one hands out pending rows once, and one maps a notification id back to its message. The
 * rows of mail_notifications and their claimed column are the state all three share. Whether a
 * message qualifies is tested when it is queued and again when it is claimed, because it can be
 * read, moved or deleted in between. Queueing writes on the connection it is given, while claiming
 * opens its own write transaction.
 */
#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/mail/mail_notifications.hpp"

#include <chrono>

#include <limits>

#include "local_ids.hpp"
#include "mail/message_rows.hpp"
#include "mail/unified_inbox.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

// Success does not mean that a row was written: a message that is not due also returns without an
// error. No transaction is opened here, so the insert belongs to whatever transaction the caller
// has running on db.
std::expected<void, StoreError> queue_mail_notification(sqlite3& db, const contracts::Clock& clock,
                                                        contracts::LocalId folder_id, contracts::LocalId message_id,
                                                        std::int64_t received_at) {
    // The folder must be an inbox with a sync token and a row in mail_notification_floors. Mail
    // received before that floor is passed over: with started_at 1000, a received_at of 999 queues
    // nothing and 1000 does.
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
    if (*id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    // created_at takes the time of queueing, not received_at, so the lifetime applied at the claim
    // runs from here and mail that arrives late still gets its full time.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    // OR IGNORE turns a clash with a uniqueness constraint into a success that stores nothing; the
    // id allocated above then goes unused.
    auto inserted = run_statement(db,
                                  "INSERT OR IGNORE INTO mail_notifications(id,message_id,created_at) VALUES(?1,?2,?3)",
                                  {*id, message_id, static_cast<std::int64_t>(now)});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    return {};
}

std::expected<std::vector<contracts::MessageRow>, StoreError> claim_new_mail_notifications(Store& store,
                                                                                          std::int64_t now) {
    using Rows = std::vector<contracts::MessageRow>;
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<Rows, StoreError> {
        // The subtraction would overflow for a now close to the smallest 64-bit value, so the
        // result stops at that minimum, below which no created_at can lie. If the lifetime were
        // 100 and now 1000, expiry would be 900: a row created at 899 is retired, one created at
        // 900 is kept.
        const std::int64_t expiry = now < std::numeric_limits<std::int64_t>::min() + kNotificationLifetime
                                        ? std::numeric_limits<std::int64_t>::min()
                                        : now - kNotificationLifetime;
        // Stale rows are marked as claimed before the pending ones are read, so they neither show
        // up late nor take up places in the batch.
        if (auto expired =
                run_statement(db, "UPDATE mail_notifications SET claimed=1 WHERE claimed=0 AND created_at<?1", {expiry});
            !expired) {
            return std::unexpected(StoreError(std::move(expired.error())));
        }
        // One call handles at most the 20 oldest rows, with ties settled by message id; later rows
        // wait for another call. Column 1 is message_id, the value the loop works with.
        auto pending = query_rows(db,
                                  "SELECT id,message_id FROM mail_notifications WHERE claimed=0 "
                                  "ORDER BY created_at,message_id LIMIT 20",
                                  {}, [](const Row& row) { return read_local_id(row, 1); });
        if (!pending) return std::unexpected(StoreError(std::move(pending.error())));
        // Built on the first call and reused after that. It repeats the flag tests made at
        // queueing and adds those on live messages, moves, account removal and the unified inbox.
        static const std::string qualifying =
            "SELECT " + std::string(kMessageRowColumns) + "," + std::string(kDisplayFolderExpression) +
            " FROM messages WHERE id=?1 AND seen=0 AND deleted=0 AND junk=0 AND draft=0 AND " +
            std::string(kLiveMessageCondition) + " AND " + std::string(kNotLeavingByMoveCondition) + " AND " +
            std::string(kAccountNotRemovedCondition) + " AND " + std::string(kInUnifiedInboxCondition);
        Rows rows;
        for (const auto& message_id : *pending) {
            // The claim comes before the test and whatever its result, so a message that no longer
            // qualifies is used up too and does not block the head of the queue.
            if (auto claimed = run_statement(db, "UPDATE mail_notifications SET claimed=1 WHERE message_id=?1",
                                             {message_id});
                !claimed) {
                return std::unexpected(StoreError(std::move(claimed.error())));
            }
            // No matching row is an empty optional here, not an error, and the message is left
            // out. With 25 pending and 3 of the first 20 already read, the call returns 17 rows
            // and leaves 5 pending, so a short or empty result does not prove that the queue is
            // empty.
            auto row = query_optional_row(query_first_row(db, qualifying, {message_id}, map_message_row));
            if (!row) return std::unexpected(StoreError(std::move(row.error())));
            if (*row) rows.push_back(std::move(**row));
        }
        return rows;
    });
}

// The claimed column is not consulted, so an id still resolves after its notification was handed
// out. A message waiting for its purge, or whose account has a removal entry in settings, counts
// as gone; for account 7 that key is internal.account_removal.7, and its mere presence decides.
std::expected<contracts::LocalId, StoreError> get_notification_message(Store& store, std::int64_t notification_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<contracts::LocalId, StoreError> {
        auto message = query_optional_row(query_first_row(
            db,
            "SELECT n.message_id FROM mail_notifications n JOIN messages m ON m.id=n.message_id WHERE n.id=?1 AND "
            "m.pending_purge IS NULL AND NOT EXISTS(SELECT 1 FROM settings WHERE "
            "key='internal.account_removal.'||m.account_id)",
            {notification_id}, [](const Row& row) { return read_local_id(row, 0); }));
        if (!message) return std::unexpected(StoreError(std::move(message.error())));
        if (!*message) return std::unexpected(StoreError(store_error::NotFound{}));
        return **message;
    });
}

}  // namespace quillpost::store
