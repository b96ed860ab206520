// Adding accounts with their passwords, replacing and reading a saved password, and the credential locks that keep
// one account's vault writes and reads apart, over a real store and a scripted vault.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <boost/asio/post.hpp>

#include "quillpost/core/accounts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "support.hpp"
#include "vault_doubles.hpp"

namespace quillpost::core::testing {
namespace accounts_test {

using contracts::Account;
using contracts::AccountKind;
using contracts::AccountProfileSelection;
using contracts::AccountSettings;
using contracts::Credentials;
using contracts::CredentialsPassword;

// The tests compare these errors whole, so the kind, the exact message and the flag all have to
// match what the core answers.
const CoreError kStoreRefused{"Protocol", "Could not store credentials in the OS keychain", false};
const CoreError kRemoveRefused{"Protocol", "Could not remove credentials from the OS keychain", false};
const CoreError kNotFound{"NotFound", "Item not found", false};
const CoreError kEnterUserAndPassword{"Protocol", "Enter a username and password", false};

// The address is the one thing that varies. Tests that need another difference, such as a Local
// kind or a changed colour, alter the returned copy, and one of them compares the stored settings
// with it field for field.
AccountSettings imap_settings(std::string email) {
    AccountSettings settings;
    settings.kind = AccountKind::Imap;
    settings.email = std::move(email);
    settings.display_name = "Mail";
    settings.colour = "#0078d4";
    settings.sync_window = contracts::SyncWindowDays{30};
    settings.endpoints = {{"imap_url", "imaps://mail.example.org:993"}, {"smtp_url", "smtps://mail.example.org:465"}};
    return settings;
}

Credentials password(std::string user, std::string secret) {
    return CredentialsPassword{std::move(user), std::move(secret)};
}

// Starts a real core whose vault is a double. The fixture and the core share that double, so a
// test can switch refusals on, hook into a save and look at the stored entries while the core is
// using it.
class AccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The capture copies the shared pointer, so the core gets the same object that the tests
        // script. The hook has to be in place before started(), because that call brings the core
        // up with its services.
        fixture.extra = [vault = vault](CoreServices& services) { services.vault = vault; };
        fixture.started();
    }
    Core& core() { return *fixture.core; }
    AccountServices services() { return account_services(core()); }

    std::expected<Account, CoreError> add(AccountSettings settings, Credentials credentials,
                                          std::optional<AccountProfileSelection> profiles) {
        return fixture.await(add_account(core(), std::move(settings), std::move(credentials), std::move(profiles)));
    }
    // Looks through the store's account list, not the table. A row that waits for removal can
    // therefore still be in the accounts table while this answers nullopt.
    std::optional<Account> listed(std::string_view email) {
        auto accounts = store::list_account_records(fixture.store());
        EXPECT_TRUE(accounts);
        for (auto& account : *accounts)
            if (account.email == email) return account;
        return std::nullopt;
    }
    // The last account id handed out, used or not.
    std::int64_t last_account_id() {
        // The two-argument max yields null when either side is null, so both sides fall back to 0.
        // With a stored sequence of 5 and a highest row id of 3 the answer is 5: an id that was
        // reserved but never became a row still counts.
        return read_number(fixture.store(),
                           "SELECT max(coalesce((SELECT CAST(value_json AS INTEGER) FROM settings WHERE "
                           "key='internal.account_sequence'),0),(SELECT coalesce(max(id),0) FROM accounts))");
    }
    // Reads the inner vault directly, so what a test sees here does not depend on the refusals
    // scripted on the outer one. A missing entry comes back as nullopt.
    std::optional<std::string> saved(LocalId account) {
        return vault->inner.load(account_password_entry_name(services(), account)).value();
    }

    CoreFixture fixture;
    // Declared after the fixture and so destroyed before it. The copy captured in fixture.extra
    // keeps the double alive for as long as the fixture needs it.
    std::shared_ptr<ScriptedVault> vault = std::make_shared<ScriptedVault>();
};

// Both forms: without a profile selection (row first) and with one (reserved id, vault first).
class AddAccountForms : public AccountsTest, public ::testing::WithParamInterface<bool> {
  protected:
    // It is the presence of a selection that picks the form: the empty selection names no profile
    // and still takes the reserved-id path, while nullopt takes the row-first path.
    std::optional<AccountProfileSelection> profiles() const {
        return GetParam() ? std::optional(AccountProfileSelection{}) : std::nullopt;
    }
};

