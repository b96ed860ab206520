/*
 * Checks how a sync status is stored and announced, and how a saved sign-in record turns into
 * credentials. Two tables cover the mapping of a status to its stored form and the choice to write
 * it. The scheduler tests then run storage steps and publishing as coroutines over manual timers,
 * so a retry happens only once a test moves the time. Publishing writes the status to the
 * account's row and sends it to a watch and a broadcast; if the write fails, both get an error
 * status in its place. The sign-in tests pair an account row with an in-memory vault, as loading
 * depends on both.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/texts.hpp"
#include "scheduler/publish.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace publish_test {

using namespace testing;
using contracts::AccountStatus;
using contracts::LocalId;
namespace se = store::store_error;

// A failure as "<kind>: <user text>", the kind being "provider", "store" or "notice".
std::string described(const SyncError& error) {
    const char* kind = error.provider() != nullptr ? "provider: " : error.store() != nullptr ? "store: " : "notice: ";
    return kind + sync_store_error_text(error);
}

// The account id is a filler: the two functions tested with these statuses look at values only and
// reach no store.
SyncStatus with(std::string_view state, std::optional<contracts::UserText> detail = std::nullopt) {
    return plain_status(LocalId(1), state, std::move(detail));
}

TEST(StatusPublishing, StatesMapToTheStoredStatus) {
    // "syncing" is stored as connected and its detail is dropped; only "error" keeps its text,
    // with a missing one stored as empty. A state that is not recognized ends up offline, as
    // "Idle" with a capital shows.
    struct Case {
        SyncStatus status;
        AccountStatus stored;
    } cases[] = {
        {with("idle"), contracts::AccountConnected{}},
        {with("syncing", "Checking contacts\u2026"), contracts::AccountConnected{}},
        {with("error", "Broken"), contracts::AccountError{"Broken"}},
        {with("error"), contracts::AccountError{""}},
        {with("auth_required", "Sign in required"), contracts::AccountAuthRequired{}},
        {with("connecting"), contracts::AccountOffline{}},
        {with("backoff", "Network unavailable: x"), contracts::AccountOffline{}},
        {with("Idle"), contracts::AccountOffline{}},  // exact bytes only
    };
    for (const auto& c : cases) EXPECT_EQ(scheduler::stored_account_status(c.status), c.stored) << c.status.state;
}

TEST(StatusPublishing, OnlyARealChangeOfTheStoredFormIsWritten) {
    // The stored forms are compared, not the states: "backoff" with "a" and with "b" are both
    // offline, so nothing is written, while "error" with "a" after "b" changes the stored text.
    // The first row is the exception: "connecting" after "connecting" is written although both are
    // stored as offline.
    struct Case {
        SyncStatus next;
        SyncStatus current;
        bool write;
    } cases[] = {
        {with("connecting"), with("connecting"), true},
        {with("syncing"), with("idle"), false},
        {with("idle"), with("syncing", "Checking tasks\u2026"), false},
        {with("syncing"), with("connecting"), true},
        {with("backoff", "a"), with("backoff", "b"), false},
        {with("error", "a"), with("error", "a"), false},
        {with("error"), with("error"), false},
        {with("error", "a"), with("error", "b"), true},
        {with("error", "a"), with("error"), true},
        {with("auth_required"), with("error", "a"), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scheduler::status_needs_write(c.next, c.current), c.write) << c.next.state << " after " << c.current.state;
}

// Gives each test its own store, manual timers and pool. timers_ is built on clock_, and worker_
// on store_ and runtime_, so the order of the members matters.
class SchedulerStepTest : public ::testing::Test {
  protected:
    bool finish(bool& done) { return runtime_.run_until([&] { return done; }); }
    void advance(std::chrono::milliseconds by) {
        // The timers move first, and the runtime then gets to run what they woke before the caller
        // looks at the outcome.
        timers_.advance(by);
        runtime_.settle();
    }

    TestStore store_;
    contracts::ManualClock clock_;
    contracts::runtime::ManualTimers timers_{clock_};
    Runtime runtime_{2};
    store::StorageWorker worker_{store_.handle, runtime_.pool.get_executor()};
};

TEST_F(SchedulerStepTest, ABusyDatabaseIsWaitedOutWithoutALimit) {
    // Atomic because the step counts on the pool's thread while the test reads the number from its
    // own.
    std::atomic<int> attempts{0};
    // Attempts one to five report a pool timeout and the sixth returns 42, enough failures to
    // reach the longest pause twice.
    auto step = [&](store::Store&) -> std::expected<int, store::StoreError> {
        if (++attempts <= 5) return std::unexpected(store::StoreError(se::PoolTimeout{}));
        return 42;
    };
    bool done = false;
    std::optional<SyncResult<int>> result;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        result.emplace(co_await scheduler::run_storage_step(worker_, timers_, step));
        done = true;
    });
    // Retries after 100, 250, 500, then every 1000 milliseconds.
    for (const auto& [wait, expected_attempts] :
         {std::pair{0, 1}, {99, 1}, {1, 2}, {250, 3}, {499, 3}, {1, 4}, {1000, 5}}) {
        // Added up, the second attempt comes at 100 ms, the third at 350, the fourth at 850 and
        // the fifth at 1850. The entries of 99 and 499 stop one millisecond short, at 99 and 849,
        // to show that no attempt comes early.
        if (wait != 0) advance(std::chrono::milliseconds(wait));
        // The count alone is not enough: the step must also have gone to sleep. If the time moved
        // before the pause was registered, the pause would be measured from the later time and the
        // next attempt would be missed.
        ASSERT_TRUE(runtime_.run_until([&] { return attempts.load() >= expected_attempts && timers_.sleeping() > 0; }));
        EXPECT_EQ(attempts.load(), expected_attempts) << "after " << wait;
    }
    // A second pause of 1000 ms, up to 2850 in total, leads to the sixth attempt: the pause no
    // longer grows.
    advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(finish(done));
    EXPECT_EQ(*result, 42);
}

TEST_F(SchedulerStepTest, OtherFailuresAndAStoppedStepAreNotRetried) {
    std::atomic<int> attempts{0};
    // se::Busy is a different error from the pool timeout that is waited out, and it comes back
    // after a single attempt. No time is advanced in this test, so a retry would stay asleep and
    // the coroutine would not finish.
    auto busy_account = [&](store::Store&) -> std::expected<void, store::StoreError> {
        ++attempts;
        return std::unexpected(store::StoreError(se::Busy{}));
    };
    // An exception thrown inside the step does not leave the coroutine; it arrives as a notice in
    // the result.
    auto throws = [](store::Store&) -> std::expected<void, store::StoreError> { throw std::runtime_error("boom"); };
    bool done = false;
    std::optional<SyncResult<void>> first, second;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        first.emplace(co_await scheduler::run_storage_step(worker_, timers_, busy_account));
        second.emplace(co_await scheduler::run_storage_step(worker_, timers_, throws));
        done = true;
    });
    ASSERT_TRUE(finish(done));
    EXPECT_EQ(attempts.load(), 1);
    EXPECT_TRUE(first->error().is_store(store::StoreErrorKind::Busy));
    EXPECT_EQ(described(second->error()), "notice: Account storage worker stopped");
}

TEST_F(SchedulerStepTest, PublishingStoresSendsAndReportsAStatusItCouldNotStore) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = "user@example.org";
    auto account = store::create_account(*store_.handle, settings, std::nullopt);
    ASSERT_TRUE(account.has_value());
    StatusSender watch(plain_status(account->id, "connecting"));
    scheduler::StatusBroadcast broadcast(4);
    // Subscribed before anything is published, so both statuses are waiting, in order, once the
    // coroutine is done.
    auto receiver = broadcast.subscribe();
    auto page = watch.subscribe();
    bool done = false;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        co_await scheduler::publish_sync_status(plain_status(account->id, "error", "Server said no"),
                                                scheduler::StatusOutlets{worker_, timers_, watch, broadcast});
        co_await scheduler::publish_sync_status(plain_status(LocalId(999), "backoff", "Later"),
                                                scheduler::StatusOutlets{worker_, timers_, watch, broadcast});
        done = true;
    });
    ASSERT_TRUE(finish(done));
    // The row still holds the first status: the failed publication for account 999 did not touch
    // it.
    auto stored = store::read_with(*store_.handle, [&](sqlite3& db) { return store::read_listed_account(db, account->id); });
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, AccountStatus{contracts::AccountError{"Server said no"}});
    EXPECT_EQ(receiver.try_recv().value(), plain_status(account->id, "error", "Server said no"));
    // The row of account 999 does not exist: the page learns that the status could not be kept.
    EXPECT_EQ(receiver.try_recv().value(), plain_status(LocalId(999), "error", "Could not persist account status"));
    // A watch holds just its latest value, so the page sees the second status only, where the
    // broadcast receiver got both.
    EXPECT_EQ(page.borrow(), plain_status(LocalId(999), "error", "Could not persist account status"));
}

// The store on a small file system whose last byte is taken, as a full disk: the status that cannot be written is
// kept for the page and the registry with the disk's own sentence, which the user can act on.
TEST_F(SchedulerStepTest, AStatusThatAFullDiskKeepsFromTheTableSaysTheDiskIsFull) {
    FullDiskStore disk(store_.dir.path());
    // Mounting a file system may not be permitted where the tests run; that skips the test instead
    // of failing it.
    if (!disk.handle) GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = "user@example.org";
    auto account = store::create_account(*disk.handle, settings, std::nullopt);
    ASSERT_TRUE(account.has_value());
    // The account has to exist by now, since its row could no longer be written to the filled
    // disk.
    disk.fill();
    // The fixture's worker_ serves a store that still has room, so the publication needs a worker
    // on the full one.
    store::StorageWorker full{disk.handle, runtime_.pool.get_executor()};
    StatusSender watch(plain_status(account->id, "connecting"));
    scheduler::StatusBroadcast broadcast(4);
    auto receiver = broadcast.subscribe();
    bool done = false;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        co_await scheduler::publish_sync_status(plain_status(account->id, "error", "Server said no"),
                                                scheduler::StatusOutlets{full, timers_, watch, broadcast});
        done = true;
    });
    ASSERT_TRUE(finish(done));
    const auto sent = receiver.try_recv();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->state, "error");
    // The state was "error" already, so only the detail tells the two apart: "Server said no" has
    // given way to the disk's message. 13 is SQLite's SQLITE_FULL.
    EXPECT_EQ(sent->detail, "The disk is full. Free space before retrying synchronization (SQLite code 13).");
    EXPECT_EQ(watch.borrow(), *sent);
}

// Sets up the two halves of a sign-in: the account row, which holds a reference to an entry, and
// the vault, which holds the record under that name.
class SignInTest : public ::testing::Test {
  protected:
    LocalId add(contracts::AccountKind kind, bool with_ref = true) {
        contracts::AccountSettings settings;
        settings.kind = kind;
        settings.email = "user@example.org";
        auto created = store::create_account(*store_.handle, settings, std::nullopt);
        EXPECT_TRUE(created.has_value());
        if (with_ref) {
            // Only the name of the entry goes into the row; the record itself is put into the
            // vault by the tests that need one.
            EXPECT_TRUE(store::set_account_credential_ref(*store_.handle, created->id, entry(created->id)).has_value());
        }
        return created->id;
    }
    std::string entry(LocalId id) { return account_password_entry_name(store_profile_key(*store_.handle), id); }

    TestStore store_;
    contracts::InMemoryCredentialStore vault_;
};

TEST_F(SignInTest, TheSavedRecordDecidesTheCredentials) {
    using contracts::CredentialsPassword;
    const std::string sign_in = "provider: Sign in required";
    const std::string undecodable = "notice: Stored credentials could not be decoded; sign in again";
    // Three outcomes are told apart. A record is accepted as an object in any key order, with
    // unknown keys ignored, or as an array of version, user and password. One that can be read but
    // not used, through another version or an empty field, asks for a sign-in. A short array, a
    // repeated key, trailing text or version 256, one more than a byte holds, counts as
    // undecodable.
    struct Case {
        std::string_view text;
        std::optional<std::string> error;  // none: user "u" with password "p"
    } cases[] = {
        {R"({"version":1,"username":"u","password":"p"})", std::nullopt},
        {R"( {"password":"p","extra":[1],"username":"u","version":1} )", std::nullopt},
        {R"([1,"u","p"])", std::nullopt},
        {R"({"version":2,"username":"u","password":"p"})", sign_in},
        {R"({"version":1,"username":"","password":"p"})", sign_in},
        {R"({"version":1,"username":"u","password":""})", sign_in},
        {R"([1,"u"])", undecodable},
        {R"({"version":1,"username":"u","username":"v","password":"p"})", undecodable},
        {R"({"version":256,"username":"u","password":"p"})", undecodable},
        {R"({"version":1,"username":"u","password":"p"} x)", undecodable},
        {"not json", undecodable},
    };
    const auto id = add(contracts::AccountKind::Imap);
    for (const auto& c : cases) {
        // The same account serves all the cases: each one replaces the entry under the same name
        // before it is loaded.
        ASSERT_TRUE(vault_.store(entry(id), c.text).has_value());
        auto loaded = load_account_sign_in(*store_.handle, vault_, id);
        if (c.error) {
            ASSERT_FALSE(loaded.has_value()) << c.text;
            EXPECT_EQ(described(loaded.error()), *c.error) << c.text;
        } else {
            ASSERT_TRUE(loaded.has_value()) << c.text;
            const auto* password = std::get_if<CredentialsPassword>(&*loaded);
            ASSERT_NE(password, nullptr);
            EXPECT_EQ(password->username, "u");
            EXPECT_EQ(password->password, "p");
        }
    }
}

TEST_F(SignInTest, AccountsWithoutAUsableEntry) {
    // Success comes back as "none", so an account that loads against expectation shows up as a
    // plain mismatch of texts.
    const auto failure = [&](LocalId id) {
        auto loaded = load_account_sign_in(*store_.handle, vault_, id);
        return loaded ? std::string("none") : described(loaded.error());
    };
    const auto no_ref = add(contracts::AccountKind::Imap, /*with_ref=*/false);
    // The vault has a good record under the very name this account would use, but the row does not
    // refer to it. The reference decides, so the record is not picked up.
    ASSERT_TRUE(vault_.store(entry(no_ref), R"({"version":1,"username":"u","password":"p"})").has_value());
    EXPECT_EQ(failure(no_ref), "provider: Sign in required");
    // The reverse case: the row refers to an entry that was never put into the vault, with the
    // same outcome for the user.
    const auto no_entry = add(contracts::AccountKind::Pop3);
    EXPECT_EQ(failure(no_entry), "provider: Sign in required");
    // Without a reference as well, yet a Gmail account loads successfully with no credentials,
    // where the IMAP account above had to sign in.
    const auto gmail = add(contracts::AccountKind::Gmail, false);
    auto none = load_account_sign_in(*store_.handle, vault_, gmail);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(std::holds_alternative<contracts::CredentialsNone>(*none));
    // A missing account is the store's failure and does not ask the user to sign in.
    EXPECT_EQ(failure(LocalId(999)), "store: A local item no longer exists. Try synchronizing again.");
}

TEST_F(SignInTest, EntryNamesBelongToTheProfileFolder) {
    // A second store in a folder of its own: the same account id 7 must give another name there,
    // or two profiles sharing a vault would overwrite each other's entries.
    TestStore other;
    const auto here = account_password_entry_name(store_profile_key(*store_.handle), LocalId(7));
    EXPECT_NE(here, account_password_entry_name(store_profile_key(*other.handle), LocalId(7)));
    const auto key = store_profile_key(*store_.handle);
    // The key is 64 lowercase hexadecimal digits, that is 32 bytes, so it can stand in an entry
    // name without escaping.
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The whole name is fixed here because a saved record is found again only under the same text:
    // a change to any part would leave existing entries behind.
    EXPECT_EQ(here, "quillpost/profile-" + key + "/7/credentials-v1");
}

}  // namespace publish_test
}  // namespace quillpost::sync
