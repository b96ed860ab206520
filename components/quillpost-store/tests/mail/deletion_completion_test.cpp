/*
 * Checks how the store settles a deletion, a trash emptying or a folder move once the server has
 * answered. Affected rows carry the operation's id in pending_purge while they wait, and an
 * OutboundGuard holds the claimed operation together with its attempt number. Completion then
 * removes the marked rows, shows them again after a refusal, or gives them new identities after a
 * move. The steps have to run in the order mark, claim, complete, and a successful completion
 * empties the guard, so a second one finds nothing to do.
 */
#include "quillpost/store/mail/deletion_completion.hpp"

#include "../outbound/outbound_fixture.hpp"
#include "blob_ledger.hpp"
#include "quillpost/store/mail/message_moves.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace deletion_completion_test {

using contracts::LocalId;
using contracts::RemoteRef;

// Offers two ways to reach a held operation. claimed_deletion goes through the real queue, which
// also marks the messages, whereas held_folder_action sets the state by hand, so its callers must
// set pending_purge themselves.
class DeletionCompletionTest : public OutboundFixture {
  protected:
    // Passing no `remote_id` does not leave the column NULL, so a test that needs a message
    // unknown to the server has to clear it afterwards.
    LocalId stored(std::int64_t folder, std::optional<std::string> remote_id, std::string raw) {
        TestMessage m;
        m.remote_id = std::move(remote_id);
        m.raw = std::move(raw);
        auto id = insert_test_message(db(), account_, folder, m);
        EXPECT_TRUE(id) << to_string(id.error());
        // A failed insert is recorded as a test failure and the test goes on with a default id
        // instead of reading an absent value.
        return id.value_or(LocalId());
    }
    // Queues the deletion of `ids` and claims it under a fresh guard.
    OutboundGuard claimed_deletion(std::vector<LocalId> ids) {
        // The claim takes the next waiting operation, not this one by id, so call this helper
        // while nothing else is queued for the account.
        auto queued = delete_messages(store(), ids);
        EXPECT_TRUE(queued) << to_string(queued.error());
        OutboundGuard held = guard();
        auto claim = claim_next_local_op(held);
        EXPECT_TRUE(claim && *claim) << (claim ? "nothing claimed" : to_string(claim.error()));
        return held;
    }
    // A folder action in flight with its rows marked, held by a new guard.
    OutboundGuard held_folder_action(std::int64_t operation, records::TrashOperation action) {
        // The row's attempts and the guard's `attempt` are both set to 1, as they must agree for
        // the guard to speak for the operation. The action itself travels in the guard, which is
        // why callers can queue an empty payload.
        run("UPDATE local_ops SET state='inflight',attempts=1 WHERE id=?1", {operation});
        OutboundGuard held = guard();
        held.held() = HeldOperation{.operation_id = LocalId(operation), .attempt = 1, .trash = std::move(action)};
        return held;
    }
    // Includes rows hidden by pending_purge, so 0 means really deleted and not just out of view.
    std::int64_t messages_left() { return value("SELECT count(*) FROM messages"); }
};

TEST_F(DeletionCompletionTest, ServerDeletionRemovesRowsOnceAndReleasesTheirBlobs) {
    const LocalId a = stored(inbox_, "a", "first");
    const LocalId b = stored(inbox_, std::nullopt, "second");  // named by its own id
    // Every folder gets a token so that the check after completion can tell a cleared token from
    // one that was never set.
    run("UPDATE folders SET sync_token='tok'");
    OutboundGuard held = claimed_deletion({a, b});
    // Read now, because completion empties the guard and the id is still needed to look up the
    // operation's state.
    const auto operation = held.active_operation()->value();
    announced();

    ASSERT_TRUE(complete_deletion_op(held, false));
    EXPECT_EQ(messages_left(), 0);
    // Removing the message rows is not enough: their threads, search entries and blob references
    // must go in the same completion.
    EXPECT_EQ(value("SELECT count(*) FROM threads"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), 0);
    EXPECT_EQ(value("SELECT sum(refcount) FROM blobs"), 0);
    EXPECT_EQ(op_state(operation), "done");
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL"), 0);
    EXPECT_FALSE(held.held());
    EXPECT_EQ(announced().size(), 2u);
    expect_blob_refs_match_holders(db());

    // The guard is empty after the first success, so a repeat is refused before it can release the
    // same blob references again.
    auto again = complete_deletion_op(held, false);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), texts::kNoDeletionActive);
    expect_blob_refs_match_holders(db());
}

