/*
 * Runs the outbound steps one await at a time against a real store, to pin down what each step
 * does to the session, the lock and the operation row. A session is opened or locked, moved into a
 * step, and comes back out of one that lets the work go on; a step that fails, or that records a
 * refused deletion, ends the session and frees the lock. The tests therefore hand the session
 * along by move and probe the lock in between. Operations are rows of local_ops, queued by SQL or
 * by the store's own delete call, and their effect is read back by SQL.
 */
#include <gtest/gtest.h>

#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/outbound_steps.hpp"
#include "quillpost/sync/texts.hpp"
#include "store_rows.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace outbound_steps_test {

using namespace testing;
using contracts::AccountKind;
using contracts::LocalId;

// The store's own account of a failed step, for the failure message.
std::string describe(const SyncError& error) {
    // A failure that did not come from the store has no store part, so the check falls back to the
    // sentence a user would see.
    return error.store() ? store::to_string(*error.store()) : sync_store_error_text(error).english();
}

// Holds one IMAP account in its own store and a worker that runs the steps on the runtime's pool.
// worker_ is built from store_ and runtime_, so it has to stay declared below both.
class OutboundStepsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        account_ = add_imap_account(*store_.handle);
    }

    std::int64_t insert(const std::string& sql, std::initializer_list<store::SqlParam> params = {}) {
        return write_row(*store_.handle, sql, params);
    }
    void queue_flag_change() {
        // The payload is spelled out as JSON, so the account id goes in twice: as the row's column
        // and inside the message reference. The kind is a JSON string as well, hence the double
        // quotes within the SQL quotes.
        insert("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(" + account_.to_string() +
               ",'\"SetFlags\"','{\"version\":1,\"messages\":[{\"account_id\":\"" + account_.to_string() +
               "\",\"remote_id\":\"m1\",\"remote_rev\":null}],\"patch\":{\"seen\":true}}',0)");
    }
    std::int64_t number(std::string_view sql, std::initializer_list<store::SqlParam> params = {}) {
        auto read = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
            auto value = store::query_value<std::int64_t>(db, sql, params);
            if (!value) return std::unexpected(store::StoreError(value.error()));
            return *value;
        });
        EXPECT_TRUE(read) << sql;
        // A failed read gives -1, which no count can be, so the caller's comparison fails along
        // with the expectation above.
        return read.value_or(-1);
    }
    std::int64_t add_folder(std::string_view name, std::optional<std::string_view> role) {
        // ?2 fills the name, the full path and the remote id alike: a folder added as "Trash" is
        // also "Trash" to the server, which the remote references in the tests rely on.
        return insert("INSERT INTO folders(account_id,name,full_path,role,remote_id) VALUES(?1,?2,?2,?3,?2)",
                      {account_, name, role ? store::SqlParam(*role) : store::SqlParam(std::nullopt)});
    }
    // A server message with its index terms, as a mail round stores it.
    std::int64_t add_message(std::int64_t folder, std::string_view remote_id) {
        return add_indexed_message(*store_.handle, account_, folder, remote_id, "Old");
    }
    // A message waiting for its removal keeps its row and is only marked in pending_purge, so this
    // count can drop before the row is deleted.
    std::int64_t visible_messages() { return number("SELECT count(*) FROM messages WHERE pending_purge IS NULL"); }
    std::string op_state(std::int64_t id) {
        auto read = store::read_with(*store_.handle, [&](sqlite3& db) -> std::expected<std::string, store::StoreError> {
            auto state = store::query_value<std::string>(db, "SELECT state FROM local_ops WHERE id=?1", {id});
            if (!state) return std::unexpected(store::StoreError(state.error()));
            return *state;
        });
        // An empty text matches none of the states the tests compare with, so a failed read cannot
        // pass for a state.
        return read.value_or("");
    }
    // Checks the claimed operation by its position in the variant and then discards it: callers
    // pass 2 for a deletion and 4 for an emptied Trash. A change in the order of the alternatives
    // has to be followed here. What comes back is the session after the claim, still holding the
    // lock and the operation.
    OutboundSession open_and_claim(std::size_t variant) {
        auto gate = await(open_outbound_session(worker_, account_, AccountKind::Imap));
        EXPECT_TRUE(gate && *gate);
        auto claimed = await(claim_outbound_step(worker_, std::move(**gate)));
        EXPECT_TRUE(claimed && claimed->second);
        EXPECT_EQ(claimed->second->index(), variant);
        return std::move(claimed->first);
    }
    // Takes the lock and lets it go at the end of the expression, so asking does not keep it from
    // the next step.
    bool lock_is_free() { return store::lock_account_outbound(store_.handle, account_).has_value(); }

    template <class T>
    T await(rt::Awaitable<T> awaitable) { return await_on(runtime_, std::move(awaitable)); }

    TestStore store_;
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
    LocalId account_;
};

