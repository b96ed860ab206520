#include "mail/search_index_writes.hpp"

#include <algorithm>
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
    // See the header: in ascending order of their messages, each one's old terms just before its new ones.
    std::ranges::stable_sort(entries, {}, [](const Entry& entry) { return entry.message_id.value(); });
    auto remover = SearchDocumentRemover::prepare(db);
    if (!remover) return std::unexpected(std::move(remover.error()));
    for (const auto& entry : entries) {
        // The message's row in the map stays: the new entry takes the same index row.
        if (entry.replaced) {
            if (auto removed = remover->remove_terms(entry.message_id, *entry.replaced); !removed) return removed;
        }
        if (auto inserted = insert_search_terms(db, entry.message_id, entry.document); !inserted) return inserted;
    }
    for (const auto& entry : entries) {
        const auto mapping = entry.replaced ? SearchEntryMapping::Kept : SearchEntryMapping::New;
        if (auto mapped = map_search_entry(db, entry.message_id, mapping); !mapped) return mapped;
    }
    return {};
}

}  // namespace quillpost::store
