/*
 * Drives calendar transfers through the store the way a worker would: create a job, record a
 * checkpoint for each item, then finish or control the job. An item goes from Staged to Imported
 * to Verified and then to Done, with SourceDeleted in between when the job is a move. Progress is
 * kept both in a plan and in job_items rows, and the tests compare the two along with the job's
 * counters. They also follow the reference counts of the stored event bodies, because a job holds
 * its source content while an item is unfinished and has to give it back afterwards.
 */
#include "quillpost/store/jobs/event_transfers.hpp"

#include "../calendar/calendar_support.hpp"
#include "../mail/blob_ledger.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "records/transfer_plans.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;
namespace event_transfers_test {

using contracts::JobState;
using contracts::RemoteRef;
using records::TransferStep;
using enum records::TransferStep;

// Folds a result into one string so that tables can compare kind and text together. An error
// without text leaves the colon and a trailing space, as in "NotFound: ".
template <class T>
std::string outcome_of(const std::expected<T, StoreError>& result) {
    if (result) return "ok";
    return std::string(to_string(result.error().kind())) + ": " + std::string(result.error().text());
}

// Source and target_ are in one account and foreign_target_ is in another, so tests can choose a
// transfer within an account or across two.
class EventTransfersTest : public CalendarFixture {
  protected:
    void SetUp() override {
        CalendarFixture::SetUp();
        account_ = add_account("local");
        other_account_ = add_account("imap");
        source_calendar_ = add_calendar(account_, "source");
        target_ = calendar_row(add_calendar(account_, "target"));
        foreign_target_ = calendar_row(add_calendar(other_account_, "remote-cal"));
    }
    // Builds the calendar as a caller would hold it. The account and remote id must come from the
    // stored row, because creation refuses a destination that differs from it; can_write is simply
    // set and not read.
    contracts::Calendar calendar_row(std::int64_t id) {
        contracts::Calendar c;
        c.id = LocalId(id);
        auto row = query_first_row(db(), "SELECT account_id,remote_id FROM calendars WHERE id=?1", {c.id},
                                   [](const Row& r) -> std::expected<std::pair<std::int64_t, std::string>, SqlError> {
                                       auto account = r.get<std::int64_t>(0);
                                       auto remote = r.get<std::string>(1);
                                       if (!account) return std::unexpected(account.error());
                                       if (!remote) return std::unexpected(remote.error());
                                       return std::pair{*account, *remote};
                                   });
        EXPECT_TRUE(row);
        c.account_id = LocalId(row->first);
        c.remote = RemoteRef{c.account_id, row->second, std::nullopt};
        c.can_write = true;
        return c;
    }
    // Calendar 0 stands for the source calendar. The body depends only on the uid, so a test can
    // later find its reference count by building the same body again.
    LocalId add_event(const std::string& uid, std::int64_t calendar = 0) {
        auto saved = calendar::save_event(store(), LocalId(calendar ? calendar : source_calendar_), std::nullopt,
                                          snapshot_of(uid), vevent_body(uid), true, false);
        EXPECT_TRUE(saved) << to_string(saved.error());
        return saved ? saved->id : LocalId(0);
    }
    // On failure the test is marked as failed and an empty job is returned.
    contracts::Job transfer(std::vector<LocalId> ids, bool move, const contracts::Calendar& target) {
        auto job = create_event_transfer(store(), ids, target, move);
        EXPECT_TRUE(job) << to_string(job.error());
        return job.value_or(contracts::Job{});
    }
    // The account is taken from the target, so passing a different calendar is how a test makes a
    // receipt that does not belong to the job.
    std::optional<RemoteRef> receipt(const contracts::Calendar& target, std::string remote_id,
                                     std::optional<std::string> rev = std::nullopt) {
        return RemoteRef{target.account_id, std::move(remote_id), std::move(rev)};
    }
    // Gives state/total/done/failed/skipped/error. The error column may hold JSON, of which only
    // the words are shown, or plain text; "-" stands for NULL.
    std::string counts(LocalId job) {
        return text(db(), "SELECT state||'/'||total||'/'||done||'/'||failed||'/'||skipped||'/'||"
                          "coalesce(CASE WHEN json_valid(error) THEN json_extract(error,'$.words') ELSE error END,'-') "
                          "FROM jobs WHERE id=" + std::to_string(job.value()));
    }
    // Lists the job_items rows in seq order as state:target_remote_id:attempts, with "-" for an
    // item that has no destination yet.
    std::string mirror(LocalId job) {
        return text(db(), "SELECT group_concat(state||':'||coalesce(target_remote_id,'-')||':'||attempts,',') FROM "
                          "(SELECT * FROM job_items WHERE job_id=" + std::to_string(job.value()) + " ORDER BY seq)");
    }
    // Reads the step from the plan rather than from job_items, by its JSON name.
    std::string step(LocalId job, std::uint32_t index) {
        auto plan = load_event_transfer_plan(store(), job);
        EXPECT_TRUE(plan);
        return std::string(contracts::json::enum_json_name(plan->second.sources[index].step));
    }
    // Only the snapshot is filled in. Its uid is what an import compares with the transferred
    // appointment.
    calendar::EventRowContent content_of(const std::string& uid) {
        calendar::EventRowContent content;
        content.snapshot = snapshot_of(uid);
        return content;
    }
    // The span only views the string, which has to outlive every use of it.
    std::span<const std::uint8_t> bytes(const std::string& text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }

