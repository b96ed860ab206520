// What start-up does to the stored policies and the sharing switch under each set of build options, the account
// status snapshot with accounts removed on another device, and the configuration workers' handles.

#include <gtest/gtest.h>

#include <atomic>

#include "accounts/store_preparation.hpp"
#include "quillpost/core/configuration_workers.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace account_startup_test {

// A table name cannot be bound as an SQL parameter, so it is joined into the text. Pass fixed
// names, as the callers here do.
std::int64_t count(store::Store& store, std::string_view table) {
    return read_number(store, "SELECT count(*) FROM " + std::string(table));
}

// Each row: the options, what the store held before, and what it holds after start-up.
TEST(StorePreparationTest, OptionsDecidePoliciesAndSharing) {
    // The rows below fill this by position, so a new field belongs at the end or every row has to
    // change. Fields a row leaves out keep their defaults, which is why most rows do not mention
    // fails.
    struct Case {
        const char* name;
        CoreOptions options;
        bool mobile_before = false;
        bool sharing_before = false;
        // An empty optional means that the setting has no row, which is not the same as a stored
        // "false".
        std::optional<std::string> initialized_before;  // the setting's JSON text
        // After:
        int mobile = 0;
        int desktop = 0;
        int sharing = 0;
        bool initialized = false;
        bool fails = false;
    };
    // The options are filled by position too. mobile_shared and mobile_alone differ in the second
    // flag alone, and their rows show what it decides: whether sharing may be on after the start.
    const CoreOptions desktop{};
    const CoreOptions mobile_shared{true, true, true};
    const CoreOptions mobile_alone{true, false, true};
    const CoreOptions shared_desktop{false, true, true};
    const CoreOptions nothing{false, false, false};
    // A stored mobile policy keeps a desktop build from adding its own, so the two never stand
    // together here. On a shared mobile build, a missing setting means a first start: sharing goes
    // on and the setting is written. Once it is there, even as "false", sharing stays as the user
    // left it. "1" is JSON but no boolean, and "true x" has text after the value; both make the
    // start fail.
    const std::vector<Case> cases{
        {"desktop, fresh", desktop, false, false, {}, 0, 1, 0, false},
        {"desktop, sharing left on", desktop, false, true, {}, 0, 1, 0, false},
        {"desktop, mobile policy kept", desktop, true, false, {}, 1, 0, 0, false},
        {"desktop build with sharing keeps it on", shared_desktop, false, true, {}, 0, 1, 1, false},
        {"no policy at all", nothing, false, false, {}, 0, 0, 0, false},
        {"mobile, first start", mobile_shared, false, false, {}, 1, 0, 1, true},
        {"mobile, sharing turned off later", mobile_shared, false, false, "false", 1, 0, 0, true},
        {"mobile, bad setting", mobile_shared, false, false, "1", 1, 0, 0, true, true},
        {"mobile, trailing text", mobile_shared, false, false, "true x", 1, 0, 0, true, true},
        {"mobile without sharing", mobile_alone, false, true, {}, 1, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            // This first start creates the store without either policy. Had it left a desktop
            // policy behind, the rows that expect 0 for desktop would fail.
            auto opened = prepare_store_at_startup(dir.path(), CoreOptions{false, true, false});
            ASSERT_TRUE(opened);
            auto& store = **opened;
            if (c.mobile_before) execute(store, "INSERT INTO mobile_device_policy(id,mail_cache_bytes) VALUES(1,1000)");
            // A new store starts with sharing on (its first generation); each case sets the state it needs.
            execute(store, "UPDATE configuration_meta SET enabled=?1,state=CASE WHEN ?1 THEN 'ready' ELSE 'off' END",
                    {c.sharing_before});
            // The text goes in exactly as given, without a JSON check, so that the malformed
            // values reach the code that reads the setting at start-up.
            if (c.initialized_before)
                execute(store, "INSERT INTO settings(key,value_json) VALUES(?1,?2)",
                        {kCloudInitializedSetting, std::string_view(*c.initialized_before)});
        }
        // The inner block has released the first store by now, so this opens the same directory
        // again, as a restart of the program would.
        auto prepared = prepare_store_at_startup(dir.path(), c.options);
        // For a failing row the refusal is the whole result. Its policy and sharing columns are
        // not compared, as there is no store to read.
        if (c.fails) {
            EXPECT_FALSE(prepared);
            continue;
        }
        ASSERT_TRUE(prepared) << store::to_string(prepared.error());
        auto& store = **prepared;
        EXPECT_EQ(count(store, "mobile_device_policy"), c.mobile);
        EXPECT_EQ(count(store, "desktop_content_policy"), c.desktop);
        EXPECT_EQ(read_number(store, "SELECT enabled FROM configuration_meta"), c.sharing);
        // This counts the row and does not look at its value: "initialized" means that the setting
        // exists.
        EXPECT_EQ(read_number(store, "SELECT count(*) FROM settings WHERE key=?1", {kCloudInitializedSetting}),
                  c.initialized ? 1 : 0);
    }
}