// Follows one password through the four places where it can be seen: the returned account, the
// listed row, the raw vault entry and the core's own read. An account without a password must
// leave no trace in any vault entry.
TEST_P(AddAccountForms, ThePasswordGoesToTheVaultAndTheRowNamesIt) {
    // The name has outer spaces and the secret is p"w\d, with a quote and a backslash. The spaces
    // must survive, and the entry must escape both characters so that reading it back gives the
    // same text.
    auto added = add(imap_settings("ann@example.org"), password(" ann ", "p\"w\\d"), profiles());
    ASSERT_TRUE(added) << added.error().message;
    const auto entry = account_password_entry_name(services(), added->id);
    // The name holds the store's profile key and then the account id, so account 7 gets
    // "quillpost/profile-KEY/7/credentials-v1". Other tests here cut the id out of the second-last
    // part, so a change to this layout breaks them as well.
    EXPECT_EQ(entry, "quillpost/profile-" + sync::store_profile_key(fixture.store()) + "/" +
                         std::to_string(added->id.value()) + "/credentials-v1");
    EXPECT_EQ(added->credential_ref, entry);
    EXPECT_EQ(listed("ann@example.org")->credential_ref, entry);
    EXPECT_EQ(saved(added->id), R"({"version":1,"username":" ann ","password":"p\"w\\d"})");
    auto read = fixture.await(load_account_credentials(core(), added->id));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(std::get<CredentialsPassword>(*read).username, " ann ");
    EXPECT_EQ(std::get<CredentialsPassword>(*read).password, "p\"w\\d");

    auto without = add(imap_settings("bob@example.org"), contracts::CredentialsNone{}, profiles());
    ASSERT_TRUE(without) << without.error().message;
    EXPECT_EQ(without->credential_ref, std::nullopt);
    EXPECT_EQ(saved(without->id), std::nullopt);
    // A name can be worked out even for an account that has no entry. It must still differ from
    // the first account's, or a later save for one would overwrite the other.
    EXPECT_NE(account_password_entry_name(services(), without->id), entry);
}

// A vault that copies entries to the user's other devices is offered (and would refuse): an account's password is
// the device's own, so adding, replacing and reading it never reach the synchronised vault.
TEST_P(AddAccountForms, ThePasswordStaysOutOfASynchronisedVault) {
    vault->offer_synchronized = true;
    vault->refuse_synchronized = true;
    auto added = add(imap_settings("ann@example.org"), password("ann", "one"), profiles());
    ASSERT_TRUE(added) << added.error().message;
    ASSERT_TRUE(fixture.await(update_account(core(), added->id, password("ann", "two"))));
    auto read = fixture.await(load_account_credentials(core(), added->id));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(std::get<CredentialsPassword>(*read).password, "two");
    EXPECT_EQ(saved(added->id), R"({"version":1,"username":"ann","password":"two"})");
    EXPECT_EQ(vault->synchronized.size(), 0u);
    // The size alone would miss an attempt that was refused, since that leaves no entry behind.
    // The call counter catches it.
    EXPECT_EQ(vault->synchronized_calls.load(), 0);
}

TEST_P(AddAccountForms, ARefusedSaveLeavesNoListedAccount) {
    // Taken before the first attempt, because the last check counts ids from here.
    const auto before = last_account_id();
    vault->refuse_save = true;
    auto refused = add(imap_settings("ann@example.org"), password("ann", "pw"), profiles());
    EXPECT_EQ(refused, std::unexpected(kStoreRefused));
    EXPECT_EQ(listed("ann@example.org"), std::nullopt);
    EXPECT_EQ(vault->inner.size(), 0u);
    vault->refuse_save = false;
    auto next = add(imap_settings("bob@example.org"), password("bob", "pw"), profiles());
    ASSERT_TRUE(next);
    // The refused account's id stays used up; in the row-first form its row waits, hidden, for the removal worker.
    const auto pending = store::list_pending_account_removals(fixture.store()).value();
    EXPECT_EQ(pending.size(), GetParam() ? 0u : 1u);
    EXPECT_EQ(read_number(fixture.store(), "SELECT count(*) FROM accounts WHERE email='ann@example.org'"),
              GetParam() ? 0 : 1);
    // Two ids are used after the starting point. If the last one was 1, the refused account took 2
    // and this one gets 3, in both forms.
    EXPECT_EQ(next->id.value(), before + 2);
}

