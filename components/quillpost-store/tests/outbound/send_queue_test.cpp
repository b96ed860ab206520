/*
 * Walks sends through their life in the store and checks the rows, reference counts and announced
 * changes left behind. A draft is queued together with its frozen message bytes, then an
 * OutboundGuard session claims it, records that it was prepared, and ends it by a receipt and
 * completion, a refusal, an unconfirmed failure or a return to the queue. These steps only work in
 * that order, and the helpers begin and submit bring a session to the stage a test needs. Retrying
 * or reopening a send works from outside, once the session is gone.
 */
#include "quillpost/store/outbound/send_queue.hpp"
#include "outbound_fixture.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace send_queue_test {

using contracts::LocalId;
using contracts::RemoteRef;
// The bytes frozen for a send by default. Tests find the stored blob through
// Fingerprint::of(kWire), so the text may change freely as long as both sides use this constant.
constexpr std::string_view kWire = "From: me@example.org\r\nTo: you@example.org\r\nSubject: Plan\r\n\r\nHello\r\n";

class SendQueueTest : public OutboundFixture {
  protected:
    // Gives a request that is accepted as it stands for a fresh managed draft. Tests that need a
    // variant change a field of the result, such as save_to_sent or the sender, so each shows just
    // what it varies.
    SubmissionRequest request(LocalId draft, std::vector<std::string> to = {"you@example.org"}) {
        return SubmissionRequest{.draft_id = draft,
                                 .revision = 1,
                                 .envelope = {false, "me@example.org", std::move(to)},
                                 .save_to_sent = true};
    }
    // The span only points into the text, so the text must outlive the call it is passed to.
    // Literals and kWire do.
    static std::span<const std::uint8_t> bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
    // For sends that must be accepted. Tests that expect a refusal call queue_prepared_submission
    // themselves and look at its error.
    QueueOutcome queue_send(const SubmissionRequest& r, std::string_view wire = kWire) {
        auto queued = queue_prepared_submission(store(), r, bytes(wire), std::nullopt);
        EXPECT_TRUE(queued) << to_string(queued.error());
        return std::move(*queued);
    }
    // The Sent copy handed to complete_submission. Raw bytes and fingerprint come from the same
    // wire text, so they agree, and with the default text they also match the bytes that
    // queue_send froze. That lets the Sent copy take over the existing blob instead of adding a
    // second one.
    SentProjection sent_projection(std::string_view wire = kWire) {
        SentProjection sent;
        sent.projection.raw.assign(wire.begin(), wire.end());
        sent.projection.fingerprint = contracts::Fingerprint::of(wire);
        sent.projection.received_at = contracts::DateTime::from_unix(1'700'000'100, 5);
        sent.projection.flags.seen = true;
        sent.envelope.from = {{"Me", "me@example.org"}};
        sent.envelope.to = {{"You", "you@example.org"}};
        sent.envelope.subject = "Plan";
        sent.document = records::SearchDocument{"Plan", "Me me@example.org", "You you@example.org", "Hello", ""};
        return sent;
    }
    // Claims the queued send and begins its submission.
    void begin(OutboundGuard& session) {
        // The claim has two layers: the outer one tells whether the claim worked, the inner one
        // whether there was anything to claim. Both are checked before the double dereference
        // below.
        auto claimed = claim_next_local_op(session);
        ASSERT_TRUE(claimed && *claimed) << (claimed ? "nothing" : to_string(claimed.error()));
        ASSERT_TRUE(std::holds_alternative<claimed::Submission>(**claimed));
        // Marks the attempt as begun. Without this step a claimed send is not awaiting a receipt,
        // and fail_submission refuses it. A fatal assertion here leaves this helper only, not the
        // test that called it.
        ASSERT_TRUE(record_submission_prepared(session, RemoteRef{account(), "prepared-1", "p1"}));
    }
    // ... and walks it to its confirmed receipt.
    void submit(OutboundGuard& session, std::optional<RemoteRef> sent_copy = std::nullopt) {
        begin(session);
        // With no sent_copy, the receipt names no server copy of the message, as in the tests that
        // save none or fail to.
        ASSERT_TRUE(record_submission_receipt(session, records::SendReceipt{"<id@example.org>", sent_copy}));
    }
};

TEST_F(SendQueueTest, TheSameSendTwiceQueuesOnceAndADifferentOneIsRefused) {
    const LocalId draft = managed_draft("srv-1");
    // Reading the announced changes also empties them. This drops what creating the draft
    // announced, so the single change counted below comes from queueing alone.
    announced();
    const QueueOutcome first = queue_send(request(draft));
    EXPECT_TRUE(first.newly_queued);
    EXPECT_EQ(first.submission.state, contracts::LocalOpState::Pending);
    const auto frozen = contracts::Fingerprint::of(kWire);
    EXPECT_EQ(refcount(frozen), 1);
    EXPECT_EQ(announced().size(), 1u);
    // An identical request returns the stored submission as it is: no new operation, no second
    // reference on the frozen bytes and no announcement.
    const QueueOutcome second = queue_send(request(draft));
    EXPECT_FALSE(second.newly_queued);
    EXPECT_EQ(second.submission, first.submission);
    EXPECT_EQ(refcount(frozen), 1);
    EXPECT_TRUE(announced().empty());
    EXPECT_EQ(value("SELECT count(*) FROM local_ops"), 1);

    // One more recipient makes it a different send for a draft that already has one queued. It is
    // refused, and the count of 1 below shows that the refused call kept no reference on the
    // bytes.
    auto other = queue_prepared_submission(store(), request(draft, {"you@example.org", "them@example.org"}),
                                           bytes(kWire), std::nullopt);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), texts::kDifferentSubmissionQueued);
    EXPECT_EQ(refcount(frozen), 1);
    // The draft shows in the Outbox, and no more in its own folder.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE role='outbox'"), 1);
    // The draft counts in one folder at a time: the Outbox total goes to 1 while the Drafts total
    // falls to 0.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(drafts_)), 0);
    auto read = get_queued_submission(store(), draft);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, first.submission);
}

