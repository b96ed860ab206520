/*
 * Brings databases from chosen schema versions up through the migration steps and checks that
 * neither the schema nor the rows are harmed. A test makes a database at some version, inserts
 * rows in that version's columns, then runs a single step, the whole migration or an opening of
 * the store, and compares the outcome with golden texts, a new database or worked counts. The
 * order matters: rows have to go in before the step under test, since they stand for what an older
 * build had stored. Several tests also change rows afterwards, to see that triggers and foreign
 * keys still work on the migrated tables.
 */
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "mail/message_builders.hpp"
#include "mail/totals_check.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/unified_counts.hpp"
#include "quillpost/store/migrations.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/texts.hpp"
#include "schema/ddl.hpp"
#include "schema_support.hpp"

namespace quillpost::store {
namespace migrations_test {

using testing::count;
using testing::database_at;
using testing::exec;
using testing::text;

// GoogleTest makes a new fixture object for each test, so each one gets its own directory object
// and names such as fresh.db can be used again in several tests.
class MigrationsTest : public ::testing::Test {
  protected:
    std::filesystem::path file(std::string_view name) { return dir_.path() / name; }
    testing::TempDir dir_;
};

// A fixture that cannot be opened reads as an empty string. It therefore shows up as a schema
// mismatch in the comparison, not as a file error.
std::string read_fixture(std::string_view name) {
    std::ifstream in(std::filesystem::path(QUILLPOST_STORE_FIXTURES) / name);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST_F(MigrationsTest, NewDatabaseReachesTheCurrentVersionWithEveryTable) {
    auto db = database_at(file("new.db"), kCurrentSchemaVersion);
    // The number is written out on purpose beside the constant: raising kCurrentSchemaVersion
    // makes this check fail until the expected tables and the golden text have been looked at too.
    EXPECT_EQ(read_schema_version(*db).value(), 41);
    const std::set<std::string> expected{"account_profile_members",
                                         "account_profiles",
                                         "accounts",
                                         "addressbooks",
                                         "assistant_action_receipts",
                                         "blobs",
                                         "cache_staging",
                                         "calendars",
                                         "categories",
                                         "configuration_accounts",
                                         "configuration_meta",
                                         "configuration_profiles",
                                         "configuration_records",
                                         "contacts",
                                         "content_access",
                                         "content_usage",
                                         "desktop_content_policy",
                                         "events",
                                         "google_accounts",
                                         "google_provider_state",
                                         "identities",
                                         "job_items",
                                         "jobs",
                                         "local_ops",
                                         "mail_notification_floors",
                                         "mail_notifications",
                                         "message_categories",
                                         "message_folders",
                                         "message_images",
                                         "messages",
                                         "messages_fts_map",
                                         "microsoft_accounts",
                                         "mobile_account_policy",
                                         "mobile_cache_blobs",
                                         "mobile_deferred_bodies",
                                         "mobile_device_policy",
                                         "note_versions",
                                         "notes",
                                         "quick_steps",
                                         "recent_recipients",
                                         "reminder_notification_receipts",
                                         "reminder_states",
                                         "remote_content_allow",
                                         "rules",
                                         "schema_version",
                                         "settings",
                                         "task_lists",
                                         "tasks",
                                         "threads",
                                         "trusted_certs",
                                         "folders",
                                         "account_message_totals",
                                         "folder_message_totals",
                                         "message_totals_in_bulk"};
    // The pattern leaves out the full-text table and the shadow tables SQLite makes for it, and
    // the OR brings back messages_fts_map, which the pattern would hide as well. Any other table
    // counts: one declared AUTOINCREMENT, for example, would make SQLite add sqlite_sequence and
    // fail the comparison.
    auto tables = query_rows(*db,
                             "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'messages_fts%' "
                             "OR name='messages_fts_map'",
                             {}, [](const Row& row) { return row.get<std::string>(0); });
    ASSERT_TRUE(tables);
    EXPECT_EQ(std::set<std::string>(tables->begin(), tables->end()), expected);
    // A set silently drops a name listed twice, so the size shows that the list above really holds
    // 54 different tables.
    EXPECT_EQ(expected.size(), 54U);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE name='messages_fts'"), 1);
    // Two columns joined into one text: enabled is 1 and state is 'waiting', in the row with id 1
    // that the migration itself has to create.
    EXPECT_EQ(text(*db, "SELECT enabled||state FROM configuration_meta WHERE id=1"), "1waiting");
    EXPECT_EQ(text(*db, "SELECT id||','||bytes FROM content_usage"), "1,0");
    EXPECT_EQ(text(*db, "PRAGMA integrity_check"), "ok");
    // SQLite's integrity_check does not look at foreign keys, so broken references need this
    // second check, which yields a row for each violation.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

TEST_F(MigrationsTest, SchemaMatchesTheReleasedDefinitions) {
    auto db = database_at(file("golden.db"), kCurrentSchemaVersion);
    const auto dump = testing::schema_dump(*db);
    // A released definition never changes: a schema change is a new migration step and a new golden text,
    // written with QUILLPOST_WRITE_GOLDEN set.
    if (std::getenv("QUILLPOST_WRITE_GOLDEN") != nullptr) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the comparison below reads it. A run with the variable set therefore compares the
        // dump with what it has just written; only a run without it tests anything.
        std::ofstream(std::filesystem::path(QUILLPOST_STORE_FIXTURES) / "schema_v41.txt") << dump;
    }
    EXPECT_EQ(dump, read_fixture("schema_v41.txt"));
}

TEST_F(MigrationsTest, UpgradedDatabaseEqualsANewOne) {
    auto fresh = database_at(file("fresh.db"), kCurrentSchemaVersion);
    // The old database starts at the first version and takes every later step with rows in it,
    // while the fresh one has none: a step that works only on empty tables fails here.
    auto old = database_at(file("old.db"), 1);
    // The account and the setting are inserted by position, which fits only the columns these
    // tables have at version 1. The preferences hold two entries, one that is to be mirrored into
    // the configuration records and one that is not.
    exec(*old,
         "INSERT INTO accounts VALUES(4,'imap','Work','w@example.org','#112233',0,NULL,'{\"kind\":\"Imap\"}',NULL,"
         "NULL,'offline',NULL,0);"
         "INSERT INTO folders(id,account_id,name,full_path,role,remote_id,sync_token) "
         "VALUES(7,4,'Inbox','Inbox','inbox','INBOX','t');"
         "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json) VALUES(3,4,7,'1',0,'[]');"
         "INSERT INTO settings VALUES('ui.preferences','{\"appearance.language\":\"de\",\"mail.preview\":true}')");
    // The second argument is the version the database stands at now; the call runs the steps after
    // it up to the current one.
    ASSERT_TRUE(migrate_schema(*old, 1, default_migration_hooks()));
    EXPECT_EQ(testing::schema_dump(*old), testing::schema_dump(*fresh));
    EXPECT_EQ(text(*old, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(count(*old, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    // The folder columns appended by later steps take their defaults on the old row.
    EXPECT_EQ(text(*old, "SELECT can_write||can_submit||is_shared||coalesce(pending_purge,'-') FROM folders"), "100-");
    // A folder that was there before notification floors existed gets one too, starting at 0.
    EXPECT_EQ(count(*old, "SELECT count(*) FROM mail_notification_floors WHERE folder_id=7 AND started_at=0"), 1);
    // The configuration mirror of step 14: the account and the shareable preference, under one new device.
    EXPECT_EQ(count(*old, "SELECT count(*) FROM configuration_accounts WHERE account_id=4"), 1);
    // The counter has moved once for each record made: the order, the preference mail.preview and
    // the account give 3, the same three rows the next check counts.
    EXPECT_EQ(count(*old, "SELECT counter FROM configuration_meta"), 3);
    EXPECT_EQ(count(*old,
                    "SELECT count(*) FROM configuration_records WHERE key IN ('order','preference/mail.preview')"
                    " OR key LIKE 'account/%'"),
              3);
    // The language was in the same settings text as mail.preview but belongs to the device, so no
    // record may carry it.
    EXPECT_EQ(count(*old, "SELECT count(*) FROM configuration_records WHERE key LIKE 'preference/appearance%'"), 0);
}

// Builds released at step 31 left an account's statistics in one of three forms: an index of the visible messages,
// an index of every message with one of the hidden ones, or the totals table with its triggers. A store in any of
// them opens with the current schema and statistics that count its messages exactly.
TEST_F(MigrationsTest, StoresAtEveryFormOfStep31OpenWithExactStatistics) {
    // One way a store at version 31 may look. The SQL replaces what step 31 does; a null pointer
    // means that step 31 itself is run.
    struct Form {
        const char* name;
        const char* sql;  // run on a store at step 30, or none for the step as it stands
    };
    const Form forms[] = {
        {"index of visible messages",
         "DROP INDEX IF EXISTS idx_account_message_statistics;"
         "CREATE INDEX idx_account_message_statistics ON messages(account_id, body_cached, seen, size) WHERE "
         "pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0;"},
        {"index of every message and of the hidden ones",
         "DROP INDEX IF EXISTS idx_account_message_statistics;"
         "CREATE INDEX idx_account_message_statistics ON messages(account_id, body_cached, seen, size);"
         "CREATE INDEX idx_account_hidden_message_statistics ON messages(account_id, body_cached, seen, size) WHERE "
         "pending_purge IS NOT NULL OR COALESCE(json_extract(sidecar_json,'$.discarded'),0)<>0;"},
        {"totals kept by triggers", nullptr},
    };
    // The temporary database lives until the end of the full expression, so it is still open while
    // its schema is dumped. All the forms are compared with this one text.
    const auto current = testing::schema_dump(*database_at(file("current.db"), kCurrentSchemaVersion));
    int made = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // The store is opened by folder and the database name in it is fixed, so each form needs a
        // folder of its own: profile-1, profile-2 and profile-3.
        const auto folder = dir_.path() / ("profile-" + std::to_string(++made));
        std::filesystem::create_directories(folder);
        {
            // The block closes this connection before the store opens the same file. A form with
            // SQL starts one version lower, at 30, because step 31 would otherwise have built the
            // totals already.
            auto db = database_at(folder / kDatabaseFileName, form.sql != nullptr ? 30 : 31);
            // The version is set by hand after the form's indexes are made, so that the later
            // opening takes step 31 as done and goes on with step 32 from this form.
            if (form.sql != nullptr) exec(*db, std::string(form.sql) + "UPDATE schema_version SET version=31;");
            // Downloaded and read in each pairing with sizes that tell the groups apart, one waiting for purge, one
            // discarded, and one of another account.
            exec(*db,
                 "INSERT INTO accounts VALUES(4,'imap','W','w@x','#112233',0,NULL,'{}',NULL,NULL,'offline',NULL,0);"
                 "INSERT INTO accounts VALUES(5,'imap','V','v@x','#112233',1,NULL,'{}',NULL,NULL,'offline',NULL,0);"
                 "INSERT INTO folders(id,account_id,name,full_path,role) VALUES(7,4,'Inbox','Inbox','inbox'),"
                 " (8,5,'Inbox','Inbox','inbox');"
                 "INSERT INTO local_ops(id,account_id,kind,payload_json,state,created_at) "
                 " VALUES(1,4,'\"Purge\"','{}','done',0);"
                 "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,body_cached,seen,size,"
                 " pending_purge,sidecar_json) VALUES"
                 " (1,4,7,'1',0,'[]',0,0,1,NULL,NULL),(2,4,7,'2',0,'[]',0,1,20,NULL,NULL),"
                 " (3,4,7,'3',0,'[]',1,0,300,NULL,NULL),(4,4,7,'4',0,'[]',1,1,4000,NULL,'{}'),"
                 " (5,4,7,'5',0,'[]',1,1,50000,1,NULL),(6,4,7,'6',0,'[]',0,0,600000,NULL,'{\"discarded\":true}'),"
                 " (7,5,8,'7',0,'[]',1,0,7000000,NULL,NULL)");
            EXPECT_EQ(read_schema_version(*db).value(), 31);
        }
        // Opening the store is what runs the remaining steps here; the version and the schema are
        // checked further down through a separate connection.
        auto store = open_store(folder);
        ASSERT_TRUE(store) << to_string(store.error());
        auto summary = read_account_storage_summary(**store, contracts::LocalId(4));
        ASSERT_TRUE(summary) << to_string(summary.error());
        // Account 4 has six messages, of which 5 waits for purge and 6 is discarded, leaving 1 to
        // 4. Unread are 1 and 3; downloaded are 3 and 4. Their sizes add up to 1+20+300+4000=4321,
        // and the downloaded ones to 300+4000=4300. As each size has its own decimal place, a
        // wrong sum tells which message was counted or missed.
        EXPECT_EQ(summary->messages, 4u);
        EXPECT_EQ(summary->unread, 2u);
        EXPECT_EQ(summary->cached_messages, 2u);
        EXPECT_EQ(summary->known_message_bytes, 4321u);
        EXPECT_EQ(summary->cached_message_bytes, 4300u);
        // The only message of account 5 is counted there and nowhere else, which shows that the
        // statistics are kept apart by account.
        EXPECT_EQ(read_account_storage_summary(**store, contracts::LocalId(5))->known_message_bytes, 7000000u);
        auto db = testing::open_test_db(folder / kDatabaseFileName);
        EXPECT_EQ(read_schema_version(*db).value(), kCurrentSchemaVersion);
        // Whichever form the store had, nothing of it may remain: the extra index of hidden
        // messages in the second form would make the dumps differ.
        EXPECT_EQ(testing::schema_dump(*db), current);
    }
}

// A store made at step 34 keeps its messages' downloaded state in the two indexes of visible messages once step 35
// ran: the coverage count of a folder reads them alone and sees every message, the hidden one left out.
TEST_F(MigrationsTest, StoreAtStep34CountsItsDownloadedBodiesFromTheIndexes) {
    auto db = database_at(file("step34.db"), 34);
    exec(*db,
         "INSERT INTO accounts VALUES(4,'imap','Work','w@example.org','#112233',0,NULL,'{\"kind\":\"Imap\"}',NULL,"
         "NULL,'offline',NULL,0);"
         "INSERT INTO folders(id,account_id,name,full_path,role,remote_id,sync_token) "
         "VALUES(7,4,'Inbox','Inbox','inbox','INBOX','t');"
         "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,body_cached) VALUES"
         "(3,4,7,'1',0,'[]',1),(4,4,7,'2',0,'[]',0),(5,4,7,'3',0,'[]',1);"
         "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,body_cached,sidecar_json) "
         "VALUES(6,4,7,'4',0,'[]',1,'{\"discarded\":true}')");
    // Only step 35 is run, not the whole migration, because later steps move the discarded mark
    // out of the sidecar that the queries below still read.
    ASSERT_TRUE(run_migration_step(*db, 35, default_migration_hooks()));
    EXPECT_EQ(read_schema_version(*db).value(), 35);
    // SQLite uses a partial index only where the query's conditions imply the index's own. This
    // text has to follow the index definition of step 35; a differently worded condition may make
    // the statements below fail to prepare.
    const std::string live = " WHERE pending_purge IS NULL AND COALESCE(json_extract(sidecar_json,'$.discarded'),0)=0";
    // INDEXED BY turns a missing or unusable index into an error instead of a slower plan.
    // Messages 3, 4 and 5 are visible and 3 and 5 are downloaded, giving 3 and 2; message 6 is
    // downloaded too but discarded, and would make it 4 and 3.
    EXPECT_EQ(text(*db, "SELECT count(*)||','||sum(body_cached) FROM messages INDEXED BY messages_visible_counts" +
                            live + " AND folder_id=7"),
              "3,2");
    // The same three messages one by one, each with its own downloaded state, so that two errors
    // cannot cancel out as they could in a sum.
    EXPECT_EQ(text(*db, "SELECT group_concat(id||':'||body_cached) FROM messages INDEXED BY messages_visible_by_id" +
                            live + " AND id>0"),
              "3:1,4:0,5:1");
    EXPECT_EQ(text(*db, "PRAGMA integrity_check"), "ok");
}

// What the lists, counts and searches of a store show: the ids and total of each view, the unified counts and the
// account's statistics.
std::string read_views(const std::filesystem::path& folder, std::int64_t inbox, std::int64_t drafts,
                       std::int64_t outbox) {
    // Opening also migrates an older store, so the views are those of the current schema. The
    // store is closed again on return, which lets the caller change the file between two readings.
    auto store = open_store(folder);
    EXPECT_TRUE(store) << to_string(store.error());
    // ASSERT macros return nothing and cannot be used in a function that returns a string, so the
    // failure is recorded above and the function leaves by hand.
    if (!store) return {};
    // One query for a page of messages; a field left empty sets no condition.
    struct View {
        std::optional<std::int64_t> folder;
        std::optional<std::string> virtual_view;
        std::optional<std::string> search;
        std::optional<bool> unread;
    };
    // The order of these views is the order of the parts in the returned text, and the expected
    // text in the test below depends on it.
    const View views[] = {{},
                          {inbox, {}, {}, {}},
                          {inbox, {}, {}, true},
                          {drafts, {}, {}, {}},
                          {outbox, {}, {}, {}},
                          {{}, "unified_inbox", {}, {}},
                          {{}, "unified_drafts", {}, {}},
                          {{}, "flagged", {}, {}},
                          {{}, {}, "words", {}},
                          {inbox, {}, "words", {}},
                          {drafts, {}, "draft", {}}};
    std::string shown;
    for (const auto& view : views) {
        MessagePageQuery q;
        // The limit is well above the handful of messages the test stores, so one page holds the
        // whole view and its ids can be compared with the total.
        q.limit = 50;
        if (view.folder) q.folder_id = contracts::LocalId(*view.folder);
        q.virtual_view = view.virtual_view;
        q.search = view.search;
        q.unread = view.unread;
        auto page = page_messages(**store, q, true, true, std::nullopt);
        EXPECT_TRUE(page) << to_string(page.error());
        if (!page) continue;
        for (const auto& row : page->rows) shown += std::to_string(row.id.value()) + " ";
        // Each view adds its ids in list order and then its total: an inbox showing messages 2 and
        // 1 reads as "2 1 = 2; ". Listing and total are thus both compared, and a total that
        // disagrees with the list is visible.
        shown += "= " + std::to_string(page->total) + "; ";
    }
    auto unified = count_unified_folders(**store, std::nullopt);
    EXPECT_TRUE(unified);
    auto summary = read_account_storage_summary(**store, contracts::LocalId(4));
    EXPECT_TRUE(summary);
    // The last two parts are the unified inbox and drafts counts, then the account's messages,
    // unread messages and known bytes, as in "1/1; 4/3/12".
    if (unified && summary) {
        shown += std::to_string(unified->inbox) + "/" + std::to_string(unified->drafts) + "; " +
                 std::to_string(summary->messages) + "/" + std::to_string(summary->unread) + "/" +
                 std::to_string(summary->known_message_bytes);
    }
    return shown;
}

// A store at step 35 marked a discarded draft in its sidecar: once step 36 ran, the mark is the row's column, the
// sidecar no longer holds it, and every list, count and search shows what it showed before. The step-35 store is
// made from a current one by taking the column back into the sidecar and the schema back to its released text.
TEST_F(MigrationsTest, StoreAtStep35ShowsTheSameListsCountsAndSearchesAtStep36) {
    const auto folder = dir_.path() / "profile";
    std::filesystem::create_directories(folder);
    const std::int64_t inbox = 7;
    const std::int64_t drafts = 8;
    const std::int64_t outbox = 9;
    std::int64_t discarded = 0;
    {
        // The block ends before the views are read, so this connection is closed when the store
        // opens the file.
        auto db = database_at(folder / kDatabaseFileName, kCurrentSchemaVersion);
        exec(*db,
             "INSERT INTO accounts VALUES(4,'imap','Work','w@example.org','#112233',0,NULL,'{\"kind\":\"Imap\"}',"
             "NULL,NULL,'offline',NULL,0);"
             "INSERT INTO folders(id,account_id,name,full_path,role,is_virtual) VALUES(7,4,'Inbox','Inbox','inbox',0),"
             " (8,4,'Drafts','Drafts','drafts',0),(9,4,'Outbox','Outbox','outbox',1);"
             "INSERT INTO local_ops(id,account_id,kind,payload_json,state,created_at) "
             " VALUES(1,4,'\"Purge\"','{}','done',0)");
        // The ids follow the order of insertion from 1 to 6, and the expected text names them
        // directly, so a new message has to be added at the end. The receiving times rise in the
        // same order, which makes the newest-first lists run from high ids to low ones.
        const auto add = [&](std::int64_t in, testing::TestMessage m) {
            auto id = testing::insert_test_message(*db, 4, in, m);
            EXPECT_TRUE(id) << to_string(id.error());
            return id.value_or(contracts::LocalId()).value();
        };
        add(inbox, {.subject = "plain words", .received = 1'700'000'001});
        add(inbox, {.subject = "read words", .received = 1'700'000'002, .seen = true, .flagged = true});
        discarded = add(drafts, {.subject = "discarded draft words", .received = 1'700'000'003});
        add(drafts, {.subject = "kept draft words", .received = 1'700'000'004});
        const auto queued = add(drafts, {.subject = "queued words", .received = 1'700'000'005});
        const auto purged = add(inbox, {.subject = "purged words", .received = 1'700'000'006});
        // The queued message stays in Drafts by its own folder and gets a submission in its
        // sidecar and a row in message_folders for the virtual Outbox. It needs both, as the
        // Outbox has to show it and Drafts must not.
        exec(*db, "UPDATE messages SET discarded=1 WHERE id=" + std::to_string(discarded) +
                      ";UPDATE messages SET pending_purge=1 WHERE id=" + std::to_string(purged) +
                      ";UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.submission',3) WHERE id=" +
                      std::to_string(queued) + ";INSERT INTO message_folders VALUES(" + std::to_string(queued) + ",9)");
    }
    // Taken while the store is still in its current form; this is the reference for the reading
    // after the way back to step 35 and up again.
    const auto before = read_views(folder, inbox, drafts, outbox);
    // The discarded draft (3) and the message waiting for purge (6) show nowhere; the queued one (5) in the outbox
    // only.
    EXPECT_EQ(
        before,
        "5 4 2 1 = 4; 2 1 = 2; 1 = 1; 4 = 1; 5 = 1; 2 1 = 2; 4 = 1; 2 = 1; 5 4 2 1 = 4; 2 1 = 2; 4 = 1; 1/1; 4/3/12");
    {
        auto db = testing::open_test_db(folder / kDatabaseFileName);
        // SQLite refuses to drop a column that an index or a trigger still uses, so those go
        // first. The discarded marks are copied into the sidecar before their column is dropped,
        // or they would be lost; the update triggers are gone by then and do not run for that
        // copy.
        exec(*db,
             "DROP INDEX messages_hidden; DROP INDEX messages_visible_by_id; DROP INDEX messages_visible_counts;"
             "DROP INDEX messages_visible_date; DROP INDEX messages_visible_folder_date;"
             "DROP TRIGGER account_message_totals_delete; DROP TRIGGER account_message_totals_update;"
             "DROP TRIGGER folder_message_totals_delete; DROP TRIGGER folder_message_totals_update;"
             "DROP TRIGGER folder_message_totals_folder_removed; DROP TRIGGER folder_message_totals_account_removed;"
             "DROP TABLE folder_message_totals;"
             "UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.discarded',1) WHERE discarded<>0;"
             "ALTER TABLE messages DROP COLUMN discarded; ALTER TABLE job_items DROP COLUMN target_mark;"
             "DROP TABLE message_totals_in_bulk; DROP INDEX jobs_unfinished; DROP INDEX job_items_target;");
        // The released texts of the older steps are run in ascending order to put back the
        // indexes, totals and triggers as a store at step 35 had them.
        for (const auto step : {schema::kStep29Indexes, schema::kStep30Indexes, schema::kStep32Totals,
                                schema::kStep34FolderTotals, schema::kStep35CachedBodiesIndexed}) {
            exec(*db, std::string(step));
        }
        // Without this the store would count as current and the opening below would not run step
        // 36 at all.
        exec(*db, "UPDATE schema_version SET version=35");
        // Shows that the way back really ends at the released schema of step 35; otherwise the
        // comparison below would prove nothing about stores in use.
        EXPECT_EQ(testing::schema_dump(*db), read_fixture("schema_v35.txt"));
    }
    // This reading opens the store and so runs the steps from 36 on; the text must be the same to
    // the letter as before.
    EXPECT_EQ(read_views(folder, inbox, drafts, outbox), before);

    auto db = testing::open_test_db(folder / kDatabaseFileName);
    EXPECT_EQ(read_schema_version(*db).value(), kCurrentSchemaVersion);
    EXPECT_EQ(text(*db, "SELECT group_concat(id) FROM messages WHERE discarded<>0"), std::to_string(discarded));
    // json_type gives SQL NULL only where the path is missing, and the text 'null' for a JSON
    // null, so a mark that was merely set to null is found as well.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM messages WHERE json_type(sidecar_json,'$.discarded') IS NOT NULL"), 0);
    // The rest of the sidecar has to survive the removal of the mark: the queued message still has
    // its submission.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM messages WHERE json_extract(sidecar_json,'$.submission')=3"), 1);
    testing::expect_totals_match_messages(*db, "step 36");
    EXPECT_EQ(testing::schema_dump(*db), testing::schema_dump(*database_at(file("fresh.db"), kCurrentSchemaVersion)));
    EXPECT_EQ(text(*db, "PRAGMA integrity_check"), "ok");
}

// A store made at step 36 counts its folders' downloaded bodies once step 37 ran: the totals are counted again from
// the messages (live ones only, each with its body state) and the triggers of the new step keep them through the
// changes that follow; the schema is then a new store's.
TEST_F(MigrationsTest, StoreAtStep36KeepsEachFoldersDownloadedBodiesAtStep37) {
    auto db = database_at(file("step36.db"), 36);
    EXPECT_EQ(testing::schema_dump(*db), read_fixture("schema_v36.txt"));
    // Folder 7 gets three live messages and a discarded one, folder 8 a live one and one waiting
    // for purge. Both hidden messages are downloaded, so counting either by mistake would change
    // the downloaded number as well as the message number.
    exec(*db,
         "INSERT INTO accounts VALUES(4,'imap','Work','w@example.org','#112233',0,NULL,'{\"kind\":\"Imap\"}',NULL,"
         "NULL,'offline',NULL,0);"
         "INSERT INTO folders(id,account_id,name,full_path,role,remote_id,sync_token) "
         "VALUES(7,4,'Inbox','Inbox','inbox','INBOX','t'),(8,4,'Archive','Archive','archive','Archive','t');"
         "INSERT INTO local_ops(id,account_id,kind,payload_json,state,created_at) "
         "VALUES(1,4,'\"Purge\"','{}','done',0);"
         "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,body_cached,seen) VALUES"
         "(3,4,7,'1',0,'[]',1,0),(4,4,7,'2',0,'[]',0,0),(5,4,7,'3',0,'[]',1,1),(6,4,8,'4',0,'[]',1,0);"
         "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,body_cached,discarded) "
         "VALUES(9,4,7,'5',0,'[]',1,1);"
         "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,body_cached,pending_purge) "
         "VALUES(10,4,8,'6',0,'[]',1,1);"
         // The accounts' totals as the writers of step 36 kept them; the folders' are left stale, as step 37 counts
         // them again.
         "INSERT INTO account_message_totals SELECT account_id,(pending_purge IS NOT NULL OR discarded<>0),"
         "body_cached,seen,count(*),coalesce(sum(size),0) FROM messages GROUP BY 1,2,3,4;"
         "UPDATE messages SET seen=1 WHERE id=4");
    ASSERT_TRUE(run_migration_step(*db, 37, default_migration_hooks()));
    EXPECT_EQ(read_schema_version(*db).value(), 37);
    testing::expect_totals_match_messages(*db, "step 37");
    // Folder 7 counts messages 3, 4 and 5 with 3 and 5 downloaded, folder 8 only message 6, which
    // is downloaded. The inner query adds up the rows of a folder, since the totals are split
    // further by flags.
    EXPECT_EQ(text(*db, "SELECT group_concat(folder_id||':'||messages||','||cached,' ') FROM (SELECT folder_id,"
                        "sum(messages) AS messages,sum(cached) AS cached FROM folder_message_totals GROUP BY 1)"),
              "7:3,2 8:1,1");
    // Each statement takes another way through the triggers: a body dropped, a body gained, a
    // move, a hidden message shown again and a deletion. Folder 7 is left with 3 and 4, of which 4
    // is downloaded; folder 8 with 5 and 10, both downloaded.
    exec(*db,
         "UPDATE messages SET body_cached=0 WHERE id=3; UPDATE messages SET body_cached=1 WHERE id=4;"
         "UPDATE messages SET folder_id=8 WHERE id=5; UPDATE messages SET pending_purge=NULL WHERE id=10;"
         "DELETE FROM messages WHERE id=6");
    testing::expect_totals_match_messages(*db, "changes at step 37");
    // The remaining steps are run singly and in order. A further schema version needs its own line
    // here, or the comparison with a new store fails.
    ASSERT_TRUE(run_migration_step(*db, 38, default_migration_hooks()));
    ASSERT_TRUE(run_migration_step(*db, 39, default_migration_hooks()));
    ASSERT_TRUE(run_migration_step(*db, 40, default_migration_hooks()));
    ASSERT_TRUE(run_migration_step(*db, 41, default_migration_hooks()));
    EXPECT_EQ(testing::schema_dump(*db), testing::schema_dump(*database_at(file("fresh.db"), kCurrentSchemaVersion)));
    EXPECT_EQ(text(*db, "PRAGMA integrity_check"), "ok");
}

// A store made at step 37 keeps no mark of the target with its transfer items: one an older build already tried may
// have been placed by the server before any mark, so it is kept as tried without one (anything in the target may be
// its copy, as before); one never tried gets its mark on its first attempt.
TEST_F(MigrationsTest, StoreAtStep37KeepsItemsTriedBeforeAsTriedWithoutAMark) {
    auto db = database_at(file("step37.db"), 37);
    EXPECT_EQ(testing::schema_dump(*db), read_fixture("schema_v37.txt"));
    // The items differ in state and in attempts: item 0 was never tried, and the tried ones are
    // pending, failed and done, so the outcome can be seen to follow the attempts and not the
    // state.
    exec(*db,
         "INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at) VALUES(1,'move_messages','{}','{}','running',0,0);"
         "INSERT INTO job_items(job_id,seq,kind,local_id,state,attempts) VALUES"
         "(1,0,'message',10,'pending',0),(1,1,'message',11,'pending',2),(1,2,'message',12,'failed',1),"
         "(1,3,'message',13,'done',1)");
    ASSERT_TRUE(run_migration_step(*db, 38, default_migration_hooks()));
    EXPECT_EQ(read_schema_version(*db).value(), 38);
    // quote() prints NULL as a word and a text in quotation marks, which keeps "never tried" apart
    // from "tried without a mark"; plain joining with || would turn the whole item into NULL. Only
    // item 0, with no attempts, stays NULL.
    EXPECT_EQ(text(*db, "SELECT group_concat(seq||':'||quote(target_mark),' ') FROM job_items ORDER BY seq"),
              "0:NULL 1:'' 2:'' 3:''");
    EXPECT_EQ(testing::schema_dump(*db), read_fixture("schema_v38.txt"));
}

// A store made at step 38 keeps its totals through step 39, and the totals' triggers still count a change of a
// message's flags, place or body made by any statement but a bulk flag change of the writer's.
TEST_F(MigrationsTest, StoreAtStep38KeepsItsFolderTotalsCountedByTheTrigger) {
    auto db = database_at(file("step38.db"), 38);
    EXPECT_EQ(testing::schema_dump(*db), read_fixture("schema_v38.txt"));
    // Inserting messages does not fill the totals by itself, so the statements at the end build
    // both tables from the messages, grouped as the check expects them.
    exec(*db,
         "INSERT INTO accounts VALUES(4,'imap','Work','w@example.org','#112233',0,NULL,'{\"kind\":\"Imap\"}',NULL,"
         "NULL,'offline',NULL,0);"
         "INSERT INTO folders(id,account_id,name,full_path,role,remote_id,sync_token) "
         "VALUES(7,4,'Inbox','Inbox','inbox','INBOX','t'),(8,4,'Archive','Archive','archive','Archive','t');"
         "INSERT INTO messages(id,account_id,folder_id,remote_id,received_at,from_json,body_cached) VALUES"
         "(1,4,7,'1',0,'[]',1),(2,4,7,'2',0,'[]',0),(3,4,8,'3',0,'[]',1);"
         // The totals as the writers that stored these messages keep them.
         "INSERT INTO account_message_totals SELECT account_id,(pending_purge IS NOT NULL OR discarded<>0),"
         "body_cached,seen,count(*),coalesce(sum(size),0) FROM messages GROUP BY 1,2,3,4;"
         "INSERT INTO folder_message_totals SELECT folder_id,account_id,seen,flagged,has_attachments,"
         "(deleted<>0 OR junk<>0 OR draft<>0),count(*),sum(body_cached<>0) FROM messages GROUP BY 1,2,3,4,5,6");
    ASSERT_TRUE(run_migration_step(*db, 39, default_migration_hooks()));
    EXPECT_EQ(read_schema_version(*db).value(), 39);
    testing::expect_totals_match_messages(*db, "step 39");
    // The first update changes one flag; the second moves a message and marks it read in one
    // statement; the third drops a body and moves the message into the group of deleted, junk and
    // draft ones. The triggers have to take each message out of its old group and add it to the
    // new one.
    exec(*db,
         "UPDATE messages SET flagged=1 WHERE id=1; UPDATE messages SET folder_id=8, seen=1 WHERE id=2;"
         "UPDATE messages SET body_cached=0, junk=1 WHERE id=3");
    testing::expect_totals_match_messages(*db, "changes at step 39");
    EXPECT_EQ(testing::schema_dump(*db), read_fixture("schema_v39.txt"));
    ASSERT_TRUE(run_migration_step(*db, 40, default_migration_hooks()));
    EXPECT_EQ(testing::schema_dump(*db), read_fixture("schema_v40.txt"));
    ASSERT_TRUE(run_migration_step(*db, 41, default_migration_hooks()));
    EXPECT_EQ(testing::schema_dump(*db), testing::schema_dump(*database_at(file("fresh.db"), kCurrentSchemaVersion)));
}

TEST_F(MigrationsTest, ColumnsStandInTheOrderOfTheirSteps) {
    auto db = database_at(file("columns.db"), kCurrentSchemaVersion);
    // SQLite appends a column added by ALTER TABLE at the end, so the order records the steps:
    // after pending_purge come the eleven shared folder columns of step 26, then can_submit of
    // step 27. Statements that insert by position depend on such an order.
    EXPECT_EQ(text(*db, "SELECT group_concat(name,',') FROM pragma_table_info('folders')"),
              "id,account_id,parent_id,name,full_path,role,remote_id,remote_rev,sync_token,uidvalidity,total_count,"
              "unread_count,is_subscribed,is_virtual,sort_order,last_sync_at,pending_purge,owner,is_shared,can_write,"
              "can_mark_seen,can_mark_keywords,can_add_items,can_remove_items,can_create_child,can_rename,can_delete,"
              "shared_role,can_submit");
    // Column numbers start at 0, so this skips the first 34 columns and compares the five after
    // them.
    EXPECT_EQ(text(*db,
                   "SELECT group_concat(name,',') FROM (SELECT name FROM pragma_table_info('messages') "
                   "WHERE cid>=34)"),
              "in_flight_job_id,os_index_state,os_index_at,pending_purge,discarded");
    EXPECT_EQ(text(*db, "SELECT name FROM pragma_table_info('calendars') ORDER BY cid DESC LIMIT 1"),
              "colour_override");
    EXPECT_EQ(text(*db, "SELECT group_concat(name,',') FROM pragma_table_info('configuration_accounts')"),
              "uuid,account_id,credential_sync_pending");
}

TEST_F(MigrationsTest, OutboxStepAddsOneOutboxPerServerAccountWithSubmissions) {
    auto db = database_at(file("outbox.db"), 2);
    // Account 1 has a queued submission, account 2 a submission that is JSON null, and account 3 a
    // submission but is local. The drafts folder of account 1 starts with counts of 9 that are
    // plainly wrong, so that a recount can be told from an adjustment.
    exec(*db,
         "INSERT INTO accounts VALUES(1,'imap','A','a@x','#000000',0,NULL,'{}',NULL,NULL,'offline',NULL,0);"
         "INSERT INTO accounts VALUES(2,'ews','B','b@x','#000000',0,NULL,'{}',NULL,NULL,'offline',NULL,0);"
         "INSERT INTO accounts VALUES(3,'local','L','','#000000',0,NULL,'{}',NULL,NULL,'offline',NULL,0);"
         "INSERT INTO folders(id,account_id,name,full_path,role,total_count,unread_count) VALUES"
         " (10,1,'Drafts','Drafts','drafts',9,9),(20,2,'Drafts','Drafts','drafts',0,0),"
         " (30,3,'Drafts','Drafts','drafts',0,0);"
         "INSERT INTO messages(id,account_id,folder_id,received_at,from_json,sidecar_json,seen) VALUES"
         " (1,1,10,0,'[]','{\"submission\":{\"state\":\"queued\"}}',0),"
         " (2,1,10,0,'[]',NULL,0),"
         " (3,2,20,0,'[]','{\"submission\":null}',0),"
         " (4,3,30,0,'[]','{\"submission\":{}}',0)");
    ASSERT_TRUE(run_migration_step(*db, 3, default_migration_hooks()));
    // Only account 1 gets an outbox: a null submission counts as none, and a local account gets no
    // outbox even with a submission.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM folders WHERE role='outbox' AND is_virtual=1"), 1);
    EXPECT_EQ(count(*db, "SELECT account_id FROM folders WHERE role='outbox'"), 1);
    EXPECT_EQ(text(*db, "SELECT name||'/'||full_path FROM folders WHERE role='outbox'"), "Outbox/Outbox");
    EXPECT_EQ(count(*db,
                    "SELECT count(*) FROM message_folders mf JOIN folders f ON f.id=mf.folder_id "
                    "WHERE f.role='outbox' AND mf.message_id=1"),
              1);
    // The submitted message counts in the outbox only.
    EXPECT_EQ(text(*db, "SELECT total_count||'/'||unread_count FROM folders WHERE id=10"), "1/1");
    // Two unread drafts were stored in folder 10 and one of them is submitted, so each folder ends
    // with one message, unread. The old 9/9 is gone, which shows that the counts are made anew.
    EXPECT_EQ(text(*db, "SELECT total_count||'/'||unread_count FROM folders WHERE role='outbox'"), "1/1");
    EXPECT_EQ(read_schema_version(*db).value(), 3);
}

TEST_F(MigrationsTest, AccountRebuildKeepsIdentifiersAndReferences) {
    auto db = database_at(file("rebuild.db"), 8);
    // The ids 2 and 9 leave a gap, so a rebuild that numbers the rows afresh would be noticed. The
    // identity, the folder and the message all hang on account 9.
    exec(*db,
         "INSERT INTO accounts VALUES(2,'imap','A','a@x','#000000',0,NULL,'{}',NULL,NULL,'offline',NULL,0);"
         "INSERT INTO accounts VALUES(9,'gmail','B','b@x','#000000',1,30,'{}','vault',NULL,'connected','ok',5);"
         "INSERT INTO identities(account_id,email) VALUES(9,'b@x');"
         "INSERT INTO folders(id,account_id,name,full_path) VALUES(4,9,'Inbox','Inbox');"
         "INSERT INTO messages(id,account_id,folder_id,received_at,from_json) VALUES(1,9,4,0,'[]')");
    // The same statement is run before and after the step: the kind caldav is refused at version 8
    // and accepted at version 9, which is the change the rebuild is made for.
    EXPECT_FALSE(run_statement(*db,
                               "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                               "VALUES('caldav','C','c','#000000','{}',0)",
                               {}));
    ASSERT_TRUE(run_migration_step(*db, 9, default_migration_hooks()));
    EXPECT_EQ(text(*db,
                   "SELECT group_concat(id||kind||sync_window_days||credential_ref||status,',') FROM accounts "
                   "WHERE id=9"),
              "9gmail30vaultconnected");
    EXPECT_EQ(count(*db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    // Enforcement is a setting of the connection, not of the file, and SQLite ignores a change to
    // it inside a transaction. The step has to leave it on, or later deletions on this connection
    // would no longer cascade.
    EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_TRUE(run_statement(*db,
                              "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
                              "VALUES('caldav','C','c','#000000','{}',0)",
                              {}));
    // Cascades still reach the rows of the rebuilt table.
    exec(*db, "DELETE FROM accounts WHERE id=9");
    // The message and the identity both belong to account 9, so both tables are empty after its
    // deletion if their references lead to the rebuilt table.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM identities"), 0);
}

TEST_F(MigrationsTest, RebuildRefusesBrokenReferencesAndSwitchesEnforcementBackOn) {
    auto db = database_at(file("broken.db"), 23);
    // Enforcement is switched off just long enough to store an identity of account 77, which does
    // not exist. With it on, SQLite would refuse the row and there would be no broken reference to
    // find.
    exec(*db,
         "PRAGMA foreign_keys=0; INSERT INTO identities(account_id,email) VALUES(77,'ghost@x'); "
         "PRAGMA foreign_keys=1");
    auto rebuilt = run_migration_step(*db, 24, default_migration_hooks());
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error().text(), texts::kAccountMigrationBrokeReferences);
    // A refused step leaves nothing behind: the version stays at 23, the table of step 24 is
    // absent, enforcement is on again and no transaction is left open on the connection.
    EXPECT_EQ(read_schema_version(*db).value(), 23);
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE name='microsoft_accounts'"), 0);
    EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_TRUE(in_autocommit(*db));
}

TEST_F(MigrationsTest, SharedFolderColumnsAreAddedOnceOrRefusedWhenPartial) {
    auto complete = database_at(file("complete.db"), 25);
    // All eleven columns of step 26 are there while the version still says 25. The step accepts
    // this as done and only moves the version on: the 17 older columns and these 11 make the 28
    // counted below.
    exec(*complete,
         "ALTER TABLE folders ADD COLUMN owner TEXT;"
         "ALTER TABLE folders ADD COLUMN is_shared INTEGER NOT NULL DEFAULT 0;"
         "ALTER TABLE folders ADD COLUMN can_write INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN can_mark_seen INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN can_mark_keywords INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN can_add_items INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN can_remove_items INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN can_create_child INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN can_rename INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN can_delete INTEGER NOT NULL DEFAULT 1;"
         "ALTER TABLE folders ADD COLUMN shared_role TEXT");
    ASSERT_TRUE(run_migration_step(*complete, 26, default_migration_hooks()));
    EXPECT_EQ(read_schema_version(*complete).value(), 26);
    EXPECT_EQ(count(*complete, "SELECT count(*) FROM pragma_table_info('folders')"), 28);

    auto partial = database_at(file("partial.db"), 25);
    // One column out of eleven is neither the old form nor the new one. The step refuses it with
    // an error of its own and keeps the version at 25 rather than guess which columns to add.
    exec(*partial, "ALTER TABLE folders ADD COLUMN owner TEXT");
    auto refused = run_migration_step(*partial, 26, default_migration_hooks());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kIncompleteSharedFolderMigration);
    EXPECT_EQ(read_schema_version(*partial).value(), 25);
}

TEST_F(MigrationsTest, SubmitRightIsNotAddedTwice) {
    auto db = database_at(file("submit.db"), 26);
    // SQLite has no ADD COLUMN that skips an existing column and reports a duplicate name as an
    // error, so the step can succeed here only by looking for the column first.
    exec(*db, "ALTER TABLE folders ADD COLUMN can_submit INTEGER NOT NULL DEFAULT 0");
    ASSERT_TRUE(run_migration_step(*db, 27, default_migration_hooks()));
    EXPECT_EQ(count(*db, "SELECT count(*) FROM pragma_table_info('folders') WHERE name='can_submit'"), 1);
}

TEST_F(MigrationsTest, StepsThatCreateOnlyMissingObjectsSucceedWhenTheyExist) {
    auto db = database_at(file("again.db"), kCurrentSchemaVersion);
    for (int step : {6, 10, 12, 18, 21, 22, 23, 28, 29, 30, 31, 32, 33, 35}) {
        // The version is set back to just below the step each time, because the list has gaps:
        // after step 33 the version is 33, and step 35 has to find 34.
        exec(*db, "UPDATE schema_version SET version=" + std::to_string(step - 1));
        auto again = run_migration_step(*db, step, default_migration_hooks());
        EXPECT_TRUE(again) << step << ": " << to_string(again.error());
    }
    // A repeated step must not add a second usage row or change the first; group_concat would show
    // any further row in the text.
    EXPECT_EQ(text(*db, "SELECT group_concat(id||','||bytes) FROM content_usage"), "1,0");
}

TEST_F(MigrationsTest, AFailingStepRollsBackAndKeepsTheVersion) {
    MigrationHooks hooks = default_migration_hooks();
    // Replaces only the hook that fills the configuration metadata; the other hooks stay as they
    // are, so the failure comes from inside step 14 and from nothing else.
    hooks.init_configuration_meta = [](sqlite3&) -> std::expected<void, StoreError> {
        return std::unexpected(StoreError::json("expected a map"));
    };
    auto db = database_at(file("fail.db"), 13);
    auto failed = run_migration_step(*db, 14, hooks);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), StoreErrorKind::Json);
    EXPECT_EQ(read_schema_version(*db).value(), 13);
    // Schema changes are part of the transaction in SQLite, so the configuration tables are gone
    // with the rollback and the step can be run again from the start.
    EXPECT_EQ(count(*db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'configuration_%'"), 0);
    // The same database then goes through with the normal hooks, which shows that the failed
    // attempt left nothing in the way.
    EXPECT_TRUE(migrate_schema(*db, 13, default_migration_hooks()));
    EXPECT_EQ(read_schema_version(*db).value(), 41);
    // A starting version above the current one, 42, and one below the first, 0, are both refused
    // instead of being treated as nothing to do.
    EXPECT_FALSE(migrate_schema(*db, 42, default_migration_hooks()));
    EXPECT_FALSE(migrate_schema(*db, 0, default_migration_hooks()));
}

}  // namespace migrations_test
}  // namespace quillpost::store
