/*
 * Runs one-shot query calls against a small SQLite table and checks the typed values and typed
 * errors they return. Each test gets its own database from the fixture; two helpers read one cell
 * and recognise a storage class failure. The tests follow a call through its stages: preparing the
 * text, matching and binding parameters, stepping, and mapping columns by name or position. The
 * last ones repeat a text on one connection, which keeps prepared statements, and look for
 * anything left over from an earlier run.
 */
#include <gtest/gtest.h>

#include "quillpost/store/query.hpp"
#include "support.hpp"

namespace quillpost::store {
namespace query_test {

using testing::exec;

// Row 1 holds one value of each storage class, row 2 the first integer too big for 32 unsigned
// bits, row 3 a negative integer, malformed text and a NULL blob. Tests below depend on these
// exact values and on there being three rows.
class QueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_db(dir_.path() / "q.db");
        exec(*db_,
             "CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB, n);"
             "INSERT INTO t VALUES(1, 42, 1.5, 'text', x'0102', NULL);"
             "INSERT INTO t VALUES(2, 4294967296, 0.0, '', x'', NULL);"
             "INSERT INTO t VALUES(3, -1, 0.0, CAST(x'C328' AS TEXT), NULL, NULL);");
    }
    sqlite3& db() { return *db_; }

    // Declared before db_ because members are destroyed in reverse order: the connection goes
    // first, while the directory object still exists.
    testing::TempDir dir_;
    ConnectionHandle db_;
};

// A parameter can stand for a value but not for a name, so the column is joined into the text and
// only the id is bound.
template <class T>
std::expected<T, SqlError> read(sqlite3& db, std::string_view column, std::int64_t id) {
    return query_value<T>(db, "SELECT " + std::string(column) + " FROM t WHERE id=?1", {id});
}

// A success or another kind of error gives false. The position must be 0 because read selects a
// single column.
template <class T>
bool fails_as(const std::expected<T, SqlError>& result, StorageClass found) {
    if (result) return false;
    const auto* e = result.error().template get<sql::ColumnType>();
    return e != nullptr && e->position == 0 && e->found == found;
}

// SQLite's own column functions convert silently: asked for an integer, they give 1 for 1.5 and 0
// for 'text'. The typed reads must refuse instead and report the class they found. NULL passes
// only through std::optional, which loosens nothing else: an integer is still no optional string.
TEST_F(QueryTest, ColumnKindsReadOnlyTheirOwnStorageClass) {
    EXPECT_EQ(read<std::int64_t>(db(), "i", 1).value(), 42);
    EXPECT_TRUE(fails_as(read<std::int64_t>(db(), "r", 1), StorageClass::Real));
    EXPECT_TRUE(fails_as(read<std::int64_t>(db(), "s", 1), StorageClass::Text));
    EXPECT_TRUE(fails_as(read<std::int64_t>(db(), "n", 1), StorageClass::Null));
    EXPECT_TRUE(fails_as(read<std::string>(db(), "i", 1), StorageClass::Integer));
    EXPECT_TRUE(fails_as(read<std::string>(db(), "n", 1), StorageClass::Null));
    EXPECT_TRUE(fails_as(read<Bytes>(db(), "n", 1), StorageClass::Null));
    EXPECT_TRUE(fails_as(read<Bytes>(db(), "s", 1), StorageClass::Text));
    EXPECT_TRUE(fails_as(read<bool>(db(), "n", 1), StorageClass::Null));
    EXPECT_TRUE(fails_as(read<std::optional<std::string>>(db(), "i", 1), StorageClass::Integer));
    EXPECT_EQ(read<std::optional<std::int64_t>>(db(), "n", 1).value(), std::nullopt);
    EXPECT_EQ(read<std::optional<std::string>>(db(), "n", 1).value(), std::nullopt);
    EXPECT_EQ(read<std::optional<Bytes>>(db(), "n", 1).value(), std::nullopt);
    EXPECT_EQ(read<std::string>(db(), "s", 1).value(), "text");
    EXPECT_EQ(read<Bytes>(db(), "b", 1).value(), (Bytes{1, 2}));
    EXPECT_EQ(read<Bytes>(db(), "b", 2).value(), Bytes{});
    // A bool is read from an integer, which need not be 1: 42 counts as true.
    EXPECT_TRUE(read<bool>(db(), "i", 1).value());
    EXPECT_DOUBLE_EQ(read<double>(db(), "r", 1).value(), 1.5);
}