// The store refuses the account after its password was saved (the row form's row is deleted meanwhile; the profile
// form's reserved id has its removal begun): the entry is taken back out and no account is listed. When the vault
// also refuses that deletion, its error is answered.
TEST_P(AddAccountForms, AStoreRefusalAfterTheSaveTakesTheEntryBackOut) {
    // The second round uses another address, so the row or entry left by the first cannot affect
    // what it finds.
    for (const bool refuse_remove : {false, true}) {
        SCOPED_TRACE(refuse_remove);
        const std::string email = refuse_remove ? "b@example.org" : "a@example.org";
        // Runs in the middle of the add, after its first checks and before the entry is written.
        // The forms need different sabotage: the row-first form has a row to delete, while the
        // profile form has just a reserved id, so a removal marker is written for that id instead.
        vault->before_save = [&](std::string_view name) {
            if (!GetParam()) {
                execute(fixture.store(), "DELETE FROM accounts WHERE email=?1", {std::string_view(email)});
                return;
            }
            // Cuts the id out of the entry name. From "quillpost/profile-KEY/7/credentials-v1" the
            // first cut leaves "quillpost/profile-KEY/7", and the part after its last slash is
            // "7", which completes the marker's key.
            std::string_view rest = name.substr(0, name.rfind('/'));
            execute(fixture.store(), "INSERT INTO settings(key,value_json) VALUES('internal.account_removal.'||?1,'true')",
                    {rest.substr(rest.rfind('/') + 1)});
        };
        vault->refuse_remove = refuse_remove;
        // Counted before the add, so an equal count afterwards means the entry written in this
        // round was removed again. The round that refuses removal makes no such check.
        const auto entries = vault->inner.size();
        auto added = add(imap_settings(email), password("u", "p"), profiles());
        ASSERT_FALSE(added);
        if (refuse_remove) {
            EXPECT_EQ(added.error(), kRemoveRefused);
        } else {
            EXPECT_EQ(added.error(), kNotFound);
            EXPECT_EQ(vault->inner.size(), entries);
        }
        EXPECT_EQ(listed(email), std::nullopt);
    }
}

// Bool() yields false and then true, so both forms run, and the names tell them apart in the test
// output.
INSTANTIATE_TEST_SUITE_P(Forms, AddAccountForms, ::testing::Bool(),
                         [](const auto& form) { return form.param ? "WithProfiles" : "RowFirst"; });

// Four kinds of input are turned down before the vault is touched: a second Local Folders account,
// a bearer token, a blank user name and a repeated profile. The save counter at the end covers all
// four.
TEST_F(AccountsTest, RefusedInputWritesNothing) {
    AccountSettings local = imap_settings("me@example.org");
    local.kind = AccountKind::Local;
    EXPECT_EQ(add(local, password("u", "p"), std::nullopt),
              std::unexpected(CoreError{"Protocol", "Local Folders already exists", false}));
    EXPECT_EQ(add(imap_settings("x@example.org"), contracts::CredentialsBearer{"token"}, std::nullopt),
              std::unexpected(CoreError{"Unsupported", "Not supported: OAuth account setup", false}));
    // Two spaces count as no user name at all, although the spaces around a real name such as "
    // ann " are kept.
    EXPECT_EQ(add(imap_settings("x@example.org"), password("  ", "p"), std::nullopt),
              std::unexpected(kEnterUserAndPassword));
    // A profile named twice is refused before an id is reserved.
    const auto before = last_account_id();
    AccountProfileSelection twice{{LocalId(1), LocalId(1)}, std::nullopt};
    EXPECT_FALSE(add(imap_settings("x@example.org"), password("u", "p"), twice));
    EXPECT_EQ(last_account_id(), before);
    EXPECT_EQ(vault->saves.load(), 0);
    EXPECT_EQ(listed("x@example.org"), std::nullopt);
}

