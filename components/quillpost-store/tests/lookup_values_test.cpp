/*
 * Runs the store's small lookup and update helpers against a handful of hand-made rows. The main
 * concern is telling three outcomes apart: a value, a row whose column is NULL, and no row at all.
 * Depending on the helper, a NULL comes back as an empty optional or as a ColumnType error, while
 * a missing row is NoRow. SetUp builds a fresh database for each test, so the tests that change
 * blobs or settings don't affect the others.
 */
#include <gtest/gtest.h>

#include "lookups/accounts.hpp"
#include "lookups/blob_references.hpp"
#include "lookups/configuration.hpp"
#include "lookups/folders.hpp"
#include "lookups/messages.hpp"
#include "lookups/statements.hpp"
#include "support.hpp"

namespace quillpost::store {
namespace lookup_values_test {

using contracts::LocalId;
using testing::exec;

// Only the columns these helpers read; the full schema has its own tests.
class QueryHelpersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::open_test_db(dir_.path() / "h.db");
        // The tables declare no foreign keys, which lets folder 12 point to a parent, 999, that
        // doesn't exist. Folders 11 and 13 are both drafts folders: 11 has no remote_id, and 13
        // has one but is virtual. Message 2 and the configuration account u-gone hold the NULLs
        // that the optional lookups need.
        exec(*db_,
             "CREATE TABLE accounts(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, settings_json TEXT NOT NULL);"
             "CREATE TABLE folders(id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, parent_id INTEGER,"
             " full_path TEXT NOT NULL, role TEXT, remote_id TEXT, is_virtual INTEGER NOT NULL DEFAULT 0);"
             "CREATE TABLE messages(id INTEGER PRIMARY KEY, remote_id TEXT, blob_hash BLOB);"
             "CREATE TABLE blobs(hash BLOB PRIMARY KEY, refcount INTEGER NOT NULL DEFAULT 0);"
             "CREATE TABLE configuration_accounts(uuid TEXT PRIMARY KEY, account_id INTEGER UNIQUE);"
             "CREATE TABLE settings(key TEXT PRIMARY KEY, value_json TEXT NOT NULL);"
             "INSERT INTO accounts VALUES(1, 'imap', '{}');"
             "INSERT INTO folders VALUES(10, 1, NULL, 'Mail', NULL, 'm', 0);"
             "INSERT INTO folders VALUES(11, 1, 10, 'Mail/Drafts', 'drafts', NULL, 0);"
             "INSERT INTO folders VALUES(12, 1, 999, 'Orphan', NULL, 'o', 0);"
             "INSERT INTO folders VALUES(13, 1, NULL, 'Local drafts', 'drafts', 'ld', 1);"
             "INSERT INTO messages VALUES(1, 'r1', x'00112233');"
             "INSERT INTO messages VALUES(2, NULL, NULL);"
             "INSERT INTO blobs VALUES(x'00112233', 1);"
             "INSERT INTO configuration_accounts VALUES('u-1', 1), ('u-gone', NULL);");
    }
    sqlite3& db() { return *db_; }