TEST_F(QueryTest, ColumnTypeFailureNamesTheColumn) {
    auto result = query_value<std::string>(db(), "SELECT n AS blob_hash FROM t WHERE id=1", {});
    ASSERT_FALSE(result);
    const auto* e = result.error().get<sql::ColumnType>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->column_name, "blob_hash");
}

// Both limits are tried at the last value that fits and one above it. The stored -1 must fail too,
// where a plain cast to 32 bits would give 4294967295. The error carries the full 64-bit value;
// cut to 32 bits, 4294967296 would be 0.
TEST_F(QueryTest, UnsignedKindsCheckTheirRange) {
    EXPECT_EQ(query_value<std::uint32_t>(db(), "SELECT 4294967295", {}).value(), 4294967295U);
    auto wide = read<std::uint32_t>(db(), "i", 2);
    ASSERT_FALSE(wide);
    ASSERT_NE(wide.error().get<sql::IntegerRange>(), nullptr);
    EXPECT_EQ(wide.error().get<sql::IntegerRange>()->value, 4294967296);
    EXPECT_FALSE(read<std::uint32_t>(db(), "i", 3));
    EXPECT_EQ(query_value<std::uint16_t>(db(), "SELECT 65535", {}).value(), 65535);
    EXPECT_TRUE(query_value<std::uint16_t>(db(), "SELECT 65536", {}).error().is<sql::IntegerRange>());
}

// C3 opens a two-byte sequence, but 28 is no continuation byte; the CAST in the fixture stores the
// pair as text unchecked. Valid characters of two, three and four bytes must still pass.
TEST_F(QueryTest, InvalidUtf8IsRefused) {
    auto text = read<std::string>(db(), "s", 3);
    ASSERT_FALSE(text);
    ASSERT_NE(text.error().get<sql::InvalidText>(), nullptr);
    EXPECT_EQ(text.error().get<sql::InvalidText>()->position, 0);
    EXPECT_EQ(query_value<std::string>(db(), "SELECT 'Grüße ✓ 😀'", {}).value(), "Grüße ✓ 😀");
}

TEST_F(QueryTest, MissingRowIsNoRowAndOptionalRowMakesItAbsent) {
    auto missing = read<std::int64_t>(db(), "i", 99);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<sql::NoRow>());
    EXPECT_EQ(query_optional_row(read<std::int64_t>(db(), "i", 99)).value(), std::nullopt);
    EXPECT_EQ(query_optional_row(read<std::int64_t>(db(), "i", 1)).value(), 42);
    // NULL in a required column is not taken for a missing row.
    EXPECT_FALSE(query_optional_row(read<std::int64_t>(db(), "n", 1)));
}

// In the second query the rows give 7, NULL and NULL, and a NULL would fail as a required integer
// if it were mapped.
TEST_F(QueryTest, SeveralRowsMapTheFirstOnly) {
    auto first = query_value<std::int64_t>(db(), "SELECT id FROM t ORDER BY id DESC", {});
    EXPECT_EQ(first.value(), 3);
    // A failure in a later row goes unnoticed, since later rows are never fetched.
    EXPECT_EQ(
        query_value<std::int64_t>(db(), "SELECT CASE id WHEN 1 THEN 7 ELSE NULL END FROM t ORDER BY id", {}).value(),
        7);
}

TEST_F(QueryTest, ParameterCountMustMatchAndNothingRuns) {
    struct Case {
        std::string_view sql;
        std::vector<SqlParam> params;
        std::size_t given;
        std::size_t expected;
    };
    const std::vector<Case> cases{
        {"UPDATE t SET i=0 WHERE id=?1 AND s=?2", {std::int64_t{1}}, 1, 2},
        {"UPDATE t SET i=0", {std::int64_t{1}}, 1, 0},
        {"UPDATE t SET i=0 WHERE id=?1", {1, 2, 3, 4}, 2, 1},
    };
    for (const auto& c : cases) {
        auto result = run_statement(db(), c.sql, c.params);
        ASSERT_FALSE(result) << c.sql;
        const auto* e = result.error().get<sql::ParameterCount>();
        ASSERT_NE(e, nullptr) << c.sql;
        EXPECT_EQ(e->given, c.given) << c.sql;
        EXPECT_EQ(e->expected, c.expected) << c.sql;
    }
    // The UPDATE without a WHERE clause would have set this to 0, had it run before the parameters
    // were counted.
    EXPECT_EQ(read<std::int64_t>(db(), "i", 1).value(), 42);
}