    std::int64_t account_ = 0;
    std::int64_t other_account_ = 0;
    std::int64_t source_calendar_ = 0;
    contracts::Calendar target_;
    contracts::Calendar foreign_target_;
};

TEST_F(EventTransfersTest, CreationHoldsEachAppointmentAndRefusesWhatItCannotCarry) {
    const LocalId a = add_event("a");
    const LocalId b = add_event("b");
    const LocalId in_target = add_event("t", target_.id.value());
    struct Case {
        std::string name;
        std::vector<LocalId> ids;
        contracts::Calendar target;
        std::string result;
    };
    // Keeps the right calendar id but changes the remote id, so the id alone must not be enough to
    // accept a destination.
    contracts::Calendar wrong_remote = target_;
    wrong_remote.remote.remote_id = "elsewhere";
    // The list of 257 repeats a single id and is still refused, so the limit applies before
    // duplicates are dropped. In the last case one appointment already in the target refuses the
    // whole request, including the one that could be moved.
    const std::vector<Case> cases{
        {"none", {}, target_, "Invalid: Select between 1 and 256 appointments"},
        {"257", std::vector<LocalId>(257, a), target_, "Invalid: Select between 1 and 256 appointments"},
        {"destination not as given", {a}, wrong_remote, "Forbidden: "},
        {"already there", {a, in_target}, target_, "Invalid: Choose a different calendar"},
    };
    for (const auto& c : cases) {
        auto job = create_event_transfer(store(), c.ids, c.target, false);
        EXPECT_EQ(job ? "ok" : std::string(to_string(job.error().kind())) + ": " + std::string(job.error().text()),
                  c.result)
            << c.name;
    }
    // A refused request leaves no job behind and takes no reference: the body is still held by its
    // event alone.
    EXPECT_EQ(value("SELECT count(*) FROM jobs"), 0);
    EXPECT_EQ(refcount(vevent_body("a")), 1);

    // b is named twice but becomes one item, hence a total of 2.
    const contracts::Job job = transfer({b, a, b}, true, foreign_target_);
    EXPECT_EQ(job.progress.total, 2u);
    EXPECT_EQ(job.kind, contracts::JobKind::MoveEvents);
    EXPECT_EQ(mirror(job.id), "staged:-:0,staged:-:0");
    // One reference belongs to the event and one to the job.
    EXPECT_EQ(refcount(vevent_body("a")), 2);
    // While a move is pending, the calendar it is heading for can be looked up from the source
    // appointment.
    EXPECT_EQ(find_pending_move_calendar(store(), a).value(), foreign_target_.id);

    // A held appointment cannot be transferred again, saved or deleted.
    auto again = create_event_transfer(store(), std::vector<LocalId>{a}, target_, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Appointment is being transferred; wait or cancel its job");
    EXPECT_FALSE(calendar::delete_event(store(), a, std::nullopt, true, false));
    expect_blob_refs_match_holders(db());
}

TEST_F(EventTransfersTest, MoveThroughEveryStateKeepsPlanMirrorAndReferencesInStep) {
    const LocalId a = add_event("a");
    const LocalId b = add_event("b");
    const LocalId c = add_event("c");
    const contracts::Job job = transfer({a, b, c}, true, foreign_target_);
    ASSERT_TRUE(start_event_transfer(store(), job.id));
    EXPECT_EQ(counts(job.id), "running/3/0/0/0/-");

    // Item 0: receipt, a repair renewing its revision, import twice (one row), verification, deletion, done.
    ASSERT_TRUE(check_event_transfer_source(store(), job.id, 0));
    // Only the step to Imported brings a first receipt, which fixes the remote id of the copy.
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Staged, Imported, receipt(foreign_target_, "r-a")));
    // Recording Imported over Imported is a repair. It may renew the revision, as the next call
    // does, but may not point to another remote id.
    EXPECT_EQ(outcome_of(record_event_transfer_receipt(store(), job.id, 0, Imported, Imported,
                                                       receipt(foreign_target_, "r-other"))),
              "Invalid: Calendar repair cannot change destination identity");
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Imported, Imported,
                                              receipt(foreign_target_, "r-a", "rev-2")));
    // The extra property makes this body differ from the source, so the two have separate
    // reference counts.
    const std::string copy = vevent_body("a", "X-COPY:1\r\n");
    // A worker may repeat an import after an interruption, so the second round must reuse the row
    // and leave the body with one reference.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(import_transferred_event(store(), job.id, 0, bytes(copy), content_of("a")));
    }
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE calendar_id=" + std::to_string(foreign_target_.id.value())), 1);
    // The row's remote id and revision come from the receipt, including the revision renewed by
    // the repair.
    EXPECT_EQ(text(db(), "SELECT remote_id||'|'||remote_rev FROM events WHERE calendar_id=" +
                             std::to_string(foreign_target_.id.value())),
              "r-a|rev-2");
    EXPECT_EQ(refcount(copy), 1);
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Imported, Verified, std::nullopt));
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Verified, SourceDeleted, std::nullopt));
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, SourceDeleted, Done, std::nullopt));
    // Reaching Done in a move removes the source event. Its reference and the job's are both given
    // back, so the count drops from 2 to 0.
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE id=" + std::to_string(a.value())), 0);
    EXPECT_EQ(refcount(vevent_body("a")), 0);

    // Item 1 fails twice (the text cut to 512 characters), is paused over, retried and finishes.
    const std::string long_text(300, 'x');
    ASSERT_TRUE(record_event_transfer_failure(store(), job.id, 1, "first"));
    // A failed item does not accept further checkpoints, even from the step it had reached. It has
    // to be retried first.
    EXPECT_EQ(outcome_of(record_event_transfer_receipt(store(), job.id, 1, Staged, Imported,
                                                       receipt(foreign_target_, "r-b"))),
              "Conflict: Calendar transfer changed");
    // The text has 300 + 1 + 300 characters. Cutting at 512 keeps 300 letters, the two-byte
    // character and 211 letters, which is 513 bytes; a cut counted in bytes would give a different
    // size.
    ASSERT_TRUE(record_event_transfer_failure(store(), job.id, 1, contracts::UserText(long_text + "\xc3\xa9" + long_text)));
    auto plan = load_event_transfer_plan(store(), job.id);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->second.sources[1].error->size(), 513u);  // 511 one-byte characters and one of two bytes
    // A failed item no longer counts as a pending move, although its job is still running.
    EXPECT_FALSE(find_pending_move_calendar(store(), b).value());
    EXPECT_EQ(counts(job.id), "running/3/1/1/0/-");
    ASSERT_TRUE(control_event_transfer(store(), job.id, JobState::Paused, false));
    EXPECT_TRUE(finish_event_transfer(store(), job.id).value());  // paused with work left: the worker stops
    // The last argument asks for failed items to be retried: the failed counter goes from 1 to 0
    // and item 1 is staged again.
    ASSERT_TRUE(control_event_transfer(store(), job.id, JobState::Queued, true));
    EXPECT_EQ(counts(job.id), "queued/3/1/0/0/-");
    // The retry keeps the two attempts already counted. Item 0 shows 0, because attempts count
    // failures and not successful steps.
    EXPECT_EQ(mirror(job.id), "done:r-a:0,staged:-:2,staged:-:0");
    ASSERT_TRUE(start_event_transfer(store(), job.id));
    EXPECT_FALSE(finish_event_transfer(store(), job.id).value());  // running with work left: go on
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 1, Staged, Imported, receipt(foreign_target_, "r-b")));
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 1, Imported, Verified, std::nullopt));
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 1, Verified, SourceDeleted, std::nullopt));
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 1, SourceDeleted, Done, std::nullopt));

    // Item 2 fails for good; the job ends done with the summary, then a cancel settles it.
    ASSERT_TRUE(record_event_transfer_failure(store(), job.id, 2, "refused"));
    EXPECT_TRUE(finish_event_transfer(store(), job.id).value());
    // A job with a failed item still ends as done. The failure shows in the counter and in the
    // summary text.
    EXPECT_EQ(counts(job.id), "done/3/2/1/0/Some appointments were not transferred. Review the details.");
    // The summary keeps its text's id beside its English.
    EXPECT_EQ(text(db(), "SELECT json_extract(error,'$.text') FROM jobs WHERE id=" + std::to_string(job.id.value())),
              "store.AppointmentsNotTransferred");
    // Without the retry argument a finished job cannot be queued again.
    EXPECT_EQ(outcome_of(control_event_transfer(store(), job.id, JobState::Queued, false)),
              "Conflict: Calendar transfer already finished");
    // The job is over: its failed item no longer holds the appointment, which may be edited or transferred again.
    EXPECT_EQ(refcount(vevent_body("c")), 1);
    // The fingerprint is cleared for every item of the finished job, the failed one included, and
    // with it the hold on the appointment.
    EXPECT_EQ(value("SELECT count(*) FROM job_items WHERE job_id=" + std::to_string(job.id.value()) +
                    " AND fingerprint IS NOT NULL"),
              0);
    expect_blob_refs_match_holders(db());
    // A retry takes it back before the item runs again.
    ASSERT_TRUE(control_event_transfer(store(), job.id, JobState::Queued, true));
    // Back to one reference for the event and one for the job. The summary error and the failed
    // counter are cleared as well.
    EXPECT_EQ(refcount(vevent_body("c")), 2);
    EXPECT_EQ(counts(job.id), "queued/3/2/0/0/-");
    ASSERT_TRUE(control_event_transfer(store(), job.id, JobState::Cancelled, false));
    EXPECT_TRUE(finish_event_transfer(store(), job.id).value());
    // Finishing a cancelled job turns the item that had not run into a skipped one. The two
    // finished transfers stay counted as done.
    EXPECT_EQ(counts(job.id), "cancelled/3/2/0/1/-");
    EXPECT_EQ(refcount(vevent_body("c")), 1);
    EXPECT_EQ(outcome_of(control_event_transfer(store(), job.id, JobState::Paused, false)),
              "Conflict: Calendar transfer already finished");
    expect_blob_refs_match_holders(db());
}

