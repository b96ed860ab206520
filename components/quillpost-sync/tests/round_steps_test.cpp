/*
 * Asks the default RoundSteps queries what a store holds for an account: whether outbound work is
 * pending, what its download policy is and when its next delayed send is due. The fixture's await
 * blocks until the coroutine has answered. Answers come back as expected values, so a store that
 * could not answer is told apart from an answer of "no" or "none".
 */
#include <gtest/gtest.h>

#include "actor_fakes.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/round.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace round_steps_test {

using namespace testing;

// The store-backed checks of the round, against a real (empty) store.
class RoundStoreStepsTest : public ::testing::Test {
  protected:
    template <class T>
    T await(rt::Awaitable<T> awaitable) { return await_on(runtime_, std::move(awaitable)); }

    TestStore store_;
    ScriptedSteps unused_;  // only for its store-backed defaults, called through the base class
    Runtime runtime_;
    // Built from store_ and runtime_, so it has to be declared after both; it is then also
    // destroyed before them.
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
};

TEST_F(RoundStoreStepsTest, AnAccountWithoutLocalWorkIsNotBusy) {
    RoundSteps& steps = unused_;
    // The qualified name turns virtual dispatch off, so the default in RoundSteps runs whatever
    // ScriptedSteps overrides.
    auto pending = await(steps.RoundSteps::outbound_pending(worker_, contracts::LocalId(1)));
    ASSERT_TRUE(pending) << sync_store_error_text(pending.error());
    EXPECT_FALSE(*pending);
}

TEST_F(RoundStoreStepsTest, TheDownloadPolicyOfAMissingAccountIsAStoreError) {
    RoundSteps& steps = unused_;
    auto on_open = await(steps.RoundSteps::download_on_open(worker_, contracts::LocalId(42)));
    ASSERT_FALSE(on_open);
    EXPECT_TRUE(on_open.error().is_store(store::StoreErrorKind::NotFound)) << sync_store_error_text(on_open.error());
}

// The actor plans its next round from this answer: only a pending send whose time is still ahead counts.
TEST_F(RoundStoreStepsTest, TheNextSendTimeIsTheEarliestDelayedSendStillAhead) {
    // next_send_time is handed no clock, so the times are set from the system clock, with an
    // hour's margin so that none of them falls due while the test runs.
    const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                           .count();
    auto queued = store::write_transaction(
        *store_.handle, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
            if (auto account = store::run_statement(
                    db, "INSERT INTO accounts(id,kind,display_name,email,colour,settings_json,created_at) "
                        "VALUES(50,'imap','A','a@example.org','#123456','{}',0)");
                !account) {
                return std::unexpected(store::StoreError(account.error()));
            }
            // Each row rules out one wrong answer: ahead + 60 is pending but later, ahead - 30 is
            // earlier but failed, and 1 is pending but long past. That leaves ahead.
            for (const auto& [not_before, state] : {std::pair<std::int64_t, std::string_view>{ahead + 60, "pending"},
                                                    {ahead, "pending"},
                                                    {ahead - 30, "failed"},
                                                    {1, "pending"}}) {
                auto done = store::run_statement(
                    db,
                    "INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(50,'\"Send\"',"
                    "json_object('not_before',?1),?2,0)",
                    {not_before, state});
                if (!done) return std::unexpected(store::StoreError(done.error()));
            }
            return {};
        });
    ASSERT_TRUE(queued);
    RoundSteps& steps = unused_;
    auto next = await(steps.RoundSteps::next_send_time(worker_, contracts::LocalId(50)));
    ASSERT_TRUE(next) << sync_store_error_text(next.error());
    EXPECT_EQ(*next, std::optional<std::int64_t>(ahead));
    // Account 51 has no operations. The call still succeeds, with an empty optional, and does not
    // pick up the time queued for account 50.
    auto other = await(steps.RoundSteps::next_send_time(worker_, contracts::LocalId(51)));
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
}

}  // namespace round_steps_test
}  // namespace quillpost::sync
