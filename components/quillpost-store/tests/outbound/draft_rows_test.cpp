/*
 * Saves drafts through save_draft_rows on a real store, then reads back the message rows, queued
 * operations, folder counters and blob reference counts that result. folder() and save() build the
 * two inputs of a save; ids, SQL helpers and the outbound guard come from the inherited fixture.
 * The upload tests go further: they take the guard, claim the queued operation and complete it
 * with a server reference. The claim must come first, because complete_draft_upload gets just the
 * guard and the reference and so works on what that session has claimed.
 */
#include "outbound_fixture.hpp"
#include "quillpost/store/outbound/drafts.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "records/draft_payloads.hpp"

namespace quillpost::store::testing {
namespace draft_rows_test {

using contracts::LocalId;
using contracts::RemoteRef;
class DraftRowsTest : public OutboundFixture {
  protected:
    // Both account fields get the fixture's account, and the remote id is not looked up from `id`,
    // so a test that targets another account or folder has to supply the matching values itself.
    contracts::Folder folder(std::int64_t id, std::string remote_id = "Drafts") {
        contracts::Folder f;
        f.id = LocalId(id);
        f.account_id = account();
        f.remote = RemoteRef{account(), std::move(remote_id), std::nullopt};
        return f;
    }
    // The caller's part of a save: the bytes stored with one reference.
    DraftSave save(std::string_view bytes, std::optional<DraftSave::Existing> existing = std::nullopt) {
        DraftSave s;
        s.existing = existing;
        // This already writes to the store: retained() adds one blob reference before
        // save_draft_rows runs. A count of 2 after a first save is therefore this reference plus
        // one added by the save.
        s.blob_hash = retained(bytes);
        s.snapshot.raw.assign(bytes.begin(), bytes.end());
        s.snapshot.fingerprint = s.blob_hash;
        s.snapshot.received_at = contracts::DateTime::from_unix(1'700'000'000, 250'000'000);
        s.snapshot.flags.draft = true;
        s.snapshot.flags.seen = true;
        s.message.from = {{"Me", "me@example.org"}};
        s.message.subject = std::string(bytes);
        s.document = records::SearchDocument{std::string(bytes), "Me", "", "", ""};
        return s;
    }
    std::string op_payload(std::int64_t id) { return text_of("SELECT payload_json FROM local_ops WHERE id=?1", id); }
};

TEST_F(DraftRowsTest, AServerAccountsDraftIsQueuedForUploadAtEveryRevision) {
    // The result is dropped on purpose; the next call is expected to hold the one change made by
    // the save.
    announced();
    auto first = save_draft_rows(store(), folder(drafts_), save("v1"));
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_EQ(first->revision, 1u);
    const LocalId draft = first->id;
    // The row has no remote id until an upload is completed.
    EXPECT_EQ(value("SELECT remote_id IS NULL FROM messages WHERE id=" + draft.to_string()), 1);
    const std::int64_t create = value("SELECT max(id) FROM local_ops");
    // The kind column holds JSON text, so the quotation marks are part of the expected value.
    EXPECT_EQ(text_of("SELECT kind FROM local_ops WHERE id=?1", create), "\"CreateDraft\"");
    auto payload = records::deserialize_draft_payload(op_payload(create));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->version, 2);
    EXPECT_EQ(payload->revision, 1u);
    EXPECT_EQ(payload->folder.remote_id, "Drafts");
    // The row and the upload each hold the bytes.
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("v1"))), 2);
    const auto changes = announced();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].folder_id, LocalId(drafts_));

    // Moves the stored revision straight to 7 without six more saves. The next save names 7 as the
    // revision it replaces, matches, and becomes 8.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.draft.revision',7) WHERE id=?1", {draft});
    auto eighth = save_draft_rows(store(), folder(drafts_), save("v8", DraftSave::Existing{draft, 7}));
    ASSERT_TRUE(eighth) << to_string(eighth.error());
    EXPECT_EQ(eighth->revision, 8u);
    EXPECT_EQ(text_of("SELECT kind FROM local_ops WHERE id=?1", value("SELECT max(id) FROM local_ops")), "\"UpdateDraft\"");
    // The replaced content's reference goes back; the first upload still holds its own.
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("v1"))), 1);
    // The row is now at revision 8, so a save that still names 7 is refused. It must not queue
    // anything either: the count stays at 2, one create and one update.
    auto stale = save_draft_rows(store(), folder(drafts_), save("v8b", DraftSave::Existing{draft, 7}));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), texts::kDraftChangedElsewhere);
    EXPECT_EQ(value("SELECT count(*) FROM local_ops"), 2);

    // 4294967295 is the largest 32-bit unsigned value. The save names the same number, so it is
    // not stale, and the refusal comes from having no next revision instead of wrapping to 0.
    run("UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.draft.revision',4294967295) WHERE id=?1", {draft});
    auto exhausted = save_draft_rows(store(), folder(drafts_), save("v9", DraftSave::Existing{draft, 4294967295u}));
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error().text(), texts::kDraftRevisionExhausted);
}

