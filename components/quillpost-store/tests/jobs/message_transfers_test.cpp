#include "quillpost/store/jobs/message_transfers.hpp"

#include <chrono>
#include <thread>

#include "../mail/totals_check.hpp"
#include "../mail/write_counter.hpp"
#include "job_fixture.hpp"
#include "jobs/transfer_destination.hpp"
#include "json_columns.hpp"
#include "mail/transfer_journal.hpp"
#include "quillpost/store/blobs.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "quillpost/store/jobs/transfer_control.hpp"
#include "quillpost/store/mail/local_messages.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/mail/message_pages.hpp"
#include "quillpost/store/mail/transfer_jobs.hpp"
#include "records/transfer_plans.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store::testing {
namespace message_transfers_test {

using contracts::JobState;
using contracts::LocalId;
using contracts::RemoteRef;
using enum TransferItemStep;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class MessageTransfersTest : public JobFixture {
  protected:
    contracts::Job transfer(std::vector<LocalId> ids, bool move, std::int64_t folder = 0) {
        auto job = create_message_transfer(store(), ids, LocalId(folder ? folder : archive_), move);
        EXPECT_TRUE(job) << to_string(job.error());
        return job.value_or(contracts::Job{});
    }
    std::optional<RemoteRef> receipt(std::string remote_id) {
        return RemoteRef{LocalId(target_account_), std::move(remote_id), std::nullopt};
    }
    // Records the checkpoints from..to one after another; the first carries the receipt when given.
    void advance(LocalId job, std::uint32_t seq, std::vector<TransferItemStep> steps,
                 std::optional<RemoteRef> first_receipt = std::nullopt) {
        for (std::size_t i = 1; i < steps.size(); ++i) {
            auto moved = record_destination_receipt(store(), job, seq, steps[i - 1], steps[i],
                                                    i == 1 ? first_receipt : std::nullopt);
            ASSERT_TRUE(moved) << outcome(moved) << " at step " << i;
        }
    }
    // What the destination server hands back for a staged item: the copy with the staged bytes.
    DestinationCopy copy_of(std::string raw, std::string remote_id, LocalId job) {
        DestinationCopy copy;
        copy.destination = RemoteRef{LocalId(target_account_), std::move(remote_id), "rev-1"};
        copy.job_id = job;
        copy.staged.raw.assign(raw.begin(), raw.end());
        copy.staged.fingerprint = contracts::Fingerprint::of(std::string_view(raw));
        copy.staged.received_at = contracts::DateTime::from_unix(1'700'000'000, 0);
        copy.folder.id = LocalId(archive_);
        copy.folder.account_id = LocalId(target_account_);
        copy.document = records::SearchDocument{"Subject", "from", "to", "body", ""};
        copy.envelope.subject = "Subject";
        return copy;
    }
    // The destination copy is stored as a blob (one reference for the caller), then recorded; the caller's
    // reference goes back unless the row took it.
    std::expected<DestinationRow, StoreError> record_copy(const DestinationCopy& copy) {
        auto held = store_blob(store(), std::span<const std::uint8_t>(copy.staged.raw));
        if (!held) return std::unexpected(held.error());
        auto row = replace_destination_message(store(), copy);
        if (!row || !row->content_written) {
            if (auto released = release_blob(store(), *held); !released) return std::unexpected(released.error());
        }
        return row;
    }
    // A move of three new messages (their raws added to `raws`) into `folder` of Local Folders, parsed for its
    // placing as a run parses a downloaded batch, its files written ahead.
    std::pair<LocalId, ParsedLocalPlacements> parsed_local_move(std::int64_t folder, std::vector<std::string>& raws) {
        std::vector<LocalId> ids;
        for (int i = 0; i < 3; ++i) {
            ++parsed_messages_;
            raws.push_back("From: a@example.org\r\nSubject: Part " + std::to_string(parsed_messages_) +
                           "\r\n\r\nbody\r\n");
            ids.push_back(add_message(raws.back(), "t" + std::to_string(parsed_messages_)));
        }
        const contracts::Job move = transfer(ids, true, folder);
        std::vector<LocalTransferPlacement> items;
        for (std::uint32_t i = 0; i < 3; ++i) items.push_back({i, bytes_of(raws[raws.size() - 3 + i])});
        auto parsed = parse_transfer_items_for_local_placing(store(), move.id, items, true);
        EXPECT_TRUE(parsed) << outcome(parsed);
        return std::pair{move.id, std::move(parsed).value_or(ParsedLocalPlacements{})};
    }

  private:
    int parsed_messages_ = 0;
};

TEST_F(MessageTransfersTest, JobThroughEveryStateKeepsCountsAndReceipts) {
    const std::vector<LocalId> ids{add_message("first", "s1"), add_message("second", "s2"),
                                   add_message("third", "s3")};
    const contracts::Job job = transfer({ids[2], ids[0], ids[1], ids[0]}, true);
    EXPECT_EQ(counts(job.id), "queued/3/0/0/0");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 3);
    EXPECT_EQ(text(db(), "SELECT group_concat(local_id) FROM (SELECT local_id FROM job_items ORDER BY seq)"),
              std::to_string(ids[0].value()) + "," + std::to_string(ids[1].value()) + "," +
                  std::to_string(ids[2].value()));

    ASSERT_TRUE(mark_job_running(store(), job.id));
    // Item 0 goes all the way: staged, imported with its receipt, verified, source deleted and cleaned, done.
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 0, bytes_of("first")));
    advance(job.id, 0, {Staged, Imported, Verified, SourceDeleted}, receipt("d1"));
    ASSERT_TRUE(cleanup_transfer_source(store(), job.id, 0));
    advance(job.id, 0, {SourceDeleted, Done});
    EXPECT_EQ(item(job.id, 0), "done|-|-|0|d1");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE id=" + std::to_string(ids[0].value())), 0);
    EXPECT_EQ(counts(job.id), "running/3/1/0/0");

    // Item 1 is staged, tried twice and fails.
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 1, bytes_of("second")));
    for (std::uint32_t attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(count_transfer_item_attempt(store(), job.id, 1).value_or(0), attempt);
    }
    ASSERT_TRUE(settle_transfer_item(store(), job.id, 1, Staged, "Server refused the copy", false));
    EXPECT_EQ(item(job.id, 1), "failed|staged|Server refused the copy|2|-");
    EXPECT_EQ(outcome(count_transfer_item_attempt(store(), job.id, 1)), "Conflict: Transfer item already settled");
    EXPECT_EQ(counts(job.id), "running/3/1/1/0");

    // The user pauses; the worker's progress does not undo it; the user resumes.
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 2, bytes_of("third")));
    ASSERT_TRUE(count_transfer_item_attempt(store(), job.id, 2));
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Paused));
    ASSERT_TRUE(mark_job_running(store(), job.id));
    EXPECT_EQ(update_job_state(store(), job.id, JobState::Running, {3, 1, 1, 0}, std::nullopt).value_or(JobState::Done),
              JobState::Paused);
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Queued));
    EXPECT_EQ(item(job.id, 2), "staged|-|-|0|-");                           // unsettled: attempts afresh
    EXPECT_EQ(item(job.id, 1), "failed|staged|Server refused the copy|2|-");  // settled: kept
    EXPECT_EQ(counts(job.id), "queued/3/1/1/0");

    // Item 2 is imported, then fails there; the job ends done with a summary.
    ASSERT_TRUE(mark_job_running(store(), job.id));
    advance(job.id, 2, {Staged, Imported}, receipt("d3"));
    EXPECT_EQ(outcome(finish_transfer_job(store(), job.id)), "Conflict: Transfer still has unfinished items");
    ASSERT_TRUE(settle_transfer_item(store(), job.id, 2, Imported, "Timed out", false));
    ASSERT_TRUE(finish_transfer_job(store(), job.id));
    EXPECT_EQ(counts(job.id), "done/3/1/2/0");
    EXPECT_EQ(job_text(job.id, words("error")), "Some messages were not transferred. Review failed or skipped items.");
    EXPECT_EQ(job_text(job.id, "json_extract(error,'$.text')"), "store.TransferPartlyDone");
    EXPECT_EQ(outcome(control_transfer_job(store(), job.id, JobState::Paused)), "Conflict: Transfer already finished");

    // A retry puts both failed items back at their steps, receipts and staged content kept.
    ASSERT_TRUE(retry_transfer_job(store(), job.id));
    EXPECT_EQ(counts(job.id), "queued/3/1/0/0");
    EXPECT_EQ(item(job.id, 1), "staged|-|-|0|-");
    EXPECT_EQ(item(job.id, 2), "imported|-|-|0|d3");
    EXPECT_EQ(value("SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 2);

    // The worker fails the whole job; a retry is refused without failed items, then item 1 fails again.
    ASSERT_TRUE(update_job_state(store(), job.id, JobState::Failed, {3, 1, 0, 0}, "Network lost"));
    EXPECT_EQ(outcome(retry_transfer_job(store(), job.id)), "Invalid: Transfer has no failed items");
    ASSERT_TRUE(settle_transfer_item(store(), job.id, 1, Staged, "again", false));
    ASSERT_TRUE(retry_transfer_job(store(), job.id));
    ASSERT_TRUE(mark_job_running(store(), job.id));
    advance(job.id, 1, {Staged, Imported, Verified, SourceDeleted, Done}, receipt("d2"));
    advance(job.id, 2, {Imported, Verified, SourceDeleted, Done});
    ASSERT_TRUE(finish_transfer_job(store(), job.id));
    EXPECT_EQ(counts(job.id), "done/3/3/0/0");
    EXPECT_EQ(job_text(job.id, "coalesce(error,'NULL')"), "NULL");
    EXPECT_EQ(text(db(), "SELECT group_concat(target_remote_id) FROM (SELECT target_remote_id FROM job_items ORDER BY "
                         "seq)"),
              "d1,d2,d3");

    // A done job can still be cancelled; nothing is left to settle, and the counts stay.
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Cancelled));
    ASSERT_TRUE(settle_cancelled_transfer(store(), job.id));
    EXPECT_EQ(counts(job.id), "cancelled/3/3/0/0");
    EXPECT_EQ(outcome(control_transfer_job(store(), job.id, JobState::Queued)), "Conflict: Transfer already finished");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 0);
    expect_blob_refs_match_holders(db());
}

TEST_F(MessageTransfersTest, CancellationSkipsUnsettledItemsAndGivesBackTheirContent) {
    const std::vector<LocalId> ids{add_message("one", "s1"), add_message("two", "s2"), add_message("three", "s3"),
                                   add_message("four", "s4")};
    const contracts::Job job = transfer(ids, false);
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 1, bytes_of("two")));
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 2, bytes_of("three")));
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 3, bytes_of("four")));
    advance(job.id, 2, {Staged, Imported, Verified, Done}, receipt("d3"));
    ASSERT_TRUE(settle_transfer_item(store(), job.id, 3, Staged, "refused", false));
    EXPECT_EQ(outcome(settle_cancelled_transfer(store(), job.id)), "Conflict: Transfer is not cancelled");
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Cancelled));
    run("UPDATE jobs SET updated_at=1 WHERE id=?1", {job.id});
    ASSERT_TRUE(settle_cancelled_transfer(store(), job.id));
    EXPECT_EQ(item(job.id, 0), "skipped|pending|Transfer cancelled|0|-");
    EXPECT_EQ(item(job.id, 1), "skipped|staged|Transfer cancelled|0|-");
    EXPECT_EQ(item(job.id, 2), "done|-|-|0|d3");
    EXPECT_EQ(item(job.id, 3), "failed|staged|refused|0|-");
    EXPECT_EQ(counts(job.id), "cancelled/4/1/1/2");
    EXPECT_EQ(job_text(job.id, "updated_at||''"), "1");
    EXPECT_EQ(value("SELECT count(*) FROM job_items WHERE fingerprint IS NOT NULL"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 0);
    expect_blob_refs_match_holders(db());
}

