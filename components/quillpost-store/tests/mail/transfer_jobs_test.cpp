/*
 * Takes message transfer jobs through the store: an item's bytes are staged, the item is settled
 * and its source released, and the job is paused, finished or retried. The job row, its journal
 * rows in job_items, the plan in options_json, the blob reference counts and the in_flight_job_id
 * of the messages have to agree, and the tests compare them after the steps that touch them.
 * States that a test merely needs as a start are written by SQL. The last test saves the progress
 * of a calendar transfer, whose plan is handed over directly.
 */
#include "quillpost/store/mail/transfer_jobs.hpp"

#include "../accounts/account_fixture.hpp"
#include "blob_ledger.hpp"
#include "mail/transfer_journal.hpp"
#include "message_builders.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/transfer_plans.hpp"

namespace quillpost::store::testing {
namespace transfer_jobs_test {

using contracts::LocalId;
using contracts::RemoteRef;

// Returns a view and copies nothing, so the text has to outlive the span; the callers here pass
// views of string literals.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class TransferJobsTest : public AccountFixture {
  protected:
    void SetUp() override {
        AccountFixture::SetUp();
        // The accounts differ in kind because staging does: an IMAP source must come back in its
        // planned size, while a Gmail or Graph one may not.
        source_account_ = add_account("imap");
        gmail_account_ = add_account("gmail");
        graph_account_ = add_account("graph");
        target_account_ = add_account("imap");
        trash_ = add_folder(target_account_, "trash", false, "Trash");
        folder_ = add_folder(source_account_, "inbox", false, "INBOX");
    }

    // The counter sources_ gives each source of a test its own remote id: m1, m2 and so on. The
    // folder is the source account's INBOX whichever account is passed, and a local_id of 0
    // becomes 1.
    contracts::TransferSource source(std::int64_t account, std::uint64_t size, std::int64_t local_id = 0) {
        contracts::TransferSource s;
        s.id = LocalId(local_id > 0 ? local_id : 1);
        s.remote = RemoteRef{LocalId(account), "m" + std::to_string(++sources_), std::nullopt};
        s.folder_id = LocalId(folder_);
        s.size = size;
        return s;
    }
    // A running move job with one pending journal row per source.
    LocalId job(std::vector<contracts::TransferSource> sources, std::string target = "Dest") {
        // The sources are copied into the plan and not moved, because the loop below reads them
        // again for the journal rows.
        records::TransferPlan plan{1, RemoteRef{LocalId(target_account_), std::move(target), std::nullopt}, sources};
        // The serialized plan goes into options_json, while source_json and target_json stay empty
        // objects.
        run("INSERT INTO jobs(kind,source_json,target_json,options_json,state,created_at,updated_at) VALUES("
            "'\"MoveMessages\"','{}','{}',?1,'running',0,0)",
            {records::serialize_transfer_plan(plan)});
        // Read before the journal rows go in, so that it is the job's own id and not that of a
        // later insert.
        const LocalId id(last_id());
        // seq is the source's index in the plan and ties the two together, so the rows start at 0
        // and leave no gap.
        for (std::size_t seq = 0; seq < sources.size(); ++seq) {
            run("INSERT INTO job_items(job_id,seq,kind,local_id) VALUES(?1,?2,'message',?3)",
                {id, static_cast<std::int64_t>(seq), sources[seq].id});
        }
        return id;
    }
    std::string item_state(LocalId job_id, int seq) {
        return text(db(), "SELECT state FROM job_items WHERE job_id=" + std::to_string(job_id.value()) +
                              " AND seq=" + std::to_string(seq));
    }