TEST_F(SendQueueTest, OnlyTheAccountsOwnIdentityMaySend) {
    struct Case {
        const char* name;
        std::string sender;
        std::optional<std::string> owner;
        bool accepted;
    };
    run("INSERT INTO identities(account_id,email) VALUES(?1,'other@example.org')", {account_});
    run("INSERT INTO folders(account_id,name,full_path,is_shared,shared_role,owner,can_submit) "
        "VALUES(?1,'Boss','Boss',1,'inbox','boss@example.org',1)",
        {account_});
    // The sender must match an identity letter for letter, so Me@ is refused where me@ passes. The
    // owner is matched without regard to case: BOSS@ finds the folder of boss@.
    const Case cases[] = {
        {"own identity", "me@example.org", std::nullopt, true},
        {"another case", "Me@example.org", std::nullopt, false},
        {"not an identity", "stranger@example.org", std::nullopt, false},
        {"delegated from the owner's inbox", "other@example.org", "BOSS@example.org", true},
        {"delegated to an owner without submit right", "other@example.org", "nobody@example.org", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a draft of its own. A draft that already has a send queued would refuse a
        // different one, and a case could then fail for the wrong reason.
        const LocalId draft = managed_draft("srv-" + std::string(c.name));
        // For a delegated send the draft's own From names the owner, while the envelope below
        // names the identity that sends.
        if (c.owner) run("UPDATE messages SET from_json='[{\"name\":null,\"email\":\"boss@example.org\"}]' WHERE id=?1", {draft});
        SubmissionRequest r = request(draft);
        r.envelope.from = c.sender;
        r.delegated_owner = c.owner;
        auto queued = queue_prepared_submission(store(), r, bytes(kWire), std::nullopt);
        EXPECT_EQ(queued.has_value(), c.accepted);
        if (!queued) {
            EXPECT_EQ(queued.error().text(), texts::kSenderMismatch);
        }
    }
}

TEST_F(SendQueueTest, PreparedSubmissionLimits) {
    EXPECT_TRUE(is_valid_envelope_address("a@b"));
    // In turn: empty, no at sign, a leading space, a trailing line break, and the DEL control
    // character inside the name.
    for (std::string_view bad : {"", "ab", " a@b", "a@b\n", "a\x7f@b"}) {
        EXPECT_FALSE(is_valid_envelope_address(bad)) << bad;
    }
    // 4094 + 3 = 4097 characters. The form is the same as that of the accepted a@b, so the length
    // alone is what gets it refused.
    EXPECT_FALSE(is_valid_envelope_address(std::string(4094, 'a') + "@bc"));
    const LocalId draft = managed_draft("srv-1");
    // Every address is well formed, so it is their number, 1001, that is refused.
    auto too_many = queue_prepared_submission(store(), request(draft, std::vector<std::string>(1001, "x@y")),
                                              bytes(kWire), std::nullopt);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().text(), texts::kInvalidPreparedSubmission);
    auto empty = queue_prepared_submission(store(), request(draft), bytes(""), std::nullopt);
    ASSERT_FALSE(empty);
    // A delayed send is due from the next whole second.
    auto delayed = queue_prepared_submission(store(), request(draft), bytes(kWire),
                                             contracts::DateTime::from_unix(4'000'000'000, 1));
    ASSERT_TRUE(delayed);
    // One fraction past 4'000'000'000 is rounded up to 4'000'000'001. Rounding down would make the
    // send due before the time asked for.
    EXPECT_EQ(delayed->submission.not_before, 4'000'000'001);
    auto next = next_scheduled_send_time(store(), account());
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 4'000'000'001);
}

TEST_F(SendQueueTest, AConfirmedSendBecomesItsSentCopyAndGivesEveryReferenceBack) {
    run("INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) "
        "VALUES('local','Local','','#000000','{}',0)");
    // One recipient is already a contact: no collected contact, and its card reference is given back.
    run("INSERT INTO addressbooks(account_id,name,remote_id) VALUES(?1,'Book','/b/')", {account_});
    // Takes the address book from last_insert_rowid(), so no other insert may come between this
    // and the statement before it. The stored address differs in case from the recipient below,
    // and must still be recognised.
    run("INSERT INTO contacts(addressbook_id,uid,emails_json) VALUES(last_insert_rowid(),'k',"
        "'[{\"label\":\"work\",\"value\":\"Known@Example.org\"}]')");
    const LocalId draft = managed_draft("srv-1");
    const auto draft_bytes = contracts::Fingerprint::of(std::string_view("draft bytes"));
    // Three kinds of recipient: a new one, one known as a contact, and the sender itself in
    // another case. They lead to the counts of 1 collected contact and 2 recent recipients further
    // down.
    const std::int64_t op = queue_send(request(draft, {"you@example.org", "known@example.org", "ME@example.org"}))
                                .submission.operation_id.value();
    OutboundGuard session = guard();
    submit(session, RemoteRef{account(), "sent-1", "s1"});
    // Once the receipt is recorded, the draft that was prepared on the server is named for
    // removal. This is asked before completion, while the session still holds the send.
    EXPECT_EQ(prepared_server_draft_to_remove(session).value(), (RemoteRef{account(), "prepared-1", "p1"}));
    announced();
    ASSERT_TRUE(complete_submission(session, sent_projection()));
    EXPECT_FALSE(session.held());
    EXPECT_EQ(op_state(op), "done");
    // The draft's row is kept and becomes the Sent message: same id, new folder, and the remote id
    // from the receipt's sent copy.
    EXPECT_EQ(value("SELECT folder_id FROM messages WHERE id=" + draft.to_string()), sent_);
    EXPECT_EQ(text_of("SELECT remote_id FROM messages WHERE id=?1", draft.value()), "sent-1");
    // Adds the draft flag to the number of folder links. Neither can be negative, so a sum of 0
    // proves that both are 0.
    EXPECT_EQ(value("SELECT (SELECT draft FROM messages WHERE id=" + draft.to_string() +
                    ")+(SELECT count(*) FROM message_folders WHERE message_id=" + draft.to_string() + ")"),
              0);
    // The message remembers the operation that sent it, under its own key in the sidecar.
    EXPECT_EQ(text_of("SELECT json_extract(sidecar_json,'$.sent_submission') FROM messages WHERE id=?1",
                      draft.value()),
              std::to_string(op));
    // The frozen bytes now belong to the Sent copy; the draft's own bytes are given back.
    EXPECT_EQ(refcount(contracts::Fingerprint::of(kWire)), 1);
    EXPECT_EQ(refcount(draft_bytes), 0);
    // One collected contact (you@); the known recipient and the sender get none, and no card is left held.
    EXPECT_EQ(value("SELECT count(*) FROM contacts WHERE uid LIKE 'recipient-%'"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM recent_recipients"), 2);
    // Leaves out blobs that are the content of a message. The one reference left over is the card
    // of the collected contact.
    EXPECT_EQ(value("SELECT sum(refcount) FROM blobs WHERE hash NOT IN (SELECT fingerprint FROM messages)"), 1);
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].kind, ChangeKind::Contacts);
    EXPECT_EQ(changes[2].kind, ChangeKind::Submissions);
    auto result = get_send_result(store(), LocalId(op));
    ASSERT_TRUE(result && *result);
    EXPECT_TRUE((*result)->ok);
}

TEST_F(SendQueueTest, ASendWithoutSentCopyRemovesTheDraftAndBothContents) {
    const LocalId draft = managed_draft("srv-1");
    SubmissionRequest r = request(draft);
    r.save_to_sent = false;
    queue_send(r);
    OutboundGuard session = guard();
    submit(session);
    // A projection is passed here too, but the request asked for no Sent copy. The draft's row
    // goes, its thread goes with it as it has no other message, and both blobs fall to 0.
    ASSERT_TRUE(complete_submission(session, sent_projection()));
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE id=" + draft.to_string()), 0);
    EXPECT_EQ(value("SELECT count(*) FROM threads"), 0);
    EXPECT_EQ(refcount(contracts::Fingerprint::of(kWire)), 0);
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("draft bytes"))), 0);
}