TEST_F(MessageTransfersTest, CancellationWaitsForAConfirmedSourceDeletion) {
    const LocalId id = add_message("one", "s1");
    const contracts::Job job = transfer({id}, true);
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 0, bytes_of("one")));
    advance(job.id, 0, {Staged, Imported, Verified, SourceDeleted}, receipt("d1"));
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Cancelled));
    EXPECT_EQ(outcome(settle_cancelled_transfer(store(), job.id)),
              "Conflict: Finish confirmed source cleanup before settling cancellation");
    EXPECT_EQ(item(job.id, 0), "source_deleted|-|-|0|d1");
    // The worker may still finish the item after the cancel.
    ASSERT_TRUE(cleanup_transfer_source(store(), job.id, 0));
    advance(job.id, 0, {SourceDeleted, Done});
    ASSERT_TRUE(settle_cancelled_transfer(store(), job.id));
    EXPECT_EQ(counts(job.id), "cancelled/1/1/0/0");
    expect_blob_refs_match_holders(db());
}

TEST_F(MessageTransfersTest, SkippingReleasesTheStagedSourceAndFailingKeepsIt) {
    const std::vector<LocalId> ids{add_message("one", "s1"), add_message("two", "s2")};
    const contracts::Job job = transfer(ids, true);
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 0, bytes_of("one")));
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 1, bytes_of("two")));
    const std::string refs = "SELECT refcount FROM blobs WHERE hash=(SELECT blob_hash FROM messages WHERE id=";
    EXPECT_EQ(value(refs + std::to_string(ids[0].value()) + ")"), 2);

    ASSERT_TRUE(settle_transfer_item(store(), job.id, 0, Staged, "skip it", true));
    EXPECT_EQ(value(refs + std::to_string(ids[0].value()) + ")"), 1);
    EXPECT_EQ(value("SELECT in_flight_job_id IS NULL FROM messages WHERE id=" + std::to_string(ids[0].value())), 1);
    ASSERT_TRUE(settle_transfer_item(store(), job.id, 1, Staged, "fail it", false));
    EXPECT_EQ(value(refs + std::to_string(ids[1].value()) + ")"), 2);
    EXPECT_EQ(counts(job.id), "queued/2/0/1/1");

    struct Case {
        std::uint32_t seq;
        TransferItemStep expected;
        std::string result;
    };
    const std::vector<Case> cases{
        {0, Staged, "Conflict: Transfer checkpoint changed"},
        {1, Imported, "Conflict: Transfer checkpoint changed"},
        {1, Done, "Invalid: Completed transfer cannot fail"},
        {7, Pending, "Conflict: Transfer checkpoint changed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(settle_transfer_item(store(), job.id, c.seq, c.expected, "x", false)), c.result)
            << "seq " << c.seq;
    }
    EXPECT_EQ(counts(job.id), "queued/2/0/1/1");
    // Only the failed item returns; the skipped one stays skipped.
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Paused));
    ASSERT_TRUE(retry_transfer_job(store(), job.id));
    EXPECT_EQ(item(job.id, 0), "skipped|staged|skip it|0|-");
    EXPECT_EQ(item(job.id, 1), "staged|-|-|0|-");
    EXPECT_EQ(outcome(retry_transfer_job(store(), job.id)), "Conflict: Transfer is not ready to retry");
    expect_blob_refs_match_holders(db());
}

TEST_F(MessageTransfersTest, ControlRefusesOtherStatesAndOtherJobKinds) {
    const contracts::Job job = transfer({add_message("one", "s1")}, false);
    for (JobState state : {JobState::Running, JobState::Failed, JobState::Done}) {
        EXPECT_EQ(outcome(control_transfer_job(store(), job.id, state)), "Invalid: Invalid transfer control");
    }
    run("UPDATE jobs SET kind='\"ExportFile\"' WHERE id=?1", {job.id});
    EXPECT_EQ(outcome(control_transfer_job(store(), job.id, JobState::Paused)), "Invalid: This is not a message transfer");
    run("UPDATE jobs SET kind='\"CopyMessages\"',options_json=json_set(options_json,'$.version',2) WHERE id=?1",
        {job.id});
    EXPECT_EQ(outcome(retry_transfer_job(store(), job.id)), "Invalid: Unsupported transfer plan");
    EXPECT_EQ(counts(job.id), "queued/1/0/0/0");
}

