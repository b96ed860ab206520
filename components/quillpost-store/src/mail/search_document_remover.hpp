#pragma once
// The statements of taking messages out of the search index, compiled once for a call that removes many and
// finalized with it.

#include <cstddef>
#include <expected>
#include <string>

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
    // The entry's terms alone: the message keeps its row in the map, for an entry made again at once under the same
    // index row (replace_search_document).
    [[nodiscard]] std::expected<void, StoreError> remove_terms(contracts::LocalId message_id,
                                                               const records::SearchDocument& document);

  private:
    SearchDocumentRemover(PreparedStatement text, PreparedStatement map)
        : text_(std::move(text)), map_(std::move(map)) {}

    PreparedStatement text_;
    PreparedStatement map_;
};

// The entry's terms alone, under the message's id as its index row; its row in the map is left to map_search_entry.
[[nodiscard]] std::expected<void, StoreError> insert_search_terms(sqlite3& db, contracts::LocalId message_id,
                                                                  const records::SearchDocument& document);

enum class SearchEntryMapping {
    New,   // the message has no row in the map
    Kept,  // the message's row in the map stays, made when missing (an entry made again, replace_search_document)
};
[[nodiscard]] std::expected<void, StoreError> map_search_entry(sqlite3& db, contracts::LocalId message_id,
                                                               SearchEntryMapping mapping);
// The statement that maps `rows` messages at once, each bound twice in turn (its id and its index row, the same).
std::string search_map_statement(std::size_t rows, SearchEntryMapping mapping);

// The message's entry made again once the terms of its old one are out of the index (remove_terms, which leaves the
// message's row in the map); the row it has in the map is kept, or made when missing.
[[nodiscard]] std::expected<void, StoreError> replace_search_document(sqlite3& db, contracts::LocalId message_id,
                                                                      const records::SearchDocument& document);

}  // namespace quillpost::store