TEST_F(SendQueueTest, AFailedCompletionGivesItsRecipientCardsBack) {
    // Without the role, no folder counts as Sent, which makes completion fail after a good
    // receipt.
    run("UPDATE folders SET role=NULL WHERE id=?1", {sent_});
    const LocalId draft = managed_draft("srv-1");
    queue_send(request(draft, {"a@example.org", "b@example.org"}));
    OutboundGuard session = guard();
    submit(session);
    auto failed = complete_submission(session, sent_projection());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), texts::kSentFolderUnavailable);
    // The failure does not end the send: the session still holds it, and the frozen bytes stay
    // referenced.
    EXPECT_TRUE(session.held());
    // The draft's own content is left out by the subquery. Cards kept for the two recipients would
    // raise the count above 1.
    EXPECT_EQ(value("SELECT count(*) FROM blobs WHERE refcount>0 AND hash NOT IN (SELECT fingerprint FROM messages)"),
              1);  // the frozen message, still held by the send
}

TEST_F(SendQueueTest, ASenderRefusalMakesTheDraftEditableAndGivesTheFrozenBytesBack) {
    const LocalId draft = managed_draft("srv-1");
    const std::int64_t op = queue_send(request(draft)).submission.operation_id.value();
    OutboundGuard session = guard();
    // Claims without begin, because the state between claim and preparation is what the next call
    // is tested on: no attempt has begun, so there is nothing to fail yet.
    ASSERT_TRUE(claim_next_local_op(session));
    auto early = fail_submission(session);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().text(), "Submission is not awaiting a receipt");
    ASSERT_TRUE(record_submission_prepared(session, RemoteRef{account(), "prepared-1", std::nullopt}));
    // An attempt records one prepared draft. A second one is refused, so the first reference
    // cannot be replaced unnoticed.
    auto again = record_submission_prepared(session, RemoteRef{account(), "prepared-2", std::nullopt});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Submission attempt already began");
    ASSERT_TRUE(fail_submission(session));
    EXPECT_FALSE(session.held());
    EXPECT_EQ(op_error(op), texts::kSenderRefused);
    // A text of the store's own is kept with its id beside it. A server's own words, as in the
    // next test, have an empty id.
    EXPECT_EQ(op_error_id(op), texts::kSenderRefused.id());
    EXPECT_EQ(refcount(contracts::Fingerprint::of(kWire)), 0);
    EXPECT_EQ(value("SELECT count(*) FROM message_folders mf JOIN folders f ON f.id=mf.folder_id WHERE "
                    "f.role='outbox'"),
              0);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(drafts_)), 1);
    auto result = get_send_result(store(), LocalId(op));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->error, std::string(texts::kSenderRefused));
    // The draft can be sent again.
    EXPECT_FALSE(get_queued_submission(store(), draft).value());
}