TEST_F(MessageTransfersTest, CreationRefusalsLeaveNothingBehind) {
    const LocalId plain = add_message("plain", "s1");
    const std::int64_t other_inbox = add_folder(target_account_, "inbox", false, "INBOX");
    const LocalId foreign = add_message("foreign", "f1", target_account_, other_inbox);
    const LocalId in_archive = add_message("archived", "a1", target_account_, archive_);
    const LocalId draft = add_message("draft", "s2");
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.draft',json('{}')) WHERE id=?1", {draft});
    const LocalId held = add_message("held", "s3");
    run("UPDATE messages SET in_flight_job_id=99 WHERE id=?1", {held});
    const std::int64_t outbox = add_folder(target_account_, "outbox", false, "Outbox");
    const std::int64_t view = add_folder(target_account_, std::nullopt, true, "View");

    struct Case {
        std::string name;
        std::vector<LocalId> ids;
        std::int64_t folder;
        std::string result;
    };
    const std::vector<LocalId> too_many(257, plain);
    const std::vector<Case> cases{
        {"none", {}, archive_, "Invalid: Select between 1 and 256 messages"},
        {"257 of one", too_many, archive_, "Invalid: Select between 1 and 256 messages"},
        {"missing folder", {plain}, 9999, "NotFound: "},
        {"outbox", {plain}, outbox, "Invalid: Choose an ordinary destination folder"},
        {"virtual", {plain}, view, "Invalid: Choose an ordinary destination folder"},
        {"already there", {plain, in_archive}, archive_, "Invalid: Message is already in the destination folder"},
        {"two accounts", {plain, foreign}, archive_, "Invalid: Transfer messages from one source account at a time"},
        {"draft", {plain, draft}, archive_, "Conflict: Finish or discard the active draft before transferring it"},
        {"held", {held}, archive_, "Conflict: Message is being transferred; cancel its job or wait for completion"},
        {"missing message", {LocalId(9999)}, archive_, "NotFound: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(create_message_transfer(store(), c.ids, LocalId(c.folder), true)), c.result) << c.name;
    }
    mark_for_removal(target_account_);
    EXPECT_EQ(outcome(create_message_transfer(store(), std::vector<LocalId>{plain}, LocalId(archive_), true)),
              "Conflict: This account is being removed");
    EXPECT_EQ(value("SELECT count(*) FROM jobs"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL AND in_flight_job_id<>99"), 0);

    // 256 copies of one id are one item.
    run("DELETE FROM settings WHERE key LIKE 'internal.account_removal.%'");
    const std::vector<LocalId> repeated(256, plain);
    EXPECT_EQ(transfer(repeated, false).progress.total, 1u);
}

// Queueing a selection of thousands costs a few statements a job of 256, not some a message: the plan's reads, the
// items and the messages' hold each go over a whole part at once. What each part holds stays what was chosen: every
// message is an item of exactly one job, in order, held by that job and planned with its own categories.
TEST_F(MessageTransfersTest, QueueingManyMessagesRunsAFewStatementsAJob) {
    run("INSERT INTO categories(id,name,colour) VALUES(5,'Work','#112233')");
    const auto statements_for = [&](int count, std::string_view prefix) {
        std::vector<LocalId> ids;
        for (int i = 0; i < count; ++i) ids.push_back(add_message(std::string(prefix) + std::to_string(i),
                                                                  std::string(prefix) + std::to_string(i)));
        run("INSERT INTO message_categories(message_id,category_id) VALUES(?1,5)", {ids.back()});
        WriterStatements counted(store());
        auto jobs = create_message_transfers(store(), ids, LocalId(archive_), true);
        EXPECT_TRUE(jobs) << to_string(jobs.error());
        return std::pair{counted.count(), jobs.value_or(std::vector<contracts::Job>{})};
    };
    statements_for(2, "first");  // the store's first creation prepares what the others reuse
    const auto [few, one_job] = statements_for(10, "few");
    const auto [many, jobs] = statements_for(1'000, "many");
    ASSERT_EQ(one_job.size(), 1u);
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_LE(many, few + 12 * 3);
    EXPECT_EQ(value("SELECT count(*) FROM job_items i JOIN messages m ON m.id=i.local_id AND "
                    "m.in_flight_job_id=i.job_id AND m.folder_id=i.source_folder_id WHERE i.target_folder_id=" +
                    std::to_string(archive_)),
              1'012);
    EXPECT_EQ(value("SELECT count(*) FROM (SELECT job_id FROM job_items GROUP BY job_id HAVING "
                    "min(seq)=0 AND max(seq)=count(*)-1)"),
              6);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NULL"), 0);
    // The answer names the jobs without reading their plans back (110 KB each for 256 messages).
    for (const auto& job : jobs) {
        const auto* options = job.options.if_object();
        EXPECT_TRUE(options && options->empty()) << "job " << job.id.value();
        EXPECT_EQ(job.state, contracts::JobState::Queued);
    }
    auto journal = read_transfer_journal(store(), jobs.back().id);
    ASSERT_TRUE(journal) << to_string(journal.error());
    ASSERT_EQ(journal->size(), 1'000u - 3 * 256);
    EXPECT_EQ(journal->back().source.categories, std::vector<LocalId>{LocalId(5)});
    EXPECT_TRUE((*journal)[0].source.categories.empty());
    EXPECT_EQ(journal->back().source.remote.remote_id, "many999");
}

TEST_F(MessageTransfersTest, PlanFreezesTheSourceAsItWas) {
    const LocalId id = add_message("cached body", "s1");
    run("INSERT INTO categories(id,name,colour) VALUES(5,'Work','#112233'),(3,'Home','#445566')");
    run("INSERT INTO message_categories(message_id,category_id) VALUES(?1,5),(?1,3)", {id});
    run("UPDATE messages SET followup_due=1234,followup_done=1,importance=1,seen=1 WHERE id=?1", {id});
    const LocalId uncached = add_message("nobody", "s2");
    run("UPDATE messages SET blob_hash=NULL,body_cached=0 WHERE id=?1", {uncached});
    run("UPDATE blobs SET refcount=refcount-1 WHERE hash=?1", {contracts::Fingerprint::of(std::string_view("nobody"))});
    const contracts::Job job = transfer({uncached, id}, true);
    EXPECT_EQ(job.kind, contracts::JobKind::MoveMessages);
    EXPECT_EQ(job.source.folder_ids, std::vector<LocalId>{LocalId(inbox_)});
    EXPECT_EQ(job.target.folder_ids, std::vector<LocalId>{LocalId(archive_)});
    EXPECT_EQ(job_text(job.id, "kind"), "\"MoveMessages\"");
    auto journal = read_transfer_journal(store(), job.id);
    ASSERT_TRUE(journal) << to_string(journal.error());
    const contracts::TransferSource& frozen = (*journal)[0].source;
    EXPECT_EQ(frozen.id, id);
    EXPECT_EQ(frozen.remote.remote_id, "s1");
    EXPECT_EQ(frozen.cached, contracts::Fingerprint::of(std::string_view("cached body")));
    EXPECT_EQ(frozen.categories, (std::vector<LocalId>{LocalId(3), LocalId(5)}));
    EXPECT_EQ(frozen.followup_due, 1234);
    EXPECT_TRUE(frozen.followup_done);
    EXPECT_EQ(frozen.importance, contracts::Importance::High);
    EXPECT_TRUE(frozen.meta.flags.seen);
    EXPECT_EQ(frozen.size, 11u);
    EXPECT_FALSE((*journal)[1].source.cached);
}

// The plan reads only the columns it keeps: what it freezes of each message is what the message's own row says,
// column for column (each flag on its own, keywords in their order, the revision, the sidecar's precise time).
TEST_F(MessageTransfersTest, PlanKeepsEachColumnOfTheMessageRow) {
    const std::vector<std::string> changes{
        "seen=1", "flagged=1", "answered=1", "forwarded=1", "draft=1", "deleted=1", "junk=1",
        "keywords_json='[\"$label2\",\"$label1\"]',importance=-1",
        "remote_rev='rev-9',subject='Rates',size=77",
        "sidecar_json='{\"received_at\":\"2023-11-14T22:13:20.250Z\"}',received_at=1700000000",
        "sidecar_json='{\"note\":1,\"received_at\":\"2023-11-14T22:13:21.500Z\"}'",
    };
    std::vector<LocalId> ids;
    for (std::size_t at = 0; at < changes.size(); ++at) {
        ids.push_back(add_message("column " + std::to_string(at), "c" + std::to_string(at)));
        run("UPDATE messages SET " + changes[at] + " WHERE id=?1", {ids.back()});
    }
    std::vector<contracts::MessageRow> rows;
    for (LocalId id : ids) {
        auto row = get_message_row(store(), id);
        ASSERT_TRUE(row) << to_string(row.error());
        rows.push_back(std::move(*row));
    }
    const contracts::Job job = transfer(ids, false);
    auto journal = read_transfer_journal(store(), job.id);
    ASSERT_TRUE(journal) << to_string(journal.error());
    ASSERT_EQ(journal->size(), rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const contracts::TransferSource& frozen = (*journal)[at].source;
        const contracts::MessageRow& row = rows[at];
        SCOPED_TRACE(changes[at]);
        EXPECT_EQ(frozen.id, row.id);
        EXPECT_EQ(frozen.remote, row.remote);
        EXPECT_EQ(frozen.folder_id, row.folder_id);
        EXPECT_EQ(frozen.subject, row.subject);
        EXPECT_EQ(frozen.size, row.size);
        EXPECT_EQ(frozen.meta.received_at, row.received_at);
        EXPECT_EQ(frozen.meta.flags, row.flags);
        EXPECT_EQ(frozen.meta.keywords, row.keywords);
        EXPECT_EQ(frozen.importance, row.importance);
    }
    EXPECT_EQ((*journal)[8].source.remote.remote_rev, "rev-9");
    EXPECT_EQ((*journal)[9].source.meta.received_at, contracts::DateTime::from_unix(1'700'000'000, 250'000'000));
    EXPECT_TRUE((*journal)[6].source.meta.flags.junk);
}

TEST_F(MessageTransfersTest, MoveToTrashRecountsTheSourceAccountAtCreation) {
    const std::int64_t trash = add_folder(target_account_, "trash", false, "Trash");
    const LocalId id = add_message("one", "s1");
    run("UPDATE folders SET total_count=42 WHERE id=?1", {inbox_});
    transfer({id}, false, trash);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 42);
    const LocalId other = add_message("two", "s2");
    transfer({other}, true, trash);
    EXPECT_NE(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 42);
}

// A message the user moved leaves its folder's list and count once the move is queued, whatever the target, and
// stays out across a restart while its job is unfinished; a failed item or a cancelled job gives it back. A copy
// leaves its message where it is.
TEST_F(MessageTransfersTest, AMovedMessageLeavesItsFolderUntilItsItemFailsAcrossARestart) {
    const std::int64_t junk = add_folder(source_account_, "junk", false, "Junk");
    const std::int64_t trash = add_folder(source_account_, "trash", false, "Trash");
    struct Case {
        const char* name;
        std::int64_t target;
        bool move;
        bool cancel;
    };
    for (const Case& c : {Case{"into another folder of the account", junk, true, false},
                          Case{"into another account", archive_, true, true},
                          Case{"into the trash", trash, true, false},
                          Case{"a copy", junk, false, false}}) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM messages");
        const LocalId kept = add_message("kept", "k1");
        const LocalId moved = add_message("moved", "m1");
        ASSERT_TRUE(recount_folder_counts(db(), LocalId(source_account_)));
        const contracts::Job job = transfer({moved}, c.move, c.target);
        MessagePageQuery inbox;
        inbox.folder_id = LocalId(inbox_);
        inbox.limit = 50;
        const auto listed = [&] {
            std::vector<LocalId> out;
            auto page = page_messages(store(), inbox, true, true, std::nullopt);
            EXPECT_TRUE(page) << to_string(page.error());
            if (page)
                for (const auto& row : page->rows) out.push_back(row.id);
            std::ranges::sort(out);
            auto total = count_page_total(store(), inbox);
            EXPECT_TRUE(total && *total == out.size());
            EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)),
                      static_cast<std::int64_t>(out.size()));
            return out;
        };
        const std::vector<LocalId> both{kept, moved};
        const std::vector<LocalId> left = c.move ? std::vector<LocalId>{kept} : both;
        EXPECT_EQ(listed(), left);
        reopen_store();
        EXPECT_EQ(listed(), left);
        ASSERT_TRUE(stage_transfer_item(store(), job.id, 0, bytes_of("moved")));
        EXPECT_EQ(listed(), left);
        if (c.cancel) {
            ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Cancelled));
            ASSERT_TRUE(settle_cancelled_transfer(store(), job.id));
        } else {
            ASSERT_TRUE(settle_transfer_item(store(), job.id, 0, Staged, "refused", false));
        }
        EXPECT_EQ(listed(), both);
        run("DELETE FROM job_items");
        run("DELETE FROM jobs");
    }
}

TEST_F(MessageTransfersTest, CheckpointsFollowTheTableAndTheReceiptIsWrittenOnce) {
    const LocalId a = add_message("one", "s1");
    const contracts::Job copy = transfer({a}, false);
    ASSERT_TRUE(stage_transfer_item(store(), copy.id, 0, bytes_of("one")));
    const std::string long_id(4096, 'x');
    struct Case {
        std::string name;
        TransferItemStep from;
        TransferItemStep to;
        std::optional<RemoteRef> receipt;
        std::string result;
    };
    const std::vector<Case> cases{
        {"no receipt", Staged, Imported, std::nullopt, "Invalid: Invalid destination receipt"},
        {"empty", Staged, Imported, receipt(""), "Invalid: Invalid destination receipt"},
        {"too long", Staged, Imported, receipt(long_id + "x"), "Invalid: Invalid destination receipt"},
        {"tab", Staged, Imported, receipt("a\tb"), "Invalid: Invalid destination receipt"},
        {"C1 control", Staged, Imported, receipt("a\xc2\x85"), "Invalid: Invalid destination receipt"},
        {"foreign account", Staged, Imported, RemoteRef{LocalId(source_account_), "d", std::nullopt},
         "Invalid: Invalid destination receipt"},
        {"skips a step", Staged, Verified, std::nullopt, "Invalid: Invalid transfer checkpoint transition"},
        {"backwards", Imported, Staged, std::nullopt, "Invalid: Invalid transfer checkpoint transition"},
        {"copy deletes source", Verified, SourceDeleted, std::nullopt,
         "Invalid: Invalid transfer checkpoint transition"},
        {"receipt later", Imported, Verified, receipt("other"), "Invalid: Destination receipt is immutable"},
        {"not there yet", Imported, Verified, std::nullopt, "Conflict: Transfer checkpoint changed"},
        {"longest receipt", Staged, Imported, receipt(long_id), "ok"},
        {"twice", Staged, Imported, receipt("again"), "Conflict: Transfer checkpoint changed"},
        {"verified", Imported, Verified, std::nullopt, "ok"},
        {"receipt on done", Verified, Done, receipt("other"), "Invalid: Destination receipt is immutable"},
        {"done", Verified, Done, std::nullopt, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(record_destination_receipt(store(), copy.id, 0, c.from, c.to, c.receipt)), c.result)
            << c.name;
    }
    EXPECT_EQ(job_text(copy.id, "done||''"), "1");
    EXPECT_EQ(text(db(), "SELECT target_remote_id FROM job_items WHERE job_id=" + std::to_string(copy.id.value())),
              long_id);

    const contracts::Job move = transfer({add_message("two", "s2")}, true);
    ASSERT_TRUE(stage_transfer_item(store(), move.id, 0, bytes_of("two")));
    advance(move.id, 0, {Staged, Imported, Verified}, receipt("m"));
    EXPECT_EQ(outcome(record_destination_receipt(store(), move.id, 0, Verified, Done, std::nullopt)),
              "Invalid: Invalid transfer checkpoint transition");
    expect_blob_refs_match_holders(db());
}

// A batch's staging and its steps go in one transaction each: all of them, or, when one is refused, none, its
// staged bytes given back; the job's counter counts every item a batch made done.
TEST_F(MessageTransfersTest, BatchesOfStepsAreRecordedWhollyOrNotAtAll) {
    const contracts::Job copy = transfer({add_message("one", "b1"), add_message("two", "b2"), add_message("three", "b3")}, false);
    const auto states = [&] {
        return text(db(), "SELECT group_concat(state,',') FROM (SELECT state FROM job_items WHERE job_id=" +
                              std::to_string(copy.id.value()) + " ORDER BY seq)");
    };
    // The third's bytes are not its source's: nothing is staged, and no blob is left held.
    const std::vector<StagedSource> refused{{0, bytes_of("one")}, {1, bytes_of("two")}, {2, bytes_of("changed")}};
    EXPECT_EQ(outcome(stage_transfer_items(store(), copy.id, refused)), "Conflict: Source MIME changed before transfer staging");
    EXPECT_EQ(states(), "pending,pending,pending");
    expect_blob_refs_match_holders(db());
    const std::vector<StagedSource> sources{{0, bytes_of("one")}, {1, bytes_of("two")}, {2, bytes_of("three")}};
    ASSERT_TRUE(stage_transfer_items(store(), copy.id, sources));
    EXPECT_EQ(states(), "staged,staged,staged");

    // The second step is one the item is not at: the first is not recorded either.
    const std::vector<TransferReceiptStep> wrong{{0, Staged, Imported, receipt("c0")}, {1, Imported, Verified, {}}};
    EXPECT_EQ(outcome(record_destination_receipts(store(), copy.id, wrong)), "Conflict: Transfer checkpoint changed");
    EXPECT_EQ(states(), "staged,staged,staged");
    std::vector<TransferReceiptStep> steps;
    for (std::uint32_t seq = 0; seq < 3; ++seq)
        steps.push_back({seq, Staged, Imported, receipt("c" + std::to_string(seq))});
    ASSERT_TRUE(record_destination_receipts(store(), copy.id, steps));
    steps.clear();
    for (std::uint32_t seq = 0; seq < 2; ++seq) {
        steps.push_back({seq, Imported, Verified, {}});
        steps.push_back({seq, Verified, Done, {}});
    }
    ASSERT_TRUE(record_destination_receipts(store(), copy.id, steps));
    EXPECT_EQ(states(), "done,done,imported");
    EXPECT_EQ(job_text(copy.id, "done||''"), "2");
    expect_blob_refs_match_holders(db());
}

// Once a move's sources are gone from their server, the verified items' steps to done and their rows' clean-up are
// one write: all of them, or none when one is not verified (the run then takes them a step at a time).
TEST_F(MessageTransfersTest, RemovedSourcesAreFinishedTogetherOrNotAtAll) {
    const std::vector<LocalId> ids{add_message("one", "f1"), add_message("two", "f2"), add_message("three", "f3")};
    const contracts::Job move = transfer(ids, true);
    ASSERT_TRUE(mark_job_running(store(), move.id));
    const std::vector<StagedSource> sources{{0, bytes_of("one")}, {1, bytes_of("two")}, {2, bytes_of("three")}};
    ASSERT_TRUE(stage_transfer_items(store(), move.id, sources));
    for (std::uint32_t seq = 0; seq < 3; ++seq) {
        advance(move.id, seq, seq < 2 ? std::vector{Staged, Imported, Verified} : std::vector{Staged, Imported},
                receipt("m" + std::to_string(seq)));
    }
    const auto states = [&] {
        return text(db(), "SELECT group_concat(state,',') FROM (SELECT state FROM job_items WHERE job_id=" +
                              std::to_string(move.id.value()) + " ORDER BY seq)");
    };
    const auto sources_left = [&] {
        return value("SELECT count(*) FROM messages WHERE id IN (" + std::to_string(ids[0].value()) + "," +
                     std::to_string(ids[1].value()) + "," + std::to_string(ids[2].value()) + ")");
    };
    const std::vector<std::uint32_t> with_unverified{0, 2};
    EXPECT_TRUE(outcome(finish_removed_transfer_sources(store(), move.id, with_unverified)).starts_with("Conflict"));
    EXPECT_EQ(states(), "verified,verified,imported");
    EXPECT_EQ(sources_left(), 3);

    const std::vector<std::uint32_t> verified{0, 1};
    ASSERT_TRUE(finish_removed_transfer_sources(store(), move.id, verified));
    EXPECT_EQ(states(), "done,done,imported");
    EXPECT_EQ(sources_left(), 1);
    EXPECT_EQ(counts(move.id), "running/3/2/0/0");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 1);
    // A repeat finds them past that step and changes nothing.
    EXPECT_EQ(outcome(finish_removed_transfer_sources(store(), move.id, verified)),
              outcome(finish_removed_transfer_sources(store(), move.id, with_unverified)));
    EXPECT_EQ(states(), "done,done,imported");
    expect_blob_refs_match_holders(db());
}