TEST_F(DeletionCompletionTest, RefusedDeletionShowsTheMessagesAgain) {
    const LocalId a = stored(inbox_, "a", "first");
    OutboundGuard held = claimed_deletion({a});
    const auto operation = held.active_operation()->value();
    // Passing true reports a refusal by the server. The mark is then lifted, the blob keeps its
    // one reference, and the operation ends as failed with a text saying why.
    ASSERT_TRUE(complete_deletion_op(held, true));
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE pending_purge IS NULL"), 1);
    EXPECT_EQ(op_state(operation), "failed");
    EXPECT_EQ(op_error(operation), texts::kServerRejectedDeletion);
    EXPECT_EQ(value("SELECT refcount FROM blobs"), 1);
    expect_blob_refs_match_holders(db());
}

TEST_F(DeletionCompletionTest, StaleAttemptChangesNothing) {
    const LocalId a = stored(inbox_, "a", "first");
    OutboundGuard held = claimed_deletion({a});
    // The guard's attempt number is now one behind the row's, so its answer belongs to an attempt
    // that no longer counts.
    run("UPDATE local_ops SET attempts=attempts+1");  // re-claimed elsewhere meanwhile
    auto stale = complete_deletion_op(held, false);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), texts::kDeletionAttemptChanged);
    // The message stays marked and the guard stays filled, in contrast to a success, since the
    // newer attempt is the one to settle the operation.
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE pending_purge IS NOT NULL"), 1);
    EXPECT_TRUE(held.held());
    expect_blob_refs_match_holders(db());
}

TEST_F(DeletionCompletionTest, EmptyingTrashPurgesMessagesWithAndWithoutServerIds) {
    const auto sub = add_folder(account_, std::nullopt, false, "Trash/Old");
    stored(trash_, "t1", "one");
    const LocalId local_only = stored(sub, std::nullopt, "two");
    run("UPDATE messages SET remote_id=NULL WHERE id=?1", {local_only});  // never reached a server
    const auto operation = queue(contracts::LocalOpKind::EmptyTrash, "{}");
    // The operation was queued directly, so nothing has marked its rows yet. The subfolder is
    // marked but the Trash folder is not, which is why the first is deleted below and the second
    // remains.
    run("UPDATE messages SET pending_purge=?1", {operation});
    run("UPDATE folders SET pending_purge=?1 WHERE id=?2", {operation, sub});
    OutboundGuard held = held_folder_action(operation, records::TrashOperation{.root = LocalId(trash_)});

    // Of the two marked messages just \"t1\" is listed, as the other has no remote id to send. The
    // other list has one entry, matching the one marked folder.
    auto targets = list_folder_action_targets(held);
    ASSERT_TRUE(targets);
    ASSERT_EQ(targets->second.size(), 1u);  // the local-only message is not the server's business
    EXPECT_EQ(targets->second[0].remote_id, "t1");
    EXPECT_EQ(targets->first.size(), 1u);

    // No relocation receipt is passed because this action deletes in place. Both messages go,
    // including the one the server was never asked about.
    ASSERT_TRUE(complete_trash_emptying(held, false, std::nullopt));
    EXPECT_EQ(messages_left(), 0);
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE id=" + std::to_string(sub)), 0);
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE id=" + std::to_string(trash_)), 1);
    EXPECT_EQ(value("SELECT sum(refcount) FROM blobs"), 0);
    EXPECT_EQ(op_state(operation), "done");
    expect_blob_refs_match_holders(db());

    auto again = complete_trash_emptying(held, false, std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), texts::kNoTrashEmptyingActive);
}

TEST_F(DeletionCompletionTest, PurgeStopsAtAMessageWithoutSearchTerms) {
    stored(trash_, "t1", "one");
    const auto operation = queue(contracts::LocalOpKind::EmptyTrash, "{}");
    // Drops the index terms kept in the sidecar, without which the purge refuses to remove the
    // message.
    run("UPDATE messages SET pending_purge=?1, sidecar_json=json_remove(sidecar_json,'$.index')", {operation});
    OutboundGuard held = held_folder_action(operation, records::TrashOperation{.root = LocalId(trash_)});
    auto refused = complete_trash_emptying(held, false, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kPurgeTermsMissing);
    EXPECT_EQ(messages_left(), 1);
    // Still in flight rather than failed: the refusal comes from the store, not the server, and
    // leaves both the operation and the message as they were.
    EXPECT_EQ(op_state(operation), "inflight");
}

