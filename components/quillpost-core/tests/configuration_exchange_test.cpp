// The configuration exchange between two devices: two Cores, each on its own data folder, sharing one temporary
// folder as the drive. Accounts, preferences and removals travel through the real snapshot files; the drive's
// placeholders and a tampered file are made by hand.

#include <gtest/gtest.h>

#include <fstream>

#include "quillpost/core/account_removal.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/configuration_exchange.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "support.hpp"

namespace quillpost::core::testing {
namespace configuration_exchange_test {

// An IMAP account with the servers a shared record must name.
LocalId add_shared_account(store::Store& store, std::string_view email) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = std::string(email);
    settings.display_name = std::string(email);
    settings.colour = "#0078d4";
    settings.sync_window = contracts::SyncWindowDays{30};
    settings.endpoints["imap_url"] = "imaps://imap.example.org:993";
    settings.endpoints["smtp_url"] = "smtps://smtp.example.org:465";
    auto account = store::create_account(store, settings, std::nullopt);
    EXPECT_TRUE(account);
    return account ? account->id : LocalId();
}

struct Device {
    CoreFixture f;
    explicit Device(const std::filesystem::path& drive) {
        f.extra = [](CoreServices& services) { services.options.configuration_sync_available = true; };
        f.started();
        EXPECT_TRUE(store::set_configuration_sync_enabled(f.store(), true, drive.string()));
    }
    std::expected<void, CoreError> pass() { return f.await(sync_icloud_configuration(*f.core)); }
    store::ConfigurationMeta meta() { return *store::read_configuration_meta(f.store()); }
    std::vector<contracts::Account> accounts() { return *f.await(list_accounts(*f.core)); }
    std::string preference(std::string_view key) {
        auto preferences = f.await(read_preferences(*f.core));
        EXPECT_TRUE(preferences);
        auto found = preferences->find(key);
        return found != preferences->end() && found->second.if_string() ? *found->second.if_string() : "";
    }
};

class ConfigurationExchangeTest : public ::testing::Test {
  protected:
    std::filesystem::path folder() { return drive_.path() / "Quillpost" / "Configuration-v1"; }
    std::vector<std::filesystem::path> snapshot_files() {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        return files;
    }

    TempDir drive_;
    Device a_{drive_.path()};
    Device b_{drive_.path()};
};

TEST_F(ConfigurationExchangeTest, ABuildWithoutSharingRefusesAndWritesNothing) {
    CoreFixture plain;
    plain.started();
    ASSERT_TRUE(store::set_configuration_sync_enabled(plain.store(), true, drive_.path().string()));
    const auto before = *store::read_configuration_meta(plain.store());
    auto refused = plain.await(sync_icloud_configuration(*plain.core));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (CoreError{"Unsupported",
                                          "Not supported: iCloud configuration synchronization on this platform",
                                          false}));
    EXPECT_EQ(*store::read_configuration_meta(plain.store()), before);
}

// An account added on one device appears on the other waiting for a sign-in there: no saved sign-in, no
// synchronisation woken, so no server named by the (unauthenticated) file is contacted.
TEST_F(ConfigurationExchangeTest, AnAccountAddedOnOneDeviceArrivesSignedOutOnTheOther) {
    const LocalId added = add_shared_account(a_.f.store(), "shared@example.org");
    ASSERT_TRUE(a_.pass()) << a_.meta().detail.value_or("");
    EXPECT_EQ(a_.meta().state, "ready");
    EXPECT_TRUE(a_.meta().last_exchange_at);
    (void)b_.f.sync->taken_wakes();

    ASSERT_TRUE(b_.pass()) << b_.meta().detail.value_or("");
    EXPECT_EQ(b_.meta().state, "ready");
    const auto arrived = b_.accounts();
    ASSERT_EQ(arrived.size(), 2u);
    const auto& account = arrived.front();
    EXPECT_EQ(account.email, "shared@example.org");
    EXPECT_EQ(account.status, contracts::AccountStatus(contracts::AccountAuthRequired{}));
    EXPECT_FALSE(account.credential_ref);
    EXPECT_TRUE(b_.f.sync->taken_wakes().empty());
    auto sign_in = b_.f.await(load_account_credentials(*b_.f.core, account.id));
    ASSERT_FALSE(sign_in);
    EXPECT_EQ(sign_in.error().code, "Auth");
    (void)added;
}