// The removed sources of several jobs, removed at their server together, are finished in one commit, each job's
// items and count as its own call records them; one item of one job refused leaves every job as it was, for each
// to finish its own.
TEST_F(MessageTransfersTest, TheRemovedSourcesOfSeveralJobsAreFinishedInOneCommitOrNotAtAll) {
    const auto job_of = [&](const std::string& name, std::size_t verified_count) {
        std::vector<LocalId> ids;
        std::vector<std::string> raws;
        std::vector<StagedSource> sources;
        for (std::uint32_t seq = 0; seq < 3; ++seq) raws.push_back(name + " " + std::to_string(seq));
        for (std::uint32_t seq = 0; seq < 3; ++seq) {
            ids.push_back(add_message(raws[seq], name + std::to_string(seq)));
            sources.push_back({seq, bytes_of(raws[seq])});
        }
        const contracts::Job move = transfer(ids, true);
        EXPECT_TRUE(mark_job_running(store(), move.id));
        EXPECT_TRUE(stage_transfer_items(store(), move.id, sources));
        for (std::uint32_t seq = 0; seq < 3; ++seq)
            advance(move.id, seq, seq < verified_count ? std::vector{Staged, Imported, Verified} : std::vector{Staged, Imported},
                    receipt(name + "-m" + std::to_string(seq)));
        return std::pair{move.id, ids};
    };
    const auto [first, first_ids] = job_of("first", 3);
    const auto [second, second_ids] = job_of("second", 2);
    const auto states = [&](LocalId job) {
        return text(db(), "SELECT group_concat(state,',') FROM (SELECT state FROM job_items WHERE job_id=" +
                              std::to_string(job.value()) + " ORDER BY seq)");
    };
    const auto rows_left = [&](const std::vector<LocalId>& ids) {
        std::int64_t left = 0;
        for (LocalId id : ids) left += value("SELECT count(*) FROM messages WHERE id=" + std::to_string(id.value()));
        return left;
    };

    const std::vector<RemovedTransferSources> with_unverified{{first, {0, 1, 2}}, {second, {0, 2}}};
    const std::uint64_t commits_before = store().committed_writes();
    EXPECT_TRUE(outcome(finish_removed_transfer_sources_of_jobs(store(), with_unverified)).starts_with("Conflict"));
    EXPECT_EQ(store().committed_writes(), commits_before);
    EXPECT_EQ(states(first), "verified,verified,verified");
    EXPECT_EQ(states(second), "verified,verified,imported");
    EXPECT_EQ(rows_left(first_ids) + rows_left(second_ids), 6);

    const std::vector<RemovedTransferSources> verified{{first, {0, 1, 2}}, {second, {0, 1}}};
    ASSERT_TRUE(finish_removed_transfer_sources_of_jobs(store(), verified));
    EXPECT_EQ(store().committed_writes(), commits_before + 1);
    EXPECT_EQ(states(first), "done,done,done");
    EXPECT_EQ(states(second), "done,done,imported");
    EXPECT_EQ(rows_left(first_ids), 0);
    EXPECT_EQ(rows_left(second_ids), 1);
    EXPECT_EQ(counts(first), "running/3/3/0/0");
    EXPECT_EQ(counts(second), "running/3/2/0/0");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 1);
    expect_blob_refs_match_holders(db());
}

// A job's whole batch finished at once tells the window in a few changes, each naming many rows: a change for each
// row overran the receivers' ring (256 changes), and each overrun made the window read every list and count again.
// The folders' counts still move by exactly what the rows counted for, in each folder they were in.
TEST_F(MessageTransfersTest, AFinishedBatchIsAnnouncedInAFewChangesAndKeepsTheCountsTrue) {
    const std::int64_t later = add_folder(source_account_, std::nullopt, false, "Later");
    std::vector<LocalId> ids;
    std::vector<StagedSource> sources;
    std::vector<std::string> raws;
    for (int i = 0; i < 256; ++i) raws.push_back("message " + std::to_string(i));
    for (int i = 0; i < 256; ++i) {
        ids.push_back(add_message(raws[i], "r" + std::to_string(i), 0, i % 2 ? later : 0));
        if (i % 3 == 0) run("UPDATE messages SET seen=1 WHERE id=?1", {ids.back()});
        sources.push_back({static_cast<std::uint32_t>(i), bytes_of(raws[i])});
    }
    // One of them is also filed in the other folder, which counts it too.
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {ids[0], later});
    // A message that stays shares the thread of one that goes, which keeps that thread.
    const LocalId stays = add_message("a note that stays", "stays", target_account_,
                                      add_folder(target_account_, std::nullopt, false, "Kept"));
    run("UPDATE messages SET thread_id=(SELECT thread_id FROM messages WHERE id=?1) WHERE id=?2", {ids[1], stays});
    ASSERT_TRUE(recount_folder_counts(db(), LocalId(source_account_)));
    const std::string moved_rows = "(SELECT value FROM json_each('" + [&] {
        std::string list = "[";
        for (LocalId id : ids) list += (list.size() > 1 ? "," : "") + std::to_string(id.value());
        return list + "]";
    }() + "'))";
    const std::string moved_threads = "SELECT count(*) FROM threads WHERE id IN (SELECT thread_id FROM messages WHERE id IN " +
                                      moved_rows + ")";
    ASSERT_EQ(value("SELECT count(*) FROM messages_fts_map WHERE message_id IN " + moved_rows), 256);
    ASSERT_EQ(value("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'subject'"), 257);
    const std::int64_t threads_before = value("SELECT count(*) FROM threads");
    const std::int64_t threads_moved = value(moved_threads);
    ASSERT_GT(threads_moved, 1);
    const contracts::Job move = transfer(ids, true);
    ASSERT_TRUE(mark_job_running(store(), move.id));
    ASSERT_TRUE(stage_transfer_items(store(), move.id, sources));
    std::vector<TransferReceiptStep> steps;
    std::vector<std::uint32_t> seqs;
    for (std::uint32_t seq = 0; seq < 256; ++seq) {
        steps.push_back({seq, Staged, Imported, receipt("m" + std::to_string(seq))});
        steps.push_back({seq, Imported, Verified, {}});
        seqs.push_back(seq);
    }
    ASSERT_TRUE(record_destination_receipts(store(), move.id, steps));
    // What the kept counts say before, against a recount, as the list and the pane read them.
    const auto stored_counts = [&] {
        return text(db(), "SELECT group_concat(id||':'||total_count||'/'||unread_count,',') FROM (SELECT * FROM folders "
                          "WHERE account_id=" + std::to_string(source_account_) + " ORDER BY id)");
    };
    const auto recounted = [&] {
        const std::string kept = stored_counts();
        EXPECT_TRUE(recount_folder_counts(db(), LocalId(source_account_)));
        return std::pair{kept, stored_counts()};
    };
    announced_events();

    ASSERT_TRUE(finish_removed_transfer_sources(store(), move.id, seqs));
    const auto events = announced_events();
    std::vector<LocalId> removed;
    for (const auto& event : events) {
        ASSERT_TRUE(std::holds_alternative<StoreChange>(event)) << "the receiver missed changes";
        const auto& change = std::get<StoreChange>(event);
        if (change.kind == ChangeKind::Messages && change.action == ChangeAction::Removed)
            removed.insert(removed.end(), change.ids.begin(), change.ids.end());
    }
    EXPECT_LE(events.size(), 4u);
    std::ranges::sort(removed);
    EXPECT_EQ(removed, ids);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE account_id=" + std::to_string(source_account_)), 0);
    // Each row took its index entry, its thread once no message is left in it, and its reference of its content.
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map WHERE message_id IN " + moved_rows), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'subject'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM threads"), threads_before - threads_moved + 1);
    EXPECT_EQ(value("SELECT count(*) FROM threads WHERE id=(SELECT thread_id FROM messages WHERE id=" +
                    std::to_string(stays.value()) + ")"),
              1);
    const auto [kept, counted] = recounted();
    EXPECT_EQ(kept, counted);
    EXPECT_EQ(counts(move.id), "running/256/256/0/0");
    expect_blob_refs_match_holders(db());
}

// Into Local Folders a batch's messages are parsed on several threads at once: each row, receipt and index entry is
// still its own message's, in the batch's order.
TEST_F(MessageTransfersTest, ABatchPlacedInLocalFoldersKeepsEachMessageWithItsOwnRow) {
    const std::int64_t local = add_account("local");
    const std::int64_t kept = add_folder(local, std::nullopt, false, "Kept");
    const auto raw = [](int i) {
        return "From: Anna <anna@example.org>\r\nSubject: Note " + std::to_string(i) +
               "\r\nMessage-ID: <n" + std::to_string(i) + "@example.org>\r\n\r\nThe text of note " +
               std::to_string(i) + ".\r\n";
    };
    std::vector<std::string> raws;
    std::vector<LocalId> ids;
    for (int i = 0; i < 150; ++i) {
        raws.push_back(raw(i));
        ids.push_back(add_message(raws.back(), "p" + std::to_string(i)));
    }
    const contracts::Job copy = transfer(ids, false, kept);
    std::vector<LocalTransferPlacement> items;
    // Out of plan order, as a batch after a resume may be.
    for (int i = 149; i >= 0; --i) items.push_back({static_cast<std::uint32_t>(i), bytes_of(raws[i])});
    auto placed = place_transfer_items_locally(store(), copy.id, items);
    ASSERT_TRUE(placed) << outcome(placed);
    ASSERT_EQ(placed->size(), items.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        const int i = 149 - static_cast<int>(k);
        EXPECT_EQ((*placed)[k].digest, contracts::Fingerprint::of(std::string_view(raws[i]))) << i;
        auto row = query_value<std::string>(
            db(), "SELECT subject||'|'||(fingerprint=?2) FROM messages WHERE folder_id=?3 AND remote_id=?1",
            {(*placed)[k].remote.remote_id, contracts::Fingerprint::of(std::string_view(raws[i])), kept});
        EXPECT_EQ(row.value_or("none"), "Note " + std::to_string(i) + "|1");
    }
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(kept)), 150);
    EXPECT_EQ(job_text(copy.id, "done||''"), "150");
    expect_blob_refs_match_holders(db());
}

