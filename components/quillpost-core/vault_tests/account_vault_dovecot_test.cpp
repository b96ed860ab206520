// End to end: IMAP accounts added with their passwords through the real vault, and after the Core starts again on
// the same folder and keyring, the scheduler signs in to the private Dovecot with the stored passwords and lists
// the Inbox.

#include <gtest/gtest.h>

#include "keyring_peer.hpp"
#include "peer/dovecot.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/core/scheduler_sync.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace account_vault_dovecot_test {

contracts::AccountSettings dovecot_account(const imap::testing::DovecotPeer& peer, const std::string& user) {
    auto settings = imap::testing::imap_account("imaps://localhost:" + std::to_string(peer.imaps_port));
    settings.email = user + "@example.test";
    settings.display_name = user;
    settings.colour = "#0078d4";
    settings.sync_window = contracts::SyncWindowDays{30};
    return settings;
}

TEST(AccountVaultDovecot, StoredPasswordsSignInAfterARestart) {
    const auto* peer = imap::testing::dovecot_peer();
    if (peer == nullptr) GTEST_SKIP() << "no Dovecot: run through CTest, whose fixture starts it";
    auto vault = secret_service_vault();
    TempDir dir;
    Runtime runtime;
    const CoreRuntime where{runtime.pool.get_executor(), runtime.io.get_executor(), nullptr, nullptr};
    // Each start consumes its own `CoreServices`, so the lambda builds a new set per call. The
    // vault is the one object both sets share; the provider and sync factories are made anew.
    auto services = [&] {
        CoreServices out;
        out.vault = vault;
        sync::ProviderFactoryOptions providers;
        providers.imap.extra_trust_anchors_pem.push_back(peer->ca_pem);
        out.provider_factory = sync::make_provider_factory(std::move(providers));
        out.make_sync = scheduler_sync_factory(where);
        return out;
    };

    // Declared outside the block because the ids must outlive the first Core, which is destroyed
    // at the closing brace. What the second Core knows of the accounts comes from the data folder
    // and the keyring.
    std::vector<LocalId> added;
    {
        auto core = await_on(runtime, start_core_services(dir.path(), where, services()));
        ASSERT_TRUE(core) << core.error().message;
        // Without a profile selection (row first), and with one (vault first).
        auto carol = await_on(runtime, add_account(*core, dovecot_account(*peer, "carol"),
                                                   contracts::CredentialsPassword{"carol@example.test", "secret"}));
        ASSERT_TRUE(carol) << carol.error().message;
        auto bob = await_on(runtime, add_account(*core, dovecot_account(*peer, "bob"),
                                                 contracts::CredentialsPassword{"bob@example.test", "secret"},
                                                 contracts::AccountProfileSelection{}));
        ASSERT_TRUE(bob) << bob.error().message;
        // Whichever was written first, row or vault entry, the row must end up naming the entry
        // derived from its id.
        for (const auto& account : {*carol, *bob}) {
            EXPECT_EQ(account.credential_ref, account_password_entry_name(account_services(*core), account.id));
            added.push_back(account.id);
        }
    }

    // The same folder as before, so the ids in `added` are still valid in this store.
    auto core = await_on(runtime, start_core_services(dir.path(), where, services()));
    ASSERT_TRUE(core) << core.error().message;
    auto& store = *core->store();
    // True once every added account has exactly one folder with the inbox role. The asserts above
    // make sure `added` holds two ids, as an empty list would be true at once.
    const auto inbox_listed = [&] {
        for (LocalId account : added)
            if (read_number(store, "SELECT count(*) FROM folders WHERE account_id=?1 AND role='inbox'",
                            {account.value()}) != 1)
                return false;
        return true;
    };
    // An expectation, not an assertion: after a timeout the loop below still runs, so it can check
    // the credentials and remove the entries and accounts.
    EXPECT_TRUE(runtime.run_until(inbox_listed, std::chrono::seconds(60)));
    for (LocalId account : added) {
        auto credentials = await_on(runtime, load_account_credentials(*core, account));
        ASSERT_TRUE(credentials) << credentials.error().message;
        // `std::get` throws if the vault gave back another kind of credentials, which also fails
        // the test.
        EXPECT_EQ(std::get<contracts::CredentialsPassword>(*credentials).password, "secret");
        // SQLite yields 1 for any status other than 'error', so an account still in the middle of
        // a sync passes.
        EXPECT_EQ(read_number(store, "SELECT status<>'error' FROM accounts WHERE id=?1", {account.value()}), 1);
        // Deleted only after the credentials were read. The test doesn't wait for the removal
        // worker, so it clears the entry itself and leaves no password to the other tests on this
        // keyring.
        ASSERT_TRUE(vault->remove(account_password_entry_name(account_services(*core), account)));
        // Removing the account ends its sync task, so nothing of it outlives the runtime.
        EXPECT_TRUE(await_on(runtime, begin_account_removal(*core, account)));
    }
    // Never true, so the wait lasts its full 300 ms, time for the removals just begun to wind down
    // the sync tasks before `core` goes.
    runtime.run_until([] { return false; }, std::chrono::milliseconds(300));
}

}  // namespace account_vault_dovecot_test
}  // namespace quillpost::core::testing
