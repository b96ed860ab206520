/*
 * Checks the guards around removing an account: a marked account refuses new submissions,
 * unfinished transfers block the removal, and the clean-up steps report what they could not do.
 * Each test writes the marker, job or sidecar state directly with SQL, then calls the guard and
 * compares its error text or result. Reference counts show whether a refused or repeated call
 * changed stored blobs.
 */
#include "accounts/removal_guards.hpp"

#include "connections.hpp"
#include "outbound_fixture.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store::testing {
namespace removal_guards_test {

using contracts::LocalId;
class RemovalGuardsTest : public OutboundFixture {};

TEST_F(RemovalGuardsTest, AMarkedAccountTakesNoNewWork) {
    // The marker's key ends in the account id. Asking for 7 while 17 is marked shows that the id
    // is matched whole, not as a suffix.
    run("INSERT INTO settings(key,value_json) VALUES('internal.account_removal.17','true')");
    EXPECT_TRUE(ensure_account_not_removing(db(), LocalId(7)));
    EXPECT_EQ(ensure_account_not_removing(db(), LocalId(17)).error().text(), texts::kAccountBeingRemoved);
    const LocalId draft = managed_draft("srv-1");
    mark_for_removal(account_);
    const std::string_view wire = "wire";
    // Revision 1 is the default of managed_draft(), so the request agrees with the stored draft
    // and the removal marker is what stops it.
    auto queued = queue_prepared_submission(
        store(), SubmissionRequest{draft, 1, {false, "me@example.org", {"you@example.org"}}, 0, true, std::nullopt},
        {reinterpret_cast<const std::uint8_t*>(wire.data()), wire.size()}, std::nullopt);
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().text(), texts::kAccountBeingRemoved);
    // The refused submission leaves no reference on the wire bytes; refcount() also gives 0 when
    // no blob row exists.
    EXPECT_EQ(refcount(contracts::Fingerprint::of(wire)), 0);
}

TEST_F(RemovalGuardsTest, UnfinishedTransfersKeepTheAccount) {
    const std::string scope = "{\"account_id\":" + std::to_string(account_) + "}";
    // The source names account 99, so the job concerns this account through its target alone. A
    // failed job still blocks the removal.
    run("INSERT INTO jobs(kind,source_json,target_json,state,created_at,updated_at) VALUES('\"MoveMessages\"',"
        "'{\"account_id\":99}',?1,'failed',0,0)",
        {scope});
    const std::int64_t job = last_id();
    EXPECT_EQ(ensure_no_account_transfers(db(), account()).error().text(), texts::kAccountTransfersPending);
    run("UPDATE jobs SET state='cancelled'");
    EXPECT_TRUE(ensure_no_account_transfers(db(), account()));
    // The job stays cancelled, yet one remaining item row is enough to block the removal again.
    run("INSERT INTO job_items(job_id,seq,kind,local_id,fingerprint) VALUES(?1,0,'\"Message\"',1,zeroblob(32))", {job});
    EXPECT_FALSE(ensure_no_account_transfers(db(), account()));
}

TEST_F(RemovalGuardsTest, CleanUpStepsRefuseWhatCannotBeUndone) {
    const std::int64_t message = insert_test_message(db(), account_, inbox_, TestMessage{}).value().value();
    ASSERT_TRUE(purge_message_search_terms(db(), LocalId(message)));
    EXPECT_EQ(value("SELECT count(*) FROM messages_fts_map"), 0);
    EXPECT_TRUE(purge_message_search_terms(db(), LocalId(message)));  // nothing left to remove
    const std::int64_t other = insert_test_message(db(), account_, inbox_, TestMessage{.raw = "other"}).value().value();
    // Without the sidecar's $.index entry the purge fails with an error, whereas repeating it on
    // an already purged message succeeds.
    run("UPDATE messages SET sidecar_json=json_remove(sidecar_json,'$.index') WHERE id=?1", {other});
    EXPECT_EQ(purge_message_search_terms(db(), LocalId(other)).error().text(), texts::kCleanupTermsMissing);

    const auto held = retained("held once");
    EXPECT_EQ(release_account_cache_blob(db(), held), true);
    EXPECT_EQ(refcount(held), 0);
    // Already at 0, or never stored: nothing changes and the caller learns of it.
    EXPECT_EQ(release_account_cache_blob(db(), held), false);
    // The count stays at 0 and does not drop to -1.
    EXPECT_EQ(refcount(held), 0);
    EXPECT_EQ(release_account_cache_blob(db(), contracts::Fingerprint::of(std::string_view("never"))), false);
}

}  // namespace removal_guards_test
}  // namespace quillpost::store::testing