// The display name and colour differ from the helper's defaults, so an update that rewrote the
// settings along with the password would show up in the comparisons.
TEST_F(AccountsTest, UpdatingReplacesOnlyTheSavedPassword) {
    auto settings = imap_settings("ann@example.org");
    settings.display_name = "Work";
    settings.colour = "#112233";
    auto added = add(settings, password("ann", "old"), std::nullopt);
    ASSERT_TRUE(added);
    auto updated = fixture.await(update_account(core(), added->id, password("ann2", "new")));
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(updated->display_name, "Work");
    EXPECT_EQ(updated->colour, "#112233");
    EXPECT_EQ(updated->credential_ref, added->credential_ref);
    EXPECT_EQ(store::get_account_settings(fixture.store(), added->id).value(), settings);
    EXPECT_EQ(saved(added->id), R"({"version":1,"username":"ann2","password":"new"})");
    // Besides the vault entry, the update must leave this mark at 1 in the account's configuration
    // row.
    EXPECT_EQ(read_number(fixture.store(), "SELECT credential_sync_pending FROM configuration_accounts WHERE "
                                           "account_id=?1",
                          {added->id.value()}),
              1);

    // Taken after the successful update. The four refused updates that follow, for missing
    // credentials, Local Folders, an unknown id and an account being removed, must leave the count
    // where it is.
    const int saves = vault->saves.load();
    EXPECT_EQ(fixture.await(update_account(core(), added->id, contracts::CredentialsNone{})),
              std::unexpected(kEnterUserAndPassword));
    EXPECT_EQ(fixture.await(update_account(core(), core().local_account_id(), password("u", "p"))),
              std::unexpected(CoreError{"Protocol", "Local Folders needs no credentials", false}));
    EXPECT_EQ(fixture.await(update_account(core(), LocalId(9999), password("u", "p"))), std::unexpected(kNotFound));
    // Once marked for removal, the account gets the same answer as an id that does not exist, so a
    // new password cannot be attached to it on its way out.
    ASSERT_TRUE(store::mark_account_for_removal(fixture.store(), added->id, std::nullopt));
    EXPECT_EQ(fixture.await(update_account(core(), added->id, password("u", "p"))), std::unexpected(kNotFound));
    EXPECT_EQ(vault->saves.load(), saves);
}

// The account exists when the update begins and its row disappears just before the save. It was
// added without a password, so the vault starts empty and a size of 0 at the end shows that the
// new entry was taken out again.
TEST_F(AccountsTest, AnAccountGoneDuringTheUpdateLosesTheNewEntry) {
    auto added = add(imap_settings("ann@example.org"), contracts::CredentialsNone{}, std::nullopt);
    ASSERT_TRUE(added);
    vault->before_save = [&](std::string_view) {
        execute(fixture.store(), "DELETE FROM accounts WHERE id=?1", {added->id.value()});
    };
    EXPECT_EQ(fixture.await(update_account(core(), added->id, password("u", "p"))), std::unexpected(kNotFound));
    EXPECT_EQ(vault->inner.size(), 0u);
}

// The two failures must stay distinct. An account with no saved password asks for sign-in, while a
// vault that refuses to load reports a keychain error, so a passing vault problem is not mistaken
// for a missing password.
TEST_F(AccountsTest, ReadingWithoutAUsablePasswordAsksForSignIn) {
    auto added = add(imap_settings("ann@example.org"), contracts::CredentialsNone{}, std::nullopt);
    ASSERT_TRUE(added);
    EXPECT_EQ(fixture.await(load_account_credentials(core(), added->id)),
              std::unexpected(CoreError{"Auth", "Sign in required", false}));
    auto with = add(imap_settings("bob@example.org"), password("bob", "pw"), std::nullopt);
    ASSERT_TRUE(with);
    vault->refuse_load = true;
    EXPECT_EQ(fixture.await(load_account_credentials(core(), with->id)),
              std::unexpected(CoreError{"Protocol", "Could not read credentials from the OS keychain", false}));
}

// A writer of one account holds its lock: a replacement and a read of that account wait for it, another account's
// replacement does not.
TEST_F(AccountsTest, OneAccountsWritesAndReadsWaitForEachOtherNotForOthers) {
    auto first = add(imap_settings("ann@example.org"), password("ann", "one"), std::nullopt);
    auto second = add(imap_settings("bob@example.org"), password("bob", "one"), std::nullopt);
    ASSERT_TRUE(first && second);
    // Asks for the lock through the same services the core uses, so holding it here blocks the
    // core's own work on this account.
    auto lock = account_credential_lock(services(), first->id);
    ASSERT_TRUE(lock);
    auto held = fixture.await((*lock)->acquire());

    std::optional<std::expected<Account, CoreError>> update_first;
    std::optional<std::expected<Credentials, CoreError>> read_first;
    // The replacement is spawned before the read, and the last check of this test depends on that
    // order in the lock's queue.
    fixture.runtime.spawn([&]() -> rt::Awaitable<void> {
        update_first = co_await update_account(core(), first->id, password("ann", "two"));
    });
    fixture.runtime.spawn([&]() -> rt::Awaitable<void> {
        read_first = co_await load_account_credentials(core(), first->id);
    });
    // That this finishes while the first account's lock is held shows that the locks are separate
    // for each account.
    auto other = fixture.await(update_account(core(), second->id, password("bob", "two")));
    ASSERT_TRUE(other);
    // Expected to time out: for 200 milliseconds neither of the two may finish. The vault check
    // after it confirms that the waiting replacement has not written anything yet.
    EXPECT_FALSE(fixture.runtime.run_until([&] { return update_first || read_first; }, std::chrono::milliseconds(200)));
    EXPECT_EQ(saved(first->id), R"({"version":1,"username":"ann","password":"one"})");

    held.release();
    ASSERT_TRUE(fixture.runtime.run_until([&] { return update_first && read_first; }, std::chrono::seconds(10)));
    EXPECT_TRUE(*update_first);
    ASSERT_TRUE(*read_first);
    // The lock is fair: the replacement queued first, so the read sees its password.
    EXPECT_EQ(std::get<CredentialsPassword>(**read_first).password, "two");
}

