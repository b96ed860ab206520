/*
 * Exercises the calls that insert, update, page and list job rows, apart from any real transfer.
 * Most tests create a job through the fixture class, act on it through the store's functions, then
 * read the jobs table back with SQL, so both the returned value and the stored row are checked.
 * The rule tested hardest is that a state write answers with the state the row ends up in: a
 * worker that writes "running" learns from that answer that the user has paused or cancelled, and
 * gets no error.
 */
#include "quillpost/store/jobs/job_records.hpp"

#include <atomic>
#include <thread>

#include "job_fixture.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "records/transfer_plans.hpp"

namespace quillpost::store::testing {
namespace job_records_test {

using contracts::JobKind;
using contracts::JobProgress;
using contracts::JobState;
using contracts::LocalId;
using contracts::Scope;

class JobRecordsTest : public JobFixture {
  protected:
    // A failed insert is recorded without ending the test, and the caller then gets a default Job.
    // The source scope names `inbox_` whichever account is passed as `source`.
    contracts::Job export_job(std::int64_t source, std::int64_t target, std::uint32_t total = 4) {
        auto job = insert_job(store(), JobKind::ExportFile, Scope{LocalId(source), {LocalId(inbox_)}, {}, {}, true},
                              Scope{LocalId(target), {}, {}, {}, false}, contracts::JsonValue::Object{}, total);
        EXPECT_TRUE(job) << to_string(job.error());
        return job.value_or(contracts::Job{});
    }
};

TEST_F(JobRecordsTest, NewJobIsQueuedAndRefusedForAnAccountBeingRemoved) {
    const contracts::Job job = export_job(source_account_, target_account_, 7);
    EXPECT_EQ(job.state, JobState::Queued);
    EXPECT_EQ(job.progress, (JobProgress{7, 0, 0, 0}));
    EXPECT_FALSE(job.error);
    EXPECT_EQ(job.created_at, job.updated_at);
    EXPECT_TRUE(job.source.recursive);
    EXPECT_EQ(job.kind, JobKind::ExportFile);

    // Only the target is marked; the source account is untouched, so the refusal below comes from
    // the target alone.
    mark_for_removal(target_account_);
    auto refused = insert_job(store(), JobKind::ExportFile, Scope{LocalId(source_account_), {}, {}, {}, false},
                              Scope{LocalId(target_account_), {}, {}, {}, false}, contracts::JsonValue::Object{}, 1);
    EXPECT_EQ(outcome(refused), "Conflict: This account is being removed");
    EXPECT_EQ(value("SELECT count(*) FROM jobs"), 1);
}

TEST_F(JobRecordsTest, StateWriteReplacesCountsAndAnnouncesTheTargetAccount) {
    const contracts::Job job = export_job(source_account_, target_account_);
    // One job exists, so the next id belongs to none. The error carries no text, hence nothing
    // after the colon.
    EXPECT_EQ(outcome(update_job_state(store(), LocalId(job.id.value() + 1), JobState::Running, {}, std::nullopt)),
              "NotFound: ");
    // Empties what was announced so far, so that the single change expected below is the update's
    // own.
    announced();
    auto written = update_job_state(store(), job.id, JobState::Failed, JobProgress{4, 1, 2, 1}, "Disk full");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, JobState::Failed);
    EXPECT_EQ(counts(job.id), "failed/4/1/2/1");
    EXPECT_EQ(job_text(job.id, "error"), "Disk full");
    auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Jobs);
    EXPECT_EQ(changes[0].account_id, LocalId(target_account_));
    EXPECT_EQ(changes[0].ids, std::vector<LocalId>{job.id});

    // A write without an error clears the earlier text: "Disk full" must not outlive the return to
    // running.
    ASSERT_TRUE(update_job_state(store(), job.id, JobState::Running, JobProgress{4, 2, 0, 0}, std::nullopt));
    EXPECT_EQ(job_text(job.id, "coalesce(error,'NULL')"), "NULL");
}

TEST_F(JobRecordsTest, WorkerProgressNeverUndoesAPauseOrACancel) {
    const contracts::Job job = export_job(source_account_, target_account_);
    struct Step {
        JobState write;
        JobState expected;
    };
    // The job is paused by the user, then resumed, then cancelled; the worker keeps writing "running".
    ASSERT_TRUE(update_job_state(store(), job.id, JobState::Paused, {4, 1, 0, 0}, std::nullopt));
    // Each step starts from the state the one before it left. Paused ignores Running but accepts
    // Queued, the resume, after which Running is accepted again; once cancelled, the job stays so
    // against Running, Done and Queued.
    const std::vector<Step> steps{
        {JobState::Running, JobState::Paused},      {JobState::Queued, JobState::Queued},
        {JobState::Running, JobState::Running},     {JobState::Cancelled, JobState::Cancelled},
        {JobState::Running, JobState::Cancelled},   {JobState::Done, JobState::Cancelled},
        {JobState::Queued, JobState::Cancelled},
    };
    std::uint32_t done = 1;
    for (const auto& step : steps) {
        // `done` goes from 2 to 8 over the seven steps, so each write has a count of its own. The
        // first one leaves the job paused and still stores 2.
        auto written = update_job_state(store(), job.id, step.write, {4, ++done, 0, 0}, std::nullopt);
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, step.expected) << contracts::json::enum_store_name(step.write);
        // The counts are the worker's either way.
        EXPECT_EQ(job_text(job.id, "done||''"), std::to_string(done));
    }
}

