#pragma once
// What the store's own writer connection has written so far: SQLite's total_changes of that connection, read in an
// empty write transaction (which adds nothing to it). Two readings around a call tell whether it wrote any row.

#include <cstdint>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "quillpost/store/transaction.hpp"

namespace quillpost::store::testing {

inline std::int64_t writer_total_changes(Store& store) {
    auto total = write_transaction(store, [](sqlite3& db, std::vector<StoreChange>&) -> std::expected<std::int64_t, StoreError> {
        return sqlite3_total_changes64(&db);
    });
    EXPECT_TRUE(total);
    return total.value_or(-1);
}

}  // namespace quillpost::store::testing
