/*
 * Tests how queued local operations are claimed and settled. A row goes into local_ops, a guard on
 * the account claims the next one, and a completion marks it done or failed. The claim puts the
 * operation and its attempt number in the guard's held(), and a completion counts for that attempt
 * alone. A worker that dies is played by letting its guard go out of scope; one that returns late,
 * by putting an old held() back. Flag changes have a second path, where the write that queues them
 * claims them or hands them to a sender before its commit.
 */
#include <functional>

#include "outbound_fixture.hpp"
#include "quillpost/store/mail/deletion_completion.hpp"
#include "quillpost/store/mail/message_flags.hpp"
#include "quillpost/store/outbound/drafts.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/draft_payloads.hpp"
#include "records/local_ops.hpp"
#include "records/send_payload.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store::testing {
namespace claim_test {

using contracts::LocalId;
using contracts::LocalOpKind;
using contracts::RemoteRef;
// Each queue_ helper builds the store rows its operation refers to, queues one operation and
// returns that operation's row id, which the tests use to read its state, attempts and error. The
// helpers only arrange; no helper but claim() takes anything from the queue.
class ClaimTest : public OutboundFixture {
  protected:
    // Marks the messages read, or flagged with `flag`.
    std::int64_t queue_flag_change(std::vector<RemoteRef> messages, bool flag = false) {
        // Version 1 is used here for a payload of messages alone; the tests that name drafts in a
        // flag change write version 2.
        records::FlagPayload payload{.version = 1, .messages = std::move(messages)};
        if (flag) {
            // Just one field of the patch is set, so a call with flag and a call without it give
            // different patches. The joining tests rely on this to end a run of rows that would
            // otherwise be claimed together.
            payload.patch.flagged = true;
        } else {
            payload.patch.seen = true;
        }
        return queue(LocalOpKind::SetFlags, records::serialize_flag_payload(payload));
    }
    // The payload is written by hand as a list with one message, m9, without a revision. The
    // account id is a JSON string there, not a number.
    std::int64_t queue_deletion() {
        return queue(LocalOpKind::Delete, R"( [{"account_id":")" + std::to_string(account_) +
                                              R"(","remote_id":"m9","remote_rev":null}])");
    }
    std::int64_t queue_discard() {
        const LocalId draft = managed_draft("srv-discard");
        // The draft has to be marked discarded before the claim looks at it. A discard whose draft
        // lacks the mark is failed with kDiscardedDraftChanged, which a later test shows.
        run("UPDATE messages SET discarded=1 WHERE id=?1", {draft});
        return queue(LocalOpKind::Delete, records::serialize_draft_discard_payload({2, draft}));
    }
    std::int64_t queue_upload(bool update) {
        // An update starts from a draft the server already knows, at revision 2; a creation starts
        // from one without a remote id, at revision 1. The payload below repeats the same number,
        // so row and payload agree.
        const LocalId draft = managed_draft(update ? std::optional<std::string>("srv-draft") : std::nullopt,
                                            update ? 2 : 1);
        contracts::Flags flags;
        flags.draft = true;
        // retained() takes a reference on the bytes for the queued payload. That reference has to
        // be given back when the upload is failed for good, which the refcount checks further down
        // measure.
        records::DraftPayload payload{2, draft, update ? 2u : 1u, retained("draft bytes"),
                                      RemoteRef{account(), "Drafts", std::nullopt}, flags};
        return queue(update ? LocalOpKind::UpdateDraft : LocalOpKind::CreateDraft,
                     records::serialize_draft_payload(payload));
    }
    // The defaults give a send that is due at once and has not begun its submission. The tests
    // change the progress, the due time or the row's state to reach the other branches of the
    // claim.
    std::int64_t queue_send(records::SendProgressState progress = records::SendProgressState::Preparing,
                            std::int64_t not_before = 0, std::string_view state = "pending") {
        const LocalId draft = managed_draft("srv-send");
        records::SendPayload payload{.draft_id = draft,
                                     .revision = 1,
                                     .blob_ref = retained("wire bytes"),
                                     .envelope = {false, "me@example.org", {"you@example.org"}},
                                     .not_before = not_before,
                                     .save_to_sent = true};
        payload.progress.state = progress;
        const std::int64_t id = queue(LocalOpKind::Send, records::serialize_send_payload(payload), state);
        // The draft's sidecar names the send that submits it, so this can run only after queue()
        // has returned the id. The id is bound as text and therefore stored as a JSON string.
        run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.submission',?2) WHERE id=?1",
            {draft, std::to_string(id)});
        return id;
    }
    std::int64_t queue_empty_trash() {
        return queue(LocalOpKind::EmptyTrash, records::serialize_trash_operation(records::empty_trash_operation(
                                                  LocalId(trash_), RemoteRef{account(), "Trash", std::nullopt})));
    }
    // A folder action on a new folder "Projects": deleted outright unless `shape` makes another form of it.
    std::int64_t queue_folder_deletion(
        LocalOpKind kind = LocalOpKind::DeleteFolder,
        records::TrashOperation (*shape)(LocalId, RemoteRef) = records::delete_folder_operation) {
        run("DELETE FROM folders WHERE remote_id IN ('Projects','Trash/Projects')");  // left by an earlier case
        const std::int64_t folder = add_folder(account_, std::nullopt, false, "Projects");
        // The operation names the folder twice, by its local id and by its remote name, so the
        // folder row has to exist before the payload can be built.
        const std::int64_t id = queue(kind, records::serialize_trash_operation(
                                                shape(LocalId(folder), RemoteRef{account(), "Projects", std::nullopt})));
        // pending_purge holds the id of the operation that is to remove the folder, so it is set
        // once that id is known. Tests that reuse the database clear the column before they empty
        // local_ops, so that no folder points at a row that is gone.
        run("UPDATE folders SET pending_purge=?2 WHERE id=?1", {folder, id});
        return id;
    }
    std::int64_t queue_contact_change() {
        run("INSERT INTO addressbooks(account_id,name,remote_id) VALUES(?1,'Book','/books/1/')", {account_});
        const std::int64_t book = last_id();
        // The same bytes are retained twice in this helper, once for the contact row and once for
        // the payload below. Both references fall on one blob, whose count is then 2.
        const auto body = retained("BEGIN:VCARD");
        run("INSERT INTO contacts(addressbook_id,uid,vcard_blob_hash) VALUES(?1,'u1',?2)", {book, body});
        const std::int64_t contact = last_id();
        records::CollaborationOperation operation{.version = 1,
                                                  .item = LocalId(contact),
                                                  .collection = RemoteRef{account(), "/books/1/", std::nullopt},
                                                  .blob = retained("BEGIN:VCARD")};
        return queue(LocalOpKind::UpsertContact, records::serialize_collaboration_operation(operation));
    }

    std::optional<ClaimedLocalOp> claim(OutboundGuard& session) {
        // There are two layers to the result: an error when the claim itself failed, and an empty
        // optional when there was nothing to claim. This helper reports the error as a test
        // failure and returns empty in both cases, so a test that expects an error has to call
        // claim_next_local_op directly.
        auto claimed = claim_next_local_op(session);
        // EXPECT is used since ASSERT cannot return from a function with a result. The message is
        // built only on failure, so error() is not called on a successful claim.
        EXPECT_TRUE(claimed) << to_string(claimed.error());
        return claimed ? std::move(*claimed) : std::nullopt;
    }
};