TEST_F(EventTransfersTest, CheckpointsFollowTheTable) {
    const LocalId a = add_event("a");
    // A copy, so the step that deletes the source is not open to it.
    const contracts::Job copy = transfer({a}, false, target_);
    // 4096 bytes is the longest accepted remote id. One more letter gives 4097 and is refused,
    // while 4094 letters plus the two bytes of U+00A0 make exactly 4096.
    const std::string long_id(4096, 'y');
    struct Case {
        std::string name;
        TransferStep from;
        TransferStep to;
        std::optional<RemoteRef> receipt;
        std::string result;
    };
    // The cases share one item and depend on their order: each refusal has to leave it staged
    // until the first "ok" moves it on. "copy deletes" names a step the item has not reached, yet
    // it is refused as invalid and not as a conflict, so the table of allowed steps is consulted
    // before the current state. U+0085 is a control character and refused, U+00A0 is not.
    const std::vector<Case> cases{
        {"skips", Staged, Verified, std::nullopt, "Invalid: Invalid calendar transfer checkpoint"},
        {"copy deletes", Verified, SourceDeleted, std::nullopt, "Invalid: Invalid calendar transfer checkpoint"},
        {"foreign", Staged, Imported, receipt(foreign_target_, "x"), "Invalid: Invalid calendar destination receipt"},
        {"empty", Staged, Imported, receipt(target_, ""), "Invalid: Invalid calendar destination receipt"},
        {"too long", Staged, Imported, receipt(target_, long_id + "y"), "Invalid: Invalid calendar destination receipt"},
        {"U+0085", Staged, Imported, receipt(target_, "a\xc2\x85"), "Invalid: Invalid calendar destination receipt"},
        {"beyond", Staged, Imported, receipt(target_, "x"), "NotFound: "},
        {"U+00A0 and longest", Staged, Imported, receipt(target_, long_id.substr(2) + "\xc2\xa0"), "ok"},
        {"receipt later", Imported, Verified, receipt(target_, "x"), "Invalid: Calendar receipt is immutable"},
        {"verified", Imported, Verified, std::nullopt, "ok"},
        {"done", Verified, Done, std::nullopt, "ok"},
        {"done again", Verified, Done, std::nullopt, "Conflict: Calendar transfer changed"},
    };
    for (const auto& c : cases) {
        // The job has a single item, so index 5 is past the end of its plan.
        const std::uint32_t index = c.name == "beyond" ? 5 : 0;
        EXPECT_EQ(outcome_of(record_event_transfer_receipt(store(), copy.id, index, c.from, c.to, c.receipt)),
                  c.result)
            << c.name;
    }
    // A copy leaves its source; done gives back the item's reference.
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE id=" + std::to_string(a.value())), 1);
    // Only the event's own reference is left.
    EXPECT_EQ(refcount(vevent_body("a")), 1);
    expect_blob_refs_match_holders(db());
}