TEST_F(JobRecordsTest, ConcurrentCancelSurvivesAWorkerWritingProgress) {
    for (int round = 0; round < 5; ++round) {
        const contracts::Job job = export_job(source_account_, target_account_, 1000);
        std::atomic<bool> cancelled{false};
        std::atomic<int> stopped_at{-1};
        std::thread worker([&] {
            for (std::uint32_t done = 0; done < 1000; ++done) {
                auto written = update_job_state(store(), job.id, JobState::Running, {1000, done, 0, 0}, std::nullopt);
                // Inside the lambda a failed assertion only ends the worker; `stopped_at` then
                // stays -1 and the check after the joins fails as well.
                ASSERT_TRUE(written);
                if (*written == JobState::Cancelled) {
                    stopped_at = static_cast<int>(done);
                    return;
                }
                // Without this wait the worker could finish all 1000 writes before the cancel and
                // never see it. The wait returns at once if the flag is already set; otherwise the
                // write of 21 is the latest that can be answered with Cancelled.
                if (done == 20) cancelled.wait(false);  // the user acts while the worker is mid-way
            }
        });
        auto user = std::thread([&] {
            auto written = update_job_state(store(), job.id, JobState::Cancelled, {1000, 0, 0, 0}, std::nullopt);
            // Must not end the lambda on failure: the flag below would stay unset and the worker
            // would wait for ever.
            EXPECT_TRUE(written);
            cancelled = true;
            cancelled.notify_all();
        });
        user.join();
        worker.join();
        EXPECT_EQ(job_text(job.id, "state"), "cancelled") << "round " << round;
        EXPECT_GE(stopped_at.load(), 0) << "the worker was told the job was cancelled";
    }
}

TEST_F(JobRecordsTest, PagesAreNewestFirstAndAtMostFiveHundred) {
    // Fills ids 1 to 501 with one statement. All share the creation time 0, so only the id can
    // order them.
    run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<501) INSERT INTO jobs(kind,source_json,"
        "target_json,created_at,updated_at) SELECT '\"ExportFile\"','{\"account_id\":\"1\",\"folder_ids\":[],"
        "\"calendar_ids\":[],\"addressbook_ids\":[],\"recursive\":false}','{\"account_id\":\"1\",\"folder_ids\":[],"
        "\"calendar_ids\":[],\"addressbook_ids\":[],\"recursive\":false}',0,0 FROM n");
    // Asks for 1000 and gets 500, ids 501 down to 2; the page from offset 500 then holds only id
    // 1.
    auto first = page_jobs(store(), 0, 1000);
    ASSERT_TRUE(first) << to_string(first.error());
    ASSERT_EQ(first->size(), 500u);
    EXPECT_EQ(first->front().id, LocalId(501));
    EXPECT_EQ(first->back().id, LocalId(2));
    auto rest = page_jobs(store(), 500, 500);
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->size(), 1u);
    EXPECT_EQ(rest->front().id, LocalId(1));
}

TEST_F(JobRecordsTest, ResumableJobsAreUnfinishedOrStillHoldStagedContent) {
    const std::int64_t other = add_account("imap");
    struct Case {
        std::int64_t source;
        std::int64_t target;
        std::string_view state;
        bool holds_content;
        bool listed;
    };
    // The account counts as source or as target, and a job between other accounts is left out. The
    // two done jobs differ only in held content, so that alone gets the second listed. Expected
    // are the first, third, fourth and sixth, in order of creation.
    const std::vector<Case> cases{
        {source_account_, other, "cancelled", false, true},  {source_account_, other, "done", false, false},
        {source_account_, other, "done", true, true},        {other, source_account_, "paused", false, true},
        {other, other, "queued", false, false},              {source_account_, other, "failed", false, true},
    };
    std::vector<LocalId> expected;
    for (const auto& c : cases) {
        const contracts::Job job = export_job(c.source, c.target);
        run("UPDATE jobs SET state=?1 WHERE id=?2", {c.state, job.id});
        if (c.holds_content) {
            // The non-null fingerprint is what marks the item as holding staged content; no blob
            // is stored behind it.
            run("INSERT INTO job_items(job_id,seq,kind,local_id,fingerprint) VALUES(?1,0,'message',1,x'00')", {job.id});
        }
        if (c.listed) expected.push_back(job.id);
    }
    auto listed = list_resumable_jobs(store(), LocalId(source_account_));
    ASSERT_TRUE(listed) << to_string(listed.error());
    EXPECT_EQ(*listed, expected);
}

}  // namespace job_records_test
}  // namespace quillpost::store::testing