    // Declared before db_ so that it is destroyed after it; the database file lies inside this
    // directory.
    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(QueryHelpersTest, BlobHashIsOptionalForOneReaderAndRequiredForTheOther) {
    EXPECT_EQ(load_message_blob_hash(db(), LocalId(1)).value(), (Bytes{0x00, 0x11, 0x22, 0x33}));
    EXPECT_EQ(load_message_blob_hash(db(), LocalId(2)).value(), std::nullopt);
    // Same message and same NULL as the line above, but this reader requires a hash, so the NULL
    // becomes a ColumnType error that records the storage class it found.
    auto cached = load_cached_message_blob_hash(db(), LocalId(2));
    ASSERT_FALSE(cached);
    ASSERT_NE(cached.error().get<sql::ColumnType>(), nullptr);
    EXPECT_EQ(cached.error().get<sql::ColumnType>()->found, StorageClass::Null);
    EXPECT_TRUE(load_message_blob_hash(db(), LocalId(3)).error().is<sql::NoRow>());
}

TEST_F(QueryHelpersTest, SingleValueLookups) {
    EXPECT_EQ(load_message_remote_id(db(), LocalId(1)).value(), "r1");
    EXPECT_EQ(load_message_remote_id(db(), LocalId(2)).value(), std::nullopt);
    EXPECT_EQ(load_account_kind(db(), LocalId(1)).value(), "imap");
    EXPECT_EQ(load_account_settings_json(db(), LocalId(1)).value(), "{}");
    EXPECT_TRUE(load_account_kind(db(), LocalId(2)).error().is<sql::NoRow>());
    EXPECT_EQ(query_optional_row(load_configuration_account_id(db(), "u-1")).value(), std::optional<std::int64_t>(1));
    // The result has two layers: the outer optional says whether the row exists, the inner one
    // whether its account_id is set. u-gone has a row with NULL, so std::in_place builds a filled
    // outer optional around an empty inner one. A plain std::nullopt would mean no row, as for
    // "missing" below.
    EXPECT_EQ(query_optional_row(load_configuration_account_id(db(), "u-gone")).value(),
              std::optional<std::optional<std::int64_t>>(std::in_place, std::nullopt));
    EXPECT_EQ(query_optional_row(load_configuration_account_id(db(), "missing")).value(), std::nullopt);
}

TEST_F(QueryHelpersTest, DraftsFolderRemoteIds) {
    // Folder 13 is virtual, so the server variant finds no row for it, while the general variant
    // returns its remote ID.
    EXPECT_EQ(load_server_drafts_folder_remote_id(db(), LocalId(13), LocalId(1)).error().is<sql::NoRow>(), true);
    EXPECT_EQ(load_drafts_folder_remote_id(db(), LocalId(13), LocalId(1)).value(), "ld");
    // A drafts folder without a server identifier is a type failure, not a missing row.
    EXPECT_TRUE(load_drafts_folder_remote_id(db(), LocalId(11), LocalId(1)).error().is<sql::ColumnType>());
    EXPECT_TRUE(load_server_drafts_folder_remote_id(db(), LocalId(11), LocalId(1)).error().is<sql::ColumnType>());
    // Folder 11 exists but belongs to account 1. Asking with account 2 gives NoRow, so the folder
    // ID alone isn't enough.
    EXPECT_TRUE(load_drafts_folder_remote_id(db(), LocalId(11), LocalId(2)).error().is<sql::NoRow>());
}

TEST_F(QueryHelpersTest, RenamedFolderPath) {
    // A top-level folder's path is just the new name. Folder 11 sits under folder 10, so its new
    // path is the parent's full_path, a slash and the name.
    EXPECT_EQ(compute_renamed_folder_path(db(), LocalId(10), "Post").value(), "Post");
    EXPECT_EQ(compute_renamed_folder_path(db(), LocalId(11), "Entwürfe").value(), "Mail/Entwürfe");
    // The parent 999 is missing, and this surfaces as a ColumnType error, not as NoRow, because
    // folder 12 itself does exist.
    EXPECT_TRUE(compute_renamed_folder_path(db(), LocalId(12), "x").error().is<sql::ColumnType>());
}

TEST_F(QueryHelpersTest, ReleasingABlobReferenceStopsAtZero) {
    const Bytes hash{0x00, 0x11, 0x22, 0x33};
    // The result tells whether a reference was released, not how many remain: the first call takes
    // refcount from 1 to 0 and returns 1. The second finds it at 0, leaves it there and returns 0,
    // the same answer as for an unknown hash.
    EXPECT_EQ(release_blob_reference(db(), hash).value(), 1);
    EXPECT_EQ(release_blob_reference(db(), hash).value(), 0);
    EXPECT_EQ(query_value<std::int64_t>(db(), "SELECT refcount FROM blobs", {}).value(), 0);
    EXPECT_EQ(release_blob_reference(db(), Bytes{9}).value(), 0);
}

TEST_F(QueryHelpersTest, ExecuteWithKeyRunsTheCallersStatement) {
    const std::string key = "internal.sync_staging.1";
    // The key is bound to ?1, so the statement passed in has to use that placeholder. The returned
    // number is the count of rows changed, which is why repeating the DELETE gives 0 and no error.
    EXPECT_EQ(execute_with_key(db(), "INSERT OR REPLACE INTO settings(key,value_json) VALUES(?1,'true')", key).value(),
              1);
    EXPECT_EQ(execute_with_key(db(), "DELETE FROM settings WHERE key=?1", key).value(), 1);
    EXPECT_EQ(execute_with_key(db(), "DELETE FROM settings WHERE key=?1", key).value(), 0);
}

}  // namespace lookup_values_test
}  // namespace quillpost::store