// The parsed batches of two moves into the same folder of Local Folders are placed in one transaction: one commit,
// each job set running with its own items verified and its own receipts in order. A job after the first that was
// paused while it waited refuses the whole placing: nothing of either is placed, no file is left. The files each parse
// wrote ahead are the ones the placing names.
TEST_F(MessageTransfersTest, TheBatchesOfSeveralJobsArePlacedInLocalFoldersTogetherOrNotAtAll) {
    const std::int64_t local = add_account("local");
    const std::int64_t kept = add_folder(local, std::nullopt, false, "Kept");
    // A move of three messages into Kept, parsed for its placing.
    const auto parsed_move = [&](std::vector<std::string>& raws) { return parsed_local_move(kept, raws); };
    // Under their final names, or (`temporary`) under the temporary names a parse writes its batch's files under.
    const auto files = [&](bool temporary = false) {
        std::int64_t named = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(store().data_dir() / "blobs"))
            named += entry.is_regular_file() && entry.path().filename().string().starts_with(".tmp") == temporary;
        return named;
    };

    std::vector<std::string> first_raws, second_raws;
    const auto [first, first_parse] = parsed_move(first_raws);
    const auto [second, second_parse] = parsed_move(second_raws);
    const std::vector<LocalPlacementPart> parts{{first, &first_parse}, {second, &second_parse}};
    const std::uint64_t commits_before = store().committed_writes();
    auto placed = place_parsed_transfer_items_of_jobs_locally(store(), parts);
    ASSERT_TRUE(placed) << outcome(placed);
    EXPECT_EQ(store().committed_writes() - commits_before, 1u);
    ASSERT_EQ(placed->size(), 2u);
    for (const auto& [job, raws, receipts] :
         {std::tuple{first, &first_raws, &(*placed)[0]}, std::tuple{second, &second_raws, &(*placed)[1]}}) {
        ASSERT_EQ(receipts->size(), 3u);
        for (std::uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ((*receipts)[i].digest, contracts::Fingerprint::of(std::string_view((*raws)[i])));
            EXPECT_EQ(item(job, i).substr(0, 9), "verified|");
            // The receipt names the row of its own message.
            auto own = query_value<bool>(
                db(), "SELECT fingerprint=?3 FROM messages WHERE folder_id=?1 AND remote_id=?2",
                {kept, (*receipts)[i].remote.remote_id, contracts::Fingerprint::of(std::string_view((*raws)[i]))});
            EXPECT_TRUE(own.value_or(false));
        }
        EXPECT_EQ(job_text(job, "state"), "running");
    }
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(kept)), 6);
    expect_blob_refs_match_holders(db());
    // The placing named the files each batch's parse had written, none a second time.
    EXPECT_EQ(files(true), 0);

    std::vector<std::string> third_raws, fourth_raws;
    const auto [third, third_parse] = parsed_move(third_raws);
    const auto [fourth, fourth_parse] = parsed_move(fourth_raws);
    run("UPDATE jobs SET state='paused' WHERE id=?1", {fourth});
    const std::int64_t files_before = files();
    const std::vector<LocalPlacementPart> refused{{third, &third_parse}, {fourth, &fourth_parse}};
    EXPECT_EQ(outcome(place_parsed_transfer_items_of_jobs_locally(store(), refused)), "Conflict: Invalid job control");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(kept)), 6);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(item(third, i), "pending|-|-|0|-");
        EXPECT_EQ(item(fourth, i), "pending|-|-|0|-");
    }
    EXPECT_EQ(job_text(third, "state"), "queued");
    EXPECT_EQ(files(), files_before);
    expect_blob_refs_match_holders(db());
}

// A batch parsed for its placing into Local Folders has its files written while it waits for the placing, under
// temporary names only: no final name appears before the placing names them, with its rows under the blob lock. A
// parse dropped unplaced leaves no file; a placing that takes it over leaves every file whole under its name.
TEST_F(MessageTransfersTest, ABatchParsedForLocalFoldersWritesItsFilesAheadAndNamesThemOnlyAtItsPlacing) {
    const std::int64_t local = add_account("local");
    const std::int64_t kept = add_folder(local, std::nullopt, false, "Kept");
    const auto blobs = store().data_dir() / "blobs";
    const auto temporaries = [&] {
        std::size_t count = 0;
        if (!std::filesystem::exists(blobs)) return count;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(blobs))
            count += entry.is_regular_file() && entry.path().filename().string().starts_with(".tmp");
        return count;
    };
    const auto parsed_move = [&](std::vector<std::string>& raws) {
        auto [job, parsed] = parsed_local_move(kept, raws);
        return std::pair{job, std::make_shared<ParsedLocalPlacements>(std::move(parsed))};
    };
    const auto named = [&](const std::vector<std::string>& raws) {
        std::size_t count = 0;
        for (const auto& raw : raws)
            count +=
                std::filesystem::exists(blob_file_path(store(), contracts::Fingerprint::of(std::string_view(raw))));
        return count;
    };
    const auto written_ahead = [&](std::size_t expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (temporaries() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return temporaries();
    };

    std::vector<std::string> raws;
    auto [job, parsed] = parsed_move(raws);
    ASSERT_EQ(written_ahead(3), 3u);
    EXPECT_EQ(named(raws), 0u);
    auto placed = place_parsed_transfer_items_locally(store(), job, *parsed);
    ASSERT_TRUE(placed) << outcome(placed);
    EXPECT_EQ(temporaries(), 0u);
    ASSERT_EQ(named(raws), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        auto read = read_blob(store(), contracts::Fingerprint::of(std::string_view(raws[i])));
        ASSERT_TRUE(read);
        EXPECT_EQ(std::string(read->begin(), read->end()), raws[i]);
        EXPECT_EQ(item(job, i).substr(0, 9), "verified|");
    }
    expect_blob_refs_match_holders(db());

    std::vector<std::string> dropped_raws;
    auto [dropped_job, dropped] = parsed_move(dropped_raws);
    ASSERT_EQ(written_ahead(3), 3u);
    dropped.reset();
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_EQ(named(dropped_raws), 0u);
    EXPECT_EQ(item(dropped_job, 0), "pending|-|-|0|-");
}

// A source whose body was never downloaded comes from its server with the size its service measured, which for
// Exchange, Gmail and Microsoft 365 (which lists none) is not its MIME's: the batch is placed in Local Folders all
// the same. From an IMAP server, whose size is the MIME's, another size means the message changed.
TEST_F(MessageTransfersTest, ABatchIntoLocalFoldersTakesTheSizesEachServiceListsLoosely) {
    const std::int64_t local = add_account("local");
    const std::int64_t kept = add_folder(local, std::nullopt, false, "Kept");
    struct Case {
        std::string kind;
        bool placed;
    };
    const std::vector<Case> cases{{"graph", true}, {"ews", true}, {"gmail", true}, {"imap", false}};
    int n = 0;
    for (const Case& c : cases) {
        const std::int64_t account = add_account(c.kind);
        const std::int64_t inbox = add_folder(account, "inbox", false, "Inbox");
        std::vector<std::string> raws;
        std::vector<LocalId> ids;
        for (int i = 0; i < 3; ++i) {
            raws.push_back("From: a@example.org\r\nSubject: S" + std::to_string(++n) + "\r\n\r\nbody\r\n");
            ids.push_back(add_message(raws.back(), "g" + std::to_string(n), account, inbox));
        }
        // Listed, not downloaded: no body here and the service's own size.
        run("UPDATE blobs SET refcount=refcount-1 WHERE hash IN (SELECT blob_hash FROM messages WHERE account_id=?1)",
            {account});
        run("UPDATE messages SET blob_hash=NULL,body_cached=0,size=?2 WHERE account_id=?1",
            {account, c.kind == "graph" ? 0 : 4096});
        const contracts::Job move = transfer(ids, true, kept);
        ASSERT_TRUE(mark_job_running(store(), move.id));
        std::vector<LocalTransferPlacement> items;
        for (std::uint32_t i = 0; i < 3; ++i) items.push_back({i, bytes_of(raws[i])});
        auto placed = place_transfer_items_locally(store(), move.id, items);
        if (!c.placed) {
            EXPECT_EQ(outcome(placed), "Conflict: Source MIME changed before transfer staging") << c.kind;
            EXPECT_EQ(item(move.id, 0), "pending|-|-|0|-") << c.kind;
            continue;
        }
        ASSERT_TRUE(placed) << c.kind << ": " << outcome(placed);
        EXPECT_EQ(placed->size(), 3u) << c.kind;
        EXPECT_EQ(item(move.id, 2).substr(0, 9), "verified|") << c.kind;
    }
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(kept)), 9);
    expect_blob_refs_match_holders(db());
}

TEST_F(MessageTransfersTest, ReplayedReceiptAfterRestartCopiesNothingTwice) {
    const LocalId id = add_message("the message", "s1");
    const contracts::Job job = transfer({id}, true);
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 0, bytes_of("the message")));
    advance(job.id, 0, {Staged, Imported}, receipt("dest-1"));
    auto first = record_copy(copy_of("the message", "dest-1", job.id));
    ASSERT_TRUE(first) << outcome(first);
    EXPECT_TRUE(first->content_written);

    // The program stopped before it recorded the verification; on restart the worker replays what it had done.
    reopen_store();
    EXPECT_EQ(outcome(record_destination_receipt(store(), job.id, 0, Staged, Imported, receipt("dest-2"))),
              "Conflict: Transfer checkpoint changed");
    auto journal = read_transfer_journal(store(), job.id);
    ASSERT_TRUE(journal);
    EXPECT_EQ((*journal)[0].step, JournalStep::Imported);
    ASSERT_TRUE((*journal)[0].destination);
    EXPECT_EQ((*journal)[0].destination->remote_id, "dest-1");
    auto again = record_copy(copy_of("the message", "dest-1", job.id));
    ASSERT_TRUE(again) << outcome(again);
    EXPECT_EQ(again->message_id, first->message_id);
    EXPECT_FALSE(again->content_written);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE account_id=" + std::to_string(target_account_)), 1);
    advance(job.id, 0, {Imported, Verified, SourceDeleted});
    ASSERT_TRUE(cleanup_transfer_source(store(), job.id, 0));

    reopen_store();
    ASSERT_TRUE(cleanup_transfer_source(store(), job.id, 0));  // the source is already gone
    advance(job.id, 0, {SourceDeleted, Done});
    EXPECT_EQ(outcome(record_destination_receipt(store(), job.id, 0, SourceDeleted, Done, std::nullopt)),
              "Conflict: Transfer checkpoint changed");
    EXPECT_EQ(counts(job.id), "queued/1/1/0/0");
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(text(db(), "SELECT remote_id||'|'||remote_rev||'|'||body_cached FROM messages"), "dest-1|rev-1|1");
    expect_blob_refs_match_holders(db());
}

TEST_F(MessageTransfersTest, VerificationRecordsOnlyTheStagedContentInTheDestinationFolder) {
    const std::string raw = "From: a@example.org\r\nSubject: Hi\r\n\r\nbody\r\n";
    const LocalId id = add_message(raw, "s1");
    const contracts::Job job = transfer({id}, false);
    auto fetched_of = [&](const std::string& bytes, std::string remote_id) {
        FetchedDestination fetched;
        fetched.bytes = bytes_of(bytes);
        fetched.fingerprint = contracts::Fingerprint::of(std::string_view(bytes));
        fetched.listing.remote = RemoteRef{LocalId(target_account_), std::move(remote_id), std::nullopt};
        fetched.listing.folder = RemoteRef{LocalId(target_account_), "Archive", std::nullopt};
        fetched.listing.size = bytes.size();
        fetched.listing.subject = "Hi";
        return fetched;
    };
    const records::SearchDocument document{"Hi", "a@example.org", "", "body", ""};
    EXPECT_EQ(outcome(verify_transfer_destination(store(), job.id, 0, fetched_of(raw, "d1"), document)),
              "Conflict: Destination has no active import receipt");
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 0, bytes_of(raw)));
    advance(job.id, 0, {Staged, Imported}, receipt("d1"));

    auto other_folder = fetched_of(raw, "d1");
    other_folder.listing.folder.remote_id = "INBOX";
    auto wrong_size = fetched_of(raw, "d1");
    wrong_size.listing.size += 1;
    const std::string received =
        "Received: from 102938475 named unknown by gmailapi.google.com with HTTPREST; Mon, 14 Dec 2026 10:00:00 "
        "-0800\r\n" + raw;
    struct Case {
        std::string name;
        FetchedDestination fetched;
        std::string result;
    };
    const std::vector<Case> cases{
        {"another message", fetched_of(raw, "d2"), "Conflict: Destination MIME does not match the staged source"},
        {"size", wrong_size, "Conflict: Destination MIME does not match the staged source"},
        {"other folder", other_folder, "Conflict: Destination receipt belongs to another folder"},
        {"received header on IMAP", fetched_of(received, "d1"),
         "Conflict: Destination MIME does not match the staged source"},
        {"staged bytes", fetched_of(raw, "d1"), "ok"},
        {"again", fetched_of(raw, "d1"), "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(verify_transfer_destination(store(), job.id, 0, c.fetched, document)), c.result) << c.name;
    }
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE account_id=" + std::to_string(target_account_)), 1);
    expect_blob_refs_match_holders(db());

    // A Gmail destination may put its one Received header in front of the staged bytes.
    run("UPDATE accounts SET kind='gmail' WHERE id=?1", {target_account_});
    run("DELETE FROM messages WHERE account_id=?1", {target_account_});
    run("UPDATE blobs SET refcount=refcount-1 WHERE hash=?1", {contracts::Fingerprint::of(std::string_view(raw))});
    auto verified = verify_transfer_destination(store(), job.id, 0, fetched_of(received, "d1"), document);
    ASSERT_TRUE(verified) << outcome(verified);
    EXPECT_EQ(text(db(), "SELECT remote_id||'|'||size FROM messages WHERE id=" + std::to_string(verified->value())),
              "d1|" + std::to_string(received.size()));
    auto broken = fetched_of("not a message at all", "d1");
    EXPECT_EQ(outcome(verify_transfer_destination(store(), job.id, 0, broken, document)),
              "Conflict: Destination MIME does not match the staged source");
    expect_blob_refs_match_holders(db());
}

