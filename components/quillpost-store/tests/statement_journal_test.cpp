#include <gtest/gtest.h>

#include "quillpost/store/query.hpp"
#include "support.hpp"

namespace quillpost::store {
namespace statement_journal_test {

using testing::exec;

// Statements inside a transaction that change far more pages than a statement's journal keeps in memory (1 MiB), so
// that its journal goes to a temporary file mid-statement: each one completes with all its changes, and one that
// fails after the spill undoes exactly itself from that file.
class StatementJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_db(dir_.path() / "j.db");
        // Rows of ~600 bytes under two indexes and a counting trigger: 6,000 of them fill ~5 MiB of pages.
        exec(*db_,
             "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA synchronous=OFF;"
             "CREATE TABLE ops(id INTEGER PRIMARY KEY);"
             "CREATE TABLE items(id INTEGER PRIMARY KEY,kind TEXT NOT NULL,body TEXT NOT NULL,mark INTEGER "
             "REFERENCES ops(id),CHECK(length(body)<700));"
             "CREATE INDEX items_kind ON items(kind,id); CREATE INDEX items_mark ON items(mark);"
             "CREATE TABLE counts(kind TEXT PRIMARY KEY,n INTEGER NOT NULL) WITHOUT ROWID;"
             "CREATE TRIGGER items_added AFTER INSERT ON items BEGIN INSERT INTO counts VALUES(new.kind,1) ON "
             "CONFLICT(kind) DO UPDATE SET n=n+1; END;"
             "CREATE TRIGGER items_gone AFTER DELETE ON items BEGIN UPDATE counts SET n=n-1 WHERE kind=old.kind; END;"
             "INSERT INTO ops VALUES(1);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<6000) INSERT INTO "
             "items(kind,body) SELECT 'read',printf('%.600c',char(65+i%26)) FROM n;");
        ASSERT_GT(value("PRAGMA page_count") * value("PRAGMA page_size"), 4 << 20);
    }
    std::int64_t value(std::string_view sql) {
        auto v = query_value<std::int64_t>(*db_, sql, {});
        EXPECT_TRUE(v) << sql;
        return v.value_or(-1);
    }

    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(StatementJournalTest, ALargeStatementWhoseJournalSpillsKeepsAllItsChanges) {
    struct Case {
        const char* name;
        const char* statement;
        const char* check;  // 1 when every change is there
    };
    const Case cases[] = {
        {"a deletion under a counting trigger", "DELETE FROM items WHERE kind='read' AND id<=5000",
         "SELECT count(*)=1001 AND min(id)=5001 AND (SELECT n FROM counts)=1001 FROM items"},
        {"a change of every row under a foreign key and an index",
         "UPDATE items SET mark=1,body=upper(body)||'!' WHERE kind='read'",
         "SELECT count(*)=6001 AND sum(mark)=6001 AND sum(body GLOB '*!')=6001 FROM items WHERE kind='read'"},
        {"a copy of every row into the same table", "INSERT INTO items(kind,body) SELECT 'copy',body FROM items",
         "SELECT (SELECT count(*) FROM items WHERE kind='copy')=6001 AND (SELECT n FROM counts WHERE "
         "kind='copy')=6001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(*db_, "SAVEPOINT c; INSERT INTO items(kind,body) VALUES('read','first of the transaction')");
        auto ran = execute_batch(*db_, c.statement);
        ASSERT_TRUE(ran) << to_string(ran.error());
        EXPECT_EQ(value(c.check), 1);
        exec(*db_, "ROLLBACK TO c; RELEASE c");
    }

    // Committed, the changes stay.
    exec(*db_, "BEGIN; INSERT INTO items(kind,body) VALUES('read','x'); DELETE FROM items WHERE id<=5000; COMMIT");
    EXPECT_EQ(value("SELECT count(*) FROM items"), 1001);
    EXPECT_EQ(value("SELECT n FROM counts WHERE kind='read'"), 1001);
}

TEST_F(StatementJournalTest, AStatementFailingAfterItsJournalSpilledUndoesOnlyItself) {
    exec(*db_, "BEGIN; INSERT INTO items(kind,body) VALUES('read','first of the transaction')");
    // Every row grows by 60 bytes; the last one, grown past the check, fails the statement after ~6,000 changed rows.
    exec(*db_, "UPDATE items SET body=printf('%.690c','z') WHERE id=6000");
    auto failed = execute_batch(*db_, "UPDATE items SET body=body||printf('%.60c','y')");
    ASSERT_FALSE(failed);
    const auto* engine = failed.error().get<sql::Engine>();
    ASSERT_NE(engine, nullptr) << to_string(failed.error());
    EXPECT_EQ(engine->extended, 275) << to_string(failed.error());  // the check (SQLITE_CONSTRAINT_CHECK), no full disk
    EXPECT_FALSE(in_autocommit(*db_));
    EXPECT_EQ(value("SELECT count(*) FROM items WHERE body GLOB '*y'"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM items WHERE length(body)=600"), 5999);
    EXPECT_EQ(value("SELECT count(*) FROM items WHERE body='first of the transaction'"), 1);
    exec(*db_, "COMMIT");
    EXPECT_EQ(value("SELECT n FROM counts WHERE kind='read'"), 6001);
    EXPECT_EQ(query_value<std::string>(*db_, "PRAGMA integrity_check", {}).value_or(""), "ok");
}

// A temporary table's own undo (its transaction's journal) spills at the same size, through the same layer.
TEST_F(StatementJournalTest, ATemporaryTableChangedPastTheJournalsSizeKeepsItsChanges) {
    exec(*db_,
         "CREATE TEMP TABLE scratch(id INTEGER PRIMARY KEY,body TEXT NOT NULL);"
         "INSERT INTO scratch SELECT id,body FROM items;");
    exec(*db_, "BEGIN; UPDATE scratch SET body=lower(body); COMMIT");
    EXPECT_EQ(value("SELECT count(*) FROM scratch WHERE body=lower(body)"), 6000);
}

}  // namespace statement_journal_test
}  // namespace quillpost::store
