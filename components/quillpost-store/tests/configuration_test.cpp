/*
 * Checks the configuration records of a store: identifiers, revisions, the trace a removed account
 * leaves, the generation guard and the migrations that first fill the tables. The fixture's tests
 * start from a database at the current schema version, while the migration tests build one at
 * schema 13 or 19, insert rows as they stood there and call migrate_schema. Most outcomes are read
 * from the tables with plain SQL. The counter in configuration_meta ties the tests together:
 * comparing it before and after a call shows whether that call took a new revision.
 */
#include <regex>

#include <gtest/gtest.h>

#include "quillpost/store/configuration.hpp"
#include "quillpost/store/texts.hpp"
#include "schema_support.hpp"

namespace quillpost::store {
namespace configuration_test {

using testing::count;
using testing::exec;
using testing::text;

class ConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override { db_ = testing::database_at(dir_.path() / "c.db", kCurrentSchemaVersion); }
    sqlite3& db() { return *db_; }

    // Members are destroyed in reverse order, so the connection goes before the directory that
    // holds its file; keep this order.
    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(ConfigurationTest, IdentifiersAreVersionFourUuids) {
    // The 4 opening the third group is the UUID version and [89ab] opening the fourth its variant.
    // regex_match needs the whole text to fit, so upper-case digits or extra characters fail as
    // well.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // One draw would prove little: purely random digits fit the version and variant places once in
    // 64 times (1/16 times 4/16).
    for (int i = 0; i < 20; ++i) {
        const auto made = new_configuration_uuid(db()).value();
        EXPECT_TRUE(std::regex_match(made, uuid)) << made;
    }
    // The device identifier is there before any configuration function has run on this database.
    EXPECT_TRUE(std::regex_match(text(db(), "SELECT device FROM configuration_meta"), uuid));
}

TEST_F(ConfigurationTest, AnUnchangedValueGetsNoNewRevision) {
    const auto before = count(db(), "SELECT counter FROM configuration_meta");
    ASSERT_TRUE(next_configuration_revision(db(), "preference/mail.preview", contracts::JsonValue(true)));
    ASSERT_TRUE(next_configuration_revision(db(), "preference/mail.preview", contracts::JsonValue(true)));
    // Both calls succeed but only the first takes a number; the second finds true already stored
    // under the key.
    EXPECT_EQ(count(db(), "SELECT counter FROM configuration_meta"), before + 1);
    EXPECT_EQ(text(db(), "SELECT value_json FROM configuration_records WHERE key='preference/mail.preview'"), "true");
}

TEST_F(ConfigurationTest, TheRevisionLimitLeavesEverythingAsItWas) {
    // This is 2^53 - 2, so exactly one more revision fits: the next write takes 9007199254740991
    // and the one after it is refused.
    exec(db(), "UPDATE configuration_meta SET counter=9007199254740990");
    ASSERT_TRUE(next_configuration_revision(db(), "order", contracts::JsonValue(contracts::JsonValue::Array{})));
    EXPECT_EQ(count(db(), "SELECT counter FROM configuration_records WHERE key='order'"), 9007199254740991);
    // The value has to differ from the stored empty array, since an unchanged one needs no new
    // revision and would not meet the limit.
    auto refused = next_configuration_revision(db(), "order", contracts::JsonValue("changed"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kConfigurationRevisionLimit);
    EXPECT_EQ(text(db(), "SELECT value_json FROM configuration_records WHERE key='order'"), "[]");
}

// The removal record names the account's portable identity, is written once however often the removal is
// marked, and outlives the account row; an account never shared writes nothing.
TEST_F(ConfigurationTest, ARemovedAccountLeavesOneDeletionRecordBehind) {
    exec(db(),
         "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at) VALUES"
         " (7,'imap','B','b@x','#000000','{}',0), (8,'imap','C','c@x','#000000','{}',0)");
    // Only account 7 gets an identity; account 8 stays without one and plays the account that was
    // never shared.
    ASSERT_TRUE(ensure_configuration_account_uuid(db(), contracts::LocalId(7)));
    const auto uuid = text(db(), "SELECT uuid FROM configuration_accounts WHERE account_id=7");
    // Taken after the identity was made, so that the differences below count the removal records
    // alone.
    const auto before = count(db(), "SELECT counter FROM configuration_meta");

    // Having nothing to write is a success, not an error, and the counter stays where it was.
    ASSERT_TRUE(write_account_deletion_record(db(), contracts::LocalId(8)));
    EXPECT_EQ(count(db(), "SELECT counter FROM configuration_meta"), before);
    ASSERT_TRUE(write_account_deletion_record(db(), contracts::LocalId(7)));
    ASSERT_TRUE(write_account_deletion_record(db(), contracts::LocalId(7)));
    EXPECT_EQ(count(db(), "SELECT counter FROM configuration_meta"), before + 1);
    exec(db(), "DELETE FROM accounts WHERE id=7");
    const auto records = list_configuration_records(db()).value();
    ASSERT_TRUE(records.contains("deleted/" + uuid));
    EXPECT_EQ(records.at("deleted/" + uuid).value, contracts::JsonValue(true));
    EXPECT_EQ(records.at("deleted/" + uuid).counter, before + 1);
    // The identity row survives the plain DELETE with its account_id set to NULL, so it can only
    // be found by its uuid now.
    EXPECT_EQ(count(db(), "SELECT count(*) FROM configuration_accounts WHERE uuid='" + uuid + "' AND account_id IS NULL"),
              1);
}

TEST_F(ConfigurationTest, ExchangeWorkWritesOnlyUnderTheGenerationItBeganWith) {
    struct Case {
        int enabled;
        std::int64_t stored;
        std::int64_t asked;
        bool allowed;
    };
    // Only the first case has sharing enabled and equal generations. The last two lie on either
    // side of equality, stored 4 against asked 3 and stored 0 against asked 1, so a check by "at
    // least" or "at most" would let one of them through.
    for (const Case c : {Case{1, 3, 3, true}, Case{0, 3, 3, false}, Case{1, 4, 3, false}, Case{1, 0, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.enabled) + "/" + std::to_string(c.stored) + "/" + std::to_string(c.asked));
        exec(db(), "UPDATE configuration_meta SET enabled=" + std::to_string(c.enabled) +
                       ",generation=" + std::to_string(c.stored));
        auto checked = ensure_configuration_generation(db(), c.asked);
        EXPECT_EQ(checked.has_value(), c.allowed);
        // Disabled sharing and a different generation give the same kind and text, so a caller
        // cannot tell them apart by the error.
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), StoreErrorKind::Conflict);
            EXPECT_EQ(checked.error().text(), texts::kConfigurationSharingChanged);
        }
    }
}