// A preference changed on the second device comes back to the first.
TEST_F(ConfigurationExchangeTest, APreferenceChangedOnTheOtherDeviceComesBack) {
    ASSERT_TRUE(a_.pass());
    ASSERT_TRUE(b_.pass());
    ASSERT_TRUE(store::save_setting(b_.f.store(),
                                    contracts::JsonValue(contracts::JsonValue::Object{
                                        {"appearance.theme", contracts::JsonValue("dark")}})));
    ASSERT_TRUE(b_.pass());
    ASSERT_TRUE(a_.pass()) << a_.meta().detail.value_or("");
    EXPECT_EQ(a_.preference("appearance.theme"), "dark");
}

// A removal on one device: the other device's copy of the account leaves synchronisation and is marked for
// removal, unless it holds work of its own (a local draft), and then it shows "Removed on another device".
TEST_F(ConfigurationExchangeTest, ARemovalReachesTheOtherDevice) {
    const LocalId kept = add_shared_account(a_.f.store(), "kept@example.org");
    const LocalId gone = add_shared_account(a_.f.store(), "gone@example.org");
    ASSERT_TRUE(a_.pass());
    ASSERT_TRUE(b_.pass());
    auto on_b = b_.accounts();
    ASSERT_EQ(on_b.size(), 3u);
    auto id_on_b = [&](std::string_view email) {
        for (const auto& account : on_b)
            if (account.email == email) return account.id;
        return LocalId();
    };
    const LocalId kept_on_b = id_on_b("kept@example.org");
    const LocalId gone_on_b = id_on_b("gone@example.org");
    // A change of B's own that has not reached the server protects the account.
    execute(b_.f.store(),
            "INSERT INTO local_ops(account_id,kind,payload_json,state,created_at) VALUES(?1,'SetFlags','{}',"
            "'pending',0)",
            {kept_on_b});

    ASSERT_TRUE(a_.f.await(begin_account_removal(*a_.f.core, gone)));
    ASSERT_TRUE(a_.f.await(begin_account_removal(*a_.f.core, kept)));
    ASSERT_TRUE(a_.pass());
    b_.f.sync->unscheduled.clear();
    // The protected account's refusal is the pass's failure; the other removal still happens.
    auto outcome = b_.pass();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(b_.meta().state, "error");
    // Stored with the id of its text beside its English.
    ASSERT_TRUE(b_.meta().detail);
    const contracts::UserText detail = contracts::text_from_column(*b_.meta().detail);
    EXPECT_EQ(detail, outcome.error().message);
    EXPECT_EQ(detail.id(), outcome.error().text);
    for (const LocalId account : {gone_on_b, kept_on_b})
        EXPECT_TRUE(std::find(b_.f.sync->unscheduled.begin(), b_.f.sync->unscheduled.end(), account) !=
                    b_.f.sync->unscheduled.end());
    EXPECT_EQ(read_number(b_.f.store(), "SELECT COUNT(*) FROM settings WHERE key=?1",
                          {"internal.account_removal." + gone_on_b.to_string()}),
              1);
    EXPECT_EQ(read_number(b_.f.store(), "SELECT COUNT(*) FROM settings WHERE key=?1",
                          {"internal.account_removal." + kept_on_b.to_string()}),
              0);
    auto statuses = b_.f.await(account_status_snapshot(*b_.f.core));
    ASSERT_TRUE(statuses);
    bool shown = false;
    for (const auto& status : *statuses) {
        if (status.account_id != kept_on_b) continue;
        shown = true;
        EXPECT_EQ(status.state, "error");
        EXPECT_EQ(status.detail, std::string(texts::kRemovedOnAnotherDevice));
    }
    EXPECT_TRUE(shown);
    // The marked account's removal is the removal worker's.
    EXPECT_FALSE(b_.f.await(run_account_removal_pass(*b_.f.core)));
    EXPECT_EQ(read_number(b_.f.store(), "SELECT COUNT(*) FROM accounts WHERE id=?1", {gone_on_b}), 0);
}

