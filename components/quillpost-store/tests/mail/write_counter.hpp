#pragma once
// What the store's own writer connection has written so far: SQLite's total_changes of that connection, read in an
// empty write transaction (which adds nothing to it). Two readings around a call tell whether it wrote any row. And
// the statements that connection starts while a WriterStatements lives.

#include <cstdint>
#include <string_view>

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

// The statements the store's writer starts (trigger programs aside, which run a row at a time whatever the
// statement), counted while the object lives.
class WriterStatements {
  public:
    explicit WriterStatements(Store& store) : store_(store) { trace(&WriterStatements::counted); }
    ~WriterStatements() { trace(nullptr); }
    std::size_t count() const { return count_; }
    // The rows the writer changed since the object was made, those its triggers changed included.
    std::int64_t rows_changed() { return total_changes() - changes_at_start_; }

  private:
    using Callback = int (*)(unsigned, void*, void*, void*);
    void trace(Callback callback) {
        auto set = write_transaction(store_, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            sqlite3_trace_v2(&db, callback ? SQLITE_TRACE_STMT : 0, callback, this);
            return {};
        });
        ASSERT_TRUE(set);
    }
    static int counted(unsigned, void* self, void*, void* text) {
        if (std::string_view(static_cast<const char*>(text)).starts_with("--")) return 0;
        ++static_cast<WriterStatements*>(self)->count_;
        return 0;
    }
    Store& store_;
    std::int64_t total_changes() {
        std::int64_t changes = 0;
        auto read = write_transaction(store_, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            changes = sqlite3_total_changes64(&db);
            return {};
        });
        EXPECT_TRUE(read);
        return changes;
    }
    std::size_t count_ = 0;
    std::int64_t changes_at_start_ = total_changes();
};

// The virtual machine steps of the statements the store's writer runs while the object lives, their triggers' and
// their subqueries' included: what a change costs the writer, whatever statements it takes.
class WriterSteps {
  public:
    explicit WriterSteps(Store& store) : store_(store) { trace(&WriterSteps::finished); }
    ~WriterSteps() { trace(nullptr); }
    std::int64_t count() const { return steps_; }

  private:
    using Callback = int (*)(unsigned, void*, void*, void*);
    void trace(Callback callback) {
        auto set = write_transaction(store_, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            sqlite3_trace_v2(&db, callback ? SQLITE_TRACE_PROFILE : 0, callback, this);
            return {};
        });
        ASSERT_TRUE(set);
    }
    static int finished(unsigned, void* self, void* statement, void*) {
        static_cast<WriterSteps*>(self)->steps_ +=
            sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
    }
    Store& store_;
    std::int64_t steps_ = 0;
};

}  // namespace quillpost::store::testing