// Records of other devices keep their own revision, however it compares with this device's counter.
TEST_F(ConfigurationTest, ListedRecordsKeepTheRevisionTheyCameWith) {
    exec(db(), "UPDATE configuration_meta SET counter=50");
    // Stored as given: revision 3 lies far below this device's 50 and is neither raised nor
    // allowed to pull the counter back.
    ASSERT_TRUE(upsert_configuration_record(db(), "preference/mail.density",
                                            Register{3, "other-device", contracts::JsonValue("compact")}));
    ASSERT_TRUE(next_configuration_revision(db(), "order", contracts::JsonValue(contracts::JsonValue::Array{})));
    const auto records = list_configuration_records(db()).value();
    ASSERT_EQ(records.size(), 2u);
    // The listing is ordered by key and not by time of writing; "order" was written last.
    EXPECT_EQ(records.begin()->first, "order");
    // 51 and not 52, because the upsert of the other device's record took no number from the
    // counter.
    EXPECT_EQ(records.at("order").counter, 51);
    EXPECT_EQ(records.at("order").device, text(db(), "SELECT device FROM configuration_meta"));
    const Register& foreign = records.at("preference/mail.density");
    EXPECT_EQ(foreign.counter, 3);
    EXPECT_EQ(foreign.device, "other-device");
    EXPECT_EQ(foreign.value, contracts::JsonValue("compact"));

    // One value that is not valid JSON fails the whole listing, although the preference record
    // beside it is still readable.
    exec(db(), "UPDATE configuration_records SET value_json='{oops' WHERE key='order'");
    auto broken = list_configuration_records(db());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), StoreErrorKind::Sql);
}