// Placeholders of files the drive has not downloaded yet: what is there is applied, nothing is published, and the
// state says "waiting" until they are gone.
TEST_F(ConfigurationExchangeTest, PlaceholdersLeaveTheExchangeWaiting) {
    ASSERT_TRUE(a_.pass());
    const auto files = snapshot_files();
    ASSERT_EQ(files.size(), 1u);
    const auto placeholder = folder() / ("." + files[0].filename().string() + ".icloud");
    std::filesystem::rename(files[0], placeholder);
    auto waiting = b_.pass();
    ASSERT_FALSE(waiting);
    EXPECT_EQ(waiting.error().code, "Busy");
    EXPECT_EQ(b_.meta().state, "waiting");
    EXPECT_EQ(contracts::text_from_column(b_.meta().detail.value_or("")), texts::kExchangeFilesDownloading);
    EXPECT_FALSE(b_.meta().last_exchange_at);
    EXPECT_TRUE(snapshot_files().empty());

    std::filesystem::rename(placeholder, files[0]);
    ASSERT_TRUE(b_.pass());
    EXPECT_EQ(b_.meta().state, "ready");
}

// A file changed after it was published fails the pass with its message and replaces nothing here.
TEST_F(ConfigurationExchangeTest, ATamperedFileIsAnErrorAndReplacesNothing) {
    add_shared_account(a_.f.store(), "shared@example.org");
    ASSERT_TRUE(a_.pass());
    const auto files = snapshot_files();
    ASSERT_EQ(files.size(), 1u);
    {
        std::ofstream tamper(files[0], std::ios::app);
        tamper << " ";
    }
    ASSERT_TRUE(store::save_setting(b_.f.store(), contracts::JsonValue(contracts::JsonValue::Object{
                                                      {"appearance.theme", contracts::JsonValue("light")}})));
    auto failed = b_.pass();
    ASSERT_FALSE(failed);
    EXPECT_EQ(b_.meta().state, "error");
    EXPECT_EQ(contracts::text_from_column(b_.meta().detail.value_or("")), failed.error().message);
    EXPECT_EQ(b_.accounts().size(), 1u);
    EXPECT_EQ(b_.preference("appearance.theme"), "light");
    EXPECT_EQ(snapshot_files().size(), 1u);
}

// Sharing on without a folder: "waiting" with the folder text, every pass.
TEST_F(ConfigurationExchangeTest, NoFolderLeavesTheExchangeWaitingForOne) {
    CoreFixture lone;
    lone.extra = [](CoreServices& services) { services.options.configuration_sync_available = true; };
    lone.started();
    ASSERT_TRUE(store::set_configuration_sync_enabled(lone.store(), true, std::nullopt));
    ASSERT_TRUE(lone.await(sync_icloud_configuration(*lone.core)));
    const auto meta = *store::read_configuration_meta(lone.store());
    EXPECT_EQ(meta.state, "waiting");
    const contracts::UserText detail = contracts::text_from_column(meta.detail.value_or(""));
    EXPECT_EQ(detail, texts::kExchangeWaitingForFolder);
    EXPECT_EQ(detail.id(), texts::kExchangeWaitingForFolder.id());
    EXPECT_FALSE(meta.last_exchange_at);
}

}  // namespace configuration_exchange_test
}  // namespace quillpost::core::testing
