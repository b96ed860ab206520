// The behaviour that the stored definitions themselves carry: cascades, checks and the counting triggers.

#include <gtest/gtest.h>

#include "schema_support.hpp"

namespace quillpost::store {
namespace schema_test {

using testing::count;
using testing::exec;

// Each test gets a fresh file taken from version 1 through the migration steps to the current
// version, so what is tested is what the migrations leave behind. Tests then change rows with
// plain SQL and read the effects.
class SchemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::database_at(dir_.path() / "s.db", kCurrentSchemaVersion);
        // Later counts rest on these rows. Blobs x'01' to x'04' have stored sizes 100, 50, 10 and
        // 10; x'04' starts with two references so that a double release, 2 to 0, can be told from
        // a single one, 2 to 1. Message 1 sits in folder 2, a child of folder 1, and has x'03' as
        // its body.
        exec(*db_,
             "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
             " VALUES(1,'imap','A','a@x','#000000','{}',0);"
             "INSERT INTO blobs(hash,size,stored_size,refcount,created_at) VALUES"
             " (x'01',10,100,1,0),(x'02',10,50,1,0),(x'03',10,10,1,0),(x'04',10,10,2,0);"
             "INSERT INTO folders(id,account_id,name,full_path) VALUES(1,1,'Inbox','Inbox'),(2,1,'Sub','Inbox/Sub');"
             "UPDATE folders SET parent_id=1 WHERE id=2;"
             "INSERT INTO messages(id,account_id,folder_id,received_at,from_json,blob_hash,body_cached)"
             " VALUES(1,1,2,0,'[]',x'03',1);");
    }
    // Takes an SQL literal such as x'04' with its marks, since the text is spliced in. The new row
    // names x'03', the body blob of message 1. Storing it does not raise the image's refcount:
    // x'04' stays at 2 until the row goes.
    void add_image(std::string_view image_hash) {
        exec(*db_,
             "INSERT INTO message_images VALUES(1,zeroblob(32),x'03'," + std::string(image_hash) + ",'image/png',0)");
    }
    sqlite3& db() { return *db_; }

    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(SchemaTest, DeletingAnAccountCascadesAndGivesBackImageReferencesOnce) {
    add_image("x'04'");
    exec(db(),
         "INSERT INTO identities(account_id,email) VALUES(1,'a@x');"
         "INSERT INTO configuration_accounts(uuid,account_id) VALUES('u',1);"
         "INSERT INTO google_accounts VALUES(1,'s','a@x','c');"
         "INSERT INTO google_provider_state VALUES(1,'k','1');"
         "INSERT INTO microsoft_accounts VALUES(1,'u','c');"
         "INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(1,'\"Delete\"','{}',0);"
         "DELETE FROM accounts WHERE id=1");
    for (auto table : {"identities", "folders", "messages", "message_images", "google_provider_state",
                       "microsoft_accounts", "local_ops"}) {
        EXPECT_EQ(count(db(), "SELECT count(*) FROM " + std::string(table)), 0) << table;
    }
    // Message 1 names the account and also a folder of that account. The image reference is still
    // given back once: 2 becomes 1, where two releases would leave 0.
    EXPECT_EQ(count(db(), "SELECT refcount FROM blobs WHERE hash=x'04'"), 1);
    // The configuration row outlives its account with account_id set to NULL, so the uuid is kept.
    EXPECT_EQ(count(db(), "SELECT count(*) FROM configuration_accounts WHERE account_id IS NULL"), 1);
    // Unlike the microsoft_accounts and google_provider_state rows, this one stays when the
    // account goes.
    EXPECT_EQ(count(db(), "SELECT count(*) FROM google_accounts"), 1);
}

TEST_F(SchemaTest, DeletingAnAccountLeavesNoRowThatNamesIt) {
    // Parents go in before the rows that name them: thread 1 and op 5 exist before messages and
    // folders point at them. Op 5 itself belongs to the account, and the second event names the
    // first through master_id, so the final DELETE must also clear references between the rows it
    // removes.
    exec(db(),
         "INSERT INTO threads(id,account_id) VALUES(1,1);"
         "UPDATE messages SET thread_id=1;"
         "INSERT INTO local_ops(id,account_id,kind,payload_json,created_at) VALUES(5,1,'\"DeleteFolder\"','{}',0);"
         "UPDATE folders SET pending_purge=5 WHERE id=2;"
         "UPDATE messages SET pending_purge=5;"
         "INSERT INTO message_folders VALUES(1,1);"
         "INSERT INTO categories(id,name,colour) VALUES(1,'Red','#FF0000');"
         "INSERT INTO message_categories VALUES(1,1);"
         "INSERT INTO messages_fts_map VALUES(1,1);"
         "INSERT INTO account_profiles VALUES(1,'Work','briefcase','#E1190E');"
         "INSERT INTO account_profile_members VALUES(1,1);"
         "INSERT INTO mail_notification_floors VALUES(1,0);"
         "INSERT INTO mail_notifications(message_id,created_at) VALUES(1,0);"
         "INSERT INTO content_access VALUES(1,0);"
         "INSERT INTO mobile_deferred_bodies VALUES(1,10);"
         "INSERT INTO mobile_account_policy(account_id) VALUES(1);"
         "INSERT INTO reminder_notification_receipts VALUES('k',1,'g','a','');"
         "INSERT INTO calendars(id,account_id,name,colour) VALUES(1,1,'C','#000000');"
         "INSERT INTO events(id,calendar_id,uid,start_utc,end_utc) VALUES(1,1,'u',0,1);"
         "INSERT INTO events(calendar_id,uid,recurrence_id,master_id,start_utc,end_utc) VALUES(1,'u','r',1,0,1);"
         "INSERT INTO addressbooks(id,account_id,name) VALUES(1,1,'B');"
         "INSERT INTO contacts(addressbook_id,uid) VALUES(1,'c');"
         "INSERT INTO task_lists(id,account_id,remote_id,name) VALUES(1,1,'l','L');"
         "INSERT INTO tasks(list_id,uid,vtodo_blob_hash,title,status,data_json) VALUES(1,'t',x'02','T','s','{}');"
         "INSERT INTO notes(id,account_id,title,body,source_message_id,revision,created_at,updated_at)"
         " VALUES('n',1,'t','b',1,1,'','');"
         "INSERT INTO note_versions VALUES('n',1,'t','b','[]','');"
         "INSERT INTO rules(account_id,name,conditions_json,actions_json) VALUES(1,'r','[]','[]');"
         "DELETE FROM accounts WHERE id=1");
    // A new table that refers to an account needs both a row in the statements above and a name
    // here, since an empty table would pass without proving anything.
    for (const auto* table : {"threads",
                              "folders",
                              "messages",
                              "local_ops",
                              "message_folders",
                              "message_categories",
                              "messages_fts_map",
                              "account_profile_members",
                              "mail_notification_floors",
                              "mail_notifications",
                              "content_access",
                              "mobile_deferred_bodies",
                              "mobile_account_policy",
                              "reminder_notification_receipts",
                              "calendars",
                              "events",
                              "addressbooks",
                              "contacts",
                              "task_lists",
                              "tasks",
                              "notes",
                              "note_versions",
                              "rules"}) {
        EXPECT_EQ(count(db(), "SELECT count(*) FROM " + std::string(table)), 0) << table;
    }
    EXPECT_EQ(count(db(), "SELECT count(*) FROM categories"), 1);
    EXPECT_EQ(count(db(), "SELECT count(*) FROM account_profiles"), 1);
    // The task is reached through its list, and its content is still released: 1 becomes 0.
    EXPECT_EQ(count(db(), "SELECT refcount FROM blobs WHERE hash=x'02'"), 0);
    // The check gives one row for each dangling reference, so 0 also covers tables that the list
    // above does not name.
    EXPECT_EQ(count(db(), "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(SchemaTest, ChecksRefuseValuesOutsideTheirLists) {
    // Several entries are near misses: zeroblob(31) against the 32 bytes that add_image stores,
    // '[' as broken JSON, revision 0, dismissed 2. The entry with uuids a and b breaks uniqueness
    // instead, giving account 1 two configuration rows.
    const std::vector<std::string> refused{
        "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
        "VALUES('exchange','A','a','#000000','{}',0)",
        "INSERT INTO message_images VALUES(1,zeroblob(31),x'03',x'04','image/png',0)",
        "INSERT INTO message_images VALUES(1,zeroblob(32),x'03',x'04','image/bmp',0)",
        "INSERT INTO notes(id,account_id,title,body,labels_json,revision,created_at,updated_at) "
        "VALUES('n',1,'t','b','[',1,'','')",
        "INSERT INTO notes(id,account_id,title,body,revision,created_at,updated_at) VALUES('n',1,'t','b',0,'','')",
        "INSERT INTO reminder_states(key,dismissed,updated_at) VALUES('k',2,'')",
        "INSERT INTO configuration_meta(id,device) VALUES(2,'d')",
        "INSERT INTO desktop_content_policy VALUES(1,0)",
        "INSERT INTO mobile_account_policy(account_id,mail_days) VALUES(1,14)",
        "INSERT INTO assistant_action_receipts VALUES('r','p',0,'k','done',NULL,'','')",
        "UPDATE folders SET role='Inbox' WHERE id=1",
        "UPDATE folders SET shared_role='Sent' WHERE id=1",
        "UPDATE messages SET os_index_state='fresh'",
        "INSERT INTO configuration_accounts(uuid,account_id) VALUES('a',1),('b',1)",
        "INSERT INTO mail_notifications(message_id,created_at,claimed) VALUES(1,0,2)",
        "INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES('k','{}','{}','Queued',0,0)",
        "INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(1,'k','{}','waiting',0)",
    };
    for (const auto& sql : refused) {
        auto result = run_statement(db(), sql, {});
        ASSERT_FALSE(result) << sql;
        // The primary code is the same for CHECK and UNIQUE failures, so one number fits the whole
        // list, while a misspelt table or column would give 1.
        EXPECT_EQ(result.error().get<sql::Engine>()->primary, 19) << sql;  // SQLITE_CONSTRAINT
    }
}

TEST_F(SchemaTest, ChangingTheCanonicalBodyDropsDerivedImages) {
    add_image("x'04'");
    // The value was already 1, so this update changes nothing and the image stays.
    exec(db(), "UPDATE messages SET body_cached=1 WHERE id=1");
    EXPECT_EQ(count(db(), "SELECT count(*) FROM message_images"), 1);
    exec(db(), "UPDATE messages SET body_cached=0 WHERE id=1");
    EXPECT_EQ(count(db(), "SELECT count(*) FROM message_images"), 0);
    EXPECT_EQ(count(db(), "SELECT refcount FROM blobs WHERE hash=x'04'"), 1);
    add_image("x'04'");
    // Swapping the image releases the old blob, 1 to 0, without counting the new one: x'02' keeps
    // its 1.
    exec(db(), "UPDATE message_images SET image_blob_hash=x'02'");
    EXPECT_EQ(count(db(), "SELECT refcount FROM blobs WHERE hash=x'04'"), 0);
    // body_cached is already 0, so the new blob_hash alone drops the image, and x'02' goes from 1
    // to 0.
    exec(db(), "UPDATE messages SET blob_hash=x'01' WHERE id=1");
    EXPECT_EQ(count(db(), "SELECT count(*) FROM message_images"), 0);
    EXPECT_EQ(count(db(), "SELECT refcount FROM blobs WHERE hash=x'02'"), 0);
    // The table is already empty, so this releases nothing more; a minimum of 0 shows that no
    // count fell below zero.
    exec(db(), "DELETE FROM message_images");
    EXPECT_EQ(count(db(), "SELECT min(refcount) FROM blobs"), 0);
}

TEST_F(SchemaTest, ContentUsageFollowsTheCountedBlobs) {
    exec(db(), "INSERT INTO mobile_cache_blobs VALUES(x'01'),(x'02')");
    // The total is the sum of stored_size, not size, over the listed blobs: 100 + 50.
    EXPECT_EQ(count(db(), "SELECT bytes FROM content_usage"), 150);
    // The total moves by the difference: 150 - 100 + 40 = 90.
    exec(db(), "UPDATE blobs SET stored_size=40 WHERE hash=x'01'");
    EXPECT_EQ(count(db(), "SELECT bytes FROM content_usage"), 90);
    // x'03' is not in mobile_cache_blobs, so its new size leaves the total alone.
    exec(db(), "UPDATE blobs SET stored_size=5 WHERE hash=x'03'");
    EXPECT_EQ(count(db(), "SELECT bytes FROM content_usage"), 90);
    exec(db(), "DELETE FROM mobile_cache_blobs WHERE hash=x'02'");
    EXPECT_EQ(count(db(), "SELECT bytes FROM content_usage"), 40);
    // Deleting the blob also removes its listing, and its 40 bytes are subtracted once.
    exec(db(), "DELETE FROM blobs WHERE hash=x'01'");
    EXPECT_EQ(count(db(), "SELECT bytes FROM content_usage"), 0);
    EXPECT_EQ(count(db(), "SELECT count(*) FROM mobile_cache_blobs"), 0);
    exec(db(), "INSERT INTO mobile_cache_blobs VALUES(x'02')");
    // Listing x'02' again made the total 50, so taking 51 would give -1, which is refused.
    EXPECT_FALSE(run_statement(db(), "UPDATE content_usage SET bytes=bytes-51", {}));
}

TEST_F(SchemaTest, TasksGiveBackTheirContentAndNotesOutliveTheirMessage) {
    exec(db(),
         "INSERT INTO task_lists(id,account_id,remote_id,name) VALUES(1,1,'l','L');"
         "INSERT INTO tasks(list_id,uid,vtodo_blob_hash,title,status,data_json) VALUES"
         " (1,'a',x'02','A','\"NeedsAction\"','{}'),(1,'b',x'02','B','\"NeedsAction\"','{}');"
         "DELETE FROM task_lists");
    // Both tasks share x'02', which has one reference. Deleting the list removes both, and the
    // count ends at 0, not -1.
    EXPECT_EQ(count(db(), "SELECT refcount FROM blobs WHERE hash=x'02'"), 0);
    exec(db(),
         "INSERT INTO notes(id,account_id,title,body,source_message_id,revision,created_at,updated_at)"
         " VALUES('n',1,'t','b',1,1,'','');"
         "DELETE FROM messages");
    // Losing the message only clears the link; losing the account deletes the note, as the account
    // test above shows.
    EXPECT_EQ(count(db(), "SELECT count(*) FROM notes WHERE source_message_id IS NULL"), 1);
    // The uid alone does not identify an event: two rows with uid u and no recurrence_id are both
    // stored, and the one with r makes three.
    exec(db(),
         "INSERT INTO calendars(id,account_id,name,colour) VALUES(1,1,'C','#000000');"
         "INSERT INTO events(calendar_id,uid,start_utc,end_utc) VALUES(1,'u',0,1),(1,'u',0,1);"
         "INSERT INTO events(calendar_id,uid,recurrence_id,start_utc,end_utc) VALUES(1,'u','r',0,1)");
    EXPECT_EQ(count(db(), "SELECT count(*) FROM events"), 3);
    exec(db(), "DELETE FROM calendars");
    EXPECT_EQ(count(db(), "SELECT count(*) FROM events"), 0);
}

TEST_F(SchemaTest, ProfilesAndReceipts) {
    exec(db(),
         "INSERT INTO account_profiles VALUES(1,'Work','briefcase','#E1190E');"
         "INSERT INTO account_profile_members VALUES(1,1);"
         "INSERT INTO configuration_profiles VALUES('p',1);"
         "DELETE FROM account_profiles");
    EXPECT_EQ(count(db(), "SELECT count(*) FROM account_profile_members"), 0);
    EXPECT_EQ(count(db(), "SELECT count(*) FROM configuration_profiles WHERE profile_id IS NULL"), 1);
    exec(db(), "INSERT INTO mail_notifications(message_id,created_at) VALUES(1,0)");
    EXPECT_FALSE(run_statement(db(), "INSERT INTO mail_notifications(message_id,created_at) VALUES(1,0)", {}));
    // A message has at most one notification: the plain insert fails, while OR IGNORE skips the
    // row and still reports success, so success does not prove that a row was added.
    EXPECT_TRUE(run_statement(db(), "INSERT OR IGNORE INTO mail_notifications(message_id,created_at) VALUES(1,0)", {}));
}

}  // namespace schema_test
}  // namespace quillpost::store
