/*
 * Checks how a queued contact or calendar change is settled once the server's answer is known.
 * Saving or deleting an item queues a change that holds its own blob reference. The claim helper
 * takes the account's outbound session and marks the oldest pending change inflight, and then
 * complete_collaboration_replay or fail_collaboration_replay settles it. Completion gives the
 * queue's reference back, while failure keeps it. A session can settle only the change it holds,
 * and only while the stored row still agrees with that claim.
 */
#include "quillpost/store/outbound/replay_queue.hpp"

#include <gtest/gtest.h>

#include "../calendar/calendar_support.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/calendar/event_store.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "records/trash_collaboration.hpp"

namespace quillpost::store::testing {

using contracts::LocalId;
namespace replay_completion_test {

using contracts::Fingerprint;
using contracts::RemoteRef;

class ReplayCompletionTest : public CalendarFixture {
  protected:
    // The fixture owns the store, so the deleter does nothing. The pointer must not be used after
    // the fixture is gone.
    std::shared_ptr<Store> handle() { return std::shared_ptr<Store>(&store(), [](Store*) {}); }

    // Claims the account's oldest pending change the way the outbound replay does.
    OutboundGuard claim(std::int64_t account) {
        auto session = lock_account_outbound(handle(), LocalId(account));
        EXPECT_TRUE(session);
        const auto op = value("SELECT min(id) FROM local_ops WHERE state='pending' AND account_id=" +
                              std::to_string(account));
        // The attempt is counted before hold reads it, so the held number equals the one in the
        // row.
        run("UPDATE local_ops SET state='inflight',attempts=attempts+1 WHERE id=?1", {op});
        hold(*session, op);
        return std::move(*session);
    }
    // Puts a change into the session without touching its row, so a test can also restore a claim
    // that is out of date. It returns void because the ASSERT macros leave with a plain return.
    void hold(OutboundGuard& session, std::int64_t op) {
        auto payload = query_value<std::string>(db(), "SELECT payload_json FROM local_ops WHERE id=?1", {op});
        ASSERT_TRUE(payload);
        auto operation = records::deserialize_collaboration_operation(*payload);
        ASSERT_TRUE(operation);
        session.held() = HeldOperation{.operation_id = LocalId(op),
                                       .attempt = static_cast<std::uint32_t>(
                                           value("SELECT attempts FROM local_ops WHERE id=" + std::to_string(op))),
                                       .collaboration = *operation};
    }
    std::string op_state(std::int64_t op) {
        return query_value<std::string>(db(), "SELECT state FROM local_ops WHERE id=?1", {op}).value();
    }
    std::int64_t add_book(std::int64_t account, const std::string& remote_id) {
        run("INSERT INTO addressbooks(account_id,name,remote_id) VALUES(?1,'Contacts',?2)", {account, remote_id});
        return last_id();
    }
    static std::string card_text(const std::string& uid, const std::string& name) {
        return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:" + uid + "\r\nFN:" + name + "\r\nEND:VCARD\r\n";
    }
    // The parsed form of card_text. Saving takes both, so callers give the same uid and name to
    // each.
    static vcard::ParsedVCard card(const std::string& uid, const std::string& name) {
        vcard::ParsedVCard parsed;
        parsed.uid = uid;
        parsed.display_name = name;
        return parsed;
    }
};

TEST_F(ReplayCompletionTest, AnUploadThatFinishesGivesItsContentReferenceBack) {
    const auto account = add_account("ews");
    const auto calendar = add_calendar(account, "cal-1");
    const std::string body = vevent_body("e1");
    auto saved = calendar::save_event(store(), LocalId(calendar), std::nullopt, snapshot_of("e1"), body, true, false);
    ASSERT_TRUE(saved) << to_string(saved.error());
    EXPECT_EQ(refcount(body), 2);  // the row's and the queued change's

    auto session = claim(account);
    const auto op = session.active_operation()->value();
    auto done = complete_collaboration_replay(session, RemoteRef{LocalId(account), "srv-e1", "etag-1"});
    ASSERT_TRUE(done) << to_string(done.error());
    EXPECT_EQ(refcount(body), 1);
    EXPECT_EQ(op_state(op), "done");
    EXPECT_FALSE(session.active_operation());
    auto event = calendar::get_event_record(store(), saved->id);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->remote.remote_id, "srv-e1");
    EXPECT_EQ(event->remote.remote_rev, "etag-1");

