/*
 * Runs sync requests, refreshes, the start of an account removal and the job list through a
 * started Core. The account tests add accounts straight to the store, await a Core call on the
 * fixture's runtime and compare its answer with the wakes the sync double recorded. Reading those
 * wakes also empties the record, so each expectation covers only what came since the last read.
 * BusyMarker makes the removal marker's write fail on demand, and manual timers let the retry
 * pauses be measured without waiting.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/jobs/job_records.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace account_lists_test {

using Wake = RecordingSync::Wake;

// Leaves the traces of a deletion on another device: account 7 gets the mapping 'uuid-7' and the
// record 'deleted/uuid-7'. The account row stays, so the account still exists here but must be
// refused.
void remove_elsewhere(store::Store& store, LocalId account) {
    execute(store, "INSERT OR IGNORE INTO configuration_accounts(uuid,account_id) VALUES('uuid-'||?1,?1)",
            {account.value()});
    // The uuid is read back from the table because the insert above gives way to a mapping already
    // there.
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

    // Without an account the request covers them all and passes over b in silence; naming b, as
    // below, answers with the error.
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
            // Has to be an ASSERT: reading error() from an expected that holds a value is
            // undefined behaviour.
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *test.error);
        } else {
            EXPECT_TRUE(result);
        }
        EXPECT_EQ(f.sync->taken_wakes(), test.woken);
    }

    // A marked account is gone from the lists.
    execute(f.store(), "INSERT INTO settings(key,value_json) VALUES(?1,'true')", {store::account_removal_key(a)});
    // Once marked, a answers like the unknown id 9999, although it was woken at the start of this
    // test.
    auto marked = f.await(request_account_sync(core, a));
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), not_found);
    auto folders = f.await(list_folders(core, a));
    ASSERT_TRUE(folders);
    EXPECT_TRUE(folders->empty());

    // While synchronisation is switched off, requests succeed and wake nothing.
    core.set_sync_enabled(false);
    // Uses c because a is marked and b is removed elsewhere, so only the switch can explain the
    // missing wakes.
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
    // The double records a wake even when it refuses it, so a appears; an entry for b would mean
    // the walk went on after the error.
    EXPECT_EQ(f.sync->taken_wakes(), (std::vector<Wake>{{a, false}}));
    (void)b;
}

TEST(AccountLifecycleTest, RefreshAsksForANewProvider) {
    CoreFixture f;
    Core& core = f.started();
    const LocalId a = add_account(f.store(), contracts::AccountKind::Imap, "a@example.org");
    ASSERT_TRUE(f.await(refresh_account_lifecycle(core, a)));
    // The flag is true for a refresh and false for a plain sync request.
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
    // The waiter starts after the removal has returned, so a notification that reached only those
    // already waiting would be lost.
    f.runtime.spawn([&]() -> rt::Awaitable<void> {
        co_await core.account_removal_wake().notified();
        woken = true;
    });
    EXPECT_TRUE(f.runtime.run_until([&] { return woken; }));
}

// The writer connection answers "database is locked" to the removal marker's write `left` more times, as a database
// another program holds does, through a trigger of that connection alone.
struct BusyMarker {
    int left = 0;
    // Counts each attempt to write the marker, refused or not: four busy answers and one success
    // make 5.
    int asked = 0;

    // SQLite keeps `this` as the function's user data, so the object must stay at its address
    // while the trigger can fire.
    BusyMarker(store::Store& store, LocalId account, int busy) : left(busy), store_(store) {
        alter([&](sqlite3& db) {
            const int made = sqlite3_create_function_v2(
                &db, "test_marker_busy", 0, SQLITE_UTF8, this,
                [](sqlite3_context* context, int, sqlite3_value**) {
                    auto* marker = static_cast<BusyMarker*>(sqlite3_user_data(context));
                    ++marker->asked;
                    if (marker->left > 0) {
                        --marker->left;
                        // The error aborts the INSERT that fired the trigger, so no marker row is
                        // written and the caller sees the code a locked database gives.
                        sqlite3_result_error_code(context, SQLITE_BUSY);
                    } else {
                        sqlite3_result_null(context);
                    }
                },
                nullptr, nullptr, nullptr);
            EXPECT_EQ(made, SQLITE_OK);
            // The WHEN clause limits this to one account's marker; other writes to settings
            // neither fail nor count. The key is pasted in as text because a trigger cannot hold
            // bound parameters.
            return "CREATE TEMP TRIGGER test_marker_busy BEFORE INSERT ON main.settings WHEN NEW.key='" +
                   store::account_removal_key(account) + "' BEGIN SELECT test_marker_busy(); END";
        });
    }
    // Dropping the trigger ends the calls into this object. It needs the store, so declare a
    // BusyMarker after the fixture.
    ~BusyMarker() {
        alter([](sqlite3& db) {
            (void)db;
            return std::string("DROP TRIGGER temp.test_marker_busy");
        });
    }
    BusyMarker(const BusyMarker&) = delete;
    BusyMarker& operator=(const BusyMarker&) = delete;

  private:
    // The transaction gives access to the writer connection. The callback receives it before its
    // SQL runs, which lets the constructor register the function there first.
    void alter(const std::function<std::string(sqlite3&)>& statement) {
        auto done = store::write_transaction(
            store_, [&](sqlite3& db, std::vector<store::StoreChange>&) -> std::expected<void, store::StoreError> {
                auto ran = store::run_statement(db, statement(db), {});
                if (!ran) return std::unexpected(store::StoreError(std::move(ran.error())));
                return {};
            });
        EXPECT_TRUE(done);
    }
    store::Store& store_;
};

// A removal that finds the store busy asks again four times, after 100, 200, 300 and 400 ms, holding the gate; the
// fifth "Busy" is the answer, and an answer within the four marks the account.
TEST(AccountLifecycleTest, RemovalAsksABusyStoreFourTimesMore) {
    // With 4 the fifth attempt succeeds; with 5 the first try and all four repeats fail. Both runs
    // pause four times and ask five times, so those checks stand outside the branch.
    for (const int busy : {4, 5}) {
        SCOPED_TRACE(::testing::Message() << busy << " busy answers");
        CoreFixture f;
        Core& core = f.started();
        const LocalId a = add_account(f.store(), contracts::AccountKind::Imap, "a@example.org");
        BusyMarker marker(f.store(), a, busy);
        std::optional<std::expected<void, CoreError>> answer;
        f.runtime.spawn([&]() -> rt::Awaitable<void> { answer = co_await begin_account_removal(core, a); });
        std::vector<std::chrono::milliseconds> waits;
        bool requested = false;
        while (!answer) {
            ASSERT_TRUE(f.runtime.run_until([&] { return answer.has_value() || f.timers.sleeping() > 0; }));
            if (answer) break;
            // The gate is held while it waits: a sync request waits behind it.
            if (waits.empty()) {
                f.runtime.spawn([&]() -> rt::Awaitable<void> {
                    (void)co_await request_account_sync(core, std::nullopt);
                    requested = true;
                });
                // Lets the request go as far as it can, so a false `requested` means it is
                // blocked, not that it has yet to start.
                f.runtime.settle();
                EXPECT_FALSE(requested);
            }
            // The loop moves time only here, up to the next deadline, so each step is the length
            // of one pause.
            const auto step = f.timers.advance_to_next();
            ASSERT_TRUE(step);
            waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*step));
            ASSERT_LE(waits.size(), 5U);
        }
        using std::chrono::milliseconds;
        EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(200), milliseconds(300),
                                                    milliseconds(400)}));
        EXPECT_EQ(marker.asked, 5);
        // The gate must be released after a failure too, or this request would never finish.
        EXPECT_TRUE(f.runtime.run_until([&] { return requested; }));
        const auto marked =
            read_number(f.store(), "SELECT count(*) FROM settings WHERE key=?1", {store::account_removal_key(a)});
        if (busy == 4) {
            EXPECT_TRUE(*answer) << (*answer ? "" : answer->error().message);
            EXPECT_EQ(marked, 1);
            EXPECT_EQ(f.sync->unscheduled, std::vector<LocalId>{a});
        } else {
            ASSERT_FALSE(*answer);
            EXPECT_EQ(answer->error().code, "Busy");
            EXPECT_TRUE(answer->error().retryable);
            EXPECT_EQ(marked, 0);
            EXPECT_TRUE(f.sync->unscheduled.empty());
        }
    }
}

TEST(AccountListsTest, JobListShowsTheNewestFiveHundred) {
    CoreFixture f;
    Core& core = f.started();
    const contracts::Scope scope{core.local_account_id(), {}, {}, {}, false};
    ASSERT_TRUE(
        store::insert_job(f.store(), contracts::JobKind::ExportFile, scope, scope, contracts::JsonValue::Object{}, 0));
    // Copies the single job 599 times, giving ids 2 to 600. The copies share its times, so only
    // the id can tell which is newer.
    execute(f.store(),
            "INSERT INTO jobs(kind,source_json,target_json,options_json,state,created_at,updated_at) "
            "SELECT j.kind,j.source_json,j.target_json,j.options_json,'done',j.created_at,j.updated_at FROM jobs j,"
            "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<599) SELECT i FROM n)");
    auto jobs = f.await(list_jobs(core));
    ASSERT_TRUE(jobs);
    // Of 600 jobs the oldest hundred drop out, which leaves 600 down to 101.
    ASSERT_EQ(jobs->size(), 500u);
    EXPECT_EQ(jobs->front().id, LocalId(600));
    EXPECT_EQ(jobs->back().id, LocalId(101));
}

}  // namespace account_lists_test
}  // namespace quillpost::core::testing