    std::int64_t source_account_ = 0;
    std::int64_t gmail_account_ = 0;
    std::int64_t graph_account_ = 0;
    std::int64_t target_account_ = 0;
    std::int64_t trash_ = 0;
    std::int64_t folder_ = 0;
    int sources_ = 0;
};

TEST_F(TransferJobsTest, StagingOwnsItsBytesOnceAndGivesThemBackOnRefusal) {
    // The planned size of 5 also fits the bytes "fives" offered below, so the fingerprint alone
    // can tell that the content has changed.
    auto cached = source(source_account_, 5);
    cached.cached = contracts::Fingerprint::of(std::string_view("cache"));
    // By seq: 0 is an IMAP source of 5 bytes, 1 a Gmail one of 5, 2 an IMAP one of 9, 3 the one
    // with a cached copy, and 4 a Graph one whose size is given as 0.
    const LocalId id = job({source(source_account_, 5), source(gmail_account_, 5), source(source_account_, 9), cached,
                            source(graph_account_, 0)});

    ASSERT_TRUE(stage_transfer_item(store(), id, 0, bytes_of("hello")));
    EXPECT_EQ(item_state(id, 0), "staged");
    expect_blob_refs_match_holders(db());

    struct Case {
        std::string name;
        std::uint32_t seq;
        std::string_view bytes;
        StoreErrorKind kind;
        std::string_view text;
    };
    // Item 0 is no longer pending, so even the same bytes are a conflict. The plan has items 0 to
    // 4, so 5 lies past its end. "short" has 5 bytes where item 2 promised 9, and "fives" has the
    // length of "cache" but another digest.
    const std::vector<Case> cases{
        {"staged again", 0, "hello", StoreErrorKind::Conflict, texts::kTransferCheckpointChanged},
        {"past the plan", 5, "other", StoreErrorKind::Invalid, texts::kInvalidTransferItem},
        {"imap size changed", 2, "short", StoreErrorKind::Conflict, texts::kSourceMimeChanged},
        {"cached content changed", 3, "fives", StoreErrorKind::Conflict, texts::kSourceMimeChanged},
    };
    for (const auto& c : cases) {
        auto result = stage_transfer_item(store(), id, c.seq, bytes_of(c.bytes));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), c.kind) << c.name;
        EXPECT_EQ(result.error().text(), c.text) << c.name;
        // A refused call must leave the counts as they were: a reference taken for the refused
        // bytes and not given back would show as a difference here.
        expect_blob_refs_match_holders(db());
    }
    // A Gmail source without a cached copy may come back with another size, and so may a Microsoft 365 one, whose
    // service gives no size of its MIME at all.
    ASSERT_TRUE(stage_transfer_item(store(), id, 1, bytes_of("longer bytes")));
    ASSERT_TRUE(stage_transfer_item(store(), id, 4, bytes_of("the whole message")));
    // "hello" was offered twice for item 0, but the refused second call added no reference, so the
    // count is 1.
    EXPECT_EQ(value("SELECT refcount FROM blobs WHERE hash=(SELECT fingerprint FROM job_items WHERE seq=0)"), 1);
    expect_blob_refs_match_holders(db());

    // Releasing the source gives the reference back once, however often it is asked.
    for (int round = 0; round < 2; ++round) {
        // The release works on the writer connection, so it runs inside a write transaction. In
        // the second round there is nothing left to give back, and the count has to stay at 0.
        auto released = write_transaction(store(), [&](sqlite3& writer, std::vector<StoreChange>&) {
            return release_job_item_source(writer, id, 0);
        });
        ASSERT_TRUE(released);
        // Looks the blob up by the digest of "hello" itself, so the check does not rest on what
        // the released item still records.
        EXPECT_EQ(value("SELECT refcount FROM blobs WHERE hash=X'" + contracts::fingerprint_to_hex(
                                                                         contracts::Fingerprint::of(std::string_view("hello"))) +
                        "'"),
                  0);
        expect_blob_refs_match_holders(db());
    }
}

TEST_F(TransferJobsTest, ReleaseFreesOnlyTheMessageThisJobHolds) {
    TestMessage m;
    m.remote_id = "r";
    auto message = insert_test_message(db(), source_account_, folder_, m);
    ASSERT_TRUE(message);
    const LocalId id = job({source(source_account_, 3, message->value())});
    // The id plus 100 is any job but this one. The release must therefore compare the holder with
    // its own job before it clears the column, or it would free a message another job is working
    // on.
    run("UPDATE messages SET in_flight_job_id=?1", {id.value() + 100});  // taken by another job meanwhile
    auto released = write_transaction(store(), [&](sqlite3& writer, std::vector<StoreChange>&) {
        return release_job_item_source(writer, id, 0);
    });
    ASSERT_TRUE(released);
    EXPECT_EQ(value("SELECT in_flight_job_id FROM messages"), id.value() + 100);
}