TEST(ConfigurationMigration, ServerAccountsAndSharedPreferencesBecomeRecords) {
    testing::TempDir dir;
    auto db = testing::database_at(dir.path() / "m.db", 13);
    exec(*db,
         "INSERT INTO accounts(id,kind,display_name,email,colour,sort_order,settings_json,created_at) VALUES"
         " (1,'local','Local Folders','','#000000',9,'{}',0),"
         " (2,'imap','B','b@x','#000000',2,'{\"kind\":\"Imap\",\"email\":\"b@x\"}',0),"
         " (3,'gmail','A','a@x','#000000',1,'{\"email\":\"a@x\",\"kind\":\"Gmail\"}',0);"
         "INSERT INTO settings VALUES('ui.preferences',"
         " '{\"layout.calendar_overview\":1,\"appearance.language\":\"de\",\"mail.density\":\"compact\"}')");
    ASSERT_TRUE(migrate_schema(*db, 13, default_migration_hooks()));
    EXPECT_EQ(count(*db, "SELECT count(*) FROM configuration_accounts"), 2);
    // The local account has nothing to share and gets no identity, which leaves two for the three
    // accounts.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM configuration_accounts WHERE account_id=1"), 0);
    // The order follows sort_order, so account 3 (1) comes before account 2 (2), the reverse of
    // their ids.
    EXPECT_EQ(text(*db, "SELECT value_json FROM configuration_records WHERE key='order'"),
              "[\"" + text(*db, "SELECT uuid FROM configuration_accounts WHERE account_id=3") + "\",\"" +
                  text(*db, "SELECT uuid FROM configuration_accounts WHERE account_id=2") + "\"]");
    EXPECT_EQ(text(*db,
                   "SELECT value_json FROM configuration_records WHERE key LIKE 'account/%' AND value_json LIKE "
                   "'%Gmail%'"),
              "{\"email\":\"a@x\",\"kind\":\"Gmail\"}");
    // group_concat joins keys with commas, so this single key also proves that the other two
    // preferences were left out.
    EXPECT_EQ(text(*db, "SELECT group_concat(key) FROM configuration_records WHERE key LIKE 'preference/%'"),
              "preference/mail.density");
    // Four records took a number each: two accounts, the order and one preference.
    EXPECT_EQ(count(*db, "SELECT counter FROM configuration_meta"), 4);
    EXPECT_EQ(count(*db, "SELECT count(DISTINCT device) FROM configuration_records"), 1);
}

TEST(ConfigurationMigration, LocalOnlyStoreGetsNoOrderRecord) {
    testing::TempDir dir;
    auto db = testing::database_at(dir.path() / "l.db", 13);
    exec(*db,
         "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
         " VALUES(1,'local','Local Folders','','#000000','{}',0)");
    ASSERT_TRUE(migrate_schema(*db, 13, default_migration_hooks()));
    // With only a local account the order would be an empty list; no record is written for it and
    // no revision is used.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM configuration_records"), 0);
    EXPECT_EQ(count(*db, "SELECT counter FROM configuration_meta"), 0);
}

TEST(ConfigurationMigration, ProfilesGetIdentitiesAndRecords) {
    testing::TempDir dir;
    auto db = testing::database_at(dir.path() / "p.db", 19);
    // The account's identity is fixed by hand so that the expected JSON can be spelt out; the
    // profile's is made by the migration and has to be read back.
    exec(*db,
         "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
         " VALUES(2,'imap','B','b@x','#000000','{}',0);"
         "INSERT INTO configuration_accounts(uuid,account_id) VALUES('11111111-1111-4111-8111-111111111111',2);"
         "INSERT INTO account_profiles VALUES(1,'Work','briefcase','#E1190E');"
         "INSERT INTO account_profile_members VALUES(1,2)");
    ASSERT_TRUE(migrate_schema(*db, 19, default_migration_hooks()));
    const auto uuid = text(*db, "SELECT uuid FROM configuration_profiles WHERE profile_id=1");
    // Members are named by their portable uuid and not by the local id 2. The comparison is of
    // text, so the alphabetical order of the JSON names counts too.
    EXPECT_EQ(text(*db, "SELECT value_json FROM configuration_records WHERE key='profile/" + uuid + "'"),
              "{\"accounts\":[\"11111111-1111-4111-8111-111111111111\"],\"colour\":\"#E1190E\",\"icon\":\"briefcase\","
              "\"name\":\"Work\"}");
}

}  // namespace configuration_test
}  // namespace quillpost::store
