#include "mail/search_index_writes.hpp"

#include <utility>

#include "mail/search_document_remover.hpp"
#include "quillpost/store/mail/message_store.hpp"

namespace quillpost::store {

void SearchIndexWrites::add(contracts::LocalId message_id, records::SearchDocument document,
                            std::optional<records::SearchDocument> replaced) {
    entries_.push_back(Entry{message_id, std::move(document), std::move(replaced)});
}

std::expected<void, StoreError> SearchIndexWrites::flush(sqlite3& db) {
    if (entries_.empty()) return {};
    std::vector<Entry> entries = std::move(entries_);
    entries_.clear();
    auto remover = SearchDocumentRemover::prepare(db);
    if (!remover) return std::unexpected(std::move(remover.error()));
    for (const auto& entry : entries) {
        if (!entry.replaced) continue;
        // The message's row in the map stays: the new entry takes the same index row.
        if (auto removed = remover->remove_terms(entry.message_id, *entry.replaced); !removed) return removed;
    }
    for (const auto& entry : entries) {
        auto inserted = entry.replaced ? replace_search_document(db, entry.message_id, entry.document)
                                       : insert_search_document(db, entry.message_id, entry.document);
        if (!inserted) return inserted;
    }
    return {};
}

}  // namespace quillpost::store
