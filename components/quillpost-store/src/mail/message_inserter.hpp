#pragma once
// The statements of inserting messages, compiled once for a call that inserts many and finalized with it. The
// inserted messages are counted in their account's and folder's totals by count_inserted(), once for all of them
// (one row per account and read flag, and per folder and combination of flags), which the caller runs before any
// statement that reads the totals and before its commit. While an inserter lives, no other statement of the
// transaction inserts messages: it takes the next message's id from the last one it gave.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "mail/message_totals.hpp"
#include "prepared_statement.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

class MessageInserter {
  public:
    [[nodiscard]] static std::expected<MessageInserter, StoreError> prepare(sqlite3& db);

    // As insert_message.
    [[nodiscard]] std::expected<contracts::LocalId, StoreError> insert(
        contracts::LocalId folder_id, contracts::LocalId account_id, const MessageProjection& projection,
        const MessageEnvelope& envelope, const records::SearchDocument& document,
        std::optional<contracts::LocalId> explicit_id, std::optional<std::string_view> remote_id);

    // Adds what insert() stored since the last call to the totals; a failure leaves the transaction to be rolled
    // back.
    [[nodiscard]] std::expected<void, StoreError> count_inserted();

  private:
    MessageInserter(sqlite3& db, PreparedStatement last_id, PreparedStatement thread, PreparedStatement message,
                    PreparedStatement remote, PreparedStatement text, PreparedStatement map)
        : db_(&db),
          last_id_(std::move(last_id)),
          thread_(std::move(thread)),
          message_(std::move(message)),
          remote_(std::move(remote)),
          text_(std::move(text)),
          map_(std::move(map)) {}

    sqlite3* db_;
    PreparedStatement last_id_;
    PreparedStatement thread_;
    PreparedStatement message_;
    PreparedStatement remote_;
    PreparedStatement text_;
    PreparedStatement map_;
    // The largest id of the table, once read.
    std::optional<std::int64_t> largest_id_;
    // What count_inserted() adds.
    InsertedTotals totals_;
};

}  // namespace quillpost::store