// Every kind the replay sends is claimed in flight with one attempt, held by the guard, and claimed again with a
// higher attempt after the process that held it went away without completing i
TEST_F(ClaimTest, EveryReplayedKindIsClaimedAndClaimedAgainAfterARestart) {
    struct Case {
        const char* name;
        std::function<std::int64_t()> arrange;
        // The position of the expected alternative in the ClaimedLocalOp variant. Several rows
        // share a number: emptying the trash and the folder actions all arrive as 4, both draft
        // uploads as 5. Reordering the variant's alternatives would mean renumbering this table.
        std::size_t variant;
    };
    const Case cases[] = {
        {"flag change", [this] { return queue_flag_change({RemoteRef{account(), "m1", "r1"}}); }, 0},
        {"contact change", [this] { return queue_contact_change(); }, 1},
        {"deletion", [this] { return queue_deletion(); }, 2},
        {"draft discard", [this] { return queue_discard(); }, 3},
        {"empty trash", [this] { return queue_empty_trash(); }, 4},
        {"folder deletion", [this] { return queue_folder_deletion(); }, 4},
        {"folder moved into Trash",
         [this] { return queue_folder_deletion(LocalOpKind::DeleteFolder, records::move_folder_to_trash_operation); }, 4},
        {"folder renamed into Trash",
         [this] {
             // The lambda captures nothing because queue_folder_deletion takes a plain function
             // pointer, to which a capturing lambda would not convert. It supplies the extra name
             // argument that the other two shapes do not have.
             return queue_folder_deletion(LocalOpKind::RenameFolder, [](LocalId root, RemoteRef folder) {
                 return records::rename_folder_into_trash_operation(root, std::move(folder), "Projects (old)");
             });
         },
         4},
        {"draft creation", [this] { return queue_upload(false); }, 5},
        {"draft update", [this] { return queue_upload(true); }, 5},
        {"send", [this] { return queue_send(); }, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so what the previous case left is cleared first: the
        // folder marks, then the operations they refer to. A leftover row in flight would
        // otherwise be claimed in place of the new one.
        run("UPDATE folders SET pending_purge=NULL");
        run("DELETE FROM local_ops");
        const std::int64_t id = c.arrange();
        {
            // The inner scope stands for the life of the first worker. Its end drops the guard
            // without a completion, so the row stays in flight with one attempt.
            OutboundGuard session = guard();
            auto first = claim(session);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->index(), c.variant);
            // Checked with ASSERT because the lines below read through the optional.
            ASSERT_TRUE(session.held());
            EXPECT_EQ(session.active_operation(), LocalId(id));
            EXPECT_EQ(session.held()->attempt, 1u);
            EXPECT_EQ(op_state(id), "inflight");
            // A guard holds one operation at a time.
            auto second = claim_next_local_op(session);
            // A second claim on a guard that still holds an operation is an error and not an empty
            // result, which is why it bypasses the claim() helper.
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().text(), texts::kReplayStillActive);
        }
        // The process holding the guard is gone; the row is still in flight and is taken up again.
        OutboundGuard restarted = guard();
        auto again = claim(restarted);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->index(), c.variant);
        // The dropped claim counted as attempt 1 and this one makes 2. The row and the guard have
        // to agree on the number, since a completion compares them.
        EXPECT_EQ(op_attempts(id), 2);
        EXPECT_EQ(restarted.held()->attempt, 2u);
    }
}

TEST_F(ClaimTest, ClaimedOperationsCarryWhatTheReplayNeeds) {
    // The account's kind decides the shape of the claimed targets, so it is set before the claim.
    // The payload still carries revision r1, and the expected target has none.
    run("UPDATE accounts SET kind='ews' WHERE id=?1", {account_});
    const LocalId draft = managed_draft("srv-7");
    // The draft is named by its local id. The claim has to look up its remote id, so srv-7 appears
    // among the targets although the payload never mentions it.
    records::FlagPayload payload{.version = 2, .messages = {RemoteRef{account(), "m1", "r1"}}, .drafts = {draft}};
    payload.patch.flagged = true;
    queue(LocalOpKind::SetFlags, records::serialize_flag_payload(payload));
    OutboundGuard session = guard();
    auto claimed = claim(session);
    ASSERT_TRUE(claimed);
    const auto& change = std::get<claimed::FlagChange>(*claimed);
    // Exchange takes flag changes without revisions; the drafts follow the messages.
    EXPECT_EQ(change.targets, (std::vector<RemoteRef>{{account(), "m1", std::nullopt}, {account(), "srv-7", std::nullopt}}));
    EXPECT_EQ(change.patch.flagged, true);
    // The time compared is a fixed one, so the change must carry the stored creation time and not
    // the moment of the claim.
    EXPECT_EQ(change.created_at, contracts::DateTime::from_unix(1700000000));
}

