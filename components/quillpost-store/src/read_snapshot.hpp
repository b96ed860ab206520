#pragma once
// Reads that must belong together: the work runs on a reader connection inside one read transaction, which is
// rolled back afterwards (it wrote nothing).

#include <expected>
#include <type_traits>

#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

// work(sqlite3&) -> std::expected<T, StoreError>.
template <class F>
auto read_in_snapshot(Store& store, F&& work) -> std::invoke_result_t<F&, sqlite3&> {
    return read_with(store, [&](sqlite3& db) -> std::invoke_result_t<F&, sqlite3&> {
        if (auto begun = execute_batch(db, "BEGIN"); !begun) return std::unexpected(StoreError(begun.error()));
        auto result = work(db);
        (void)execute_batch(db, "ROLLBACK");
        return result;
    });
}

}  // namespace quillpost::store
