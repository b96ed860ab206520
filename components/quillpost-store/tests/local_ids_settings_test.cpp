/*
 * Checks how new row IDs are handed out from counters kept as JSON text in the settings table, and
 * how that table is read and written. An allocation takes the larger of the stored counter and the
 * highest ID already in the kind's table, then continues from there and stores the result. The
 * tests steer both inputs, by overwriting the counter with put_setting and by inserting rows
 * directly. Each test gets its own database file at the current schema version, holding one
 * account with ID 1.
 */
#include <gtest/gtest.h>

#include "local_ids.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "schema_support.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace local_ids_settings_test {

using testing::count;
using testing::exec;
using testing::text;

class LocalIdsTest : public ::testing::Test {
  protected:
    // The account row must exist before add_folder runs, as each folder names account 1. It also
    // means that the first account ID allocated is 2.
    void SetUp() override {
        db_ = testing::database_at(dir_.path() / "ids.db", kCurrentSchemaVersion);
        exec(*db_,
             "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
             " VALUES(1,'imap','A','a','#000000','{}',0)");
    }
    // Inserts a folder under a chosen ID without touching the counter, so a test can put the table
    // ahead of it or behind it.
    void add_folder(std::int64_t id) {
        exec(*db_, "INSERT INTO folders(id,account_id,name,full_path) VALUES(" + std::to_string(id) + ",1,'f','f" +
                       std::to_string(id) + "')");
    }
    sqlite3& db() { return *db_; }

    // Members are destroyed in reverse order, so the connection goes before the directory that
    // holds its file. Keep dir_ declared first.
    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(LocalIdsTest, IdentifiersStartAtOneAndAreNeverReused) {
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Folder).value(), LocalId(1));
    EXPECT_EQ(text(db(), "SELECT value_json FROM settings WHERE key='internal.folder_sequence'"), "1");
    // The counter is ahead of the table here: the larger of 40 and 12 is 40, so 41 follows. Once
    // the counter row is deleted, folder 57 alone decides and 58 follows.
    put_setting(db(), "internal.folder_sequence", "40").value();
    add_folder(12);
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Folder).value(), LocalId(41));
    exec(db(), "DELETE FROM settings WHERE key='internal.folder_sequence'");
    add_folder(57);
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Folder).value(), LocalId(58));
}

TEST_F(LocalIdsTest, SealingRaisesTheCounterWithoutReserving) {
    put_setting(db(), "internal.folder_sequence", "5").value();
    add_folder(9);
    // A count of 0 reserves nothing but lifts the stored 5 to 9, the highest folder ID. That is
    // why deleting folder 9 doesn't free its number: the next ID is 10, where an unraised counter
    // would have given 6.
    EXPECT_EQ(allocate_local_ids(db(), LocalIdKind::Folder, 0).value(), 9);
    exec(db(), "DELETE FROM folders WHERE id=9");
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Folder).value(), LocalId(10));
}

TEST_F(LocalIdsTest, CounterLimitsAndBadCounters) {
    put_setting(db(), counter_key(LocalIdKind::Task), "9223372036854775807").value();
    auto exhausted = next_local_id(db(), LocalIdKind::Task);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().text(), texts::kLocalIdsExhausted);
    // Sealing needs no further number, so it still succeeds at the 64-bit maximum where asking for
    // one more ID fails.
    EXPECT_EQ(allocate_local_ids(db(), LocalIdKind::Task, 0).value(), 9223372036854775807);
    put_setting(db(), counter_key(LocalIdKind::Event), "\"12\"").value();
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Event).error().kind(), StoreErrorKind::Json);
    // Whitespace around the integer is fine, but the quoted "12" above is a JSON string and is
    // refused.
    put_setting(db(), counter_key(LocalIdKind::Event), " 12 ").value();
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Event).value(), LocalId(13));
    put_setting(db(), "internal.account_sequence", "9223372036854775807").value();
    EXPECT_EQ(allocate_account_id(db()).error().text(), texts::kAccountIdsExhausted);
}

TEST_F(LocalIdsTest, CountersThatAreNotOneSignedIntegerAreRefusedUnchanged) {
    for (const std::string_view stored :
         {"12.0", "1e3", "9223372036854775808", "12 13", "12,", "true", "null", "[12]", "{}", ""}) {
        put_setting(db(), counter_key(LocalIdKind::Calendar), stored).value();
        put_setting(db(), "internal.account_sequence", stored).value();
        auto calendar = next_local_id(db(), LocalIdKind::Calendar);
        ASSERT_FALSE(calendar) << stored;
        EXPECT_EQ(calendar.error().kind(), StoreErrorKind::Json) << stored;
        auto account = allocate_account_id(db());
        ASSERT_FALSE(account) << stored;
        EXPECT_EQ(account.error().kind(), StoreErrorKind::Json) << stored;
        // A refused counter stays as it was stored; the failed allocation neither resets nor
        // repairs it.
        EXPECT_EQ(load_setting_json(db(), counter_key(LocalIdKind::Calendar)).value(), stored);
    }
    // The smallest 64-bit integer is a valid counter, yet IDs still start at 1 instead of
    // continuing from a negative number.
    put_setting(db(), counter_key(LocalIdKind::Calendar), "-9223372036854775808").value();
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Calendar).value(), LocalId(1));
}

TEST_F(LocalIdsTest, RolledBackAllocationIsHandedOutAgain) {
    // The counter is written inside the caller's transaction, so ROLLBACK undoes it too and
    // contact ID 1 is given out a second time.
    exec(db(), "BEGIN IMMEDIATE");
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Contact).value(), LocalId(1));
    exec(db(), "ROLLBACK");
    EXPECT_EQ(next_local_id(db(), LocalIdKind::Contact).value(), LocalId(1));
    EXPECT_EQ(allocate_account_id(db()).value(), LocalId(2));
    // No account row was inserted for ID 2, so the step to 3 comes from the stored counter alone.
    EXPECT_EQ(allocate_account_id(db()).value(), LocalId(3));
}

TEST_F(LocalIdsTest, SettingsReadWriteAndDelete) {
    put_setting(db(), "ui.theme", "\"dark\"").value();
    put_setting(db(), "ui.theme", "\"light\"").value();
    EXPECT_EQ(count(db(), "SELECT count(*) FROM settings WHERE key='ui.theme'"), 1);
    EXPECT_EQ(load_setting_json(db(), "ui.theme").value(), "\"light\"");
    EXPECT_TRUE(setting_exists(db(), "ui.theme").value());
    EXPECT_TRUE(delete_setting(db(), "ui.theme"));
    // Deleting a key that is already gone still counts as success, whereas loading it reports
    // NoRow.
    EXPECT_TRUE(delete_setting(db(), "ui.theme"));
    EXPECT_FALSE(setting_exists(db(), "ui.theme").value());
    EXPECT_TRUE(load_setting_json(db(), "ui.theme").error().is<sql::NoRow>());
    const auto first = new_random_hex_id(db()).value();
    EXPECT_EQ(first.size(), 32U);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, new_random_hex_id(db()).value());
}

}  // namespace local_ids_settings_test
}  // namespace quillpost::store
