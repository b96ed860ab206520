/*
 * Runs saving, reopening and discarding of composer drafts against the fixture's database, then
 * checks the message rows, blob reference counts, queued operations and announced changes with
 * plain SQL. A save hands back an id and a revision, and a later save or discard has to quote that
 * revision, so a caller holding an older one is turned away. Drafts of a local account live and
 * die in the database alone, while those of a server account go through an operation in local_ops.
 * Reading announced() also empties it, so tests call it once after their setup and again after the
 * step they check.
 */
#include "quillpost/store/mail/composer_drafts.hpp"

#include <functional>

#include "../outbound/outbound_fixture.hpp"
#include "blob_ledger.hpp"
#include "quillpost/store/mail/deletion_completion.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "write_counter.hpp"

namespace quillpost::store::testing {
namespace composer_drafts_test {

using contracts::LocalId;
using contracts::RemoteRef;

class ComposerDraftsTest : public OutboundFixture {
  protected:
    // A composed draft of `bytes` for the Drafts folder `drafts_remote` of `account`, consistent in every part.
    DraftSnapshot snapshot(std::int64_t account, std::int64_t target, std::string_view drafts_remote,
                           std::string_view bytes, std::optional<DraftSave::Existing> existing = std::nullopt) {
        // The same facts appear more than once here: the bytes also determine the fingerprint and
        // the size, and the target folder is given both by local id and by remote name. A save
        // compares them, so `drafts_remote` has to be the remote id of folder `target`, and a new
        // field derived from the bytes must be filled from `bytes` too.
        DraftSnapshot s;
        s.target_folder_id = LocalId(target);
        s.existing = existing;
        s.projection.raw.assign(bytes.begin(), bytes.end());
        s.projection.fingerprint = contracts::Fingerprint::of(bytes);
        s.projection.received_at = contracts::DateTime::from_unix(1'700'000'000, 500'000'000);
        s.projection.flags.seen = true;
        s.projection.flags.draft = true;
        s.composed.summary.folder = RemoteRef{LocalId(account), std::string(drafts_remote), std::nullopt};
        s.composed.summary.size = bytes.size();
        s.composed.summary.subject = "Plan";
        s.composed.summary.from = {contracts::Address{"Me", "me@example.org"}};
        s.composed.complete = true;
        s.document = records::SearchDocument{"Plan", "Me me@example.org", "", std::string(bytes), ""};
        return s;
    }
    // A managed draft of another account, uploaded as `remote_id`.
    LocalId draft_of(std::int64_t account, std::int64_t folder, std::string remote_id) {
        // The remote id goes into the raw text, so drafts with different ids also have different
        // bytes and do not share a blob.
        auto id = insert_test_message(db(), account, folder, TestMessage{.subject = "Plan", .raw = "draft " + remote_id});
        EXPECT_TRUE(id);
        // The inserted row is an ordinary message until this update sets both flags and adds the
        // draft entry to its sidecar. The revision of 1 written here is the one discard_draft must
        // be given, and quoting 2 counts as a stale editor.
        run("UPDATE messages SET draft=1,seen=1,remote_id=?2,sidecar_json=json_set(sidecar_json,'$.draft',"
            "json_object('version',1,'revision',1)) WHERE id=?1",
            {*id, remote_id});
        return *id;
    }
    // Counts rows whatever their refcount, so a blob that was stored and then released still shows
    // up if its row remains.
    std::int64_t blobs() { return value("SELECT count(*) FROM blobs"); }
};

// The unspoiled form of this snapshot is accepted in SavingKeepsExactlyTheReferencesItsRowsHold,
// so each refusal here comes from the one thing its case changes.
TEST_F(ComposerDraftsTest, AnUnsoundSnapshotIsRefusedBeforeItsBytesAreStored) {
    // Both extra folders carry the drafts role, which shows that the role alone does not make a
    // folder a valid target: one is virtual and the other belongs to a different account.
    const auto virtual_drafts = add_folder(account_, "drafts", true, "VDrafts");
    const auto other = add_account("imap");
    const auto other_drafts = add_folder(other, "drafts", false, "Drafts");
    struct Case {
        const char* name;
        // A std::function is needed because some cases capture folder ids that exist only at run
        // time.
        std::function<void(DraftSnapshot&)> spoil;
        std::string_view text;
    };
    // The first six cases break the snapshot's own consistency and the last four its target, and
    // each group has its own error text. The text \"composed\" has 8 bytes, so the size case
    // claims 9. The case with the other remote name leaves the local id pointing at the right
    // folder, so only the disagreement between the two can cause the refusal.
    const Case cases[] = {
        {"not seen", [](DraftSnapshot& s) { s.projection.flags.seen = false; }, texts::kInvalidDraftSnapshot},
        {"not a draft", [](DraftSnapshot& s) { s.projection.flags.draft = false; }, texts::kInvalidDraftSnapshot},
        {"deleted", [](DraftSnapshot& s) { s.projection.flags.deleted = true; }, texts::kInvalidDraftSnapshot},
        {"not read back whole", [](DraftSnapshot& s) { s.composed.complete = false; }, texts::kInvalidDraftSnapshot},
        {"size differs", [](DraftSnapshot& s) { s.composed.summary.size += 1; }, texts::kInvalidDraftSnapshot},
        {"fingerprint of other bytes",
         [](DraftSnapshot& s) { s.projection.fingerprint = contracts::Fingerprint::of(std::string_view("other")); },
         texts::kInvalidDraftSnapshot},
        {"into Sent", [&](DraftSnapshot& s) { s.target_folder_id = LocalId(sent_); }, texts::kDraftTargetNotDrafts},
        {"into a virtual Drafts", [&](DraftSnapshot& s) { s.target_folder_id = LocalId(virtual_drafts); },
         texts::kDraftTargetNotDrafts},
        {"composed for another Drafts folder",
         [](DraftSnapshot& s) { s.composed.summary.folder.remote_id = "Shared/Drafts"; }, texts::kDraftTargetNotDrafts},
        {"into another account's Drafts", [&](DraftSnapshot& s) { s.target_folder_id = LocalId(other_drafts); },
         texts::kDraftTargetNotDrafts},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since the save consumes it and one case's damage must not
        // reach the next.
        DraftSnapshot s = snapshot(account_, drafts_, "Drafts", "composed");
        c.spoil(s);
        auto refused = save_draft_snapshot(store(), std::move(s));
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.error().kind(), StoreErrorKind::Invalid) << c.name;
        EXPECT_EQ(refused.error().text(), c.text) << c.name;
    }
    // Checked after all cases, because a check made only once the bytes were stored would have
    // left blob rows behind even if the message insert was then refused.
    EXPECT_EQ(blobs(), 0);
    EXPECT_EQ(value("SELECT count(*) FROM messages"), 0);
}

// The saved draft keeps the one reference its bytes were stored with; a refused save gives it back. Either way no
// reference is left over or given back twice.
TEST_F(ComposerDraftsTest, SavingKeepsExactlyTheReferencesItsRowsHold) {
    // A local account queues no upload, so the message row is the only holder and the expected
    // count is 1.
    const auto local = add_account("local");
    const auto local_drafts = add_folder(local, "drafts", false, "drafts");
    auto first = save_draft_snapshot(store(), snapshot(local, local_drafts, "drafts", "version one"));
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(first->revision, 1u);
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("version one"))), 1);
    expect_blob_refs_match_holders(db());

    // Quoting revision 1 matches the stored one, so the draft is replaced in place: the id stays
    // and the revision goes from 1 to 2.
    auto second = save_draft_snapshot(
        store(), snapshot(local, local_drafts, "drafts", "version two", DraftSave::Existing{first->id, 1}));
    ASSERT_TRUE(second) << to_string(second.error());
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->revision, 2u);
    auto editable = get_editable_draft(store(), first->id);
    ASSERT_TRUE(editable) << to_string(editable.error());
    EXPECT_EQ(editable->revision, 2u);
    expect_blob_refs_match_holders(db());

    // The draft is at revision 2 by now, so an editor still quoting 1 gets a Conflict instead of
    // overwriting newer text. The refused bytes must end with no reference, and \"version two\"
    // must keep its single one.
    auto stale = save_draft_snapshot(
        store(), snapshot(local, local_drafts, "drafts", "from an old editor", DraftSave::Existing{first->id, 1}));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind(), StoreErrorKind::Conflict);
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("from an old editor"))), 0);
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("version two"))), 1);
    expect_blob_refs_match_holders(db());

    // A server account's draft is also held by its queued upload.
    auto uploaded = save_draft_snapshot(store(), snapshot(account_, drafts_, "Drafts", "for the server"));
    ASSERT_TRUE(uploaded) << to_string(uploaded.error());
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("for the server"))), 2);
}

