#include <gtest/gtest.h>

#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace account_lists_test {

using Wake = RecordingSync::Wake;

void remove_elsewhere(store::Store& store, LocalId account) {
    execute(store, "INSERT OR IGNORE INTO configuration_accounts(uuid,account_id) VALUES('uuid-'||?1,?1)",
            {account.value()});
    execute(store,
            "INSERT INTO configuration_records(key,counter,device,value_json) "
            "SELECT 'deleted/'||uuid,1,'other-device','true' FROM configuration_accounts WHERE account_id=?1",
            {account.value()});
}

const CoreError kRemovedElsewhere{
    "Conflict",
    "Removed on another device. Mail synchronization is paused. Local drafts, unfinished changes or active "
    "transfers are protected. Resolve them or confirm removal on this device.",
    false};

TEST(AccountSyncRequestTest, WakesEligibleAccountsOnly) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId a = add_account(f.store(), contracts::AccountKind::Imap, "a@example.org");
    const LocalId b = add_account(f.store(), contracts::AccountKind::Imap, "b@example.org");
    const LocalId c = add_account(f.store(), contracts::AccountKind::Pop3, "c@example.org");
    remove_elsewhere(f.store(), b);

    ASSERT_TRUE(f.await(request_account_sync(core, std::nullopt)));
    EXPECT_EQ(f.sync->taken_wakes(), (std::vector<Wake>{{a, false}, {c, false}}));

    struct Case {
        std::optional<LocalId> account;
        std::optional<CoreError> error;
        std::vector<Wake> woken;
    };
    const CoreError not_found{"NotFound", "Item not found", false};
    const std::vector<Case> cases = {
        {c, std::nullopt, {{c, false}}},
        {b, kRemovedElsewhere, {}},
        {LocalId(9999), not_found, {}},
        // Local Folders is listed but never woken.
        {core.local_account_id(), std::nullopt, {}},
    };
    for (const auto& test : cases) {
        auto result = f.await(request_account_sync(core, test.account));
        if (test.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *test.error);
        } else {
            EXPECT_TRUE(result);
        }
        EXPECT_EQ(f.sync->taken_wakes(), test.woken);
    }

    // A marked account is gone from the lists.
    execute(f.store(), "INSERT INTO settings(key,value_json) VALUES(?1,'true')", {store::account_removal_key(a)});
    auto marked = f.await(request_account_sync(core, a));
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), not_found);
    auto folders = f.await(list_folders(core, a));
    ASSERT_TRUE(folders);
    EXPECT_TRUE(folders->empty());

    // While synchronisation is switched off, requests succeed and wake nothing.
    core.set_sync_enabled(false);
    EXPECT_TRUE(f.await(request_account_sync(core, c)));
    EXPECT_TRUE(f.await(refresh_account_lifecycle(core, c)));
    EXPECT_TRUE(f.sync->taken_wakes().empty());
}

TEST(AccountSyncRequestTest, TheFirstRefusedWakeStopsTheWalk) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId a = add_account(f.store(), contracts::AccountKind::Imap, "a@example.org");
    const LocalId b = add_account(f.store(), contracts::AccountKind::Imap, "b@example.org");
    const CoreError unavailable{"Protocol", "Sync scheduler unavailable", false};
    f.sync->refuse.emplace(a, unavailable);
    auto result = f.await(request_account_sync(core, std::nullopt));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), unavailable);
    EXPECT_EQ(f.sync->taken_wakes(), (std::vector<Wake>{{a, false}}));
    (void)b;
}

TEST(AccountLifecycleTest, RefreshAsksForANewProvider) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId a = add_account(f.store(), contracts::AccountKind::Imap, "a@example.org");
    ASSERT_TRUE(f.await(refresh_account_lifecycle(core, a)));
    EXPECT_EQ(f.sync->taken_wakes(), (std::vector<Wake>{{a, true}}));
    ASSERT_TRUE(f.await(refresh_account_lifecycle(core, core.local_account_id())));
    EXPECT_TRUE(f.sync->taken_wakes().empty());
    remove_elsewhere(f.store(), a);
    auto refused = f.await(refresh_account_lifecycle(core, a));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRemovedElsewhere);
    EXPECT_EQ(f.await(check_account_not_removed(core, a)).error(), kRemovedElsewhere);
}

TEST(AccountLifecycleTest, RemovalMarksUnschedulesAndWakesTheCleanup) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId a = add_account(f.store(), contracts::AccountKind::Imap, "a@example.org");

    auto local = f.await(begin_account_removal(core, core.local_account_id()));
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error(), (CoreError{"Protocol", "Local Folders cannot be removed", false}));

    ASSERT_TRUE(f.await(begin_account_removal(core, a)));
    EXPECT_EQ(f.sync->unscheduled, std::vector<LocalId>{a});
    EXPECT_EQ(read_number(f.store(), "SELECT count(*) FROM settings WHERE key=?1", {store::account_removal_key(a)}), 1);
    auto accounts = f.await(list_accounts(core));
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), 1u);
    // The cleanup's wake-up was kept for it.
    bool woken = false;
    f.runtime.spawn([&]() -> rt::Awaitable<void> {
        co_await core.account_removal_wake().notified();
        woken = true;
    });
    EXPECT_TRUE(f.runtime.run_until([&] { return woken; }));
}

TEST(AccountListsTest, JobListShowsTheNewestFiveHundred) {
    CoreFixture f;
    Core& core = f.started();
    const contracts::Scope scope{core.local_account_id(), {}, {}, {}, false};
    ASSERT_TRUE(
        store::insert_job(f.store(), contracts::JobKind::ExportFile, scope, scope, contracts::JsonValue::Object{}, 0));
    execute(f.store(),
            "INSERT INTO jobs(kind,source_json,target_json,options_json,state,created_at,updated_at) "
            "SELECT j.kind,j.source_json,j.target_json,j.options_json,'done',j.created_at,j.updated_at FROM jobs j,"
            "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<599) SELECT i FROM n)");
    auto jobs = f.await(list_jobs(core));
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 500u);
    EXPECT_EQ(jobs->front().id, LocalId(600));
    EXPECT_EQ(jobs->back().id, LocalId(101));
}

}  // namespace account_lists_test
}  // namespace quillpost::core::testing
