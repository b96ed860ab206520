#pragma once
// The statements of inserting messages, compiled once for a call that inserts many and finalized with it. The
// inserted messages are counted in their account's and folder's totals by count_inserted(), once for all of them
// (one row per account and read flag, and per folder and combination of flags), which the caller runs before any
// statement that reads the totals and before its commit. While an inserter lives, no other statement of the
// transaction inserts messages: it takes the next message's id from the last one it gave.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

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
                    PreparedStatement remote, PreparedStatement text, PreparedStatement map, PreparedStatement count,
                    PreparedStatement folder_count)
        : db_(&db),
          last_id_(std::move(last_id)),
          thread_(std::move(thread)),
          message_(std::move(message)),
          remote_(std::move(remote)),
          text_(std::move(text)),
          map_(std::move(map)),
          count_(std::move(count)),
          folder_count_(std::move(folder_count)) {}

    sqlite3* db_;
    PreparedStatement last_id_;
    PreparedStatement thread_;
    PreparedStatement message_;
    PreparedStatement remote_;
    PreparedStatement text_;
    PreparedStatement map_;
    PreparedStatement count_;         // the account's totals
    PreparedStatement folder_count_;  // the folder's totals
    // The largest id of the table, once read.
    std::optional<std::int64_t> largest_id_;
    // What count_inserted() adds: by account and read flag, and by folder, account and flags.
    struct AccountCount {
        std::int64_t messages = 0;
        std::int64_t bytes = 0;
    };
    std::map<std::pair<std::int64_t, bool>, AccountCount> account_counts_;
    std::map<std::tuple<std::int64_t, std::int64_t, bool, bool, bool, bool>, std::int64_t> folder_counts_;
};

}  // namespace quillpost::store