// A row that can never be replayed is failed with its reason and the rows behind it go on; the account's queue
// never stalls behind i
TEST_F(ClaimTest, ARowThatCanNeverBeReplayedIsSetAsideAndTheNextOneIsClaimed) {
    struct Case {
        const char* name;
        std::function<std::int64_t()> arrange;
        // The whole text is kept and not just its English wording, because the row stores both the
        // message and the id of the text, and both are compared.
        contracts::Text reason;
    };
    const Case cases[] = {
        {"unsupported kind", [this] { return queue(LocalOpKind::SetKeywords, "{}"); }, texts::kOutboundNotSupported},
        {"unreadable payload", [this] { return queue(LocalOpKind::SetFlags, "{not json"); },
         texts::kUnreadableOperation},
        {"unknown kind",
         [this] {
             // Inserted by SQL because queue() takes a LocalOpKind, which has no such value. The
             // kind column holds a JSON string, hence the quotes inside the SQL literal.
             run("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"Teleport\"','{}',0)",
                   {account_});
             return last_id();
         },
         texts::kUnreadableOperation},
        {"attempts exhausted",
         [this] {
             // 4294967295 is the largest unsigned 32-bit number. One more attempt would not fit,
             // so the row is failed instead of its count wrapping round to 0, where an old claim
             // could match again.
             return queue(LocalOpKind::Delete,
                            R"([{"account_id":")" + std::to_string(account_) + R"(","remote_id":"m1","remote_rev":null}])",
                            "inflight", 4294967295);
         },
         texts::kReplayAttemptsExhausted},
        {"flag change on a draft never uploaded",
         [this] {
             // A draft without a remote id gives the server nothing to put a flag on, so the flag
             // change cannot be sent.
             records::FlagPayload payload{.version = 2, .drafts = {managed_draft(std::nullopt)}};
             payload.patch.seen = true;
             return queue(LocalOpKind::SetFlags, records::serialize_flag_payload(payload));
         },
         texts::kDraftUploadMustPrecedeFlags},
        {"discard of a draft no longer discarded",
         [this] {
             // Unlike queue_discard, this leaves out the discarded mark on the draft, so the
             // payload and the draft row contradict each other.
             return queue(LocalOpKind::Delete,
                            records::serialize_draft_discard_payload({2, managed_draft("srv-1")}));
         },
         texts::kDiscardedDraftChanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM local_ops");
        run("UPDATE folders SET sync_token='t'");
        const std::int64_t bad = c.arrange();
        // The valid change is queued after the bad row. A single call to claim() must fail the
        // first and return the second, without an error to the caller.
        const std::int64_t good = queue_flag_change({RemoteRef{account(), "m1", "r1"}});
        OutboundGuard session = guard();
        auto claimed = claim(session);
        ASSERT_TRUE(claimed);
        EXPECT_TRUE(std::holds_alternative<claimed::FlagChange>(*claimed));
        // The guard holds the valid row and not the failed one, so a later completion cannot touch
        // the row that was set aside.
        EXPECT_EQ(session.active_operation(), LocalId(good));
        EXPECT_EQ(op_state(bad), "failed");
        EXPECT_EQ(op_error(bad), c.reason.english());
        EXPECT_EQ(op_error_id(bad), c.reason.id()) << "the reason is kept with its text's id";
    }
}

TEST_F(ClaimTest, ASetAsideDeletionShowsItsMessagesAgainAndADraftUploadGivesItsBytesBack) {
    // The message is real, unlike m9 in queue_deletion, because this test follows what becomes of
    // it when its deletion fails.
    const std::int64_t message = insert_test_message(db(), account_, inbox_, TestMessage{.remote_id = "m1"})->value();
    const std::int64_t deletion = queue(LocalOpKind::Delete, "[]");
    // The message points at its deletion through pending_purge. The empty list queued above names
    // no message, so this column is what leads from the failed operation back to the message to be
    // shown again.
    run("UPDATE messages SET pending_purge=?2 WHERE id=?1", {message, deletion});
    const LocalId draft = managed_draft(std::nullopt);
    const auto bytes = retained("upload bytes");
    // The upload names the folder Elsewhere, which is not where the draft is, so the claim finds
    // the target changed and fails it.
    const std::int64_t upload = queue(LocalOpKind::CreateDraft, records::serialize_draft_payload(
                                                                    {2, draft, 1, bytes, RemoteRef{account(), "Elsewhere", std::nullopt}, contracts::Flags{.draft = true}}));
    ASSERT_EQ(refcount(bytes), 1);
    OutboundGuard session = guard();
    // Both rows are failed within this one call. With nothing left behind them the result is
    // empty, which is no error.
    EXPECT_FALSE(claim(session));
    EXPECT_EQ(op_error(deletion), texts::kInvalidDeletionReplay);
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE pending_purge IS NOT NULL"), 0);
    // Taking the mark off the message is not enough: the folder's total has to count it as well,
    // and it stands at 1 again.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(inbox_)), 1);
    EXPECT_EQ(op_error(upload), texts::kQueuedDraftFolderChanged);
    // The count was 1 for the queued payload alone, so failing the upload brings it to 0.
    EXPECT_EQ(refcount(bytes), 0);
}

TEST_F(ClaimTest, ASendPartWayThroughItsSubmissionIsFailedAsUnconfirmedAndNeverClaimed) {
    // A send in flight whose progress is Submitting may have reached the server before its worker
    // went away. Sending it again could deliver the mail twice, so the claim must not hand it out.
    const std::int64_t send = queue_send(records::SendProgressState::Submitting, 0, "inflight");
    const std::int64_t next = queue_flag_change({RemoteRef{account(), "m1", "r1"}});
    run("UPDATE local_ops SET attempts=1 WHERE id=?1", {send});
    // The result is dropped on purpose: the next call to announced() is then left with what the
    // claim below announces, and the count of 2 holds.
    announced();
    OutboundGuard session = guard();
    auto first = claim(session);
    ASSERT_TRUE(first);
    // The claim reports the outcome as a value of its own and leaves the guard empty. There is
    // nothing to complete, and the same guard can claim again at once.
    EXPECT_TRUE(std::holds_alternative<claimed::SubmissionUnconfirmed>(*first));
    EXPECT_FALSE(session.held());
    EXPECT_EQ(op_state(send), "failed");
    EXPECT_EQ(op_error(send), texts::kDeliveryNotConfirmed);
    // The attempt count stays at 1, which shows that the row was failed without being claimed
    // anew.
    EXPECT_EQ(op_attempts(send), 1);
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].kind, ChangeKind::Submissions);
    // The second change names the send by its operation id, so a listener can tell which
    // submission ended unconfirmed.
    EXPECT_EQ(changes[1].ids, std::vector<LocalId>{LocalId(send)});
    auto second = claim(session);
    ASSERT_TRUE(second);
    EXPECT_EQ(session.active_operation(), LocalId(next));
}

TEST_F(ClaimTest, ASendNotYetDueIsPassedOverUntilItsTime) {
    // Read as Unix seconds, 4,000,000,000 falls in the year 2096, so this send is not due although
    // it stands first in the queue. The flag change behind it may pass.
    const std::int64_t later = queue_send(records::SendProgressState::Preparing, 4'000'000'000);
    const std::int64_t flags = queue_flag_change({RemoteRef{account(), "m1", "r1"}});
    OutboundGuard session = guard();
    ASSERT_TRUE(claim(session));
    EXPECT_EQ(session.active_operation(), LocalId(flags));
    // The flag change has to be settled before the next claim, since a guard that still holds an
    // operation refuses another.
    ASSERT_TRUE(complete_flag_replay(session, std::nullopt));
    // The send is still queued, but a row that is not due counts as nothing to claim: an empty
    // result, not an error.
    EXPECT_FALSE(claim(session));
    // Moves the due time to one second into 1970, so the same row becomes claimable without any
    // wait in the test.
    run("UPDATE local_ops SET payload_json=json_set(payload_json,'$.not_before',1) WHERE id=?1", {later});
    ASSERT_TRUE(claim(session));
    EXPECT_EQ(session.active_operation(), LocalId(later));
}

TEST_F(ClaimTest, AFlagReplayCompletesOnceUnderItsAttempt) {
    // Every folder gets a sync token, so that the checks below can tell a completion that keeps
    // the tokens from one that clears them.
    run("UPDATE folders SET sync_token='t'");
    const std::int64_t done = queue_flag_change({RemoteRef{account(), "m1", "r1"}});
    // The second change sets another flag than the first. With the same patch both rows would be
    // joined in one claim and could not be settled in different ways.
    const std::int64_t refused = queue_flag_change({RemoteRef{account(), "m2", "r2"}}, true);
    OutboundGuard session = guard();
    ASSERT_TRUE(claim(session));
    ASSERT_TRUE(complete_flag_replay(session, std::nullopt));
    EXPECT_EQ(op_state(done), "done");
    // Success leaves every token in place.
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NULL"), 0);
    // The first completion emptied the guard, so a repeat finds no operation and is refused before
    // it can touch a row.
    auto twice = complete_flag_replay(session, std::nullopt);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), texts::kNoActiveReplay);

    ASSERT_TRUE(claim(session));
    ASSERT_TRUE(complete_flag_replay(session, FlagReplayFailure::NotFound));
    EXPECT_EQ(op_state(refused), "failed");
    EXPECT_EQ(op_error(refused), texts::kFlagNotFound);
    EXPECT_EQ(op_error_id(refused), texts::kFlagNotFound.id());
    // The refused change clears the tokens of all folders and not just of one, which is the
    // opposite of the success above.
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL"), 0);
}