TEST_F(DraftRowsTest, ALocalDraftNamesItselfAndQueuesNothing) {
    const std::int64_t local = add_account("local");
    const std::int64_t local_drafts = add_folder(local, "drafts", false, "drafts");
    contracts::Folder target = folder(local_drafts);
    // folder() filled in the fixture's IMAP account, which does not own this folder.
    target.account_id = LocalId(local);
    auto saved = save_draft_rows(store(), target, save("local"));
    ASSERT_TRUE(saved) << to_string(saved.error());
    // With no server to name it, the draft's remote id is its own row id as text: row 5 would
    // store "5".
    EXPECT_EQ(text_of("SELECT remote_id FROM messages WHERE id=?1", saved->id.value()), saved->id.to_string());
    EXPECT_EQ(value("SELECT count(*) FROM local_ops"), 0);
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(local_drafts)), 1);
}

TEST_F(DraftRowsTest, OnlyARealDraftsFolderTakesDrafts) {
    const std::int64_t virtual_drafts = add_folder(account_, "drafts", true, "VDrafts");
    const std::int64_t shared = add_folder(account_, std::nullopt, false, "Shared/Drafts");
    // The folder has no role of its own, so shared_role is what makes it acceptable below. The
    // virtual folder is refused even though its role is "drafts".
    run("UPDATE folders SET shared_role='drafts',is_shared=1 WHERE id=?1", {shared});
    EXPECT_EQ(save_draft_rows(store(), folder(sent_, "Sent"), save("a")).error().kind(), StoreErrorKind::NotFound);
    EXPECT_EQ(save_draft_rows(store(), folder(virtual_drafts, "VDrafts"), save("b")).error().kind(),
              StoreErrorKind::NotFound);
    EXPECT_TRUE(save_draft_rows(store(), folder(shared, "Shared/Drafts"), save("c")));
}

// Drafts are counted as every other writer counts: visible messages only, memberships included.
TEST_F(DraftRowsTest, TheDraftsFolderCountsOnlyWhatItShows) {
    const LocalId discarded = managed_draft("srv-1");
    run("UPDATE messages SET discarded=1 WHERE id=?1", {discarded});
    // An unread message that lives in the inbox and belongs to Drafts just through the
    // message_folders row added next.
    const LocalId elsewhere = insert_test_message(db(), account_, inbox_, TestMessage{.seen = false}).value();
    run("INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)", {elsewhere, drafts_});
    ASSERT_TRUE(save_draft_rows(store(), folder(drafts_), save("counted")));
    // Three messages touch the folder: the discarded one is left out, while the new save and the
    // inbox member give 2. The save is marked seen, so the member alone makes the unread count 1.
    EXPECT_EQ(value("SELECT total_count FROM folders WHERE id=" + std::to_string(drafts_)), 2);
    EXPECT_EQ(value("SELECT unread_count FROM folders WHERE id=" + std::to_string(drafts_)), 1);
}

TEST_F(DraftRowsTest, AnUploadRecordsTheServerDraftOnceAndGivesItsBytesBack) {
    auto saved = save_draft_rows(store(), folder(drafts_), save("up"));
    ASSERT_TRUE(saved);
    // Gives the folders a token so that the check after completion can show that none is left.
    run("UPDATE folders SET sync_token='t'");
    OutboundGuard session = guard();
    auto claimed = claim_next_local_op(session);
    ASSERT_TRUE(claimed && *claimed);
    ASSERT_TRUE(std::holds_alternative<claimed::DraftUpload>(**claimed));
    // A reference from another account is refused without losing the claim, which is why the next
    // completion in the same session can still succeed.
    auto foreign = complete_draft_upload(session, RemoteRef{LocalId(999), "srv", std::nullopt});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(), texts::kInvalidDraftServerMapping);
    ASSERT_TRUE(complete_draft_upload(session, RemoteRef{account(), "srv-up", "1"}));
    // Success lets go of the guard, so the repeated completion at the end finds no active replay.
    // The upload's blob reference is gone too, leaving the row's own.
    EXPECT_FALSE(session.held());
    EXPECT_EQ(text_of("SELECT remote_id||'/'||remote_rev FROM messages WHERE id=?1", saved->id.value()), "srv-up/1");
    EXPECT_EQ(refcount(contracts::Fingerprint::of(std::string_view("up"))), 1);
    EXPECT_EQ(value("SELECT count(*) FROM folders WHERE sync_token IS NOT NULL"), 0);
    EXPECT_EQ(complete_draft_upload(session, RemoteRef{account(), "srv-up", "1"}).error().text(),
              texts::kNoActiveReplay);
}

TEST_F(DraftRowsTest, AnUploadOfADraftThatGainedAServerCopyMeanwhileIsRefused) {
    auto saved = save_draft_rows(store(), folder(drafts_), save("up"));
    ASSERT_TRUE(saved);
    OutboundGuard session = guard();
    ASSERT_TRUE(claim_next_local_op(session));
    // Changes the row between claim and completion, so the mapping differs from the one the upload
    // was claimed with.
    run("UPDATE messages SET remote_id='elsewhere' WHERE id=?1", {saved->id});
    auto refused = complete_draft_upload(session, RemoteRef{account(), "srv-up", std::nullopt});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), texts::kDraftMappingChanged);
    // Unlike a success, the refusal leaves the guard with the caller.
    EXPECT_TRUE(session.held());
}

}  // namespace draft_rows_test
}  // namespace quillpost::store::testing