TEST_F(SendQueueTest, ASendThatNeverBeganIsSetAsideAfterItsAttemptsAndTheQueueMovesOn) {
    const LocalId stuck = managed_draft("srv-1");
    const LocalId behind = managed_draft("srv-2", 1, "other draft");
    const std::int64_t op = queue_send(request(stuck)).submission.operation_id.value();
    queue_send(request(behind), "other wire");
    // Each round takes a new session and claims the same send again, since a returned send stays
    // inflight and keeps its place ahead of the other. The result is true only in the last round,
    // when the send is set aside as failed.
    for (std::uint32_t attempt = 1; attempt <= kUnsentSendAttempts; ++attempt) {
        OutboundGuard session = guard();
        begin(session);
        // The first round gives no reason and is accepted all the same. The later ones carry the
        // server's answer, which is what the operation keeps at the end.
        auto returned = return_unsent_submission(session, attempt == 1 ? "" : "554 5.7.1 Relay access denied");
        ASSERT_TRUE(returned) << to_string(returned.error());
        EXPECT_EQ(*returned, attempt == kUnsentSendAttempts) << attempt;
        EXPECT_EQ(op_state(op), attempt == kUnsentSendAttempts ? "failed" : "inflight");
    }
    EXPECT_EQ(op_error(op), "554 5.7.1 Relay access denied");
    EXPECT_EQ(op_error_id(op), "");
    // Still in the Outbox with its frozen bytes, for the user to decide.
    auto waiting = get_queued_submission(store(), stuck);
    ASSERT_TRUE(waiting && *waiting);
    EXPECT_EQ((*waiting)->state, contracts::LocalOpState::Failed);
    EXPECT_EQ((*waiting)->reason, std::optional<std::string>("554 5.7.1 Relay access denied"));
    EXPECT_EQ(refcount(contracts::Fingerprint::of(kWire)), 1);
    auto result = get_send_result(store(), LocalId(op));
    ASSERT_TRUE(result && *result);
    // The Outbox entry shows the server's words, while the send result gives the general text.
    EXPECT_EQ((*result)->error, std::string(texts::kSendIncomplete));
    // The send behind it is claimed next.
    OutboundGuard session = guard();
    auto next = claim_next_local_op(session);
    ASSERT_TRUE(next && *next);
    ASSERT_TRUE(std::holds_alternative<claimed::Submission>(**next));
    EXPECT_EQ(std::get<claimed::Submission>(**next).submission.draft_id, behind);
}