TEST_F(EventTransfersTest, MovedSourceChangedBeforeCleanupStays) {
    const LocalId a = add_event("a");
    const contracts::Job job = transfer({a}, true, target_);
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Staged, Imported, receipt(target_, "r")));
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Imported, Verified, std::nullopt));
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Verified, SourceDeleted, std::nullopt));
    // A new revision alone is enough for the source check to fail, since the content may no longer
    // be what was copied.
    run("UPDATE events SET remote_rev='changed' WHERE id=?1", {a});
    EXPECT_EQ(outcome_of(check_event_transfer_source(store(), job.id, 0)),
              "Conflict: Source appointment changed during transfer");
    // The row now has another remote id, so it cannot be taken for the appointment that was moved,
    // and the last step must not remove it.
    run("UPDATE events SET remote_id='renamed' WHERE id=?1", {a});
    EXPECT_EQ(outcome_of(record_event_transfer_receipt(store(), job.id, 0, SourceDeleted, Done, std::nullopt)),
              "Conflict: Source appointment changed; refresh before cleanup");
    // The refused step wrote nothing: the plan still stands at the deletion, from where the
    // cleanup can be tried again.
    EXPECT_EQ(step(job.id, 0), "source_deleted");
    // A cancel cannot settle an item whose source is already deleted.
    ASSERT_TRUE(control_event_transfer(store(), job.id, JobState::Cancelled, false));
    EXPECT_EQ(outcome_of(finish_event_transfer(store(), job.id)),
              "Conflict: Finish confirmed deletion before cancellation");
    expect_blob_refs_match_holders(db());
}