    // The first completion emptied the session, so a repeated answer is refused and cannot give a
    // second reference back.
    auto again = complete_collaboration_replay(session, RemoteRef{LocalId(account), "srv-e1", "etag-1"});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "No active collaboration change");
    EXPECT_EQ(refcount(body), 1);
}

TEST_F(ReplayCompletionTest, AServerDeletionRemovesTheRowAndBothReferences) {
    const auto account = add_account("ruzuvir");
    const auto book = add_book(account, "/books/1/");
    const std::string text = card_text("c1", "Ann");
    auto id = contacts::save_contact(store(), LocalId(book), card("c1", "Ann"), text, contacts::ContactSaveTarget{});
    ASSERT_TRUE(id) << to_string(id.error());
    {
        // The block ends this session before the same account is claimed again for the deletion.
        auto session = claim(account);
        ASSERT_TRUE(complete_collaboration_replay(session, RemoteRef{LocalId(account), "/books/1/c1.vcf", "e1"}));
    }
    EXPECT_EQ(refcount(text), 1);
    ASSERT_TRUE(contacts::delete_contact(store(), *id, Fingerprint::of(text)));
    // Deleting only queues the change: the row stays and keeps its reference, and the queued
    // deletion holds the second one.
    EXPECT_EQ(refcount(text), 2);
    auto session = claim(account);
    // An empty receipt says that the server no longer has the item. It fits a deletion only; the
    // next test shows an upsert refusing it.
    auto done = complete_collaboration_replay(session, std::nullopt);
    ASSERT_TRUE(done) << to_string(done.error());
    EXPECT_EQ(refcount(text), 0);
    EXPECT_EQ(value("SELECT count(*) FROM contacts"), 0);
}

TEST_F(ReplayCompletionTest, ReceiptsThatDoNotFitTheChangeAreRefusedAndChangeNothing) {
    const auto account = add_account("ruzuvir");
    const auto book = add_book(account, "/books/1/");
    const std::string text = card_text("c1", "Ann");
    ASSERT_TRUE(contacts::save_contact(store(), LocalId(book), card("c1", "Ann"), text, contacts::ContactSaveTarget{}));
    auto session = claim(account);
    const auto op = session.active_operation()->value();
    // The last two receipts name the right item, but one lacks the revision and the other belongs
    // to another account.
    const std::optional<RemoteRef> cases[] = {
        std::nullopt,                                               // an upsert needs the server identity
        RemoteRef{LocalId(account), "/books/1/", "e"},              // the collection itself
        RemoteRef{LocalId(account), "/books/2/c1.vcf", "e"},        // outside the collection
        RemoteRef{LocalId(account), "/books/1/c1.vcf", std::nullopt},
        RemoteRef{LocalId(account + 1), "/books/1/c1.vcf", "e"},
    };
    for (const auto& receipt : cases) {
        auto refused = complete_collaboration_replay(session, receipt);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "Invalid collaboration receipt");
    }
    // The change stays claimed after each refusal, so a receipt that fits could still settle it.
    EXPECT_EQ(op_state(op), "inflight");
    EXPECT_EQ(refcount(text), 2);
    EXPECT_TRUE(session.active_operation());
}