TEST_F(SendQueueTest, AWaitingSendIsRetriedOrTakenBackAsAnEditableDraft) {
    const LocalId draft = managed_draft("srv-1");
    const std::int64_t op = queue_send(request(draft)).submission.operation_id.value();
    const auto frozen = contracts::Fingerprint::of(kWire);
    {
        // The block ends the session before the retry below. As long as it lives, retry and reopen
        // both answer that the send is still running.
        OutboundGuard session = guard();
        begin(session);
        // While the replay is at work on the account, neither may touch it.
        EXPECT_EQ(retry_queued_send(store(), draft).error().text(), texts::kSendStillRunning);
        EXPECT_EQ(reopen_queued_send(store(), draft).error().text(), texts::kSendStillRunning);
        ASSERT_TRUE(fail_unconfirmed_submission(session));
    }
    // The user checked Sent and sends it again: queued as new, from its preparation.
    ASSERT_EQ(retry_queued_send(store(), draft).value(), account());
    EXPECT_EQ(op_state(op), "pending");
    // The attempts start again from 0, so a retried send gets its full number of rounds.
    EXPECT_EQ(op_attempts(op), 0);
    EXPECT_EQ(op_error(op), "");
    // The send is pending again, and only a failed one can be retried.
    EXPECT_EQ(retry_queued_send(store(), draft).error().text(), texts::kSendNotFailed);
    {
        OutboundGuard session = guard();
        begin(session);
        auto returned = return_unsent_submission(session, "try later");
        ASSERT_TRUE(returned) << to_string(returned.error());
        EXPECT_FALSE(*returned);
    }
    // Taken back between two rounds: cancelled, editable in Drafts, the frozen bytes given back.
    ASSERT_EQ(reopen_queued_send(store(), draft).value(), account());
    // A send taken back is stored as failed too. What tells it apart is the error text of its
    // result.
    EXPECT_EQ(op_state(op), "failed");
    EXPECT_EQ((*get_send_result(store(), LocalId(op)))->error, std::string(texts::kSendCancelled));
    EXPECT_FALSE(get_queued_submission(store(), draft).value());
    EXPECT_EQ(refcount(frozen), 0);
    EXPECT_EQ(value("SELECT count(*) FROM message_folders mf JOIN folders f ON f.id=mf.folder_id WHERE "
                    "f.role='outbox'"),
              0);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(drafts_)), 1);
    EXPECT_TRUE(get_editable_draft(store(), draft));
    // Once out of the Outbox, neither call finds the draft there, so doing it twice changes
    // nothing.
    EXPECT_EQ(reopen_queued_send(store(), draft).error().text(), texts::kNotInOutbox);
    EXPECT_EQ(retry_queued_send(store(), draft).error().text(), texts::kNotInOutbox);
    // Nothing is left for the replay.
    OutboundGuard session = guard();
    EXPECT_FALSE(claim_next_local_op(session).value());
}