TEST_F(AccountsTest, TheRowFirstFormHoldsTheNewAccountsLockWhileItWritesTheVault) {
    // While the vault saves, the new row exists without its reference: a read of that account must wait.
    std::optional<std::expected<Credentials, CoreError>> read_meanwhile;
    std::atomic<bool> reading{false};
    // This hook spins until the runtime has started the read, so the save has to run off the
    // thread that drives the runtime. On that thread the wait would never end.
    vault->before_save = [&](std::string_view name) {
        std::string_view rest = name.substr(0, name.rfind('/'));
        // add() has not returned yet, so the entry name is the one place to learn the new id:
        // ".../7/credentials-v1" gives 7.
        const auto id = LocalId(std::stoll(std::string(rest.substr(rest.rfind('/') + 1))));
        // Passes the spawn to the runtime's own io context instead of doing it on the vault's
        // thread. The id is captured by value because the hook returns long before the read
        // finishes.
        boost::asio::post(fixture.runtime.io, [&, id] {
            fixture.runtime.spawn([&, id]() -> rt::Awaitable<void> {
                reading = true;
                read_meanwhile = co_await load_account_credentials(core(), id);
            });
        });
        while (!reading) std::this_thread::yield();
        // Gives the read time to reach the lock. Without a lock it would meet a row that has no
        // reference yet and answer with an error instead of the password checked below.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    auto added = add(imap_settings("ann@example.org"), password("ann", "pw"), std::nullopt);
    ASSERT_TRUE(added);
    ASSERT_TRUE(fixture.runtime.run_until([&] { return read_meanwhile.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(*read_meanwhile) << read_meanwhile->error().message;
    EXPECT_EQ(std::get<CredentialsPassword>(**read_meanwhile).password, "pw");
}

TEST_F(AccountsTest, DeviceStorageAndDownloadPolicy) {
    auto status = fixture.await(device_storage_status(core()));
    ASSERT_TRUE(status) << status.error().message;
    // The default limit is 25 times 1024 cubed, and the highest one that may be set is 1024 to the
    // fourth power.
    EXPECT_EQ(status->cache_limit, 26'843'545'600u);
    EXPECT_EQ(status->max_limit, 1'099'511'627'776u);
    EXPECT_FALSE(status->over_limit);
    // The comparison is strict: with a limit of 100, a use of 100 is still within it and 101 is
    // over.
    execute(fixture.store(), "UPDATE desktop_content_policy SET mail_cache_bytes=100");
    execute(fixture.store(), "UPDATE content_usage SET bytes=100");
    EXPECT_FALSE(fixture.await(device_storage_status(core()))->over_limit);
    execute(fixture.store(), "UPDATE content_usage SET bytes=101");
    EXPECT_TRUE(fixture.await(device_storage_status(core()))->over_limit);
    // Without the policy row the status is an error, not a fallback to the default limit seen
    // above.
    execute(fixture.store(), "DELETE FROM desktop_content_policy");
    EXPECT_EQ(fixture.await(device_storage_status(core())),
              std::unexpected(CoreError{"Unsupported", "Not supported: Device content budget", false}));

    auto imap = add(imap_settings("ann@example.org"), contracts::CredentialsNone{}, std::nullopt);
    ASSERT_TRUE(imap);
    auto policy = fixture.await(mail_download_policy(core(), imap->id));
    ASSERT_TRUE(policy) << policy.error().message;
    EXPECT_TRUE(policy->download_on_open);
    // Local Folders answers with an error instead of a policy, so a caller has to be ready for
    // accounts that have none.
    EXPECT_EQ(fixture.await(mail_download_policy(core(), core().local_account_id())),
              std::unexpected(CoreError{"Protocol", "This account has no mail download policy", false}));
}

}  // namespace accounts_test
}  // namespace quillpost::core::testing