TEST_F(QueryTest, SecondStatementIsRefusedBeforeAnythingRuns) {
    auto twice = run_statement(db(), "UPDATE t SET i=0; DELETE FROM t", {});
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().is<sql::MultipleStatements>());
    // No fixture row has i=0. Had the first statement run before the second was noticed, this
    // count would be 3.
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT count(*) FROM t WHERE i=0", {}).value(), 0);
    EXPECT_TRUE(query_value<std::int64_t>(db(), "SELECT 1; SELECT 2", {}).error().is<sql::MultipleStatements>());
    // Trailing white space and comments are no statement.
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT 1;  -- done\n /* really */ ", {}).value(), 1);
}

TEST_F(QueryTest, RunStatementCountsChangesAndRefusesRows) {
    EXPECT_EQ(run_statement(db(), "UPDATE t SET i=i+1 WHERE id<=?1", {2}).value(), 2);
    // An update that matches nothing succeeds with 0, so a caller learns of a missing row from the
    // count and not from an error.
    EXPECT_EQ(run_statement(db(), "UPDATE t SET i=0 WHERE id=?1", {99}).value(), 0);
    auto rows = run_statement(db(), "SELECT id FROM t", {});
    ASSERT_FALSE(rows);
    EXPECT_TRUE(rows.error().is<sql::ReturnedRows>());
}

TEST_F(QueryTest, EngineFailuresCarryCodesAndMessage) {
    auto syntax = run_statement(db(), "UPDATE nowhere SET x=1", {});
    ASSERT_FALSE(syntax);
    const auto* e = syntax.error().get<sql::Engine>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->primary, 1);  // SQLITE_ERROR
    EXPECT_NE(e->message.value_or("").find("nowhere"), std::string::npos);
    exec(db(), "CREATE TABLE u(k TEXT PRIMARY KEY)");
    ASSERT_TRUE(run_statement(db(), "INSERT INTO u VALUES(?1)", {"a"}));
    auto duplicate = run_statement(db(), "INSERT INTO u VALUES(?1)", {"a"});
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().get<sql::Engine>()->primary, 19);     // SQLITE_CONSTRAINT
    // The extended code keeps the primary one in its low byte: 1555 is 6 * 256 + 19. It tells a
    // primary key conflict from other constraint failures, which share 19.
    EXPECT_EQ(duplicate.error().get<sql::Engine>()->extended, 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
}

// SQLite's bind calls take a null data pointer as NULL whatever the length, and an empty container
// may have one. NULL equals nothing, so the lookups of row 1 would then end in NoRow. Of the
// values bound here, only the empty std::optional may arrive as NULL.
TEST_F(QueryTest, EmptyTextAndBlobBindAsValuesNotNull) {
    exec(db(), "CREATE TABLE v(id INTEGER PRIMARY KEY, s TEXT, b BLOB)");
    exec(db(), "INSERT INTO v VALUES(1, '', x''), (2, NULL, NULL)");
    const std::string empty;
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT id FROM v WHERE s=?1", {empty}).value(), 1);
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT id FROM v WHERE b=?1", {Bytes{}}).value(), 1);
    EXPECT_EQ(query_value<std::string>(db(), "SELECT typeof(?1)", {Bytes{}}).value(), "blob");
    EXPECT_EQ(query_value<std::string>(db(), "SELECT typeof(?1)", {std::optional<std::string>{}}).value(), "null");
    EXPECT_EQ(query_value<std::string>(db(), "SELECT typeof(?1)", {true}).value(), "integer");
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT ?1", {true}).value(), 1);
    EXPECT_EQ(query_value<std::string>(db(), "SELECT typeof(?1)", {2.5}).value(), "real");
}

TEST_F(QueryTest, RowsAreCollectedInOrderAndTheFirstFailureDiscardsThem) {
    auto ids =
        query_rows(db(), "SELECT id FROM t ORDER BY id", {}, [](const Row& row) { return row.get<std::int64_t>(0); });
    EXPECT_EQ(ids.value(), (std::vector<std::int64_t>{1, 2, 3}));
    // Column b gives two bytes, an empty blob and then NULL. The third row fails, and the caller
    // gets that error instead of the two rows already mapped.
    auto bad = query_rows(db(), "SELECT b FROM t ORDER BY id", {}, [](const Row& row) { return row.get<Bytes>(0); });
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is<sql::ColumnType>());
}