// A folder marked read is queued 256 messages at a time: the rows of one patch queued one after another are claimed
// as one change for the server and settle together, claimed again together after a restart; a row of another patch
// ends the run, so that no change overtakes one queued before it.
TEST_F(ClaimTest, FlagChangesOfOnePatchQueuedInARowAreClaimedAndSettledAsOne) {
    // Four rows, three of one patch. The first two are joined to m1, m2, m3; the third has another
    // patch and ends the run; the fourth has the first patch again but must wait behind the third.
    const std::int64_t first = queue_flag_change({RemoteRef{account(), "m1", "r1"}, RemoteRef{account(), "m2", "r2"}});
    const std::int64_t second = queue_flag_change({RemoteRef{account(), "m3", "r3"}});
    const std::int64_t other = queue_flag_change({RemoteRef{account(), "m4", "r4"}}, true);
    const std::int64_t after = queue_flag_change({RemoteRef{account(), "m5", "r5"}});
    const auto targets_of = [](const std::optional<ClaimedLocalOp>& op) {
        std::vector<std::string> ids;
        // Any other outcome gives an empty list, so an unexpected claim shows up as a difference
        // between lists and not as an exception from std::get.
        if (op && std::holds_alternative<claimed::FlagChange>(*op)) {
            for (const auto& target : std::get<claimed::FlagChange>(*op).targets) ids.push_back(target.remote_id);
        }
        return ids;
    };
    {
        // This guard is dropped at the end of the scope with both joined rows in flight, as a
        // killed worker would leave them.
        OutboundGuard killed = guard();
        EXPECT_EQ(targets_of(claim(killed)), (std::vector<std::string>{"m1", "m2", "m3"}));
        EXPECT_EQ(op_state(second), "inflight");
        EXPECT_EQ(op_state(other), "pending");
    }
    OutboundGuard session = guard();
    EXPECT_EQ(targets_of(claim(session)), (std::vector<std::string>{"m1", "m2", "m3"}));
    // Each joined row counts its own attempts, so both reach 2 and not just the first one.
    EXPECT_EQ(op_attempts(first), 2);
    EXPECT_EQ(op_attempts(second), 2);
    // One completion settles every row the guard holds. No second call is needed for the joined
    // row.
    ASSERT_TRUE(complete_flag_replay(session, std::nullopt));
    EXPECT_EQ(op_state(first), "done");
    EXPECT_EQ(op_state(second), "done");

    EXPECT_EQ(targets_of(claim(session)), std::vector<std::string>{"m4"});
    ASSERT_TRUE(complete_flag_replay(session, FlagReplayFailure::Forbidden));
    EXPECT_EQ(op_state(other), "failed");
    // The failure is confined to the rows of the claim. The change behind it is untouched and is
    // claimed next.
    EXPECT_EQ(op_state(after), "pending");
    EXPECT_EQ(targets_of(claim(session)), std::vector<std::string>{"m5"});
}

// Messages of the account's inbox, "w0" onwards, for a flag change to be written on.
std::vector<LocalId> inbox_messages(sqlite3& db, std::int64_t account, std::int64_t inbox, int count) {
    std::vector<LocalId> ids;
    for (int i = 0; i < count; ++i) {
        TestMessage m;
        m.remote_id = "w" + std::to_string(i);
        // Each message gets a raw text of its own, so no two of them have the same content.
        m.raw = "raw " + *m.remote_id;
        auto id = insert_test_message(db, account, inbox, m);
        EXPECT_TRUE(id) << to_string(id.error());
        // An id is added even when the insert failed, so the list keeps the length asked for and
        // the failure is reported by the check above, not by an out-of-step index later.
        ids.push_back(id.value_or(LocalId()));
    }
    return ids;
}

// A flag change claimed by the write that queues it is held as the claim would hold it: its rows in flight with their
// first attempt, joined in one change of all its messages. The guard let go unsent (a kill, a failed send) leaves
// them to the next claim, which takes the same change once, with the next attempt, and settles every row.
TEST_F(ClaimTest, AFlagChangeClaimedByItsWriteIsClaimedAgainWholeAfterItsGuardWentAway) {
    const auto ids = inbox_messages(db(), account_, inbox_, 300);  // two rows of 256 and 44
    // The guard is pushed in and not listed in braces, because an initializer list would have to
    // copy it.
    std::vector<OutboundGuard> guards;
    guards.push_back(guard());
    auto queued = queue_message_flags(store(), ids, contracts::FlagsPatch{.flagged = true}, std::move(guards));
    ASSERT_TRUE(queued) << to_string(queued.error());
    // One claimed change comes back for the one guard handed in, though the write queued two rows.
    ASSERT_EQ(queued->claimed.size(), 1u);
    // `after` is the last operation id before this write's rows and `last` is the id of its final
    // row, so the write owns the range between them. With `after` at 0, the two rows would be 1
    // and 2.
    const std::int64_t first = queued->after.value() + 1;
    const std::int64_t second = queued->last.value();
    ASSERT_EQ(second, first + 1);
    // Copied before the claim is moved away, so that it can be compared with what the next claim
    // returns.
    claimed::FlagChange handed = queued->claimed.front().change;
    {
        // The claim is moved into this scope so that its guard goes at the closing brace. Were it
        // left in `queued`, the account would stay locked and the next guard could not be had.
        ClaimedFlagChange killed = std::move(queued->claimed.front());
        queued->claimed.clear();
        ASSERT_TRUE(killed.guard.held());
        EXPECT_EQ(killed.guard.held()->operation_id.value(), first);
        EXPECT_EQ(killed.guard.held()->attempt, 1u);
        // The guard names the first row as its operation and lists the others beside it with their
        // attempts. A completion needs these numbers to check each row on its own.
        EXPECT_EQ(killed.guard.held()->joined_flag_changes,
                  (std::vector<std::pair<LocalId, std::uint32_t>>{{LocalId(second), 1u}}));
        EXPECT_EQ(op_state(first), "inflight");
        EXPECT_EQ(op_state(second), "inflight");
        EXPECT_EQ(op_attempts(second), 1);
        ASSERT_EQ(handed.targets.size(), 300u);
        EXPECT_EQ(handed.targets.front().remote_id, "w0");
        EXPECT_EQ(handed.targets.back().remote_id, "w299");
        EXPECT_EQ(handed.patch, contracts::FlagsPatch{.flagged = true});
    }
    OutboundGuard session = guard();
    auto again = claim(session);
    ASSERT_TRUE(again && std::holds_alternative<claimed::FlagChange>(*again));
    // The later claim rebuilds the change from the stored rows, and it has to equal the one the
    // write built from memory, in patch, targets, order and creation time.
    EXPECT_EQ(std::get<claimed::FlagChange>(*again), handed);
    EXPECT_EQ(op_attempts(first), 2);
    EXPECT_EQ(op_attempts(second), 2);
    ASSERT_TRUE(complete_flag_replay(session, std::nullopt));
    EXPECT_EQ(op_state(first), "done");
    EXPECT_EQ(op_state(second), "done");
    EXPECT_FALSE(claim(session));
}

