// The sync engine's push path over the Exchange provider against the fake: the account's actor runs its first round
// and then waits with its timer never due (the test's clock stands still), so a message delivered to the mailbox
// afterwards reaches the store only through the streaming notification that wakes the next round.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ews_actor.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"

namespace quillpost::ews {
namespace {

using namespace sync::testing;
using testing::FakeEwsServer;

class EwsPushRound : public testing::EwsActorTest {};

std::int64_t stored_messages(store::Store& store, contracts::LocalId account) {
    auto count = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value =
            store::query_value<std::int64_t>(db, "SELECT count(*) FROM messages WHERE account_id=?1", {account});
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    return count.value_or(-1);
}

TEST_F(EwsPushRound, NewMailReachesTheStoreWithinSecondsThroughPushAlone) {
    FakeEwsServer& fake = fake_;
    const std::string inbox = fake.folder_id("inbox");
    fake.add_item(inbox, "before");
    start();
    store::Store& store = *store_;
    const contracts::LocalId account = account_;
    Runtime& runtime = runtime_;
    auto actor = spawn();

    // The first round stores what the mailbox holds and opens the stream.
    ASSERT_TRUE(runtime.run_until(
        [&] { return stored_messages(store, account) == 1 && fake.requests("GetStreamingEvents") >= 1; }, 30s));
    const std::size_t rounds = fake.requests("SyncFolderItems");

    fake.add_item(inbox, "delivered");
    const auto delivered = std::chrono::steady_clock::now();
    EXPECT_TRUE(runtime.run_until([&] { return stored_messages(store, account) == 2; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - delivered, 5s);
    EXPECT_GT(fake.requests("SyncFolderItems"), rounds);
    EXPECT_EQ(fake.requests("Subscribe"), 1u);  // the stream stays open across rounds
    EXPECT_TRUE(fake.violations().empty());

    stop(actor);
}

}  // namespace
}  // namespace quillpost::ews
