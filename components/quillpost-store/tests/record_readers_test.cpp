/*
 * Checks the functions that turn one database row into a domain record, and the errors that
 * damaged rows give. The fixture opens a database at the current schema version with one account
 * and one folder; tests add or alter rows and pass a mapper to query_first_row. To get values past
 * the schema's constraints, tests copy a table without them or switch checks off. Other tests feed
 * a mapper from a bare SELECT of literals, which makes column order part of what is checked.
 */
#include <gtest/gtest.h>

#include "record_readers.hpp"
#include "schema_support.hpp"

namespace quillpost::store {
namespace record_readers_test {

using testing::exec;

// The folder's values probe edges: total_count is the largest unsigned 32-bit number, is_shared is
// 2, which must read as true, and remote_id is NULL.
class RecordReadersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = testing::database_at(dir_.path() / "r.db", kCurrentSchemaVersion);
        exec(*db_,
             "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at)"
             " VALUES(1,'imap','A','a','#000000','{}',0);"
             "INSERT INTO folders(id,account_id,name,full_path,role,remote_id,total_count,unread_count,is_shared)"
             " VALUES(42,1,'Inbox','Inbox','inbox',NULL,4294967295,3,2);");
    }
    std::expected<contracts::Folder, SqlError> folder() {
        return query_first_row(*db_, "SELECT * FROM folders WHERE id=42", {}, map_folder_row);
    }
    sqlite3& db() { return *db_; }

    testing::TempDir dir_;
    ConnectionHandle db_;
};

TEST_F(RecordReadersTest, FolderRowBecomesAFolder) {
    auto read = folder();
    ASSERT_TRUE(read) << to_string(read.error());
    // The row has no remote_id, so the mapper falls back to the row's own id, written as text.
    EXPECT_EQ(read->remote.remote_id, "42");
    EXPECT_EQ(read->remote.account_id, contracts::LocalId(1));
    EXPECT_EQ(read->role, contracts::FolderRole::Inbox);
    EXPECT_EQ(read->parent_id, std::nullopt);
    EXPECT_EQ(read->counts.total, 4294967295U);
    EXPECT_TRUE(read->is_shared);
    EXPECT_TRUE(read->can_write);
    EXPECT_FALSE(read->can_submit);
}

TEST_F(RecordReadersTest, FolderRowFailures) {
    // A copy without the table's constraints holds the values that only a damaged file could.
    exec(db(), "CREATE TEMP TABLE loose AS SELECT * FROM folders");
    struct Case {
        std::string_view change;
        bool (*expected)(const SqlError&);
    };
    // Roles match by exact case, so Inbox is not inbox. A parent id of 0 is out of range, although
    // NULL is accepted as no parent. 4294967296 is one above the total that the fixture's folder
    // reads back.
    const std::vector<Case> cases{
        {"role='Inbox'", [](const SqlError& e) { return e.is<sql::Conversion>(); }},
        {"parent_id=0", [](const SqlError& e) { return e.is<sql::IntegerRange>(); }},
        {"total_count=4294967296",
         [](const SqlError& e) {
             return e.is<sql::IntegerRange>() && e.get<sql::IntegerRange>()->value == 4294967296;
         }},
        {"is_virtual=NULL", [](const SqlError& e) { return e.is<sql::ColumnType>(); }},
    };
    for (const auto& c : cases) {
        // Refilling the copy first removes the damage of the previous case, which could otherwise
        // hide the error expected now.
        exec(db(),
             "DELETE FROM loose; INSERT INTO loose SELECT * FROM folders; UPDATE loose SET " + std::string(c.change));
        auto read = query_first_row(db(), "SELECT * FROM loose", {}, map_folder_row);
        ASSERT_FALSE(read) << c.change;
        EXPECT_TRUE(c.expected(read.error())) << c.change << ": " << to_string(read.error());
    }
}

// The role alone would give a Conversion error, but name must win. Changing the order of checks in
// the mapper can change which error callers see.
TEST_F(RecordReadersTest, MissingNameIsReportedBeforeAnUnknownRole) {
    exec(db(),
         "CREATE TEMP TABLE loose AS SELECT * FROM folders;"
         "UPDATE loose SET name=NULL, role='Nope'");
    auto read = query_first_row(db(), "SELECT * FROM loose", {}, map_folder_row);
    ASSERT_FALSE(read);
    ASSERT_NE(read.error().get<sql::ColumnType>(), nullptr);
    EXPECT_EQ(read.error().get<sql::ColumnType>()->column_name, "name");
}

TEST_F(RecordReadersTest, JobRowsDecodeTheirEncodings) {
    // Two encodings sit side by side: kind is JSON text, quotes included, while state is a bare
    // lower-case word. Ids inside the JSON are strings, so "42" becomes LocalId 42.
    exec(db(),
         "INSERT INTO jobs(id,kind,source_json,target_json,state,created_at,updated_at,total,done)"
         " VALUES(5,'\"CopyMessages\"',"
         "'{\"account_id\":\"1\",\"folder_ids\":[\"42\"],\"calendar_ids\":[],\"addressbook_ids\":[],"
         "\"recursive\":false}',"
         "'{\"account_id\":\"1\",\"folder_ids\":[],\"calendar_ids\":[],\"addressbook_ids\":[],\"recursive\":false}',"
         "'queued',1700000000,1700000001,4,1)");
    auto job = query_first_row(db(), "SELECT * FROM jobs", {}, map_job_row);
    ASSERT_TRUE(job) << to_string(job.error());
    EXPECT_EQ(job->kind, contracts::JobKind::CopyMessages);
    EXPECT_EQ(job->state, contracts::JobState::Queued);
    EXPECT_EQ(job->progress.total, 4U);
    EXPECT_EQ(job->updated_at.unix_seconds(), 1700000001);
    EXPECT_EQ(job->source.folder_ids.at(0), contracts::LocalId(42));
    // Without its quotes the word is no longer JSON, so it cannot be converted.
    exec(db(), "UPDATE jobs SET kind='CopyMessages'");
    EXPECT_TRUE(query_first_row(db(), "SELECT * FROM jobs", {}, map_job_row).error().is<sql::Conversion>());
    exec(db(),
         "UPDATE jobs SET kind='\"CopyMessages\"'; PRAGMA ignore_check_constraints=1; UPDATE jobs SET state='Queued'");
    EXPECT_TRUE(query_first_row(db(), "SELECT * FROM jobs", {}, map_job_row).error().is<sql::Conversion>());
}