// The write claims nothing behind an operation of the account still to be sent, queued or left in flight, which the
// change must not overtake: its rows stay queued behind it and its guard is let go.
TEST_F(ClaimTest, AFlagChangeWrittenBehindAnUnsentOperationIsLeftToTheClaim) {
    const auto ids = inbox_messages(db(), account_, inbox_, 3);
    for (const char* state : {"pending", "inflight"}) {
        SCOPED_TRACE(state);
        const std::int64_t earlier = queue_flag_change({RemoteRef{account(), "w0", std::nullopt}});
        // The state is written directly, so the second pass has a row in flight that no guard
        // holds, as after a kill.
        run("UPDATE local_ops SET state=?2 WHERE id=?1", {earlier, std::string(state)});
        std::vector<OutboundGuard> guards;
        guards.push_back(guard());
        // The patch sets answered to true in the first pass and to false in the second, so the
        // second pass still has something to change. The earlier row sets seen, so the two rows
        // are never joined.
        auto queued = queue_message_flags(store(), ids, contracts::FlagsPatch{.answered = std::string_view(state) == "pending"},
                                          std::move(guards));
        ASSERT_TRUE(queued) << to_string(queued.error());
        // The guard was handed to the write, yet no claim comes back, as the earlier row is still
        // unsent.
        EXPECT_TRUE(queued->claimed.empty());
        EXPECT_EQ(op_state(queued->last.value()), "pending");
        // The guard was let go: the round's own claim takes the earlier operation first.
        OutboundGuard session = guard();
        auto claimed_first = claim(session);
        ASSERT_TRUE(claimed_first && std::holds_alternative<claimed::FlagChange>(*claimed_first));
        EXPECT_EQ(session.held()->operation_id.value(), earlier);
        ASSERT_TRUE(complete_flag_replay(session, std::nullopt));
        auto claimed_next = claim(session);
        ASSERT_TRUE(claimed_next);
        // Three messages fit in one row, so the write's last row is also its first, and it is the
        // one claimed here.
        EXPECT_EQ(session.held()->operation_id, queued->last);
        ASSERT_TRUE(complete_flag_replay(session, std::nullopt));
    }
}