// Local Folders holds its drafts alone, so a discard removes one at once with its blob reference; an IMAP draft is
// hidden and its server copy deleted by the queued discard, as on the other servers; a POP3 account keeps none.
TEST_F(ComposerDraftsTest, ADraftIsDiscardedWhereverItIsKept) {
    const auto local = add_account("local");
    const auto local_drafts = add_folder(local, "drafts", false, "drafts");
    auto kept = save_draft_snapshot(store(), snapshot(local, local_drafts, "drafts", "written offline"));
    ASSERT_TRUE(kept) << to_string(kept.error());
    // Created before announced() is emptied, so that its own insertion cannot appear among the
    // changes checked below.
    const LocalId imap_draft = managed_draft("imap-draft");
    announced();

    // On success the result names the account that held the draft.
    auto gone = discard_draft(store(), kept->id, 1);
    ASSERT_TRUE(gone) << to_string(gone.error());
    EXPECT_EQ(*gone, LocalId(local));
    EXPECT_EQ(value("SELECT count(*) FROM messages WHERE id=" + kept->id.to_string()), 0);
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("written offline"))), 0);
    // The folder's stored total has to follow the removal, and the next check shows that nothing
    // was queued, as there is no server copy to delete.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(local_drafts)), 0);
    EXPECT_EQ(value("SELECT count(*) FROM local_ops WHERE account_id=" + std::to_string(local)), 0);
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(
        changes[0],
        (StoreChange{LocalId(local_drafts), {kept->id}, LocalId(local), ChangeAction::Removed, ChangeKind::Messages}));
    // Asked again, there is nothing left to discard.
    EXPECT_EQ(discard_draft(store(), kept->id, 1).error().kind(), StoreErrorKind::NotFound);
    expect_blob_refs_match_holders(db());

    auto imap = discard_draft(store(), imap_draft, 1);
    ASSERT_TRUE(imap) << to_string(imap.error());
    // Unlike the local draft, this row stays in place and is only marked, because the queued
    // operation still has to delete the server copy.
    EXPECT_EQ(value("SELECT discarded FROM messages WHERE id=" + imap_draft.to_string()), 1);
    // The kind column holds a JSON string, so the double quotes are part of the value being
    // compared.
    EXPECT_EQ(
        value("SELECT count(*) FROM local_ops WHERE kind='\"Delete\"' AND account_id=" + std::to_string(account_)), 1);

    const auto pop3 = add_account("pop3");
    EXPECT_FALSE(account_discards_drafts(store(), LocalId(pop3)).value());
    EXPECT_TRUE(account_discards_drafts(store(), LocalId(local)).value());
}

