// Shared accounts and a vault whose keychain the user's devices share: the two-way exchange of a shared account's
// sign-in (arriving from the other devices, or leaving this one), the worker's pass that restarts an account whose
// sign-in arrived, the clean-up of sign-ins of accounts another device removed, and the credential-sharing detail
// the configuration status shows. The vault is the scripted double offering a synchronised keychain; this
// platform's vault offers none, and then a pass reads and writes nothing.

#include <gtest/gtest.h>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/configuration_settings.hpp"
#include "quillpost/core/shared_accounts.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/texts.hpp"
#include "support.hpp"
#include "vault_doubles.hpp"

namespace quillpost::core::testing {
namespace shared_accounts_test {

constexpr std::string_view kRecord = R"({"version":1,"username":"user","password":"from-the-other-device"})";
constexpr std::string_view kLocalRecord = R"({"version":1,"username":"user","password":"typed-here"})";
constexpr std::string_view kNoRow = "<no row>";

contracts::AccountSettings shared_settings(std::string_view email) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = std::string(email);
    settings.display_name = std::string(email);
    settings.colour = "#0078d4";
    settings.sync_window = contracts::SyncWindowDays{30};
    settings.endpoints["imap_url"] = "imaps://imap.example.org:993";
    settings.endpoints["smtp_url"] = "smtps://smtp.example.org:465";
    return settings;
}

struct SharedFixture : CoreFixture {
    std::shared_ptr<ScriptedVault> vault = std::make_shared<ScriptedVault>();
    TempDir drive;

    explicit SharedFixture(bool keychain = true, std::function<bool(std::string_view)> refuse = {}) {
        vault->offer_synchronized = keychain;
        vault->refuse_synchronized_entry = std::move(refuse);
        extra = [this](CoreServices& services) {
            services.options.configuration_sync_available = true;
            services.vault = vault;
        };
        started();
        EXPECT_TRUE(store::set_configuration_sync_enabled(store(), true, drive.path().string()));
    }