// A change the write is to claim goes to its sender as soon as the write has read and checked its rows, while
// nothing of it is stored yet (the sender's STORE then runs beside the rest of the write), and the write's end tells
// the sender what it holds: committed, the claim the write's own would have made; refused by the sender, nothing,
// the guard let go and the rows queued for the claim; a write that fails after the change went out, nothing stored
// at all. Behind an operation of the account still to be sent, nothing goes ahead of the commit.
TEST_F(ClaimTest, AFlagChangeGoesToItsSenderBeforeItsWriteStoresAnything) {
    const auto ids = inbox_messages(db(), account_, inbox_, 300);  // two rows of 256 and 44
    // The writer's commits fail while `failing` is set, as a full disk would have them.
    bool failing = false;
    const auto hook = [&](bool install) {
        // The hook has to sit on the connection that writes, and a write transaction is the way to
        // reach it. It runs for this transaction's own commit too, which passes because `failing`
        // is still false.
        ASSERT_TRUE(write_transaction(store(), [&](sqlite3& writer, std::vector<StoreChange>&) {
            if (install) {
                // SQLite turns a commit into a rollback when this callback returns non-zero. The
                // flag goes in as the user pointer because a C callback cannot capture.
                sqlite3_commit_hook(&writer, [](void* fail) { return *static_cast<bool*>(fail) ? 1 : 0; }, &failing);
            } else {
                sqlite3_commit_hook(&writer, nullptr, nullptr);
            }
            return std::expected<void, StoreError>{};
        }));
    };
    hook(true);
    // How the write comes by the account's lock: taken as it began, tried again once the rows are checked (free
    // by then, or held still by another), or not at all.
    enum class Lock { AtStart, Late, HeldStill };
    struct Case {
        const char* name;
        Lock lock;
        bool behind_unsent;  // an earlier operation of the account is still to be sent
        bool taken;          // the sender takes the change
        bool commit_fails;
        // True by default, so that the last row of the table is the only one to set it.
        bool early = true;  // the account is one whose change may go ahead of the write
    };
    const Case cases[] = {
        {"taken and committed", Lock::AtStart, false, true, false},
        {"refused by its sender", Lock::AtStart, false, false, false},
        {"taken, the write failing", Lock::AtStart, false, true, true},
        {"behind an unsent operation", Lock::AtStart, true, true, false},
        {"locked once the rows are checked", Lock::Late, false, true, false},
        {"locked by another throughout", Lock::HeldStill, false, true, false},
        {"of an account that waits for the commit", Lock::AtStart, false, true, false, false},
    };
    // The state the inbox is in after the last write that succeeded. Each case asks for the
    // opposite, so there is something to change: the first sets the flag, the second clears it,
    // the third fails to set it, and the fourth therefore asks for it again.
    bool flagged = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settles whatever earlier cases left queued or in flight. Otherwise every case after them
        // would count as written behind an unsent operation.
        run("UPDATE local_ops SET state='done'");
        if (c.behind_unsent) queue_flag_change({RemoteRef{account(), "w0", std::nullopt}});
        // Taken after the unsent row is queued, so that both counts describe the store exactly as
        // the write finds it.
        const std::int64_t ops_before = value("SELECT count(*) FROM local_ops");
        const std::int64_t flagged_before = value("SELECT count(*) FROM messages WHERE flagged=1");
        std::optional<ClaimedFlagChange> sent;
        int handed = 0;
        std::vector<OutboundGuard> guards;
        std::optional<OutboundGuard> other;
        // With AtStart the write is given the lock. With HeldStill the test keeps it in `other`
        // for the whole write. With Late nobody has it, so the write can still take it.
        if (c.lock == Lock::AtStart) guards.push_back(guard());
        if (c.lock == Lock::HeldStill) other.emplace(guard());
        FlagChangeAhead ahead;
        // An account goes on one of the two lists or on neither. On neither, its lock is handed in
        // but nothing may go ahead, which is the last case.
        if (c.lock != Lock::AtStart) ahead.lock_late.push_back(account());
        else if (c.early) ahead.accounts.push_back(account());
        ahead.handle = handle();
        failing = c.commit_fails;
        // Runs inside queue_message_flags, while the locals it captures by reference are still
        // alive. Its result tells the write whether the sender took the change.
        ahead.send = [&](ClaimedFlagChange change) {
                ++handed;
                // Both counts must still be the old ones, as the operations and the flags are not
                // visible before the commit.
                EXPECT_EQ(value("SELECT count(*) FROM local_ops"), ops_before);
                EXPECT_EQ(value("SELECT count(*) FROM messages WHERE flagged=1"), flagged_before);
                // The guard locks the account but names no operation yet, because the rows have no
                // ids. The outcome arrives later through `written`, which has no ending at this
                // point.
                EXPECT_FALSE(change.guard.held());
                EXPECT_TRUE(change.written && !change.written->ending());
                EXPECT_EQ(change.change.targets.size(), 300u);
                EXPECT_EQ(change.change.patch, contracts::FlagsPatch{.flagged = !flagged});
                // The change was passed by value, so on a refusal it is destroyed on return and
                // its guard is let go with it.
                if (!c.taken) return false;
                sent.emplace(std::move(change));
                return true;
        };
        auto queued =
            queue_message_flags(store(), ids, contracts::FlagsPatch{.flagged = !flagged}, std::move(guards), ahead);
        // Reset straight after the write, so that the transactions further down, such as the
        // completions, can commit.
        failing = false;
        // The other holder goes before the checks, since a later one expects the account to be
        // free to lock.
        other.reset();
        // The sender is called in four cases and not in the other three: behind an unsent
        // operation, with the lock held by another, and for the account that waits for the commit.
        // A refusal still counts as a call.
        EXPECT_EQ(handed, c.behind_unsent || c.lock == Lock::HeldStill || !c.early ? 0 : 1);
        if (c.commit_fails) {
            ASSERT_FALSE(queued);
            ASSERT_TRUE(sent);
            // The sender may already be talking to the server when the write fails, so it learns
            // of the failure from the ending it shares with the write.
            const auto ending = sent->written->ending();
            ASSERT_TRUE(ending);
            EXPECT_EQ(ending->end, FlagWriteEnd::Failed);
            EXPECT_EQ(value("SELECT count(*) FROM local_ops"), ops_before);
            EXPECT_EQ(value("SELECT count(*) FROM messages WHERE flagged=1"), flagged_before);
            // Skips the flip of `flagged`, because the inbox kept its old state.
            continue;
        }
        ASSERT_TRUE(queued) << to_string(queued.error());
        flagged = !flagged;
        EXPECT_EQ(value("SELECT count(*) FROM messages WHERE flagged=1"), flagged ? 300 : 0);
        const std::int64_t first = queued->after.value() + 1;
        const std::int64_t second = queued->last.value();
        ASSERT_EQ(second, first + 1);
        if (!c.early) {
            // Claimed at the commit, as a write that sends nothing ahead claims it.
            ASSERT_EQ(queued->claimed.size(), 1u);
            ClaimedFlagChange& claimed = queued->claimed.front();
            // Claimed after the commit, the change has no pending outcome to wait for, so
            // `written` is empty and the guard already names its operation.
            EXPECT_FALSE(claimed.written);
            ASSERT_TRUE(claimed.guard.held());
            EXPECT_EQ(claimed.guard.held()->operation_id.value(), first);
            EXPECT_EQ(op_state(first), "inflight");
            ASSERT_TRUE(complete_flag_replay(claimed.guard, std::nullopt));
            EXPECT_EQ(op_state(second), "done");
            continue;
        }
        EXPECT_TRUE(queued->claimed.empty());
        // Reached by a refusal and by the cases in which the sender was not called. Both leave the
        // rows as if no claim had been tried: pending, with no attempts.
        if (!sent) {
            EXPECT_EQ(op_state(first), "pending");
            EXPECT_EQ(op_attempts(first), 0);
            // The lock obtained here is a temporary and is released at the end of the statement,
            // so it does not stand in the way of the next case.
            EXPECT_TRUE(lock_account_outbound(handle(), account()));
            continue;
        }
        const auto ending = sent->written->ending();
        ASSERT_TRUE(ending && ending->held);
        EXPECT_EQ(ending->end, FlagWriteEnd::Claimed);
        EXPECT_EQ(ending->held->operation_id.value(), first);
        EXPECT_EQ(ending->held->joined_flag_changes,
                  (std::vector<std::pair<LocalId, std::uint32_t>>{{LocalId(second), 1u}}));
        EXPECT_EQ(op_state(first), "inflight");
        EXPECT_EQ(op_attempts(second), 1);
        EXPECT_FALSE(lock_account_outbound(handle(), account()));  // the sender's guard holds it
        // The sender's guard has held nothing but the lock so far. It takes the claim from the
        // ending by hand, and without this step the completion would find no active operation.
        sent->guard.held() = ending->held;
        ASSERT_TRUE(complete_flag_replay(sent->guard, std::nullopt));
        EXPECT_EQ(op_state(first), "done");
        EXPECT_EQ(op_state(second), "done");
    }
    // The hook points at the local `failing`, so it has to be off the connection before this
    // function returns.
    hook(false);
}

// A completion of joined rows settles none of them once any was claimed again meanwhile.
TEST_F(ClaimTest, AStaleCompletionOfJoinedFlagChangesSettlesNoneOfThem) {
    const std::int64_t first = queue_flag_change({RemoteRef{account(), "m1", "r1"}});
    const std::int64_t second = queue_flag_change({RemoteRef{account(), "m2", "r2"}});
    OutboundGuard session = guard();
    ASSERT_TRUE(claim(session));
    // Stands for another claim of the second row: its count goes to 2 while the guard still holds
    // it at 1. The first row's attempt still matches.
    run("UPDATE local_ops SET attempts=attempts+1 WHERE id=?1", {second});
    auto refused = complete_flag_replay(session, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kReplayAttemptChanged);
    // The first row must stay in flight although its own attempt was right, so the check of all
    // rows and their settling are one step.
    EXPECT_EQ(op_state(first), "inflight");
    EXPECT_EQ(op_state(second), "inflight");
}

