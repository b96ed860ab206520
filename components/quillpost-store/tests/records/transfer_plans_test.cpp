// Job scopes, message and calendar transfer plans in the `jobs` row, and the appointment items' progress mirrored
// into `job_items`.

#include <gtest/gtest.h>

#include "quillpost/contracts/json/encoding.hpp"
#include "records/enum_columns.hpp"
#include "records/transfer_plans.hpp"
#include "records_support.hpp"

namespace quillpost::store::records {
namespace transfer_plans_test {

using testing::digest;
using testing::remote;
using testing::StoredDatabase;

// Address books stay empty and recursive is false, so tests vary just the account, the folders and
// the calendars.
Scope scope(std::int64_t account, std::vector<LocalId> folders = {}, std::vector<LocalId> calendars = {}) {
    return Scope{LocalId(account), std::move(folders), std::move(calendars), {}, false};
}

// The remote id follows from the local one, so source 11 is m11 and a mixed-up order shows in a
// comparison.
TransferSource source(std::int64_t id) {
    TransferSource s;
    s.id = LocalId(id);
    s.remote = remote(1, "m" + std::to_string(id));
    s.folder_id = LocalId(2);
    s.size = 100;
    return s;
}

// The id also fills the blob hash after being cut to one byte, so small ids give distinct hashes.
Event event(std::int64_t id) {
    Event e;
    e.id = LocalId(id);
    e.calendar_id = LocalId(3);
    e.remote = remote(1, "e" + std::to_string(id));
    e.uid = "u" + std::to_string(id);
    e.ical_blob_ref = digest(static_cast<std::uint8_t>(id));
    return e;
}

// Calendar 8 of account 5. The id is what the query on the stored plan looks for further down.
const Calendar target_calendar{LocalId(8),   LocalId(5), "Dest", "#E1190E", remote(5, "cal"),
                               std::nullopt, false,      true,   false,     std::nullopt};

// Ids are stored as strings, and a bare number is refused. An unknown key is ignored here, but all
// five fields are needed in the named form, even recursive.
TEST(JobScope, StoredFormAndReadingRules) {
    const Scope s = scope(5, {LocalId(2), LocalId(3)});
    const std::string text = serialize_scope(s);
    EXPECT_EQ(text, R"({"account_id":"5","folder_ids":["2","3"],"calendar_ids":[],"addressbook_ids":[],)"
                    R"("recursive":false})");
    EXPECT_EQ(deserialize_scope(text).value(), s);
    EXPECT_EQ(deserialize_scope(R"(["5",["2","3"],[],[],false])").value(), s);
    EXPECT_TRUE(deserialize_scope(R"({"account_id":"5","folder_ids":[],"calendar_ids":[],"addressbook_ids":[],)"
                                  R"("recursive":true,"later":{}})"));
    auto missing = deserialize_scope(R"({"account_id":"5","folder_ids":[],"calendar_ids":[],"addressbook_ids":[]})");
    EXPECT_NE(testing::error_text(missing.error()).find("`recursive`"), std::string::npos);
    EXPECT_FALSE(deserialize_scope(R"({"account_id":5,"folder_ids":[],"calendar_ids":[],"addressbook_ids":[],)"
                                   R"("recursive":true})"));
}

// The test framework builds a new fixture for each test, so each one starts with an empty jobs
// table.
class TransferJobs : public ::testing::Test {
  protected:
    // Source account 5 and target account 6 are fixed. The options are stored as given, which lets
    // tests insert plans that later fail to read.
    LocalId add_job(JobKind kind, std::string_view options) {
        auto id = insert_job_row(store_.db(), kind, scope(5, {LocalId(2)}), scope(6), options, 1);
        EXPECT_TRUE(id) << testing::error_text(id.error());
        // An expectation does not stop a function that returns a value, so a failed insert yields
        // a default id and the test goes on.
        return id.value_or(LocalId());
    }