    // An account as one arriving from another device is stored: shared, signed out, no sign-in of its own.
    LocalId arrived(std::string_view email) {
        auto account = store::create_account(store(), shared_settings(email), std::nullopt);
        EXPECT_TRUE(account);
        execute(store(), "UPDATE accounts SET status='auth_required' WHERE id=?1", {account->id});
        return account->id;
    }
    // An account signed in on this device, its sign-in waiting to be handed to the other devices.
    LocalId signed_in_here(std::string_view email) {
        auto account = store::create_account(store(), shared_settings(email), std::nullopt);
        EXPECT_TRUE(account);
        EXPECT_TRUE(vault->inner.store(local_entry(account->id), kLocalRecord));
        EXPECT_TRUE(store::set_account_credential_ref(store(), account->id, local_entry(account->id)));
        return account->id;
    }
    std::string uuid(LocalId account) {
        return read_text(store(), "SELECT uuid FROM configuration_accounts WHERE account_id=?1", {account});
    }
    std::string shared_entry(LocalId account, std::string_view email) {
        return *contracts::shared_sign_in_entry_name(uuid(account), shared_settings(email));
    }
    std::string local_entry(LocalId account) { return account_password_entry_name(account_services(*core), account); }
    std::int64_t pending(LocalId account) {
        return read_number(store(), "SELECT credential_sync_pending FROM configuration_accounts WHERE account_id=?1",
                           {account});
    }
    // The stored JSON of the detail, or kNoRow.
    std::string detail() {
        if (read_number(store(), "SELECT count(*) FROM settings WHERE key=?1",
                        {std::string(kCredentialSyncDetailKey)}) == 0)
            return std::string(kNoRow);
        return read_text(store(), "SELECT value_json FROM settings WHERE key=?1",
                         {std::string(kCredentialSyncDetailKey)});
    }
    void removed_elsewhere(LocalId account) {
        execute(store(), "UPDATE configuration_meta SET counter=counter+1");
        execute(store(),
                "INSERT INTO configuration_records(key,counter,device,value_json) SELECT 'deleted/'||c.uuid,m.counter,"
                "m.device,'true' FROM configuration_accounts c, configuration_meta m WHERE c.account_id=?1",
                {account});
    }
    void pass() { EXPECT_TRUE(await(passed(*core))); }
    static rt::Awaitable<bool> passed(const Core& core) {
        auto pass = run_shared_accounts_pass(core);
        co_await std::move(pass);
        co_return true;
    }
    std::vector<LocalId> woken() {
        std::vector<LocalId> out;
        for (const auto& wake : sync->taken_wakes()) out.push_back(wake.account);
        return out;
    }
};

std::string json_text(std::string_view text) {
    return contracts::json::write_json(std::string(text));
}

// A sign-in that arrived in the shared keychain becomes the account's own, the account is restarted once, and the
// detail is cleared; the next pass finds nothing more to do.
TEST(SharedAccounts, ASignInFromTheOtherDevicesIsSavedHereAndRestartsTheAccount) {
    SharedFixture f;
    const LocalId account = f.arrived("shared@example.org");
    f.pass();
    EXPECT_EQ(f.detail(), json_text(sync::texts::kSharedSignInNotYetAvailable));
    EXPECT_TRUE(f.woken().empty());

    ASSERT_TRUE(f.vault->synchronized.store(f.shared_entry(account, "shared@example.org"), kRecord));
    f.pass();
    EXPECT_EQ(f.woken(), std::vector<LocalId>{account});
    EXPECT_EQ(f.detail(), "null");
    EXPECT_EQ(f.vault->inner.load(f.local_entry(account))->value_or(""), kRecord);
    EXPECT_EQ(f.pending(account), 0);
    EXPECT_EQ(read_text(f.store(), "SELECT credential_ref FROM accounts WHERE id=?1", {account}),
              f.local_entry(account));

    // The sync round reads it as the account's sign-in...
    auto loaded = f.await(load_account_credentials(*f.core, account));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(std::get<contracts::CredentialsPassword>(*loaded).password, "from-the-other-device");
    // ...and once that round refused it (the account still waits), the same sign-in does not restart it again.
    f.pass();
    EXPECT_TRUE(f.woken().empty());
    // A different one does.
    ASSERT_TRUE(f.vault->synchronized.store(f.shared_entry(account, "shared@example.org"),
                                            R"({"version":1,"username":"user","password":"changed"})"));
    f.pass();
    EXPECT_EQ(f.woken(), std::vector<LocalId>{account});
}

// A sign-in typed on this device goes to the shared keychain under the name of the account's servers, once.
TEST(SharedAccounts, ASignInTypedHereIsHandedToTheOtherDevices) {
    SharedFixture f;
    const LocalId account = f.signed_in_here("mine@example.org");
    ASSERT_EQ(f.pending(account), 1);
    f.pass();
    EXPECT_EQ(f.vault->synchronized.load(f.shared_entry(account, "mine@example.org"))->value_or(""), kLocalRecord);
    EXPECT_EQ(f.pending(account), 0);
    EXPECT_EQ(f.detail(), "null");
    EXPECT_TRUE(f.woken().empty());  // it was not waiting

    const int calls = f.vault->synchronized_calls;
    f.pass();
    EXPECT_EQ(f.vault->synchronized_calls, calls);
}

// Loading a sign-in exchanges it first; a keychain that cannot be reached is only reported, and the account still
// signs in with the sign-in saved here.
TEST(SharedAccounts, LoadingASignInExchangesItAndSurvivesTheKeychain) {
    {
        SharedFixture f;
        const LocalId account = f.arrived("shared@example.org");
        ASSERT_TRUE(f.vault->synchronized.store(f.shared_entry(account, "shared@example.org"), kRecord));
        auto loaded = f.await(load_account_credentials(*f.core, account));
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(std::get<contracts::CredentialsPassword>(*loaded).password, "from-the-other-device");
        EXPECT_EQ(f.detail(), "null");
    }
    {
        SharedFixture f;
        const LocalId account = f.arrived("shared@example.org");
        f.vault->refuse_synchronized = true;
        ASSERT_TRUE(f.vault->inner.store(f.local_entry(account), kLocalRecord));
        execute(f.store(), "UPDATE accounts SET credential_ref=?2 WHERE id=?1", {account, f.local_entry(account)});
        auto loaded = f.await(load_account_credentials(*f.core, account));
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(std::get<contracts::CredentialsPassword>(*loaded).password, "typed-here");
        EXPECT_EQ(f.detail(), json_text(sync::texts::kKeychainUnavailable));
    }
}

// Sharing switched off: nothing is exchanged, whatever waits in either keychain.
TEST(SharedAccounts, NothingIsExchangedWhileSharingIsOff) {
    SharedFixture f;
    const LocalId waiting = f.arrived("shared@example.org");
    const LocalId typed = f.signed_in_here("mine@example.org");
    ASSERT_TRUE(f.vault->synchronized.store(f.shared_entry(waiting, "shared@example.org"), kRecord));
    ASSERT_TRUE(store::set_configuration_sync_enabled(f.store(), false, std::nullopt));
    f.pass();
    EXPECT_FALSE(f.vault->inner.load(f.local_entry(waiting))->has_value());
    EXPECT_FALSE(f.vault->synchronized.load(f.shared_entry(typed, "mine@example.org"))->has_value());
    EXPECT_EQ(f.pending(typed), 1);
    EXPECT_EQ(f.detail(), std::string(kNoRow));
    EXPECT_TRUE(f.woken().empty());
}

// This platform's vault has no shared keychain: a pass reads nothing and writes nothing.
TEST(SharedAccounts, WithoutASharedKeychainAPassChangesNothing) {
    SharedFixture f(/*keychain=*/false);
    const LocalId account = f.arrived("shared@example.org");
    (void)f.signed_in_here("mine@example.org");
    f.pass();
    EXPECT_EQ(f.vault->synchronized_calls, 0);
    EXPECT_EQ(f.detail(), std::string(kNoRow));
    EXPECT_TRUE(f.woken().empty());
    EXPECT_EQ(read_number(f.store(), "SELECT credential_ref IS NULL FROM accounts WHERE id=?1", {account}), 1);
}

// One account whose keychain entry cannot be read does not keep the others from their sign-ins; the detail says
// the keychain could not be reached.
TEST(SharedAccounts, OneFailingAccountDoesNotStopTheOthers) {
    std::string refused;
    SharedFixture f(true, [&refused](std::string_view name) { return name == refused; });
    const LocalId first = f.arrived("first@example.org");
    const LocalId second = f.arrived("second@example.org");
    refused = f.shared_entry(first, "first@example.org");
    ASSERT_TRUE(f.vault->synchronized.store(f.shared_entry(second, "second@example.org"), kRecord));
    f.pass();
    EXPECT_EQ(f.woken(), std::vector<LocalId>{second});
    EXPECT_EQ(f.detail(), json_text(sync::texts::kKeychainUnavailable));
    EXPECT_EQ(f.vault->inner.load(f.local_entry(second))->value_or(""), kRecord);
}

// An account another device removed: it receives no sign-in, and its sign-in in the shared keychain is deleted;
// a keychain refusing the deletion is reported and the next pass deletes it.
TEST(SharedAccounts, TheSignInOfAnAccountRemovedElsewhereIsDeleted) {
    bool refuse = true;
    SharedFixture f(true, [&refuse](std::string_view) { return refuse; });
    const LocalId account = f.arrived("gone@example.org");
    const auto entry = f.shared_entry(account, "gone@example.org");
    ASSERT_TRUE(f.vault->synchronized.store(entry, kRecord));
    f.removed_elsewhere(account);

    f.pass();
    EXPECT_TRUE(f.vault->synchronized.load(entry)->has_value());
    EXPECT_EQ(f.detail(), json_text(sync::texts::kKeychainUnavailable));
    refuse = false;
    f.pass();
    EXPECT_FALSE(f.vault->synchronized.load(entry)->has_value());
    EXPECT_FALSE(f.vault->inner.load(f.local_entry(account))->has_value());
    EXPECT_EQ(f.detail(), "null");
    EXPECT_TRUE(f.woken().empty());
}

// What the clean-up publishes, from the flags of the pass; with sharing off it touches nothing.
TEST(SharedAccounts, TheCleanUpPublishesTheDetailOfThePass) {
    struct Case {
        SharedSignInFlags flags;
        bool sharing;
        std::string detail;
    };
    const std::string keychain = json_text(sync::texts::kKeychainUnavailable);
    const std::string waiting = json_text(sync::texts::kSharedSignInNotYetAvailable);
    const std::string earlier = json_text("earlier");
    const Case cases[] = {
        {{.attention = false, .vault_error = false, .waiting = true}, true, earlier},
        {{.attention = true, .vault_error = false, .waiting = false}, true, "null"},
        {{.attention = true, .vault_error = false, .waiting = true}, true, waiting},
        {{.attention = true, .vault_error = true, .waiting = true}, true, keychain},
        {{.attention = true, .vault_error = true, .waiting = true}, false, earlier},
    };
    for (const auto& c : cases) {
        SharedFixture f;
        execute(f.store(), "INSERT INTO settings(key,value_json) VALUES(?1,?2)",
                {std::string(kCredentialSyncDetailKey), earlier});
        if (!c.sharing) {
            ASSERT_TRUE(store::set_configuration_sync_enabled(f.store(), false, std::nullopt));
        }
        ASSERT_TRUE(clean_removed_shared_sign_ins(f.store(), *f.vault, c.flags));
        EXPECT_EQ(f.detail(), c.detail) << c.flags.attention << c.flags.vault_error << c.flags.waiting << c.sharing;
    }
}

// The retry digests of accounts that are gone (or being removed here) go with the next pass; Local Folders keeps
// its own although it is never examined.
TEST(SharedAccounts, ThePassForgetsTheDigestsOfAccountsThatAreGone) {
    SharedFixture f;
    const LocalId kept = f.arrived("kept@example.org");
    const LocalId removed = f.arrived("removed@example.org");
    const auto digest = contracts::Fingerprint::of(kRecord);
    auto& retry = *f.core->sign_in().retry_state;
    ASSERT_TRUE(retry.remember(kept, digest));
    ASSERT_TRUE(retry.remember(removed, digest));
    const LocalId local(read_number(f.store(), "SELECT id FROM accounts WHERE kind='local'"));
    ASSERT_TRUE(retry.remember(local, digest));
    ASSERT_TRUE(f.await(begin_account_removal(*f.core, removed)));
    f.pass();
    EXPECT_TRUE(*retry.matches(kept, digest));
    EXPECT_TRUE(*retry.matches(local, digest));
    EXPECT_FALSE(*retry.matches(removed, digest));
}

}  // namespace shared_accounts_test
}  // namespace quillpost::core::testing