TEST_F(ClaimTest, AStaleCompletionChangesNothing) {
    run("UPDATE folders SET sync_token='t'");
    const std::int64_t id = queue_flag_change({RemoteRef{account(), "m1", "r1"}});
    // Kept in an optional so that the guard can be dropped in mid-test by reset(), which frees the
    // account for the second one.
    std::optional<OutboundGuard> stale(guard());
    ASSERT_TRUE(claim(*stale));
    // A copy of the claim with attempt 1, taken before the guard goes. The second claim raises the
    // row to attempt 2.
    HeldOperation held = *stale->held();
    stale.reset();
    OutboundGuard current = guard();
    ASSERT_TRUE(claim(current));
    // The first worker comes back with its old attemp
    OutboundGuard old = std::move(current);
    auto newer = *old.held();
    // Puts attempt 1 back into the live guard. Two guards cannot share the account, so the late
    // worker is played by the guard that has the lock.
    old.held() = held;
    auto refused = complete_flag_replay(old, FlagReplayFailure::Conflict);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kReplayAttemptChanged);
    EXPECT_EQ(op_state(id), "inflight");
    // A failure would have cleared the tokens. They are all still there, so the refused call did
    // not even do its side work.
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NULL"), 0);
    old.held() = newer;
    // With the current attempt restored the same row completes, so the refused call used nothing
    // up.
    EXPECT_TRUE(complete_flag_replay(old, std::nullopt));
}

TEST_F(ClaimTest, OnlyAFlagChangeIsCompletedAsOne) {
    queue_deletion();
    OutboundGuard session = guard();
    ASSERT_TRUE(claim(session));
    auto refused = complete_flag_replay(session, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kNotFlagChange);
    // The refusal leaves the deletion in the guard, so the completion that fits it can still be
    // called.
    EXPECT_TRUE(session.held());
}

// Builds the sent copy for complete_submission. Its raw bytes are the ones queue_send retains for
// the payload, and the fingerprint is computed from those same bytes, so the three agree.
SentProjection wire_projection() {
    SentProjection sent;
    const std::string_view wire = "wire bytes";
    sent.projection.raw.assign(wire.begin(), wire.end());
    sent.projection.fingerprint = contracts::Fingerprint::of(wire);
    sent.envelope.from = {{"Me", "me@example.org"}};
    sent.document = records::SearchDocument{"Plan", "Me", "", "", ""};
    return sent;
}

// Each kind the store settles goes through a lost claim (the worker went away), a stale completion from that lost
// claim, and then success or final failure under the current claim; a settled row is never claimed again.
TEST_F(ClaimTest, EveryKindSettlesOnceUnderItsLatestClaim) {
    using Settle = std::function<std::expected<void, StoreError>(OutboundGuard&)>;
    // One row for each kind, with the two ways to settle it. `fail` is empty where a kind has no
    // failing completion, and `stale_text` is the refusal of an outdated attempt, whose wording
    // differs between kinds.
    struct Case {
        const char* name;
        std::function<std::int64_t()> arrange;
        Settle succeed;
        std::optional<Settle> fail;
        std::string_view stale_text;
    };
    const Case cases[] = {
        {"flag change",
         [this] {
             return queue_flag_change({RemoteRef{account(), "m1", "r1"}});
         },
         [](OutboundGuard& s) { return complete_flag_replay(s, std::nullopt); },
         [](OutboundGuard& s) { return complete_flag_replay(s, FlagReplayFailure::Forbidden); },
         texts::kReplayAttemptChanged},
        {"contact change", [this] { return queue_contact_change(); },
         [this](OutboundGuard& s) {
             // The receipt names an item below the book's own path and carries a revision; a later
             // test shows receipts without these being refused.
             return complete_collaboration_replay(s, RemoteRef{account(), "/books/1/c.vcf", "e1"});
         },
         [](OutboundGuard& s) { return fail_collaboration_replay(s); }, texts::kCollaborationAttemptChanged},
        {"deletion", [this] { return queue_deletion(); },
         [](OutboundGuard& s) { return complete_deletion_op(s, false); },
         [](OutboundGuard& s) { return complete_deletion_op(s, true); }, texts::kDeletionAttemptChanged},
        {"draft discard", [this] { return queue_discard(); },
         [](OutboundGuard& s) { return complete_deletion_op(s, false); },
         [](OutboundGuard& s) { return complete_deletion_op(s, true); }, texts::kDeletionAttemptChanged},
        {"empty trash", [this] { return queue_empty_trash(); },
         [](OutboundGuard& s) { return complete_trash_emptying(s, false, std::nullopt); },
         [](OutboundGuard& s) { return complete_trash_emptying(s, true, std::nullopt); }, texts::kTrashAttemptChanged},
        {"folder deletion", [this] { return queue_folder_deletion(); },
         [](OutboundGuard& s) { return complete_trash_emptying(s, false, std::nullopt); },
         [](OutboundGuard& s) { return complete_trash_emptying(s, true, std::nullopt); }, texts::kTrashAttemptChanged},
        {"folder moved into Trash",
         [this] { return queue_folder_deletion(LocalOpKind::DeleteFolder, records::move_folder_to_trash_operation); },
         [this](OutboundGuard& s) {
             // An IMAP server gives the moved folder a new name; the store needs it to keep the folder.
             const contracts::FolderRelocation moved{
                 {{RemoteRef{account(), "Projects", std::nullopt}, RemoteRef{account(), "Trash/Projects", std::nullopt}}},
                 {}};
             return complete_trash_emptying(s, false, moved);
         },
         [](OutboundGuard& s) { return complete_trash_emptying(s, true, std::nullopt); }, texts::kTrashAttemptChanged},
        {"draft creation", [this] { return queue_upload(false); },
         [this](OutboundGuard& s) {
             return complete_draft_upload(s, RemoteRef{account(), "srv-new", std::nullopt});
         },
         std::nullopt, texts::kReplayAttemptChanged},
        {"send", [this] { return queue_send(); },
         [this](OutboundGuard& s) -> std::expected<void, StoreError> {
             // A send is settled in steps: prepared, receipt, complete. The first error is
             // returned at once, so under a stale claim the very first step refuses and nothing
             // after it runs.
             if (auto r = record_submission_prepared(s, RemoteRef{account(), "prep", std::nullopt}); !r) return r;
             if (auto r = record_submission_receipt(s, records::SendReceipt{std::nullopt, std::nullopt}); !r) return r;
             return complete_submission(s, wire_projection());
         },
         [this](OutboundGuard& s) -> std::expected<void, StoreError> {
             if (auto r = record_submission_prepared(s, RemoteRef{account(), "prep", std::nullopt}); !r) return r;
             return fail_submission(s);
         },
         texts::kSubmissionAttemptChanged},
    };
    for (const Case& c : cases) {
        for (const bool succeed : {true, false}) {
            // A draft creation has no failing completion, so its second round is left out.
            if (!succeed && !c.fail) continue;
            SCOPED_TRACE(std::string(c.name) + (succeed ? " succeeds" : " fails"));
            // Marks are cleared before the operations they refer to, and contacts before the
            // address books they belong to, so that no row is left pointing at a deleted one.
            run("UPDATE folders SET pending_purge=NULL");
            run("UPDATE messages SET pending_purge=NULL");
            run("DELETE FROM local_ops");
            run("DELETE FROM contacts");
            run("DELETE FROM addressbooks");
            const std::int64_t id = c.arrange();
            // Declared outside the scope because it must outlive the guard it is copied from.
            HeldOperation lost;
            {
                OutboundGuard first = guard();
                ASSERT_TRUE(claim(first));
                lost = *first.held();
            }
            OutboundGuard current = guard();
            ASSERT_TRUE(claim(current));
            HeldOperation latest = *current.held();
            // Swaps only the claim and keeps the lock: the call below comes from the right account
            // but with attempt 1 where the row stands at 2.
            current.held() = lost;
            auto stale = succeed ? c.succeed(current) : (*c.fail)(current);
            ASSERT_FALSE(stale);
            EXPECT_EQ(stale.error().text(), c.stale_text);
            EXPECT_EQ(op_state(id), "inflight");
            // The refused call may have altered what the guard holds, so the current claim is put
            // back whole before the real settlement.
            current.held() = latest;
            auto settled = succeed ? c.succeed(current) : (*c.fail)(current);
            ASSERT_TRUE(settled) << to_string(settled.error());
            EXPECT_FALSE(current.held());
            EXPECT_EQ(op_state(id), succeed ? "done" : "failed");
            // Two claims give two attempts. Neither the refused call nor the settlement adds one.
            EXPECT_EQ(op_attempts(id), 2);
            EXPECT_FALSE(claim(current));
        }
    }
}

