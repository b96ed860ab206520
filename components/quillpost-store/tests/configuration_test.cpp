#include <regex>

#include <gtest/gtest.h>

#include "quillpost/store/configuration.hpp"
#include "quillpost/store/messages.hpp"
#include "schema_support.hpp"

namespace quillpost::store {
namespace {

using testing::count;
using testing::exec;
using testing::text;

class ConfigurationTest : public ::testing::Test {
  protected:
    void SetUp() override { db_ = testing::database_at(dir_.path() / "c.db", current_schema_version); }
    sqlite3& db() { return *db_; }

    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(ConfigurationTest, IdentifiersAreVersionFourUuids) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 20; ++i) {
        const auto made = new_configuration_uuid(db()).value();
        EXPECT_TRUE(std::regex_match(made, uuid)) << made;
    }
    EXPECT_TRUE(std::regex_match(text(db(), "SELECT device FROM configuration_meta"), uuid));
}

TEST_F(ConfigurationTest, AnUnchangedValueGetsNoNewRevision) {
    const auto before = count(db(), "SELECT counter FROM configuration_meta");
    ASSERT_TRUE(next_configuration_revision(db(), "preference/mail.preview", contracts::JsonValue(true)));
    ASSERT_TRUE(next_configuration_revision(db(), "preference/mail.preview", contracts::JsonValue(true)));
    EXPECT_EQ(count(db(), "SELECT counter FROM configuration_meta"), before + 1);
    EXPECT_EQ(text(db(), "SELECT value_json FROM configuration_records WHERE key='preference/mail.preview'"), "true");
}

TEST_F(ConfigurationTest, TheRevisionLimitLeavesEverythingAsItWas) {
    exec(db(), "UPDATE configuration_meta SET counter=9007199254740990");
    ASSERT_TRUE(next_configuration_revision(db(), "order", contracts::JsonValue(contracts::JsonValue::Array{})));
    EXPECT_EQ(count(db(), "SELECT counter FROM configuration_records WHERE key='order'"), 9007199254740991);
    auto refused = next_configuration_revision(db(), "order", contracts::JsonValue("changed"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), messages::configuration_revision_limit);
    EXPECT_EQ(text(db(), "SELECT value_json FROM configuration_records WHERE key='order'"), "[]");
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
    EXPECT_EQ(count(*db, "SELECT count(*) FROM configuration_accounts WHERE account_id=1"), 0);
    EXPECT_EQ(text(*db, "SELECT value_json FROM configuration_records WHERE key='order'"),
              "[\"" + text(*db, "SELECT uuid FROM configuration_accounts WHERE account_id=3") + "\",\"" +
                  text(*db, "SELECT uuid FROM configuration_accounts WHERE account_id=2") + "\"]");
    EXPECT_EQ(text(*db,
                   "SELECT value_json FROM configuration_records WHERE key LIKE 'account/%' AND value_json LIKE "
                   "'%Gmail%'"),
              "{\"email\":\"a@x\",\"kind\":\"Gmail\"}");
    EXPECT_EQ(text(*db, "SELECT group_concat(key) FROM configuration_records WHERE key LIKE 'preference/%'"),
              "preference/mail.density");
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
    EXPECT_EQ(count(*db, "SELECT count(*) FROM configuration_records"), 0);
    EXPECT_EQ(count(*db, "SELECT counter FROM configuration_meta"), 0);
}

TEST(ConfigurationMigration, ProfilesGetIdentitiesAndRecords) {
    testing::TempDir dir;
    auto db = testing::database_at(dir.path() / "p.db", 19);
    exec(*db,
         "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
         " VALUES(2,'imap','B','b@x','#000000','{}',0);"
         "INSERT INTO configuration_accounts(uuid,account_id) VALUES('11111111-1111-4111-8111-111111111111',2);"
         "INSERT INTO account_profiles VALUES(1,'Work','briefcase','#E1190E');"
         "INSERT INTO account_profile_members VALUES(1,2)");
    ASSERT_TRUE(migrate_schema(*db, 19, default_migration_hooks()));
    const auto uuid = text(*db, "SELECT uuid FROM configuration_profiles WHERE profile_id=1");
    EXPECT_EQ(text(*db, "SELECT value_json FROM configuration_records WHERE key='profile/" + uuid + "'"),
              "{\"accounts\":[\"11111111-1111-4111-8111-111111111111\"],\"colour\":\"#E1190E\",\"icon\":\"briefcase\","
              "\"name\":\"Work\"}");
}

}  // namespace
}  // namespace quillpost::store
