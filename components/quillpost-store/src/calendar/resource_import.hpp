#pragma once
// What the imports of local event and contact resources share: the decision on a resource already stored under
// the UID, and the frame that stores the body first and gives its reference back when no row took it.

#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "local_ids.hpp"
#include "lookups/stored_items.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/local_resources.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::store::local {

// What to do with the row stored under the UID, if any.
struct ImportTarget {
    std::optional<StoredItem> existing;  // absent: a new row
    bool keep = false;                   // return `existing` as it is
};

[[nodiscard]] inline std::expected<ImportTarget, StoreError> choose_import_target(std::optional<StoredItem> existing,
                                                                                  const ResourceImportMode& mode,
                                                                                  StaticText mismatch) {
    if (!existing) {
        if (mode.expected_id) return std::unexpected(StoreError::conflict(mismatch));
        return ImportTarget{};
    }
    if (mode.keep_existing) return ImportTarget{std::move(existing), true};
    if (mode.expected_id && mode.expected_id->value() != existing->id) {
        return std::unexpected(StoreError::conflict(mismatch));
    }
    return ImportTarget{std::move(existing), false};
}

// The row an import writes: the stored one, whose body reference is given back first since the new body replaces
// it, or a new identifier from the kind's counter (a row number could hand out a deleted item's id again), in which
// case the caller inserts the row.
struct ImportRow {
    contracts::LocalId id;
    bool created = false;
};

[[nodiscard]] inline std::expected<ImportRow, StoreError> take_import_row(sqlite3& db, const ImportTarget& target,
                                                                          LocalIdKind kind) {
    if (target.existing) {
        auto existing = positive_local_id(target.existing->id);
        if (!existing) return std::unexpected(std::move(existing.error()));
        if (auto released = give_back_stored_body(db, target.existing->body); !released) {
            return std::unexpected(std::move(released.error()));
        }
        return ImportRow{*existing, false};
    }
    auto allocated = next_local_id(db, kind);
    if (!allocated) return std::unexpected(std::move(allocated.error()));
    return ImportRow{*allocated, true};
}

// A kept resource: its account and name as stored.
[[nodiscard]] inline ResourceImport kept_resource(contracts::LocalId account, const StoredItem& item) {
    return ResourceImport{contracts::RemoteRef{account, item.remote_id.value_or(std::to_string(item.id)), std::nullopt},
                          true};
}

// Stores `body`, then runs write(db, changes, address) -> expected<ResourceImport> in one write transaction. The
// reference taken on the body stays only with a row that took it (an import that was not kept); a failure to give
// it back otherwise is the answer.
template <class Write>
[[nodiscard]] std::expected<ResourceImport, StoreError> import_with_body(Store& store, std::string_view body,
                                                                         Write&& write) {
    auto stored = store_blob(store, body);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const contracts::Fingerprint address = *stored;
    auto outcome = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) {
        return write(db, changes, address);
    });
    if (!outcome || outcome->kept) {
        if (auto released = release_blob(store, address); !released) return std::unexpected(std::move(released.error()));
    }
    return outcome;
}

}  // namespace quillpost::store::local
