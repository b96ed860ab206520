#pragma once
// The statements of inserting messages, compiled once for a call that inserts many and finalized with it.

#include <expected>
#include <optional>
#include <string_view>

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
};

}  // namespace quillpost::store