TEST_F(OutboundStepsTest, TheGateOpensASessionOnlyForDueWorkOfTheProvidersKind) {
    auto idle = await(open_outbound_session(worker_, account_, AccountKind::Imap));
    ASSERT_TRUE(idle) << sync_store_error_text(idle.error());
    EXPECT_FALSE(*idle);
    // An account with nothing due gets an empty result rather than an error, and not even a lock
    // file is left on disk.
    EXPECT_FALSE(std::filesystem::exists(store::outbound_lock_path(store_.dir.path(), account_)));
    queue_flag_change();
    // The wrong provider kind is an error, not an empty result. It uses up nothing: the opening
    // below finds the same row still due and the lock still to be had.
    auto other = await(open_outbound_session(worker_, account_, AccountKind::ExchangeEws));
    ASSERT_FALSE(other);
    ASSERT_TRUE(other.error().provider());
    EXPECT_EQ(other.error().provider()->kind(), contracts::ProviderErrorKind::Unsupported);

    auto gate = await(open_outbound_session(worker_, account_, AccountKind::Imap));
    ASSERT_TRUE(gate && *gate);
    // The open session owns the lock, and a second attempt is turned away even within the same
    // process.
    EXPECT_FALSE(lock_is_free());
    auto claimed = await(claim_outbound_step(worker_, std::move(**gate)));
    ASSERT_TRUE(claimed);
    ASSERT_TRUE(claimed->second);
    EXPECT_TRUE(std::holds_alternative<store::claimed::FlagChange>(*claimed->second));
    auto completed = await(complete_flag_step(worker_, std::move(claimed->first), std::nullopt));
    ASSERT_TRUE(completed);
    // With the only row completed, the claim still succeeds and returns the session, just without
    // an operation.
    auto nothing = await(claim_outbound_step(worker_, std::move(*completed)));
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->second);
}

TEST_F(OutboundStepsTest, AFailedStepReleasesTheLock) {
    // 0xC3 starts a two-byte UTF-8 sequence that nothing completes. Storing a blob accepts such
    // bytes; only reading them as text fails.
    auto bad = store::store_blob(*store_.handle, std::string_view("caf\xC3"));
    ASSERT_TRUE(bad);
    auto session = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(session);
    auto read = await(read_change_text_step(worker_, std::move(*session), *bad));
    ASSERT_FALSE(read);
    ASSERT_TRUE(read.error().store());
    EXPECT_EQ(read.error().store()->text(), texts::kInvalidCollaborationEncoding);
    EXPECT_TRUE(lock_is_free());
    // A completion without a held operation is the store's refusal, and also releases the lock.
    auto again = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(again);
    EXPECT_FALSE(await(complete_flag_step(worker_, std::move(*again), std::nullopt)));
    EXPECT_TRUE(lock_is_free());
}

TEST_F(OutboundStepsTest, APreparedMessageNamingBccIsRefusedBeforeAnythingIsWritten) {
    // Neither message below has a Date header, and received_at is compared with exactly this
    // second.
    contracts::ManualClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    auto plain = store::store_blob(*store_.handle, std::string_view("From: me@example.org\r\nTo: you@example.org\r\n"
                                                                    "Subject: Plan\r\n\r\nHello\r\n"));
    auto with_bcc = store::store_blob(*store_.handle, std::string_view("From: me@example.org\r\nBcc: hidden@example.org"
                                                                       "\r\nSubject: Plan\r\n\r\nHello\r\n"));
    ASSERT_TRUE(plain && with_bcc);
    auto session = store::lock_account_outbound(store_.handle, account_);
    ASSERT_TRUE(session);
    auto prepared = await(prepare_sent_projection_step(worker_, std::move(*session), *plain, clock));
    ASSERT_TRUE(prepared) << sync_store_error_text(prepared.error());
    EXPECT_EQ(prepared->second.envelope.subject, "Plan");
    EXPECT_EQ(prepared->second.projection.fingerprint, *plain);
    EXPECT_EQ(prepared->second.projection.received_at.unix_seconds(), 1'800'000'000);
    // Uses the session the first preparation returned, so the good message has to go first, and
    // the lock found free afterwards was freed by the refusal itself.
    auto refused = await(prepare_sent_projection_step(worker_, std::move(prepared->first), *with_bcc, clock));
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().provider());
    EXPECT_EQ(refused.error().provider()->kind(), contracts::ProviderErrorKind::Protocol);
    EXPECT_TRUE(lock_is_free());
    auto next = await(next_scheduled_send_step(worker_, account_));
    ASSERT_TRUE(next);
    EXPECT_FALSE(*next);
}