// A scheduler that reports fixed statuses.
class FixedStatuses final : public AccountSync, public SyncStatusSource {
  public:
    std::expected<void, CoreError> wake_account_sync(LocalId, bool) override { return {}; }
    std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> scheduled_provider(LocalId) override {
        return nullptr;
    }
    std::expected<void, CoreError> unschedule_account(LocalId) override { return {}; }
    // Returns a copy, so the test can fill the list after start-up and still compare it later with
    // what the snapshot made of it.
    std::expected<std::vector<sync::SyncStatus>, CoreError> current_statuses() const override { return statuses; }
    rt::BroadcastReceiver<sync::SyncStatus> subscribe_statuses() const override { return sender.subscribe(); }

    std::vector<sync::SyncStatus> statuses;
    rt::BroadcastSender<sync::SyncStatus> sender{4};
};

TEST(AccountStatusSnapshotTest, AccountsRemovedElsewhereShowOnceAsPaused) {
    CoreFixture f;
    auto scheduler = std::make_shared<FixedStatuses>();
    // The hook must be set before started(), which builds the core from these services. The test
    // keeps its own pointer to the scheduler, because the statuses need account identifiers that
    // exist only after the start.
    f.extra = [scheduler](CoreServices& services) {
        services.make_sync = [scheduler](const store::StorageWorker&, const SignInContext&) { return scheduler; };
    };
    f.started();
    const auto syncing = add_account(f.store(), contracts::AccountKind::Imap, "a@example.org");
    const auto idle = add_account(f.store(), contracts::AccountKind::Imap, "b@example.org");
    const auto unscheduled = add_account(f.store(), contracts::AccountKind::Imap, "c@example.org");
    const auto leaving = add_account(f.store(), contracts::AccountKind::Imap, "d@example.org");
    // The third account is left out on purpose: it is in the store, but the scheduler knows
    // nothing about it.
    scheduler->statuses = {sync::plain_status(syncing, "syncing"), sync::plain_status(idle, "idle"),
                           sync::plain_status(leaving, "idle")};

    // With nothing removed, the snapshot is the scheduler's list unchanged, and the unscheduled
    // account does not appear.
    auto plain = f.await(account_status_snapshot(*f.core));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, scheduler->statuses);

    // This account is already being removed on this device. The loop below also gives it a
    // deletion record from the other device, so it meets both conditions at once.
    ASSERT_TRUE(store::mark_account_for_removal(f.store(), leaving, std::nullopt));
    for (LocalId removed : {syncing, unscheduled, leaving})
        execute(f.store(),
                "INSERT OR IGNORE INTO configuration_records(key,counter,device,value_json) SELECT 'deleted/'||uuid,1,"
                "'other','true' FROM configuration_accounts WHERE account_id=?1",
                {removed.value()});
    auto snapshot = f.await(account_status_snapshot(*f.core));
    ASSERT_TRUE(snapshot);
    const contracts::UserText paused(texts::kRemovedOnAnotherDevice);
    // The paused accounts come after the scheduler's remaining entries. The "syncing" status is
    // replaced, not shown beside the error, and the unscheduled account now gets an entry of its
    // own. The leaving account is gone altogether, although the scheduler still reports it as
    // idle.
    const std::vector<sync::SyncStatus> expected{sync::plain_status(idle, "idle"),
                                                 sync::plain_status(syncing, "error", paused),
                                                 sync::plain_status(unscheduled, "error", paused)};
    EXPECT_EQ(*snapshot, expected);
}