// A draft upload has no failing completion: the server's refusals are retried. It fails for good only when a claim
// finds it can never land, and then once: its bytes are given back, and the claim it lost cannot complete it.
TEST_F(ClaimTest, ADraftUploadThatCanNoLongerLandIsFailedOnceByTheNextClaim) {
    struct Case {
        const char* name;
        // Runs between the two claims, so the upload is valid when first claimed and has become
        // impossible by the second.
        std::function<void(std::int64_t op, std::int64_t draft)> spoil;
        std::string_view reason;
    };
    const Case cases[] = {
        {"the draft left Drafts",
         [this](std::int64_t, std::int64_t draft) {
             run("UPDATE messages SET folder_id=?2 WHERE id=?1", {draft, inbox_});
         },
         texts::kQueuedDraftFolderChanged},
        {"attempts exhausted",
         [this](std::int64_t op, std::int64_t) { run("UPDATE local_ops SET attempts=4294967295 WHERE id=?1", {op}); },
         texts::kReplayAttemptsExhausted},
    };
    // Bytes are looked up by their fingerprint, so this finds the blob that queue_upload retained
    // under the same text.
    const auto bytes = contracts::Fingerprint::of(std::string_view("draft bytes"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM local_ops");
        const std::int64_t id = queue_upload(false);
        // The cast gives an integer whether the payload holds the draft id as a number or as a
        // string.
        const std::int64_t draft = value("SELECT CAST(json_extract(payload_json,'$.draft_id') AS INTEGER) FROM local_ops WHERE id=" +
                                         std::to_string(id));
        // Measured for each case and compared by difference, so references left over from an
        // earlier case do not matter.
        const std::int64_t held_refs = refcount(bytes);
        HeldOperation lost;
        {
            OutboundGuard first = guard();
            ASSERT_TRUE(claim(first));
            lost = *first.held();
        }
        c.spoil(id, draft);
        OutboundGuard next = guard();
        EXPECT_FALSE(claim(next));
        EXPECT_EQ(op_state(id), "failed");
        EXPECT_EQ(op_error(id), c.reason);
        EXPECT_EQ(refcount(bytes), held_refs - 1);
        // The failed claim left this guard empty. Putting the lost claim in plays the first worker
        // reporting success after the row was failed.
        next.held() = lost;
        EXPECT_FALSE(complete_draft_upload(next, RemoteRef{account(), "srv-late", std::nullopt}));
        EXPECT_EQ(op_state(id), "failed");
        // The bytes were given back once, by the claim that failed the row. A second release here
        // would take a reference that belongs to someone else.
        EXPECT_EQ(refcount(bytes), held_refs - 1);
        EXPECT_EQ(value("SELECT count(*) FROM messages WHERE remote_id='srv-late'"), 0);
        // Empties the guard by hand, as a guard that still holds an operation would make the next
        // claim an error and not an empty result.
        next.held().reset();
        EXPECT_FALSE(claim(next));
    }
}

TEST_F(ClaimTest, ACollaborationReceiptMustFitTheChange) {
    queue_contact_change();
    OutboundGuard session = guard();
    ASSERT_TRUE(claim(session));
    // Three receipts that do not fit: the collection itself, an item outside the collection, and
    // an item without a revision. Each refusal has to leave the operation held, or the valid
    // receipt at the end could not complete it.
    for (const RemoteRef& receipt : {RemoteRef{account(), "/books/1/", "e"}, RemoteRef{account(), "/other/c", "e"},
                                     RemoteRef{account(), "/books/1/c", std::nullopt}}) {
        auto refused = complete_collaboration_replay(session, receipt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), texts::kInvalidCollaborationReceipt);
    }
    EXPECT_EQ(complete_collaboration_replay(session, std::nullopt).error().text(), texts::kInvalidCollaborationReceipt);
    // An item edited since its change was queued keeps its identity; the change is still done.
    run("UPDATE contacts SET vcard_blob_hash=NULL");
    ASSERT_TRUE(complete_collaboration_replay(session, RemoteRef{account(), "/books/1/c", "e"}));
    // The contact's content no longer matches the queued one, so the operation is done but the
    // server's id is not written to the contact.
    EXPECT_EQ(value("SELECT count(*) FROM contacts WHERE remote_id IS NULL"), 1);
}

TEST_F(ClaimTest, AContactDeletionGivesBothReferencesBack) {
    queue_contact_change();
    // Gives the contact the server identity that the deletion below names.
    run("UPDATE contacts SET remote_id='/books/1/c',remote_rev='e'");
    // Turns the queued change into a deletion and leaves its blob in the payload, so there are two
    // references to give back. json('true') stores a JSON boolean where a plain 'true' would
    // become a string, and the cast keeps the account id a string.
    run("UPDATE local_ops SET kind='\"DeleteContact\"',payload_json=json_set(payload_json,'$.delete',json('true'),"
        "'$.existing',json_object('account_id',CAST(?1 AS TEXT),'remote_id','/books/1/c','remote_rev','e'))",
        {account_});
    const auto body = contracts::Fingerprint::of(std::string_view("BEGIN:VCARD"));
    ASSERT_EQ(refcount(body), 2);
    OutboundGuard session = guard();
    auto claimed = claim(session);
    ASSERT_TRUE(claimed);
    // A deletion completes without a receipt, since no item is left on the server to describe. The
    // same call is refused for an upsert.
    ASSERT_TRUE(complete_collaboration_replay(session, std::nullopt));
    EXPECT_EQ(value("SELECT count(*) FROM contacts"), 0);
    // Starting from 2, one reference goes with the contact row and one with the payload. A count
    // of 1 would mean that one of them was forgotten.
    EXPECT_EQ(refcount(body), 0);
}

}  // namespace claim_test
}  // namespace quillpost::store::testing