// Follows one server draft through its states and calls discard_draft in each. A wrong revision is
// an error, the first valid call and a repeat while queued both return the account, and a call
// after completion returns an empty optional.
TEST_F(ComposerDraftsTest, ADiscardHidesTheDraftUntilTheServerHasDeletedIt) {
    const auto ews = add_account("ews");
    const auto ews_drafts = add_folder(ews, "drafts", false, "drafts-id");
    const LocalId draft = draft_of(ews, ews_drafts, "AAMkDraft");
    const LocalId plain = insert_test_message(db(), account_, inbox_, TestMessage{.raw = "plain"}).value();

    auto editable = get_editable_draft(store(), draft);
    ASSERT_TRUE(editable) << to_string(editable.error());
    EXPECT_EQ(editable->record.account_id, LocalId(ews));
    EXPECT_EQ(get_editable_draft(store(), plain).error().text(), texts::kNotManagedDraft);

    // The stored revision is 1, so 2 is refused. The refusal must leave the draft untouched, which
    // the successful discard with revision 1 further down relies on.
    auto stale = discard_draft(store(), draft, 2);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), texts::kDraftChangedBeforeDiscard);
    EXPECT_EQ(discard_draft(store(), LocalId(987654), 1).error().kind(), StoreErrorKind::NotFound);
    announced();

    auto discarded = discard_draft(store(), draft, 1);
    ASSERT_TRUE(discarded) << to_string(discarded.error());
    EXPECT_EQ(*discarded, LocalId(ews));
    EXPECT_EQ(value("SELECT discarded FROM messages WHERE id=" + draft.to_string()), 1);
    // The payload names the draft by its local id, not by the remote id, so the row has to survive
    // until the operation is finished.
    EXPECT_EQ(text(db(), "SELECT kind||payload_json FROM local_ops"),
              "\"Delete\"{\"version\":2,\"draft_id\":\"" + draft.to_string() + "\"}");
    // The message row still exists here, yet the folder total is already 0: a discarded draft
    // stops counting as soon as it is hidden.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(ews_drafts)), 0);
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0],
              (StoreChange{LocalId(ews_drafts), {draft}, LocalId(ews), ChangeAction::Removed, ChangeKind::Messages}));
    EXPECT_EQ(get_editable_draft(store(), draft).error().text(), texts::kDraftQueuedOrDiscarded);

    // The writer's change counter is read before and after the repeat, which catches any row
    // written, including a second queued operation or a mark set again to the same value.
    const auto before = writer_total_changes(store());
    auto again = discard_draft(store(), draft, 1);
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_EQ(*again, LocalId(ews));
    EXPECT_EQ(writer_total_changes(store()), before);
    EXPECT_TRUE(announced().empty());

    // The order matters: the session locks the account, the claim puts the operation into that
    // session, and the completion acts on whatever the session holds.
    auto session = lock_account_outbound(handle(), LocalId(ews));
    ASSERT_TRUE(session) << to_string(session.error());
    auto claimed = claim_next_local_op(*session);
    // Two layers are tested: the outer one says the claim did not fail, the inner one that there
    // was an operation to claim.
    ASSERT_TRUE(claimed && *claimed) << (claimed ? "nothing claimed" : to_string(claimed.error()));
    ASSERT_TRUE(std::holds_alternative<claimed::DraftDiscard>(**claimed));
    // The flag tells whether the server refused, so false means that the server copy is gone and
    // the row may go too.
    ASSERT_TRUE(complete_deletion_op(*session, false));
    auto gone = discard_draft(store(), draft, 1);
    ASSERT_TRUE(gone) << to_string(gone.error());
    // An empty optional rather than NotFound: a discard that has been carried out is told apart
    // from an id that never existed, such as 987654 above.
    EXPECT_EQ(*gone, std::nullopt);
    expect_blob_refs_match_holders(db());
}

}  // namespace composer_drafts_test
}  // namespace quillpost::store::testing
