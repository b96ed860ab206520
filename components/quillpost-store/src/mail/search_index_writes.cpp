#include "mail/search_index_writes.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "mail/search_document_remover.hpp"
#include "quillpost/store/mail/message_store.hpp"

namespace quillpost::store {

namespace {

constexpr std::size_t kMappedTogether = 100;

}  // namespace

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
    // The rows in the map, up to kMappedTogether in a statement (each run of entries of one kind in their order),
    // where a statement for each cost more than the row. A statement that may write several rows makes the index
    // write out what it holds for the transaction first: every entry of the batch is given by now, so that is the
    // one segment the commit would have written.
    std::vector<SqlParam> ids;
    for (std::size_t first = 0; first < entries.size();) {
        const bool kept = entries[first].replaced.has_value();
        ids.clear();
        while (first < entries.size() && ids.size() < 2 * kMappedTogether &&
               entries[first].replaced.has_value() == kept) {
            ids.emplace_back(entries[first].message_id);  // its index row is its id
            ids.emplace_back(entries[first].message_id);
            ++first;
        }
        auto mapped = run_statement(
            db, search_map_statement(ids.size() / 2, kept ? SearchEntryMapping::Kept : SearchEntryMapping::New), ids);
        if (!mapped) return std::unexpected(StoreError(std::move(mapped.error())));
    }
    return {};
}

}  // namespace quillpost::store