// A worker body that waits for ever, and notes when its frame is destroyed.
rt::Awaitable<void> wait_forever(std::shared_ptr<std::atomic<int>> ended) {
    // The note lives in the coroutine frame, so its destructor runs when the frame is destroyed,
    // even in the middle of the wait. It is built in place, without a temporary that would add to
    // the count. Before the body starts there is no note and nothing is counted.
    struct Note {
        std::shared_ptr<std::atomic<int>> ended;
        ~Note() { ++*ended; }
    } note{std::move(ended)};
    // Nobody else can reach this local, so the wait cannot end by itself; destroying the frame is
    // the one way out.
    rt::Notify never;
    co_await never.notified();
}

TEST(ConfigurationWorkerHandlesTest, StartedOnlyWithSharingAndCancelledWhenDropped) {
    for (const bool available : {false, true}) {
        SCOPED_TRACE(available);
        CoreFixture f;
        f.extra = [available](CoreServices& services) { services.options.configuration_sync_available = available; };
        f.started();
        auto file_ended = std::make_shared<std::atomic<int>>(0);
        auto shared_ended = std::make_shared<std::atomic<int>>(0);
        std::atomic<int> started{0};
        // The shared counters are captured by copy, and wait_forever takes its own share, so a
        // frame destroyed late still has a valid counter to raise.
        ConfigurationWorkers bodies{[&, file_ended](Core) {
                                        ++started;
                                        return wait_forever(file_ended);
                                    },
                                    [&, shared_ended](Core) {
                                        ++started;
                                        return wait_forever(shared_ended);
                                    }};
        auto handles = std::make_optional(start_configuration_workers(*f.core, std::move(bodies)));
        EXPECT_EQ(handles->empty(), !available);
        // With sharing, 5000 ms is an upper limit and the run stops as soon as both have started.
        // Without it the condition never holds, so the full 50 ms pass while the test watches that
        // nothing starts.
        f.runtime.run_until([&] { return started == 2; }, std::chrono::milliseconds(available ? 5000 : 50));
        EXPECT_EQ(started.load(), available ? 2 : 0);
        // Dropping the handles is the whole request to stop. The runtime then has to run again for
        // the frames to be seen destroyed, once each.
        handles.reset();
        if (available) {
            EXPECT_TRUE(f.runtime.run_until([&] { return *file_ended == 1 && *shared_ended == 1; },
                                            std::chrono::seconds(5)));
        }
    }
}

TEST(ConfigurationWorkerHandlesTest, AFinishedWorkerLeavesTheOtherToBeCancelled) {
    CoreFixture f;
    f.extra = [](CoreServices& services) { services.options.configuration_sync_available = true; };
    f.started();
    auto shared_ended = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> file_done{false};
    ConfigurationWorkers bodies{[&](Core) -> rt::Awaitable<void> {
                                    file_done = true;
                                    co_return;
                                },
                                [shared_ended](Core) { return wait_forever(shared_ended); }};
    auto handles = std::make_optional(start_configuration_workers(*f.core, std::move(bodies)));
    // The file worker must be finished before the handles are dropped; otherwise this would repeat
    // the case above, where both are cancelled while waiting. The handle of a finished worker must
    // not keep the other from being cancelled.
    ASSERT_TRUE(f.runtime.run_until([&] { return file_done.load(); }, std::chrono::seconds(5)));
    handles.reset();
    EXPECT_TRUE(f.runtime.run_until([&] { return *shared_ended == 1; }, std::chrono::seconds(5)));
}

}  // namespace account_startup_test
}  // namespace quillpost::core::testing