TEST_F(DeletionCompletionTest, FolderMovedIntoTrashTakesTheServersNewIdentities) {
    // Names and paths are set explicitly because the expected results are built from them:
    // \"Projects\" below \"Trash\" has to become \"Trash/Projects\".
    run("UPDATE folders SET name='Trash',full_path='Trash' WHERE id=?1", {trash_});
    const auto root = add_folder(account_, std::nullopt, false, "Projects");
    run("UPDATE folders SET name='Projects',full_path='Projects' WHERE id=?1", {root});
    const auto child = add_folder(account_, std::nullopt, false, "Projects/2026");
    // The token is there to show that the move clears it.
    run("UPDATE folders SET name='2026',full_path='Projects/2026',parent_id=?1,sync_token='x' WHERE id=?2", {root, child});
    // This remote id contains the folder's path, so moving the folder makes it out of date.
    const LocalId message = stored(child, "Projects/2026:1:5", "kept");
    const auto operation = queue(contracts::LocalOpKind::DeleteFolder, "{}");
    run("UPDATE folders SET pending_purge=?1 WHERE id IN (?2,?3)", {operation, root, child});
    run("UPDATE messages SET pending_purge=?1", {operation});
    const records::TrashOperation action{.root = LocalId(root), .move_to_trash = true};

    OutboundGuard held = held_folder_action(operation, action);
    // All three attempts use the same guard, so the two refusals must leave the operation held and
    // the rows unchanged for the last one to succeed.
    auto missing = complete_trash_emptying(held, false, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), texts::kMissingRelocationReceipt);

    const auto ref = [&](std::string id) { return RemoteRef{account(), std::move(id), std::nullopt}; };
    // Names the root but neither the child folder nor the message. Accepting it would leave those
    // two with remote ids from before the move.
    contracts::FolderRelocation partial{{{ref("Projects"), ref("Trash/Projects")}}, {}};
    auto incomplete = complete_trash_emptying(held, false, partial);
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().text(), texts::kIncompleteRelocationReceipt);

    // Folder pairs come first and message pairs second, each from old to new. The message id
    // changes from \"Projects/2026:1:5\" to \"Trash/Projects/2026:7:5\", so more than the path
    // differs and the new id cannot be worked out from the folder's move alone.
    contracts::FolderRelocation receipt{
        {{ref("Projects"), ref("Trash/Projects")}, {ref("Projects/2026"), ref("Trash/Projects/2026")}},
        {{ref("Projects/2026:1:5"), ref("Trash/Projects/2026:7:5")}}};
    ASSERT_TRUE(complete_trash_emptying(held, false, receipt));
    // Each folder is written as path, remote id and token joined by @, with a dash for a NULL
    // token. The inner ORDER BY puts the root, which was added first, before its child.
    EXPECT_EQ(text(db(), "SELECT group_concat(full_path||'@'||remote_id||'@'||coalesce(sync_token,'-'),',') FROM (SELECT * "
                         "FROM folders WHERE id IN (" + std::to_string(root) + "," + std::to_string(child) +
                         ") ORDER BY id)"),
              "Trash/Projects@Trash/Projects@-,Trash/Projects/2026@Trash/Projects/2026@-");
    EXPECT_EQ(value("SELECT parent_id FROM folders WHERE id=" + std::to_string(root)), trash_);
    EXPECT_EQ(text(db(), "SELECT remote_id FROM messages WHERE id=" + std::to_string(message.value())),
              "Trash/Projects/2026:7:5");
    // After a move the rows live on, so their marks must be lifted or they would stay hidden in
    // their new place.
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE pending_purge IS NOT NULL"), 0);
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE pending_purge IS NOT NULL"), 0);
    expect_blob_refs_match_holders(db());
}

TEST_F(DeletionCompletionTest, RefusedFolderActionRestoresTheView) {
    const auto sub = add_folder(account_, std::nullopt, false, "Old");
    stored(sub, "o1", "old");
    const auto operation = queue(contracts::LocalOpKind::DeleteFolder, "{}");
    run("UPDATE folders SET pending_purge=?1 WHERE id=?2", {operation, sub});
    run("UPDATE messages SET pending_purge=?1", {operation});
    // delete_root asks for the folder itself to go as well, so the checks below show that a
    // refusal brings back the folder and not only its messages.
    OutboundGuard held = held_folder_action(operation, records::TrashOperation{.root = LocalId(sub), .delete_root = true});
    ASSERT_TRUE(complete_trash_emptying(held, true, std::nullopt));
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE pending_purge IS NULL"), 1);
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE pending_purge IS NOT NULL"), 0);
    EXPECT_EQ(op_error(operation), texts::kServerRejectedFolderAction);
    expect_blob_refs_match_holders(db());
}

}  // namespace deletion_completion_test
}  // namespace quillpost::store::testing