TEST_F(EventTransfersTest, ImportBeforeTheReceiptGivesItsContentBack) {
    const LocalId a = add_event("a");
    const contracts::Job job = transfer({a}, false, target_);
    const std::string copy = vevent_body("a", "X-COPY:1\r\n");
    // Without a receipt there is no remote id to give the new row, so an import while still staged
    // is refused.
    EXPECT_EQ(outcome_of(import_transferred_event(store(), job.id, 0, bytes(copy), content_of("a"))),
              "Conflict: Destination has not been imported");
    ASSERT_TRUE(record_event_transfer_receipt(store(), job.id, 0, Staged, Imported, receipt(target_, "r")));
    // The content's uid has to match the source appointment's, which is "a".
    EXPECT_EQ(outcome_of(import_transferred_event(store(), job.id, 0, bytes(copy), content_of("other"))),
              "Conflict: Destination UID changed");
    // Neither refused import may leave a reference to the body it was given.
    EXPECT_EQ(refcount(copy), 0);
    // The version is kept in the job's options, and a job with one that is not supported is
    // refused at the start.
    run("UPDATE jobs SET options_json=json_set(options_json,'$.version',2) WHERE id=?1", {job.id});
    EXPECT_EQ(outcome_of(start_event_transfer(store(), job.id)), "Invalid: Unsupported calendar transfer");
    expect_blob_refs_match_holders(db());
}

}  // namespace event_transfers_test
}  // namespace quillpost::store::testing