// A batch's copies read back from their server are recorded together: one commit and one change for the folder,
// each copy's row with its own content. Where one of them is refused (here a row of the destination's own sync
// that holds other content), the others are recorded all the same, each on its own, and the refused one says why.
TEST_F(MessageTransfersTest, ABatchOfCheckedCopiesIsRecordedInOneCommitAndARefusalStaysItsOwn) {
    constexpr int kCopies = 40;
    for (const bool one_refused : {false, true}) {
        const std::string tag = one_refused ? "b" : "a";
        std::vector<std::string> raws;
        std::vector<LocalId> ids;
        for (int i = 0; i < kCopies; ++i) {
            raws.push_back("From: a@example.org\r\nSubject: " + tag + std::to_string(i) + "\r\n\r\nbody\r\n");
            ids.push_back(add_message(raws.back(), tag + "s" + std::to_string(i)));
        }
        const contracts::Job job = transfer(ids, false);
        ASSERT_TRUE(mark_job_running(store(), job.id));
        std::vector<StagedSource> staged;
        std::vector<TransferReceiptStep> receipts;
        for (std::uint32_t seq = 0; seq < kCopies; ++seq) {
            staged.push_back({seq, bytes_of(raws[seq])});
            receipts.push_back({seq, Staged, Imported, receipt(tag + "d" + std::to_string(seq))});
        }
        ASSERT_TRUE(stage_transfer_items(store(), job.id, staged));
        ASSERT_TRUE(record_destination_receipts(store(), job.id, receipts));
        if (one_refused) {
            // The destination's sync brought in copy 7's receipt first, with other content.
            TestMessage other;
            other.raw = "other content";
            other.remote_id = tag + "d7";
            ASSERT_TRUE(insert_test_message(db(), target_account_, archive_, other));
        }
        std::vector<DestinationToVerify> copies;
        for (std::uint32_t seq = 0; seq < kCopies; ++seq) {
            FetchedDestination fetched;
            fetched.bytes = bytes_of(raws[seq]);
            fetched.fingerprint = contracts::Fingerprint::of(std::string_view(raws[seq]));
            fetched.listing.remote = RemoteRef{LocalId(target_account_), tag + "d" + std::to_string(seq), "rev"};
            fetched.listing.folder = RemoteRef{LocalId(target_account_), "Archive", std::nullopt};
            fetched.listing.size = raws[seq].size();
            fetched.listing.subject = tag + std::to_string(seq);
            copies.push_back({seq, fetched, records::SearchDocument{tag + std::to_string(seq), "a", "", "body", ""}});
        }
        announced_events();
        const auto commits = store().committed_writes();
        const auto verified = verify_transfer_destinations(store(), job.id, copies);
        ASSERT_EQ(verified.size(), copies.size());
        for (std::uint32_t seq = 0; seq < kCopies; ++seq) {
            if (one_refused && seq == 7) {
                EXPECT_EQ(outcome(verified[seq]), "Conflict: Destination canonical MIME cannot be overwritten");
                continue;
            }
            ASSERT_TRUE(verified[seq]) << tag << seq << ": " << outcome(verified[seq]);
            auto row = query_value<std::string>(
                db(), "SELECT subject||'|'||remote_id||'|'||(blob_hash=?2) FROM messages WHERE id=?1",
                {verified[seq].value(), contracts::Fingerprint::of(std::string_view(raws[seq]))});
            EXPECT_EQ(row.value_or("none"), tag + std::to_string(seq) + "|" + tag + "d" + std::to_string(seq) + "|1");
        }
        const auto events = announced_events();
        if (!one_refused) {
            EXPECT_EQ(store().committed_writes() - commits, 1u);
            EXPECT_EQ(events.size(), 1u);
        }
        expect_blob_refs_match_holders(db());
    }
}

TEST_F(MessageTransfersTest, CleanupMovesTheRowInPlaceWhenTheServerKeptTheMessage) {
    const std::int64_t same_account_folder = add_folder(source_account_, std::nullopt, false, "Later");
    const LocalId id = add_message("one", "s1");
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {id, inbox_});
    const contracts::Job job = transfer({id}, true, same_account_folder);
    ASSERT_TRUE(stage_transfer_item(store(), job.id, 0, bytes_of("one")));
    EXPECT_EQ(outcome(cleanup_transfer_source(store(), job.id, 0)), "Conflict: Source cleanup has not been confirmed");
    advance(job.id, 0, {Staged, Imported, Verified, SourceDeleted},
            RemoteRef{LocalId(source_account_), "s1", std::nullopt});
    announced();
    ASSERT_TRUE(cleanup_transfer_source(store(), job.id, 0));
    EXPECT_EQ(value("SELECT folder_id FROM messages WHERE id=" + std::to_string(id.value())), same_account_folder);
    EXPECT_EQ(value("SELECT count(*) FROM message_folders"), 0);
    auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].action, ChangeAction::Changed);

    // A source whose content changed meanwhile is not removed.
    const LocalId other = add_message("two", "s2");
    const contracts::Job second = transfer({other}, true);
    ASSERT_TRUE(stage_transfer_item(store(), second.id, 0, bytes_of("two")));
    advance(second.id, 0, {Staged, Imported, Verified, SourceDeleted}, receipt("d2"));
    run("UPDATE messages SET remote_id='renamed' WHERE id=?1", {other});
    EXPECT_EQ(outcome(cleanup_transfer_source(store(), second.id, 0)),
              "Conflict: Source identity changed before cleanup");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE id=" + std::to_string(other.value())), 1);
    expect_blob_refs_match_holders(db());
}

// A message the server files in several folders has one row, whose own folder is whichever folder's sync stored it
// first (All Mail, say); a move out of a folder it is only filed in leaves that folder, not its own: the plan, the
// item and the job name the folder it was taken from, and the server's placement takes the row out of that folder
// alone. A folder the message is not in, or none, leaves its own folder as before.
TEST_F(MessageTransfersTest, AMoveLeavesTheFolderItWasTakenFromWhenTheMessageIsFiledThereToo) {
    const std::int64_t all_mail = add_folder(source_account_, "all", false, "All Mail");
    const std::int64_t projects = add_folder(source_account_, std::nullopt, false, "Projects");
    const std::int64_t starred = add_folder(source_account_, "flagged", false, "Starred");
    const LocalId filed = add_message("one", "g1", source_account_, all_mail);
    const LocalId at_home = add_message("two", "g2", source_account_, all_mail);
    const LocalId in_target = add_message("three", "g3", source_account_, projects);
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?4),(?1,?5),(?2,?5),(?3,?4)",
        {filed, at_home, in_target, inbox_, starred});
    const auto sources_of = [&](LocalId job) {
        return text(db(), "SELECT group_concat(source_folder_id) FROM (SELECT source_folder_id FROM job_items WHERE "
                          "job_id=" + std::to_string(job.value()) + " ORDER BY seq)");
    };
    auto jobs = create_message_transfers(store(), std::vector<LocalId>{filed, at_home, in_target}, LocalId(projects),
                                         true, TransferOrigin{LocalId(inbox_), std::nullopt});
    ASSERT_TRUE(jobs) << to_string(jobs.error());
    ASSERT_EQ(jobs->size(), 1u);
    const contracts::Job job = jobs->front();
    EXPECT_EQ(sources_of(job.id), std::to_string(inbox_) + "," + std::to_string(all_mail) + "," + std::to_string(inbox_));
    EXPECT_EQ(job.source.folder_ids, (std::vector<LocalId>{LocalId(inbox_), LocalId(all_mail)}));
    auto journal = read_transfer_journal(store(), job.id);
    ASSERT_TRUE(journal) << to_string(journal.error());
    EXPECT_EQ((*journal)[0].source.folder_id, LocalId(inbox_));
    EXPECT_EQ((*journal)[1].source.folder_id, LocalId(all_mail));

    const std::vector<std::uint32_t> seqs{0, 1, 2};
    ASSERT_TRUE(begin_server_placement(store(), job.id, seqs, std::nullopt));
    const std::vector<ServerPlacedItem> placed{{0, RemoteRef{LocalId(source_account_), "g1", std::nullopt}},
                                               {1, RemoteRef{LocalId(source_account_), "g2", std::nullopt}},
                                               {2, RemoteRef{LocalId(source_account_), "g3", std::nullopt}}};
    ASSERT_TRUE(record_server_placements(store(), job.id, placed));
    const auto places_of = [&](LocalId id) {
        return text(db(), "SELECT folder_id||':'||coalesce((SELECT group_concat(folder_id) FROM (SELECT folder_id FROM "
                          "message_folders WHERE message_id=m.id ORDER BY folder_id)),'') FROM messages m WHERE id=" +
                              std::to_string(id.value()));
    };
    EXPECT_EQ(places_of(filed), std::to_string(all_mail) + ":" + std::to_string(projects) + "," + std::to_string(starred));
    EXPECT_EQ(places_of(at_home), std::to_string(projects) + ":" + std::to_string(starred));
    EXPECT_EQ(places_of(in_target), std::to_string(projects) + ":");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 0);

    // Without the folder it was taken from, a message leaves its own folder, and one already there stays refused.
    const LocalId later = add_message("four", "g4", source_account_, all_mail);
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {later, inbox_});
    auto plain = create_message_transfers(store(), std::vector<LocalId>{later}, LocalId(projects), true);
    ASSERT_TRUE(plain) << to_string(plain.error());
    EXPECT_EQ(sources_of(plain->front().id), std::to_string(all_mail));
    const LocalId home_target = add_message("five", "g5", source_account_, projects);
    EXPECT_EQ(outcome(create_message_transfers(store(), std::vector<LocalId>{home_target}, LocalId(projects), true,
                                               TransferOrigin{LocalId(inbox_), std::nullopt})),
              "Invalid: Message is already in the destination folder");

    // A unified folder names a role: each message leaves its account's folder of that role where it is filed there,
    // its own folder where that has the role or where it is filed in none.
    const LocalId labelled = add_message("six", "g6", source_account_, all_mail);
    const LocalId in_inbox = add_message("seven", "g7", source_account_, inbox_);
    const LocalId elsewhere = add_message("eight", "g8", source_account_, all_mail);
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2),(?3,?4),(?5,?4)",
        {labelled, inbox_, in_inbox, starred, elsewhere});
    auto unified =
        create_message_transfers(store(), std::vector<LocalId>{labelled, in_inbox, elsewhere}, LocalId(projects), true,
                                 TransferOrigin{std::nullopt, contracts::FolderRole::Inbox});
    ASSERT_TRUE(unified) << to_string(unified.error());
    EXPECT_EQ(sources_of(unified->front().id),
              std::to_string(inbox_) + "," + std::to_string(inbox_) + "," + std::to_string(all_mail));
}