// A settled item gives its message back whatever its outcome, the job's end gives back every one, a retry holds the
// revived items' messages again, and a hold of a job that has ended pins nothing for the account's rounds.
TEST_F(TransferJobsTest, SettledItemsAndEndedJobsHoldNoMessage) {
    std::vector<LocalId> messages;
    std::vector<contracts::TransferSource> sources;
    for (const auto* remote : {"r0", "r1", "r2"}) {
        TestMessage m;
        m.remote_id = remote;
        auto message = insert_test_message(db(), source_account_, folder_, m);
        ASSERT_TRUE(message);
        messages.push_back(*message);
        sources.push_back(source(source_account_, 3, message->value()));
    }
    const LocalId id = job(sources);
    run("UPDATE messages SET in_flight_job_id=?1", {id.value()});
    // Turns a NULL holder into 0, so that a free message can be compared like a held one.
    const auto holder = [&](LocalId message) {
        return value("SELECT coalesce(in_flight_job_id,0) FROM messages WHERE id=" + std::to_string(message.value()));
    };

    // Another client deleted the first message: its item fails and lets go of it at once.
    ASSERT_TRUE(settle_transfer_item(store(), id, 0, TransferItemStep::Pending, "Item not found", false));
    EXPECT_EQ(holder(messages[0]), 0);
    EXPECT_EQ(holder(messages[1]), id.value());

    // Items 1 and 2 are settled by SQL, past the call that lets go of a message, so both messages
    // are still held when the job finishes. Freeing them is left to finish_transfer_job.
    run("UPDATE job_items SET state='done' WHERE seq=1");
    run("UPDATE job_items SET state='failed',reason='pending' WHERE seq=2");
    ASSERT_TRUE(finish_transfer_job(store(), id));
    for (const auto message : messages) EXPECT_EQ(holder(message), 0);

    // The ended job pins nothing, even through a hold left from before.
    run("UPDATE messages SET in_flight_job_id=?1 WHERE id=?2", {id.value(), messages[2].value()});
    auto pinned = read_with(store(), [&](sqlite3& reader) { return message_has_pinned_work(reader, messages[2]); });
    ASSERT_TRUE(pinned);
    EXPECT_FALSE(*pinned);
    // Clears the hold left over from above, so that the holds seen after the retry are the retry's
    // own.
    run("UPDATE messages SET in_flight_job_id=NULL");

    // A retry revives the failed items and holds their messages again.
    ASSERT_TRUE(retry_transfer_job(store(), id));
    // Items 0 and 2 had failed and are taken up again; item 1 is done, so its message stays free.
    EXPECT_EQ(holder(messages[0]), id.value());
    EXPECT_EQ(holder(messages[1]), 0);
    EXPECT_EQ(holder(messages[2]), id.value());
}

TEST_F(TransferJobsTest, StateChangesGuardQueuedAndRunningJobs) {
    // "Trash" is the remote id of the target account's trash folder, which the recount checked
    // further down depends on.
    const LocalId id = job({source(source_account_, 1), source(source_account_, 1)}, "Trash");
    // Both journal rows are still pending, and a job with unsettled items cannot be finished.
    auto unfinished = finish_transfer_job(store(), id);
    ASSERT_FALSE(unfinished);
    EXPECT_EQ(unfinished.error().text(), texts::kTransferItemsUnfinished);

    // One item ends as done and one as skipped, and the job's skipped counter is set by hand to
    // match; the job below then ends as partly done.
    run("UPDATE job_items SET state='done'");
    run("UPDATE job_items SET state='skipped' WHERE seq=1");
    run("UPDATE jobs SET skipped=1");
    // 7 is wrong on purpose: the folder holds no message, so a fresh count gives 0 and shows that
    // one was made.
    run("UPDATE folders SET total_count=7 WHERE id=?1", {folder_});
    ASSERT_TRUE(pause_job(store(), id, "Waiting for the network"));
    EXPECT_EQ(text(db(), "SELECT state||'|'||error FROM jobs"), "paused|Waiting for the network");
    // The destination is the Trash: the source account's counts were taken again.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(folder_)), 0);

    ASSERT_TRUE(mark_job_running(store(), id));  // paused stays paused
    EXPECT_EQ(text(db(), "SELECT state FROM jobs"), "paused");
    run("UPDATE jobs SET state='running'");
    // Called for its effect alone: it takes out what was announced up to here, so that the count
    // below covers just the finishing of the job.
    announced();
    ASSERT_TRUE(finish_transfer_job(store(), id));
    // The job counts as done in spite of the skipped item. Its error column then holds a JSON
    // object with the words to show and the key of the text, where the pause above stored the bare
    // words.
    EXPECT_EQ(text(db(), "SELECT state||'|'||json_extract(error,'$.words')||'|'||json_extract(error,'$.text') FROM jobs"),
              "done|" + std::string(texts::kTransferPartlyDone) + "|store.TransferPartlyDone");
    EXPECT_EQ(announced().size(), 2u);  // the job, then its messages

    // For a cancelled job the pause reports success but changes nothing, so a late pause cannot
    // bring the job back to life.
    run("UPDATE jobs SET state='cancelled',error=NULL");
    ASSERT_TRUE(pause_job(store(), id, "late"));
    EXPECT_EQ(text(db(), "SELECT state FROM jobs"), "cancelled");

    // The job is still cancelled, yet the call now fails: the kind is refused even in a state in
    // which a move job would be passed over without an error.
    run("UPDATE jobs SET kind='\"ExportFile\"'");
    auto export_job = pause_job(store(), id, "x");
    ASSERT_FALSE(export_job);
    EXPECT_EQ(export_job.error().kind(), StoreErrorKind::Invalid);
}