TEST_F(QueryTest, ColumnsByNameAndPosition) {
    auto named = query_first_row(db(), "SELECT * FROM t WHERE id=1", {},
                                 [](const Row& row) { return row.get<std::string>("s"); });
    EXPECT_EQ(named.value(), "text");
    auto unknown = query_first_row(db(), "SELECT * FROM t WHERE id=1", {},
                                   [](const Row& row) { return row.get<std::string>("missing"); });
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<sql::UnknownColumn>());
    // Positions count from 0, so 1 is just past this result. The reader has to refuse it, since
    // SQLite leaves reading a column out of range undefined.
    auto beyond = query_first_row(db(), "SELECT 1", {}, [](const Row& row) { return row.get<std::int64_t>(1); });
    ASSERT_FALSE(beyond);
    EXPECT_TRUE(beyond.error().is<sql::ColumnIndexOutOfRange>());
}

// A reader takes many columns by name from every row of a run; each name must find its own column on every row,
// whichever order the names come in, the first of two same-named columns, and no column for a name that differs.
TEST_F(QueryTest, ColumnsByNameOnEveryRowOfARun) {
    constexpr int kColumns = 40;
    std::string create = "CREATE TABLE wide(";
    std::string select = "SELECT ";
    for (int c = 0; c < kColumns; ++c) {
        create += (c > 0 ? "," : "") + std::string("c") + std::to_string(c) + " INTEGER";
        select += "c" + std::to_string(c) + ",";
    }
    exec(db(), create + ")");
    // Each cell tells where it came from as r * 100 + c: row 2, column c7 holds 207. A lookup that
    // lands on the wrong row or column shows in the value.
    for (int r = 1; r <= 3; ++r) {
        std::string insert = "INSERT INTO wide VALUES(";
        for (int c = 0; c < kColumns; ++c) insert += (c > 0 ? "," : "") + std::to_string(r * 100 + c);
        exec(db(), insert + ")");
    }
    // The second c7 holds -1 and must lose to the first. C0 differs from c0 only in case and holds
    // the value of c1, so names have to match exactly: in row 2, C0 is 201 and c0 is 200.
    select += "-1 AS c7, c1 AS C0 FROM wide ORDER BY c0";

    auto rows = query_rows(db(), select, {}, [&](const Row& row) -> std::expected<std::vector<std::int64_t>, SqlError> {
        std::vector<std::int64_t> values;
        for (int step = 0; step < kColumns; ++step) {
            // 17 and 40 share no factor, so the steps reach each column before any repeats: 5, 22,
            // 39, 16 and so on. The check after the run uses the same formula to turn a step back
            // into its column.
            const int c = (step * 17 + 5) % kColumns;  // every column once, out of order
            auto value = row.get<std::int64_t>("c" + std::to_string(c));
            if (!value) return std::unexpected(value.error());
            values.push_back(*value);
        }
        auto capital = row.get<std::int64_t>("C0");
        if (!capital) return std::unexpected(capital.error());
        values.push_back(*capital);
        // The columns end at c39. NoRow serves as a marker here: returning it fails the whole run,
        // which the has_value check below then reports.
        auto missing = row.index_of("c40");
        if (missing || !missing.error().is<sql::UnknownColumn>()) return std::unexpected(SqlError{sql::NoRow{}});
        return values;
    });
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 3U);
    for (int r = 1; r <= 3; ++r) {
        const auto& values = (*rows)[static_cast<std::size_t>(r - 1)];
        for (int step = 0; step < kColumns; ++step) {
            const int c = (step * 17 + 5) % kColumns;
            EXPECT_EQ(values[static_cast<std::size_t>(step)], r * 100 + c) << "row " << r << " column c" << c;
        }
        EXPECT_EQ(values.back(), r * 100 + 1);
    }

    // The same text run again after the table changed: the names are those of the new run.
    const auto third_column = [&](std::string_view name) {
        return query_first_row(db(), "SELECT * FROM wide ORDER BY c0", {},
                               [&](const Row& row) -> std::expected<std::int64_t, SqlError> {
                                   auto before = row.get<std::int64_t>("c2");
                                   if (!before) return before;
                                   return row.get<std::int64_t>(name);
                               });
    };
    EXPECT_EQ(third_column("c3").value(), 103);
    // The column keeps its position and value, and the query text stays the same. Names remembered
    // from the run before would still find c3.
    exec(db(), "ALTER TABLE wide RENAME COLUMN c3 TO moved");
    EXPECT_TRUE(third_column("c3").error().is<sql::UnknownColumn>());
    EXPECT_EQ(third_column("moved").value(), 103);
}