TEST_F(ReplayCompletionTest, AnEditAfterQueueingKeepsTheItemsIdentityButFinishesTheChange) {
    const auto account = add_account("ews");
    const auto calendar = add_calendar(account, "cal-1");
    const std::string body = vevent_body("e1");
    auto saved = calendar::save_event(store(), LocalId(calendar), std::nullopt, snapshot_of("e1"), body, true, false);
    ASSERT_TRUE(saved);
    auto session = claim(account);
    // The item's content moved on while the change was on its way (a repaired row, say).
    const std::string other = vevent_body("e1", "LOCATION:Room\r\n");
    // The new body is stored first so that the row is pointed at content the store holds.
    auto other_address = store_blob(store(), other);
    ASSERT_TRUE(other_address);
    run("UPDATE events SET ical_blob_hash=?1", {*other_address});
    // The revision "etag-1" describes the body that was uploaded, not the one the row has now, so
    // it must not be recorded on the row.
    ASSERT_TRUE(complete_collaboration_replay(session, RemoteRef{LocalId(account), "srv-e1", "etag-1"}));
    // The item keeps the identity it had; the change is done and its reference given back.
    EXPECT_EQ(value("SELECT count(*) FROM events WHERE remote_rev IS NULL"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM local_ops WHERE state='done'"), 1);
    // The queue's reference is gone. The row's is still counted under the old body, because the
    // direct UPDATE above rewrote the hash alone.
    EXPECT_EQ(refcount(body), 1);
}

TEST_F(ReplayCompletionTest, ARefusedChangeIsKeptWithItsReferenceUntilTheNextEditSupersedesIt) {
    const auto account = add_account("ews");
    const auto calendar = add_calendar(account, "cal-1");
    const std::string body = vevent_body("e1");
    auto saved = calendar::save_event(store(), LocalId(calendar), std::nullopt, snapshot_of("e1"), body, true, false);
    ASSERT_TRUE(saved);
    auto session = claim(account);
    const auto op = session.active_operation()->value();
    ASSERT_TRUE(fail_collaboration_replay(session));
    EXPECT_EQ(op_state(op), "failed");
    // The column holds an encoded text, which is decoded to compare both the English wording and
    // the message id.
    const contracts::UserText reason = contracts::text_from_column(
        query_value<std::string>(db(), "SELECT last_error FROM local_ops WHERE id=?1", {op}).value());
    EXPECT_EQ(reason.english(), "Collaboration revision conflict; local content retained");
    EXPECT_EQ(reason.id(), "store.CollaborationConflict");
    // The failed change keeps its reference beside the row's, so the refused content stays
    // available.
    EXPECT_EQ(refcount(body), 2);
    auto stale = fail_collaboration_replay(session);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "No active collaboration change");

    // A claim that another session took over (its state moved on) is no longer this session's to settle.
    hold(session, op);
    auto moved = fail_collaboration_replay(session);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "Collaboration attempt changed");

    const std::string edited = vevent_body("e1", "LOCATION:Room\r\n");
    // The base names the row and the content the edit started from, so the event is updated
    // instead of created.
    auto resaved = calendar::save_event(store(), LocalId(calendar), calendar::EventBase{saved->id, saved->ical_blob_ref},
                                        snapshot_of("e1"), edited, true, false);
    ASSERT_TRUE(resaved) << to_string(resaved.error());
    // Both references on the old body are released, the row's by the new content and the failed
    // change's by being superseded. The edited body then has two, for the row and the newly queued
    // change.
    EXPECT_EQ(refcount(body), 0);
    EXPECT_EQ(refcount(edited), 2);
}

TEST_F(ReplayCompletionTest, AChangeOfContentTheStoreNoLongerHoldsIsRefused) {
    const auto account = add_account("ruzuvir");
    const auto book = add_book(account, "/books/1/");
    const Fingerprint missing = Fingerprint::of("not stored");
    // A damaged store: the row names content whose blob row is gone.
    run("PRAGMA foreign_keys=OFF");
    run("INSERT INTO contacts(id,addressbook_id,uid,remote_id,remote_rev,vcard_blob_hash) "
        "VALUES(5,?1,'c5','/books/1/c5.vcf','e',?2)",
        {book, missing});
    // The fingerprint equals the one in the row, so the deletion is not refused for a content
    // mismatch but for the absent blob.
    auto refused = contacts::delete_contact(store(), LocalId(5), missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Item content is unavailable");
    // The refusal leaves no queued change behind.
    EXPECT_EQ(value("SELECT count(*) FROM local_ops"), 0);
}

}  // namespace replay_completion_test
}  // namespace quillpost::store::testing