TEST_F(TransferJobsTest, JournalPairsRowsWithThePlan) {
    const LocalId id = job({source(source_account_, 1), source(source_account_, 2)});
    // A failed row says just that in state and keeps the step it had reached in reason, so the
    // reader has to give failed and Staged together.
    run("UPDATE job_items SET state='failed',reason='staged',last_error='boom',attempts=3 WHERE seq=1");
    auto journal = read_transfer_journal(store(), id);
    ASSERT_TRUE(journal) << to_string(journal.error());
    ASSERT_EQ(journal->size(), 2u);
    EXPECT_TRUE((*journal)[1].failed);
    EXPECT_EQ((*journal)[1].step, JournalStep::Staged);
    EXPECT_EQ((*journal)[1].attempts, 3u);
    // The size comes from the plan and the attempts from the row: seq 1 must meet the second
    // source, whose size is 2 and not 1.
    EXPECT_EQ((*journal)[1].source.size, 2u);
    EXPECT_FALSE((*journal)[0].destination_digest);

    // The plan still has two sources but one row is left, and the reader refuses the job as a
    // whole; it does not return the entry it could still pair.
    run("DELETE FROM job_items WHERE seq=0");
    auto incomplete = read_transfer_journal(store(), id);
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().text(), texts::kIncompleteTransferJournal);
}

TEST_F(TransferJobsTest, CalendarProgressCountsEachItemOnce) {
    records::EventTransferPlan plan;
    // Item 3 stays as it is made here. It is saved as staged and adds to none of the totals, so
    // 1/1/1 covers three of the four items.
    for (int i = 0; i < 4; ++i) plan.sources.push_back(records::new_event_transfer_item(contracts::Event{}));
    plan.sources[0].step = records::TransferStep::Done;
    plan.sources[1].step = records::TransferStep::Done;
    plan.sources[1].error = "refused";  // failed, not also done
    plan.sources[2].step = records::TransferStep::Skipped;
    // options_json is an empty object, so the progress can come from nothing but the plan passed
    // to save_job_progress.
    run("INSERT INTO jobs(kind,source_json,target_json,options_json,state,created_at,updated_at) VALUES("
        "'\"MoveEvents\"','{}','{}','{}','running',0,0)");
    const LocalId id(last_id());
    // One row for each item of the plan, with the item's index as seq, so that the states saved
    // below have rows to go to.
    for (int seq = 0; seq < 4; ++seq) {
        run("INSERT INTO job_items(job_id,seq,kind,local_id) VALUES(?1,?2,'event',1)", {id, seq});
    }
    auto saved = write_transaction(store(), [&](sqlite3& writer, std::vector<StoreChange>&) {
        return save_job_progress(writer, id, plan);
    });
    ASSERT_TRUE(saved) << to_string(saved.error());
    EXPECT_EQ(text(db(), "SELECT done||'/'||failed||'/'||skipped FROM jobs"), "1/1/1");
    // The inner query puts the rows in seq order, so the joined states can be read against the
    // items 0 to 3. Item 1 is failed although its step is Done, because its error decides.
    EXPECT_EQ(text(db(), "SELECT group_concat(state) FROM (SELECT state FROM job_items ORDER BY seq)"),
              "done,failed,skipped,staged");
}

}  // namespace transfer_jobs_test
}  // namespace quillpost::store::testing
