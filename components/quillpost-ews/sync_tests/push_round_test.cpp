// The sync engine's push path over the Exchange provider against the fake: the account's actor runs its first round
// and then waits with its timer never due (the test's clock stands still), so a message delivered to the mailbox
// afterwards reaches the store only through the streaming notification that wakes the next round.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_ews_server.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/ews/ews_provider.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/actor.hpp"
#include "store_rows.hpp"
#include "support.hpp"

namespace quillpost::ews {
namespace {

using namespace sync::testing;
using testing::FakeAuth;
using testing::FakeEwsServer;

std::int64_t stored_messages(store::Store& store, contracts::LocalId account) {
    auto count = store::read_with(store, [&](sqlite3& db) -> std::expected<std::int64_t, store::StoreError> {
        auto value =
            store::query_value<std::int64_t>(db, "SELECT count(*) FROM messages WHERE account_id=?1", {account});
        if (!value) return std::unexpected(store::StoreError(value.error()));
        return *value;
    });
    return count.value_or(-1);
}

TEST(EwsPushRound, NewMailReachesTheStoreWithinSecondsThroughPushAlone) {
    FakeEwsServer fake(FakeAuth::Basic, "alice", "pw");
    const std::string inbox = fake.folder_id("inbox");
    fake.add_item(inbox, "before");
    TempDir dir;
    auto opened = store::open_store(dir.path());
    ASSERT_TRUE(opened);
    store::Store& store = **opened;
    const contracts::LocalId account(
        write_row(store,
                  "INSERT INTO accounts(kind,display_name,email,colour,settings_json,created_at) VALUES('ews','Alice',"
                  "'alice@contoso.example','#123456','{\"kind\":\"ExchangeEws\",\"email\":\"alice@contoso.example\","
                  "\"display_name\":\"Alice\",\"colour\":\"#123456\",\"sync_window\":\"All\",\"endpoints\":{}}',0)"));
    EwsProviderOptions options;
    options.extra_ca_pem = fake.ca_pem();
    auto provider = make_ews_provider(account, std::move(options));
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = "alice@contoso.example";
    settings.endpoints["ews_url"] = fake.url();
    auto checked = provider->check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {});
    ASSERT_TRUE(checked) << contracts::provider_error_message(checked.error());

    Runtime runtime;
    contracts::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
    contracts::runtime::ManualTimers timers{clock};
    const sync::ActorEnvironment environment{store::StorageWorker(*opened, runtime.pool.get_executor()),
                                             runtime.pool.get_executor(),
                                             runtime.io.get_executor(),
                                             &timers,
                                             std::make_shared<sync::RoundSteps>(),
                                             contracts::runtime::FairSemaphore::create(4),
                                             sync::RoundLimits{}};
    auto actor = sync::spawn_sync_actor(environment, provider, account);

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

    actor.task.abort();
    runtime.run_until([&] { return actor.task.finished(); });
}

}  // namespace
}  // namespace quillpost::ews
