#include <gtest/gtest.h>

#include "actor_fakes.hpp"
#include "quillpost/sync/round.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace {

using namespace testing;

// The store-backed checks of the round, against a real (empty) store.
class RoundStoreStepsTest : public ::testing::Test {
  protected:
    template <class T>
    T await(rt::Awaitable<T> awaitable) { return await_on(runtime_, std::move(awaitable)); }

    TestStore store_;
    ScriptedSteps unused_;  // only for its store-backed defaults, called through the base class
    Runtime runtime_;
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
};

TEST_F(RoundStoreStepsTest, AnAccountWithoutLocalWorkIsNotBusy) {
    RoundSteps& steps = unused_;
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

}  // namespace
}  // namespace quillpost::sync
