#pragma once
// Changes of the full-text index that a batch holds back until its other statements are done. The index keeps what a
// transaction gives it in memory and writes it out once, at the commit; but every statement transaction in between
// (each SAVEPOINT, and each statement that may change several rows, such as one that fires a trigger) makes it write
// out what it holds as a segment of its own first. A batch that changed the index message by message between such
// statements therefore left one small segment per message for the index to merge, which cost more than the rest of
// the batch. Entries given here are written together by flush(), which the batch calls before any statement that
// reads the index or removes an entry it added, and before its commit.
// The index also writes out what it holds when an entry comes under a lower row than the one before it, or under
// the same row again (a removal of old terms followed by the new ones under the same row excepted): a batch whose
// messages came newest first, as downloads do, wrote one segment per entry all the same. flush() therefore writes
// the entries in ascending order of their messages, each replaced entry's old terms just before its new ones, and
// the messages' rows in the map after all of them.

#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/records/message_sidecar.hpp"

namespace quillpost::store {

class SearchIndexWrites {
  public:
    // The message's entry made with `document`; with `replaced`, the entry it has now (exactly the terms it was made
    // with) goes first.
    void add(contracts::LocalId message_id, records::SearchDocument document,
             std::optional<records::SearchDocument> replaced = std::nullopt);

    [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

    // Writes what was given, in order, and forgets it; a failure leaves the transaction to be rolled back.
    [[nodiscard]] std::expected<void, StoreError> flush(sqlite3& db);

  private:
    struct Entry {
        contracts::LocalId message_id;
        records::SearchDocument document;
        std::optional<records::SearchDocument> replaced;
    };
    std::vector<Entry> entries_;
};

}  // namespace quillpost::store