// A move the server made inside the account files each row in the target and lets go of it in one write of the
// row: the job's hold and the folder sit in the same indexes, and a second write of each row made the receipts of
// a large move cost twice what they need. A row the server kept under its reference (one message in many folders)
// is moved the same way, and a row another job holds keeps that hold.
TEST_F(MessageTransfersTest, ServerPlacementsWriteEachMovedRowOnce) {
    const std::int64_t later = add_folder(source_account_, std::nullopt, false, "Later");
    const std::vector<LocalId> ids{add_message("one", "s1"), add_message("two", "s2"), add_message("three", "s3")};
    const contracts::Job job = transfer(ids, true, later);
    const std::vector<std::uint32_t> seqs{0, 1, 2};
    ASSERT_TRUE(begin_server_placement(store(), job.id, seqs, std::nullopt));
    // The third row stands for the copy too (the server kept its reference); the second is held by another job
    // meanwhile, which the receipt must not release.
    const contracts::Job other = transfer({add_message("four", "s4")}, true, later);
    run("UPDATE messages SET in_flight_job_id=?1 WHERE id=?2", {other.id, ids[1]});
    run("CREATE TABLE row_writes(id INTEGER)");
    run("CREATE TRIGGER count_row_writes AFTER UPDATE ON messages BEGIN INSERT INTO row_writes VALUES(new.id); END");
    const std::vector<ServerPlacedItem> placed{
        {0, RemoteRef{LocalId(source_account_), "t1", std::nullopt}},
        {1, RemoteRef{LocalId(source_account_), "t2", std::nullopt}},
        {2, RemoteRef{LocalId(source_account_), "s3", std::nullopt}}};
    ASSERT_TRUE(record_server_placements(store(), job.id, placed));
    for (const LocalId id : ids)
        EXPECT_EQ(value("SELECT count(*) FROM row_writes WHERE id=" + std::to_string(id.value())), 1) << id.value();
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(later)), 3);
    EXPECT_EQ(text(db(), "SELECT group_concat(coalesce(in_flight_job_id,'-')) FROM (SELECT in_flight_job_id FROM "
                         "messages WHERE id<=" + std::to_string(ids[2].value()) + " ORDER BY id)"),
              "-," + std::to_string(other.id.value()) + ",-");
    EXPECT_EQ(text(db(), "SELECT group_concat(remote_id) FROM (SELECT remote_id FROM messages WHERE id<=" +
                             std::to_string(ids[2].value()) + " ORDER BY id)"),
              "t1,t2,s3");
    EXPECT_EQ(counts(job.id), "queued/3/3/0/0");
}

// Copies the server made inside the account become new rows carrying all of their sources: every column, the
// categories, a reference to the body where one is stored here, the search entry and the totals, with the size the
// server gave where it gave one; what belongs to the source alone (the submission that sent it) stays with it, and a copy a
// round listed first is not added again.
TEST_F(MessageTransfersTest, ServerCopiesCarryTheirSourceRowsWhole) {
    const std::int64_t later = add_folder(source_account_, std::nullopt, false, "Later");
    run("INSERT INTO categories(id,name,colour) VALUES(5,'Work','#112233'),(3,'Home','#445566')");
    // In the order of their rows, which is the order of the job's items.
    std::vector<LocalId> ids{add_message("unread", "c1")};
    TestMessage read_flagged;
    read_flagged.raw = "read flagged";
    read_flagged.remote_id = "c2";
    read_flagged.seen = true;
    read_flagged.flagged = true;
    read_flagged.has_attachments = true;
    read_flagged.subject = "Quarterly figures";
    auto second = insert_test_message(db(), source_account_, inbox_, read_flagged);
    ASSERT_TRUE(second) << to_string(second.error());
    ids.push_back(*second);
    for (const char* remote : {"c3", "c4", "c5"}) ids.push_back(add_message(std::string("raw ") + remote, remote));
    // The third has no body stored here; the fourth has categories, keywords, a follow-up and an importance.
    run("UPDATE blobs SET refcount=refcount-1 WHERE hash=(SELECT blob_hash FROM messages WHERE id=?1)", {ids[2]});
    run("UPDATE messages SET blob_hash=NULL,body_cached=0 WHERE id=?1", {ids[2]});
    run("INSERT INTO message_categories(message_id,category_id) VALUES(?1,5),(?1,3)", {ids[3]});
    run("UPDATE messages SET keywords_json='[\"$label1\",\"project\"]',followup_due=1234,followup_done=1,"
        "importance=2,answered=1 WHERE id=?1",
        {ids[3]});
    const contracts::Job job = transfer(ids, false, later);
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.sent_submission','42') WHERE id=?1", {ids[0]});
    // A round listed the fifth's copy before the answer was recorded.
    TestMessage listed;
    listed.raw = "listed";
    listed.remote_id = "d5";
    ASSERT_TRUE(insert_test_message(db(), source_account_, later, listed));
    const std::vector<std::uint32_t> seqs{0, 1, 2, 3, 4};
    ASSERT_TRUE(begin_server_placement(store(), job.id, seqs, std::nullopt));
    std::vector<ServerPlacedItem> placed;
    for (std::uint32_t seq = 0; seq < 5; ++seq)
        placed.push_back({seq, RemoteRef{LocalId(source_account_), "d" + std::to_string(seq + 1), std::nullopt}});
    placed[1].size = 777;
    auto recorded = record_server_placements(store(), job.id, placed);
    ASSERT_TRUE(recorded) << to_string(recorded.error());

    constexpr std::string_view kCarried =
        "account_id||'|'||coalesce(hex(fingerprint),'-')||'|'||coalesce(message_id,'-')||'|'||coalesce(thread_id,'-')||'|'"
        "||coalesce(hex(blob_hash),'-')||'|'||received_at||'|'||coalesce(sent_at,'-')||'|'||coalesce(from_json,'-')||"
        "'|'||coalesce(to_json,'-')||'|'||coalesce(cc_json,'-')||'|'||coalesce(bcc_json,'-')||'|'||"
        "coalesce(reply_to_json,'-')||'|'||coalesce(subject,'-')||'|'||coalesce(snippet,'-')||'|'||seen||flagged||"
        "answered||forwarded||draft||deleted||junk||'|'||importance||'|'||coalesce(keywords_json,'-')||'|'||"
        "coalesce(followup_due,'-')||coalesce(followup_done,'-')||'|'||has_attachments||'|'||"
        "coalesce(attachments_json,'-')||'|'||body_cached||'|'||coalesce(json_extract(sidecar_json,'$.received_at'),"
        "'-')||'|'||coalesce(json_extract(sidecar_json,'$.index'),'-')||'|'||(SELECT coalesce(group_concat("
        "category_id),'-') FROM (SELECT category_id FROM message_categories WHERE message_id=m.id ORDER BY "
        "category_id))";
    const auto carried = [&](std::string_view where) {
        return text(db(), "SELECT " + std::string(kCarried) + " FROM messages m WHERE " + std::string(where));
    };
    for (std::size_t at = 0; at < 4; ++at) {
        const std::string remote = "d" + std::to_string(at + 1);
        const std::string copy = "folder_id=" + std::to_string(later) + " AND remote_id='" + remote + "'";
        EXPECT_EQ(value("SELECT count(*) FROM messages WHERE " + copy), 1) << remote;
        EXPECT_EQ(carried(copy), carried("id=" + std::to_string(ids[at].value()))) << remote;
        EXPECT_EQ(text(db(), "SELECT CAST(size AS TEXT) FROM messages WHERE " + copy),
                  at == 1 ? "777" : text(db(), "SELECT CAST(size AS TEXT) FROM messages WHERE id=" + std::to_string(ids[at].value())))
            << remote;
        EXPECT_EQ(value("SELECT json_type(sidecar_json,'$.sent_submission') IS NULL AND in_flight_job_id IS NULL FROM "
                        "messages "
                        "WHERE " + copy),
                  1)
            << remote;
        EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map WHERE message_id=(SELECT id FROM messages WHERE " +
                        copy + ")"),
                  1)
            << remote;
    }
    EXPECT_EQ(text(db(), "SELECT group_concat(category_id) FROM (SELECT category_id FROM message_categories WHERE "
                         "message_id=(SELECT id FROM messages WHERE remote_id='d4') ORDER BY category_id)"),
              "3,5");
    EXPECT_EQ(value("SELECT json_extract(sidecar_json,'$.sent_submission')='42' FROM messages WHERE id=" +
                    std::to_string(ids[0].value())),
              1);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE remote_id='d5'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(later)), 5);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE folder_id=" + std::to_string(inbox_)), 5);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"), 0);
    EXPECT_EQ(counts(job.id), "queued/5/5/0/0");
    expect_blob_refs_match_holders(db());
    expect_totals_match_messages(db(), "server copies");
}

// The target's mark is kept with an item the first time the server is asked to place it, and that first one is
// answered ever after: a pause and resume (which sets the attempts back to none) neither forgets that the server may
// have placed it nor swaps in a later mark, which would leave out what the first attempt placed. An item begun
// without a mark (the service keeps none) is still one the server may have placed, and never gets one later.
TEST_F(MessageTransfersTest, ServerPlacementsKeepTheFirstMarkOfTheTarget) {
    const std::vector<LocalId> ids{add_message("one", "s1"), add_message("two", "s2")};
    const contracts::Job job = transfer(ids, false);
    const std::vector<std::uint32_t> first_only{0};
    auto first = begin_server_placement(store(), job.id, first_only, std::string("7 40"));
    ASSERT_TRUE(first);
    EXPECT_FALSE((*first)[0].placed_before);
    EXPECT_EQ((*first)[0].target_mark, "7 40");
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Paused));
    ASSERT_TRUE(control_transfer_job(store(), job.id, JobState::Queued));
    const std::vector<std::uint32_t> both{0, 1};
    auto again = begin_server_placement(store(), job.id, both, std::string("7 52"));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].attempts, 1u);
    EXPECT_TRUE((*again)[0].placed_before);
    EXPECT_EQ((*again)[0].target_mark, "7 40");
    EXPECT_FALSE((*again)[1].placed_before);
    EXPECT_EQ((*again)[1].target_mark, "7 52");

    const contracts::Job unmarked = transfer({add_message("three", "s3")}, false);
    ASSERT_TRUE(begin_server_placement(store(), unmarked.id, first_only, std::nullopt));
    auto later = begin_server_placement(store(), unmarked.id, first_only, std::string("7 60"));
    ASSERT_TRUE(later);
    EXPECT_TRUE((*later)[0].placed_before);
    EXPECT_EQ((*later)[0].target_mark, std::nullopt);
}