TEST_F(SendQueueTest, SendResultsAndTheirWatermark) {
    const LocalId first = managed_draft("srv-1");
    const LocalId second = managed_draft("srv-2", 1, "other draft");
    const std::int64_t done = queue_send(request(first)).submission.operation_id.value();
    const std::int64_t pending = queue_send(request(second), "other wire").submission.operation_id.value();
    OutboundGuard session = guard();
    begin(session);
    ASSERT_TRUE(fail_unconfirmed_submission(session));
    // The watermark is the first send without a result. The earlier one has failed and so has its
    // result, which leaves the second.
    EXPECT_EQ(first_pending_send(store()).value(), pending);
    // The page holds the finished send only. 256 is accepted as a page size and 257 is refused
    // below, as is a cursor below 0.
    auto page = page_send_results(store(), 0, 256);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 1u);
    EXPECT_EQ((*page)[0].id, LocalId(done));
    EXPECT_EQ((*page)[0].error, std::string(texts::kDeliveryNotConfirmed));
    EXPECT_FALSE(get_send_result(store(), LocalId(pending)).value());
    EXPECT_EQ(page_send_results(store(), -1, 1).error().text(), texts::kInvalidResultCursor);
    EXPECT_EQ(page_send_results(store(), 0, 257).error().text(), texts::kInvalidResultPageSize);
    // Clears away the last open send, both the operation and the mark on the messages, so that no
    // send is waiting any more.
    run("DELETE FROM local_ops WHERE id=?1", {pending});
    run("UPDATE messages SET sidecar_json=json_remove(sidecar_json,'$.submission')");
    run("INSERT OR REPLACE INTO settings(key,value_json) VALUES('internal.operation_sequence','41')");
    // With nothing pending, the watermark is the next id to be given out: the stored sequence 41
    // plus 1.
    EXPECT_EQ(first_pending_send(store()).value(), 42);
}

}  // namespace send_queue_test
}  // namespace quillpost::store::testing