    StoredDatabase store_;
};

TEST_F(TransferJobs, MessagePlanLimits) {
    std::vector<TransferSource> sources;
    // One more than the limit. Ids start at 1, so the entry at index 10 has id 11.
    for (int i = 1; i <= 257; ++i) sources.push_back(source(i));
    auto plan_with = [&](std::size_t n, std::uint8_t version = 1) {
        return serialize_transfer_plan(TransferPlan{version, remote(6, "Inbox"),
                                                    std::vector<TransferSource>(sources.begin(), sources.begin() + n)});
    };
    // 256 sources is the largest plan accepted, and the order of the sources must survive storage.
    const LocalId full = add_job(JobKind::MoveMessages, plan_with(256));
    auto read = read_message_transfer_plan(store_.db(), full);
    ASSERT_TRUE(read) << testing::error_text(read.error());
    EXPECT_EQ(read->first, JobKind::MoveMessages);
    EXPECT_EQ(read->second.sources.size(), 256U);
    EXPECT_EQ(read->second.sources[10], sources[10]);

    // Too many sources, none at all, and an unknown version can all be parsed, so they are refused
    // as unsupported and not as bad JSON.
    for (const std::string& options : {plan_with(257), plan_with(0), plan_with(1, 2)}) {
        auto refused = read_message_transfer_plan(store_.db(), add_job(JobKind::CopyMessages, options));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "Unsupported transfer plan");
    }
    // Neither number fits an 8-bit version, so parsing itself fails. If 256 wrapped to 0, the
    // error would be a different one.
    for (std::string_view bad_version : {"256", "-1"}) {
        std::string options = plan_with(1);
        // 11 is the length of the matched text, so only the version is exchanged.
        options.replace(options.find(R"("version":1)"), 11, R"("version":)" + std::string(bad_version));
        EXPECT_EQ(read_message_transfer_plan(store_.db(), add_job(JobKind::CopyMessages, options)).error().kind(),
                  StoreErrorKind::Json);
    }
    EXPECT_EQ(
        read_message_transfer_plan(store_.db(), add_job(JobKind::CopyMessages, plan_with(1) + " {}")).error().kind(),
        StoreErrorKind::Json);
    // The stored plan is a readable message plan, yet the job's kind decides and the read is
    // refused. The next check tests the opposite mix-up.
    EXPECT_EQ(read_message_transfer_plan(store_.db(), add_job(JobKind::CopyEvents, plan_with(1))).error().text(),
              "This is not a message transfer");
    EXPECT_EQ(read_event_transfer_plan(store_.db(), full).error().text(), "Not a calendar transfer");
    EXPECT_TRUE(read_message_transfer_plan(store_.db(), LocalId(999)).error().sql()->is<sql::NoRow>());
}

TEST_F(TransferJobs, JobsFoundByTheAccountInsideTheirScope) {
    add_job(JobKind::Migrate, "{}");
    // The account id sits in the scope as a string, so SQL has to cast it before comparing it with
    // a number. The second query compares as text instead, and both must find the job.
    EXPECT_EQ(store::testing::count(store_.db(),
                                    "SELECT count(*) FROM jobs WHERE CAST(json_extract(source_json,'$.account_id') AS "
                                    "INTEGER)=5"),
              1);
    EXPECT_EQ(store::testing::count(store_.db(),
                                    "SELECT count(*) FROM jobs WHERE CAST(json_extract(target_json,"
                                    "'$.account_id') AS TEXT)=CAST(6 AS TEXT)"),
              1);
    auto scopes = query_first_row(store_.db(), "SELECT source_json,target_json FROM jobs", {},
                                  [](const Row& row) -> std::expected<std::pair<Scope, Scope>, SqlError> {
                                      // An error from either column is passed out of the row
                                      // callback, so the query as a whole fails and no half-read
                                      // pair is returned.
                                      auto s = read_scope_column(row, 0);
                                      if (!s) return std::unexpected(s.error());
                                      auto t = read_scope_column(row, 1);
                                      if (!t) return std::unexpected(t.error());
                                      return std::pair{*s, *t};
                                  });
    ASSERT_TRUE(scopes);
    EXPECT_EQ(scopes->first, scope(5, {LocalId(2)}));
    // This is valid JSON but lacks every scope field. It must surface as a column conversion
    // error, not as an empty scope.
    store_.exec("UPDATE jobs SET target_json='{}'");
    auto broken = query_first_row(store_.db(), "SELECT target_json FROM jobs", {},
                                  [](const Row& row) { return read_scope_column(row, 0); });
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is<sql::Conversion>());
}