// A move stored begun is running from its write, each item's first attempt counted with no mark: read back, each
// item starts as a first attempt with its source's Message-ID, until the job is paused, when it no longer stands so.
// A begin after it (a run that never learnt whether the call went out) takes every item for one the server may have
// placed, as after any other begun attempt.
TEST_F(MessageTransfersTest, AMoveStoredBegunStartsAsAFirstAttemptOnlyAsItsWriteLeftIt) {
    const std::vector<LocalId> ids{add_message("one", "s1"), add_message("two", "s2")};
    run("UPDATE messages SET message_id='<one@example.org>' WHERE id=?1", {ids[0]});
    run("UPDATE messages SET message_id=NULL WHERE id=?1", {ids[1]});
    auto stored = create_begun_server_moves(store(), ids, LocalId(archive_));
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), 1u);
    const LocalId job = stored->front().id;
    EXPECT_EQ(stored->front().state, JobState::Running);
    EXPECT_EQ(text(db(),
                   "SELECT group_concat(state||':'||attempts||':'||quote(target_mark),',') FROM (SELECT * FROM "
                   "job_items WHERE job_id=" +
                       std::to_string(job.value()) + " ORDER BY seq)"),
              "pending:1:'',pending:1:''");
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id=" + std::to_string(job.value())), 2);
    const contracts::Job queued = transfer({add_message("three", "s3")}, true);

    const std::vector<LocalId> both{job, queued.id};
    auto read = read_begun_server_moves(store(), both);
    ASSERT_TRUE(read) << to_string(read.error());
    ASSERT_EQ(read->size(), 2u);
    ASSERT_TRUE((*read)[0]);
    ASSERT_EQ((*read)[0]->size(), 2u);
    EXPECT_EQ((*(*read)[0])[0].message_id, "<one@example.org>");
    EXPECT_EQ((*(*read)[0])[1].message_id, "");
    for (const auto& start : *(*read)[0]) {
        EXPECT_EQ(start.attempts, 1u);
        EXPECT_FALSE(start.placed_before);
        EXPECT_EQ(start.target_mark, std::nullopt);
    }
    EXPECT_FALSE((*read)[1]);  // queued, never begun

    const std::vector<std::uint32_t> all{0, 1};
    auto again = begin_server_placement(store(), job, all, std::nullopt);
    ASSERT_TRUE(again) << to_string(again.error());
    for (const auto& start : *again) {
        EXPECT_EQ(start.attempts, 2u);
        EXPECT_TRUE(start.placed_before);
    }
    const std::vector<LocalId> own{job};
    auto after_begin = read_begun_server_moves(store(), own);
    ASSERT_TRUE(after_begin);
    EXPECT_FALSE(after_begin->front());

    const std::vector<LocalId> more{add_message("four", "s4")};
    auto paused = create_begun_server_moves(store(), more, LocalId(archive_));
    ASSERT_TRUE(paused);
    ASSERT_TRUE(control_transfer_job(store(), paused->front().id, JobState::Paused));
    const std::vector<LocalId> paused_id{paused->front().id};
    auto after_pause = read_begun_server_moves(store(), paused_id);
    ASSERT_TRUE(after_pause);
    EXPECT_FALSE(after_pause->front());
}

// Handed ahead of its write, a begun move is handed once, with every part of the selection built and checked and
// nothing of it stored yet: each part's sources in order with their Message-IDs. A selection that one message refuses
// (already in the destination, in its last part) is never handed, nor stored; nor one of an account whose earlier
// local change is still due (which goes to the server first), which is stored as without it.
TEST_F(MessageTransfersTest, ABegunMoveIsHandedAheadOnlyOnceNothingCanRefuseIt) {
    std::vector<LocalId> ids;
    for (std::size_t i = 0; i <= records::kMaxTransferSources; ++i)
        ids.push_back(add_message("m" + std::to_string(i), "s" + std::to_string(i)));
    run("UPDATE messages SET message_id='<last@example.org>' WHERE id=?1", {ids.back()});
    run("UPDATE messages SET message_id=NULL WHERE id=?1", {ids.front()});
    struct Handed {
        std::vector<std::vector<LocalId>> parts;
        std::vector<std::vector<std::string>> message_ids;
        std::int64_t jobs_stored = -1;
    };
    std::vector<Handed> handed;
    const BegunMovesAhead ahead = [&](std::span<const BegunMovePart> parts, contracts::DateTime) {
        Handed call;
        for (const auto& part : parts) {
            std::vector<LocalId> sources;
            for (const auto& source : part.sources) sources.push_back(source.id);
            call.parts.push_back(std::move(sources));
            call.message_ids.push_back(part.message_ids);
        }
        call.jobs_stored = value("SELECT count(*) FROM jobs");
        handed.push_back(std::move(call));
    };

    // One message of the last part is in the destination already.
    const LocalId there = add_message("there", "s-there", 0, archive_);
    std::vector<LocalId> refused = ids;
    refused.push_back(there);
    auto stored = create_begun_server_moves(store(), refused, LocalId(archive_), {}, ahead);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(value("SELECT count(*) FROM jobs"), 0);

    stored = create_begun_server_moves(store(), ids, LocalId(archive_), {}, ahead);
    ASSERT_TRUE(stored) << to_string(stored.error());
    ASSERT_EQ(stored->size(), 2u);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].jobs_stored, 0);
    ASSERT_EQ(handed[0].parts.size(), 2u);
    EXPECT_EQ(handed[0].parts[0], std::vector<LocalId>(ids.begin(), ids.end() - 1));
    EXPECT_EQ(handed[0].parts[1], std::vector<LocalId>{ids.back()});
    EXPECT_EQ(handed[0].message_ids[0].front(), "");
    EXPECT_EQ(handed[0].message_ids[0].size(), records::kMaxTransferSources);
    EXPECT_EQ(handed[0].message_ids[1], std::vector<std::string>{"<last@example.org>"});
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE in_flight_job_id IS NOT NULL"),
              static_cast<std::int64_t>(ids.size()));

    // A flag change of another message of the account, still to be sent.
    const LocalId other = add_message("other", "s-other");
    ASSERT_TRUE(queue_message_flags(store(), std::array{other}, contracts::FlagsPatch{.flagged = true}));
    handed.clear();
    const std::vector<LocalId> later{add_message("later", "s-later")};
    auto behind = create_begun_server_moves(store(), later, LocalId(archive_), {}, ahead);
    ASSERT_TRUE(behind) << to_string(behind.error());
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(behind->front().state, JobState::Running);
}

// A begin counts each item asked, in the order asked, with the Message-ID of that item's own source row; one item
// that is no longer pending refuses the whole begin and counts none of it, and an item asked twice is counted twice.
TEST_F(MessageTransfersTest, ServerPlacementBeginsCountEachItemWithItsOwnSource) {
    const std::vector<LocalId> ids{add_message("one", "s1"), add_message("two", "s2"), add_message("three", "s3")};
    run("UPDATE messages SET message_id='<one@example.org>' WHERE id=?1", {ids[0]});
    run("UPDATE messages SET message_id='<two@example.org>' WHERE id=?1", {ids[1]});
    run("UPDATE messages SET message_id=NULL WHERE id=?1", {ids[2]});
    const contracts::Job job = transfer(ids, true);
    const auto attempts = [&] {
        return text(db(), "SELECT group_concat(attempts,',') FROM (SELECT attempts FROM job_items WHERE job_id=" +
                              std::to_string(job.id.value()) + " ORDER BY seq)");
    };

    const std::vector<std::uint32_t> last_first{2, 0};
    auto first = begin_server_placement(store(), job.id, last_first, std::string("9 1"));
    ASSERT_TRUE(first) << to_string(first.error());
    ASSERT_EQ(first->size(), 2u);
    EXPECT_EQ((*first)[0].message_id, "");
    EXPECT_EQ((*first)[1].message_id, "<one@example.org>");
    EXPECT_EQ((*first)[0].attempts, 1u);
    EXPECT_EQ((*first)[1].target_mark, "9 1");
    EXPECT_EQ(attempts(), "1,0,1");

    const std::vector<std::uint32_t> middle_then_first{1, 0};
    auto again = begin_server_placement(store(), job.id, middle_then_first, std::string("9 2"));
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_EQ((*again)[0].message_id, "<two@example.org>");
    EXPECT_EQ((*again)[0].attempts, 1u);
    EXPECT_FALSE((*again)[0].placed_before);
    EXPECT_EQ((*again)[0].target_mark, "9 2");
    EXPECT_EQ((*again)[1].attempts, 2u);
    EXPECT_TRUE((*again)[1].placed_before);
    EXPECT_EQ((*again)[1].target_mark, "9 1");
    EXPECT_EQ(attempts(), "2,1,1");

    const std::vector<std::uint32_t> twice{2, 2};
    auto repeated = begin_server_placement(store(), job.id, twice, std::nullopt);
    ASSERT_TRUE(repeated) << to_string(repeated.error());
    EXPECT_EQ((*repeated)[0].attempts, 2u);
    EXPECT_EQ((*repeated)[1].attempts, 3u);

    run("UPDATE job_items SET state='failed' WHERE job_id=?1 AND seq=1", {job.id});
    const std::vector<std::uint32_t> all{0, 1, 2};
    EXPECT_EQ(outcome(begin_server_placement(store(), job.id, all, std::nullopt)).rfind("Conflict", 0), 0u);
    EXPECT_EQ(attempts(), "2,1,3");
    const std::vector<std::uint32_t> past{0, 3};
    EXPECT_FALSE(begin_server_placement(store(), job.id, past, std::nullopt));
    EXPECT_EQ(attempts(), "2,1,3");

    // Every item of a job from the first, as a first call asks them, is read and counted through the job alone:
    // each with its own source's Message-ID and mark, another job's items as they were; the first items alone are
    // counted by the list, the last one left as it was.
    const std::vector<LocalId> more{add_message("four", "s4"), add_message("five", "s5"), add_message("six", "s6")};
    for (std::size_t at = 0; at < more.size(); ++at)
        run("UPDATE messages SET message_id=?2 WHERE id=?1", {more[at], "<m" + std::to_string(at) + "@example.org>"});
    const contracts::Job other = transfer(more, true);
    const auto other_attempts = [&] {
        return text(db(), "SELECT group_concat(attempts,',') FROM (SELECT attempts FROM job_items WHERE job_id=" +
                              std::to_string(other.id.value()) + " ORDER BY seq)");
    };
    const std::vector<std::uint32_t> first_two{0, 1};
    ASSERT_TRUE(begin_server_placement(store(), other.id, first_two, std::nullopt));
    EXPECT_EQ(other_attempts(), "1,1,0");
    auto whole = begin_server_placement(store(), other.id, all, std::string("9 3"));
    ASSERT_TRUE(whole) << to_string(whole.error());
    ASSERT_EQ(whole->size(), 3u);
    for (std::size_t at = 0; at < more.size(); ++at)
        EXPECT_EQ((*whole)[at].message_id, "<m" + std::to_string(at) + "@example.org>");
    EXPECT_EQ((*whole)[0].attempts, 2u);
    EXPECT_TRUE((*whole)[1].placed_before);
    EXPECT_EQ((*whole)[1].target_mark, std::nullopt);
    EXPECT_EQ((*whole)[2].attempts, 1u);
    EXPECT_FALSE((*whole)[2].placed_before);
    EXPECT_EQ((*whole)[2].target_mark, "9 3");
    EXPECT_EQ(other_attempts(), "2,2,1");
    EXPECT_EQ(attempts(), "2,1,3");
}

// The plans a selection's jobs are read with from their creation on (kept then, without parsing their stored texts)
// are the ones their texts read as, part by part, whatever each message carries.
TEST_F(MessageTransfersTest, StoredPlansReadBackAsTheirTexts) {
    std::vector<LocalId> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(add_message("message " + std::to_string(i), "r" + std::to_string(i)));
    run("UPDATE messages SET message_id='<kept@example.org>',seen=1,flagged=1 WHERE id=?1", {ids[3]});
    run("UPDATE messages SET size=98765 WHERE id=?1", {ids[299]});
    auto jobs = create_message_transfers(store(), ids, LocalId(archive_), true, TransferOrigin{LocalId(inbox_), std::nullopt});
    ASSERT_TRUE(jobs) << to_string(jobs.error());
    ASSERT_EQ(jobs->size(), 2u);
    for (const contracts::Job& job : *jobs) {
        auto parsed = decode_json_column<records::TransferPlan>(
            text(db(), "SELECT options_json FROM jobs WHERE id=" + std::to_string(job.id.value())));
        ASSERT_TRUE(parsed) << to_string(parsed.error());
        auto read = records::read_message_transfer_plan(db(), job.id);
        ASSERT_TRUE(read) << to_string(read.error());
        EXPECT_EQ(read->first, contracts::JobKind::MoveMessages);
        EXPECT_TRUE(read->second == *parsed) << "job " << job.id.value();
    }
}

}  // namespace message_transfers_test
}  // namespace quillpost::store::testing
