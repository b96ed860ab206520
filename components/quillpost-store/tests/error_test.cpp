/*
 * Pins down the store's error type: the kind each payload maps to, the plain sentence returned by
 * text(), and the diagnostic form from to_string(). The two texts differ on purpose of use: text()
 * gives the bare sentence, while to_string() adds the kind and its payload. GoogleTest's printer
 * is expected to use the diagnostic form, also for results that carry an error. The last test
 * covers which engine codes count as busy.
 */
#include <gtest/gtest.h>

#include "quillpost/contracts/texts.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {
namespace error_test {

TEST(StoreError, KindsFollowTheDeclaredOrder) {
    // The kind comes from the type of the payload, so a new payload type needs its own kind and a
    // line here.
    EXPECT_EQ(StoreError(SqlError{sql::NoRow{}}).kind(), StoreErrorKind::Sql);
    EXPECT_EQ(StoreError(std::make_error_code(std::errc::no_such_file_or_directory)).kind(), StoreErrorKind::Io);
    EXPECT_EQ(StoreError(store_error::Pool{}).kind(), StoreErrorKind::Pool);
    EXPECT_EQ(StoreError(store_error::PoolTimeout{}).kind(), StoreErrorKind::PoolTimeout);
    EXPECT_EQ(StoreError::json("x").kind(), StoreErrorKind::Json);
    EXPECT_EQ(StoreError(store_error::NotFound{}).kind(), StoreErrorKind::NotFound);
    EXPECT_EQ(StoreError(store_error::Forbidden{}).kind(), StoreErrorKind::Forbidden);
    EXPECT_EQ(StoreError::unsupported("Task provider").kind(), StoreErrorKind::Unsupported);
    EXPECT_EQ(StoreError(store_error::Busy{}).kind(), StoreErrorKind::Busy);
    EXPECT_EQ(StoreError::conflict(texts::kWriterQueueUnavailable).kind(), StoreErrorKind::Conflict);
    EXPECT_EQ(StoreError(store_error::CacheLimit{1}).kind(), StoreErrorKind::CacheLimit);
    EXPECT_EQ(StoreError::invalid("Invalid job control").kind(), StoreErrorKind::Invalid);
}

TEST(StoreError, SentencesPassUnchanged) {
    EXPECT_EQ(StoreError::conflict("Folder already exists").text(), "Folder already exists");
    EXPECT_EQ(StoreError::invalid(contracts::kIdNotPositive).text(), "ID must be a positive SQLite row ID");
    // Kinds without a sentence give an empty text, so code that shows text() has to look at the
    // kind as well.
    EXPECT_EQ(StoreError(store_error::NotFound{}).text(), "");
}

TEST(StoreError, DiagnosticRenderingNamesKindAndPayload) {
    EXPECT_EQ(to_string(StoreError(store_error::CacheLimit{1048576})), "CacheLimit { limit: 1048576 }");
    EXPECT_EQ(to_string(StoreError::conflict("Writer sequence exhausted")), "Conflict(\"Writer sequence exhausted\")");
    EXPECT_EQ(to_string(StoreError(store_error::NotFound{})), "NotFound");
    EXPECT_EQ(to_string(StoreError(store_error::Pool{std::nullopt})), "Pool(None)");
    // Only fragments are checked here: the kind, the column name and the storage class must
    // appear, while the wording between them may change.
    const auto column = to_string(StoreError(SqlError{sql::ColumnType{2, "blob_hash", StorageClass::Null}}));
    EXPECT_NE(column.find("Sql("), std::string::npos) << column;
    EXPECT_NE(column.find("blob_hash"), std::string::npos) << column;
    EXPECT_NE(column.find("NULL"), std::string::npos) << column;
}

// A failing check shows the store's error and the result that carried it as their diagnostic rendering.
TEST(StoreError, ErrorsAndResultsPrintTheirRendering) {
    const StoreError conflict = StoreError::conflict("Writer sequence exhausted");
    EXPECT_EQ(::testing::PrintToString(conflict), "Conflict(\"Writer sequence exhausted\")");
    // A result that holds an error prints the word "error" before the rendering, for results with
    // a value type and for void ones alike.
    EXPECT_EQ(::testing::PrintToString(std::expected<int, StoreError>(std::unexpected(conflict))),
              "error Conflict(\"Writer sequence exhausted\")");
    EXPECT_EQ(::testing::PrintToString(std::expected<void, SqlError>(std::unexpected(SqlError{sql::NoRow{}}))),
              "error " + to_string(SqlError{sql::NoRow{}}));
}

TEST(StoreError, BusyEngineFailureIsRecognised) {
    EXPECT_TRUE(engine_error(5, 5).is_busy());
    // 517 is 2 * 256 + 5: SQLite keeps the primary code in the low byte, so this extended code is
    // still busy. The neighbouring code 6 is not.
    EXPECT_TRUE(engine_error(5, 517).is_busy());  // SQLITE_BUSY_SNAPSHOT
    EXPECT_FALSE(engine_error(6, 6).is_busy());
    EXPECT_FALSE(SqlError{sql::NoRow{}}.is_busy());
}

}  // namespace error_test
}  // namespace quillpost::store