// The connection keeps what it prepared for these one-shot calls: each run must still see its own values, a
// nested run of the same text, and the schema as it is now.
TEST_F(QueryTest, AStatementRunAgainSeesItsOwnValuesNestedRunsAndTheCurrentSchema) {
    const std::string_view by_id = "SELECT i FROM t WHERE id=?1";
    EXPECT_EQ(query_value<std::int64_t>(db(), by_id, {1}).value(), 42);
    EXPECT_EQ(query_value<std::int64_t>(db(), by_id, {2}).value(), 4294967296);
    EXPECT_TRUE(query_value<std::int64_t>(db(), by_id, {9}).error().is<sql::NoRow>());
    // SQLite keeps bindings when a statement is reset. This call must fail on the count and not
    // run with the 9 left from the call before.
    EXPECT_TRUE(query_value<std::int64_t>(db(), by_id, {}).error().is<sql::ParameterCount>());
    EXPECT_EQ(query_value<std::int64_t>(db(), by_id, {1}).value(), 42);

    {
        // This string dies with the block, while the statement it was bound to may be kept. The
        // next run of the same text must use its own value.
        const std::string text = std::string("te") + "xt";
        EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT id FROM t WHERE s=?1", {std::string_view(text)}).value(), 1);
    }
    EXPECT_TRUE(query_value<std::int64_t>(db(), "SELECT id FROM t WHERE s=?1", {std::string_view("none")})
                    .error()
                    .is<sql::NoRow>());

    const std::string_view all = "SELECT id FROM t ORDER BY id";
    // If both loops shared one statement, the inner run would reset the outer one and lose its
    // place. Each inner run sees 3 rows, so id 1 gives 1 * 10 + 3 = 13.
    auto pairs = query_rows(db(), all, {}, [&](const Row& row) -> std::expected<std::int64_t, SqlError> {
        auto inner = query_rows(db(), all, {}, [](const Row& r) { return r.get<std::int64_t>(0); });
        if (!inner) return std::unexpected(inner.error());
        auto id = row.get<std::int64_t>(0);
        if (!id) return id;
        return *id * 10 + static_cast<std::int64_t>(inner->size());
    });
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(*pairs, (std::vector<std::int64_t>{13, 23, 33}));

    // More texts than a connection keeps, run while a kept statement steps: the one stepping is not pushed out
    // under its caller, and each text still answers for itself afterwards.
    auto sums = query_rows(db(), all, {}, [&](const Row& row) -> std::expected<std::int64_t, SqlError> {
        std::int64_t sum = 0;
        // Text k yields k + 1, so the 200 of them add up to 20100, and id 1 gives 100000 + 20100 =
        // 120100. The id is read after the loop, so the outer row must still be current by then.
        for (int k = 0; k < 200; ++k) {
            auto value = query_value<std::int64_t>(db(), "SELECT " + std::to_string(k) + "+?1", {std::int64_t{1}});
            if (!value) return std::unexpected(value.error());
            sum += *value;
        }
        auto id = row.get<std::int64_t>(0);
        if (!id) return id;
        return *id * 100000 + sum;
    });
    ASSERT_TRUE(sums.has_value());
    EXPECT_EQ(*sums, (std::vector<std::int64_t>{120100, 220100, 320100}));
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT 3+?1", {std::int64_t{1}}).value(), 4);
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT 199+?1", {std::int64_t{1}}).value(), 200);
    auto again = query_rows(db(), all, {}, [](const Row& r) { return r.get<std::int64_t>(0); });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, (std::vector<std::int64_t>{1, 2, 3}));

    const std::string_view whole = "SELECT * FROM t WHERE id=1";
    auto before = query_first_row(db(), whole, {}, [](const Row& row) { return row.get<std::int64_t>(1); });
    EXPECT_EQ(before.value(), 42);
    exec(db(), "ALTER TABLE t ADD COLUMN z INTEGER DEFAULT 7");
    // The table had positions 0 to 5, so 6 exists only if the star is expanded again. The row was
    // stored before the column was added and reports the default.
    auto after = query_first_row(db(), whole, {}, [](const Row& row) { return row.get<std::int64_t>(6); });
    EXPECT_EQ(after.value(), 7);
    // Kept statements are reset, so they hold no lock a schema change or a close would wait for.
    exec(db(), "DROP TABLE t");
    EXPECT_FALSE(query_value<std::int64_t>(db(), by_id, {1}).has_value());
    // Leaves db_ empty, so db() must not be called after this.
    db_.reset();
}

}  // namespace query_test
}  // namespace quillpost::store