// Progress is kept twice, in the plan's own text and in one row per item. The test updates each
// copy separately and checks both.
TEST_F(TransferJobs, CalendarPlanProgressIsMirrored) {
    EventTransferPlan plan{1, target_calendar, {new_event_transfer_item(event(1)), new_event_transfer_item(event(2))}};
    const LocalId job = add_job(JobKind::MoveEvents, serialize_event_transfer_plan(plan));
    // The sequence number is the item's position in the plan, which is how the ordered query below
    // pairs rows with items.
    for (std::uint32_t seq = 0; seq < plan.sources.size(); ++seq) {
        ASSERT_TRUE(insert_event_job_item(store_.db(), job, seq, plan.sources[seq]));
    }
    EXPECT_EQ(store::testing::count(store_.db(),
                                    "SELECT count(*) FROM jobs WHERE kind=" + quoted_sql_literal(JobKind::MoveEvents) +
                                        " AND CAST(json_extract(options_json,'$.target.id') AS "
                                        "INTEGER)=8"),
              1);
    EXPECT_EQ(store::testing::text(store_.db(), "SELECT group_concat(state) FROM job_items"), "staged,staged");

    // The first item has an error on top of a completed step, and the second is finished with a
    // target. Together they show how a row's state is chosen.
    plan.sources[0].step = TransferStep::Verified;
    plan.sources[0].error = "The destination refused it";
    plan.sources[0].attempts = 2;
    plan.sources[1].step = TransferStep::SourceDeleted;
    plan.sources[1].target = remote(5, "copy-2");
    ASSERT_TRUE(mirror_event_transfer_items(store_.db(), job, plan.sources));
    // The error wins over the step, so the first row says failed although its step is verified.
    // The second shows its step, its new remote id and zero attempts.
    EXPECT_EQ(store::testing::text(store_.db(),
                                   "SELECT group_concat(state||':'||coalesce(target_remote_id,'-')||':'||"
                                   "attempts||':'||coalesce(last_error,'-'),'|') FROM "
                                   "(SELECT * FROM job_items ORDER BY seq)"),
              "failed:-:2:The destination refused it|source_deleted:copy-2:0:-");
    // The plan text is written by its own statement here, apart from the mirroring of the item
    // rows.
    ASSERT_TRUE(run_statement(store_.db(), "UPDATE jobs SET options_json=?2 WHERE id=?1",
                              {job, serialize_event_transfer_plan(plan)}));
    auto read = read_event_transfer_plan(store_.db(), job);
    ASSERT_TRUE(read) << testing::error_text(read.error());
    EXPECT_EQ(read->second, plan);
    // The plan keeps the real step where the row says failed, so the point reached is not lost.
    EXPECT_EQ(read->second.sources[0].step, TransferStep::Verified);
}

TEST(EventTransferItems, ReadingRules) {
    const std::string source = serialize_event_transfer_items({new_event_transfer_item(event(1))});
    // The searched text must occur in the source: otherwise find returns npos and replace throws.
    auto with = [&](std::string_view from, std::string_view to) {
        std::string changed = source;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    EXPECT_NE(source.find(R"("step":"staged","target":null,"error":null,"attempts":0})"), std::string::npos);
    const std::vector<EventTransferItem> items = deserialize_event_transfer_items(source).value();
    EXPECT_FALSE(items[0].target || items[0].error);
    // Target and error may be absent and then read like null, but attempts is required, as checked
    // below.
    EXPECT_EQ(deserialize_event_transfer_items(with(R"(,"target":null,"error":null)", "")).value(), items);
    // A step may also be an object with the name as its key, provided the value is null; true is
    // refused.
    EXPECT_EQ(deserialize_event_transfer_items(with(R"("staged")", R"({"imported":null})")).value()[0].step,
              TransferStep::Imported);
    EXPECT_FALSE(deserialize_event_transfer_items(with(R"("staged")", R"({"imported":true})")));
    EXPECT_FALSE(deserialize_event_transfer_items(with(R"("staged")", R"("Staged")")));
    // 4294967295 is the largest unsigned 32-bit number, so the next one up must fail and not wrap
    // to 0.
    EXPECT_TRUE(deserialize_event_transfer_items(with(R"("attempts":0)", R"("attempts":4294967295)")));
    EXPECT_FALSE(deserialize_event_transfer_items(with(R"("attempts":0)", R"("attempts":4294967296)")));
    EXPECT_NE(
        testing::error_text(deserialize_event_transfer_items(with(R"(,"attempts":0)", "")).error()).find("`attempts`"),
        std::string::npos);
    const std::string event_text = contracts::json::write_json(event(1));
    // By position an item needs all five values. Without the last one, attempts, it is refused.
    EXPECT_TRUE(deserialize_event_transfer_items("[[" + event_text + R"(,"done",null,null,1]])"));
    EXPECT_FALSE(deserialize_event_transfer_items("[[" + event_text + R"(,"done",null,null]])"));

    EventTransferItem failed = new_event_transfer_item(event(1));
    failed.step = TransferStep::Verified;
    EXPECT_EQ(event_item_row_state(failed), "verified");
    // Setting the error alone turns the row state from verified to failed; the step is unchanged.
    failed.error = "x";
    EXPECT_EQ(event_item_row_state(failed), "failed");
}

}  // namespace transfer_plans_test
}  // namespace quillpost::store::records