TEST_F(RecordReadersTest, CalendarsAndAddressBooks) {
    exec(db(),
         "INSERT INTO calendars(id,account_id,name,colour,remote_id,is_visible) VALUES(3,1,'C','#111111','cal',0);"
         "INSERT INTO addressbooks(id,account_id,name,remote_id,kind) VALUES(4,1,'B','book','personal')");
    auto view = query_first_row(db(), "SELECT * FROM calendars", {}, map_calendar_view_row);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->first.remote.remote_id, "cal");
    EXPECT_FALSE(view->second);
    exec(db(), "UPDATE calendars SET remote_id=NULL");
    // Unlike a folder, a calendar has no fallback for a missing remote_id.
    EXPECT_TRUE(query_first_row(db(), "SELECT * FROM calendars", {}, map_calendar_row).error().is<sql::ColumnType>());
    // Runs the query anew at each call, so the second use sees the changed kind.
    auto read_book = [&] {
        return query_first_row(db(), "SELECT * FROM addressbooks", {},
                               [](const Row& row) { return map_addressbook_row(row, contracts::LocalId(1)); });
    };
    EXPECT_EQ(read_book().value().kind, contracts::AddressBookKind::Personal);
    exec(db(), "UPDATE addressbooks SET kind='directory'");
    EXPECT_EQ(read_book().value().kind, contracts::AddressBookKind::Directory);
}

TEST_F(RecordReadersTest, ProfilesAndConfigurationRecords) {
    // These literals carry no column names of a table, so the mapper has to take them by position.
    // The row names no accounts, and account_ids stays empty.
    auto profile = query_first_row(db(), "SELECT 2,'Work','briefcase','#E1190E'", {}, map_account_profile_row);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->account_ids.empty());
    auto record = query_first_row(db(), "SELECT 'order',3,'dev','[\"a\"]'", {}, map_configuration_record_row);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->second.counter, 3);
    EXPECT_TRUE(record->second.value.if_array() != nullptr);
    // The last column must parse as JSON; an unclosed array is an error and is not kept as plain
    // text.
    EXPECT_TRUE(query_first_row(db(), "SELECT 'order',3,'dev','[oops'", {}, map_configuration_record_row)
                    .error()
                    .is<sql::Conversion>());
}

}  // namespace record_readers_test
}  // namespace quillpost::store

namespace quillpost::store {
namespace record_readers_test {

TEST_F(RecordReadersTest, TransferJournalResumesFromItsRecordedStep) {
    std::vector<contracts::TransferSource> sources(2);
    sources[0].subject = "first";
    sources[1].subject = "second";
    // A row stores only an index into sources, and the account id given here ends up in the
    // destination. sources is declared first and so outlives the reader.
    const auto reader = map_transfer_journal_row(sources, contracts::LocalId(7));
    auto read = [&](std::string_view values) {
        return query_first_row(db(), "SELECT " + std::string(values), {}, reader);
    };
    // The state failed is an outcome and not a step, so the step to resume from is taken from the
    // last column. Index 1 selects the second source.
    auto failed = read("1,'failed',NULL,'dest',3,'timeout','imported'");
    ASSERT_TRUE(failed) << to_string(failed.error());
    EXPECT_EQ(failed->source.subject, "second");
    EXPECT_EQ(failed->step, JournalStep::Imported);
    EXPECT_TRUE(failed->failed);
    EXPECT_FALSE(failed->skipped);
    EXPECT_EQ(failed->destination->account_id, contracts::LocalId(7));
    EXPECT_EQ(failed->attempts, 3U);
    auto skipped = read("0,'skipped',NULL,NULL,0,NULL,'pending'");
    ASSERT_TRUE(skipped) << to_string(skipped.error());
    EXPECT_EQ(skipped->step, JournalStep::Pending);
    EXPECT_TRUE(skipped->skipped);
    EXPECT_FALSE(skipped->destination.has_value());
    // Here the state is itself a step, so the last column may be NULL.
    auto verified = read("0,'verified',zeroblob(32),NULL,0,NULL,NULL");
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->step, JournalStep::Verified);
    EXPECT_TRUE(verified->destination_digest.has_value());
    // The refusals are, in order: a failure with no recorded step, index 2 where the sources end
    // at 1, an unknown state, and a digest of 31 bytes where 32 were accepted above.
    for (std::string_view bad : {"1,'failed',NULL,NULL,0,NULL,NULL", "2,'pending',NULL,NULL,0,NULL,NULL",
                                 "0,'moved',NULL,NULL,0,NULL,NULL", "0,'staged',zeroblob(31),NULL,0,NULL,NULL"}) {
        auto refused = read(bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().is<sql::InvalidQuery>()) << bad;
    }
}

}  // namespace record_readers_test
}  // namespace quillpost::store