// The replay reads what an emptying of Trash marked, and a completion hands the session on to the next claim; a
// completion of another kind is the store's refusal, which drops the session and leaves the row for a later claim.
TEST_F(OutboundStepsTest, AFolderActionIsReadThenSettledAndTheSessionGoesOn) {
    const auto trash = add_folder("Trash", "trash");
    const auto message = add_message(trash, "t1");
    const store::records::TrashOperation emptying{1, LocalId(trash), contracts::RemoteRef{account_, "Trash", std::nullopt}};
    const auto op = insert("INSERT INTO local_ops(account_id,kind,payload_json,created_at) VALUES(?1,'\"EmptyTrash\"',?2,0)",
                           {account_, contracts::json::write_json(emptying)});
    // The mark is the id of the operation, which is why the row in local_ops has to be inserted
    // before the message can point to it.
    insert("UPDATE messages SET pending_purge=?2 WHERE id=?1", {message, op});

    auto refused = await(complete_deletion_step(worker_, open_and_claim(4)));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_store(store::StoreErrorKind::Conflict)) << describe(refused.error());
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(op_state(op), "inflight");

    // The row is still "inflight" from the dropped session, and the claim gets it all the same:
    // being in flight does not shut out a later session.
    auto refs = await(read_folder_action_refs_step(worker_, open_and_claim(4)));
    ASSERT_TRUE(refs) << describe(refs.error());
    EXPECT_TRUE(refs->second.folders.empty());
    // The revision "7" is not set in this test; it has to agree with what the helper behind
    // add_message stores.
    EXPECT_EQ(refs->second.messages, (std::vector<contracts::RemoteRef>{{account_, "t1", "7"}}));
    auto settled = await(complete_trash_emptying_step(worker_, std::move(refs->first), false, std::nullopt));
    ASSERT_TRUE(settled) << describe(settled.error());
    EXPECT_EQ(op_state(op), "done");
    EXPECT_EQ(number("SELECT count(*) FROM messages"), 0);
    // The settled operation is done, but the lock stays taken because settled now carries the
    // session.
    EXPECT_FALSE(lock_is_free());
    auto next = await(claim_outbound_step(worker_, std::move(*settled)));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->second);
}

// A deletion the server performed hands the session back; one it refused ends the session and shows the
// messages again.
TEST_F(OutboundStepsTest, ADoneDeletionKeepsTheSessionAndARefusedOneEndsIt) {
    const auto inbox = add_folder("INBOX", "inbox");
    const auto kept = add_message(inbox, "m1");
    const auto gone = add_message(inbox, "m2");
    const std::array<LocalId, 1> first{LocalId(gone)};
    // Hides the message and queues the operation in one call, so there is no row to insert by hand
    // before the claim.
    ASSERT_TRUE(store::delete_messages(*store_.handle, first));
    EXPECT_EQ(visible_messages(), 1);
    auto done = await(complete_deletion_step(worker_, open_and_claim(2)));
    ASSERT_TRUE(done) << describe(done.error());
    EXPECT_FALSE(lock_is_free());
    EXPECT_EQ(number("SELECT count(*) FROM messages WHERE id=?1", {gone}), 0);

    const std::array<LocalId, 1> second{LocalId(kept)};
    ASSERT_TRUE(store::delete_messages(*store_.handle, second));
    // Claims through the session the first deletion handed back. open_and_claim would fail here,
    // since that session still holds the lock.
    auto claimed = await(claim_outbound_step(worker_, std::move(*done)));
    ASSERT_TRUE(claimed && claimed->second);
    ASSERT_TRUE(std::holds_alternative<store::claimed::Deletion>(*claimed->second));
    ASSERT_TRUE(await(fail_deletion_step(worker_, std::move(claimed->first))));
    EXPECT_TRUE(lock_is_free());
    // The row of m2 is gone for good, so the one visible message can only be m1, back from its
    // mark.
    EXPECT_EQ(visible_messages(), 1);
    EXPECT_EQ(number("SELECT count(*) FROM local_ops WHERE state='failed'"), 1);
}

}  // namespace outbound_steps_test
}  // namespace quillpost::sync
