#pragma once
// The statements of taking messages out of the search index, compiled once for a call that removes many and
// finalized with it.

#include <expected>

#include "prepared_statement.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/message_store.hpp"

namespace quillpost::store {

class SearchDocumentRemover {
  public:
    [[nodiscard]] static std::expected<SearchDocumentRemover, StoreError> prepare(sqlite3& db);

    // As remove_search_document.
    [[nodiscard]] std::expected<void, StoreError> remove(contracts::LocalId message_id,
                                                         const records::SearchDocument& document);

  private:
    SearchDocumentRemover(PreparedStatement text, PreparedStatement map)
        : text_(std::move(text)), map_(std::move(map)) {}

    PreparedStatement text_;
    PreparedStatement map_;
};

}  // namespace quillpost::store
