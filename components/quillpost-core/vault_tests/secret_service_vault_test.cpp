// The desktop's vault against gnome-keyring on a private bus: what it saves, loads and deletes, the entry names
// of two data folders, and its refusals when no Secret Service answers.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "keyring_peer.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/credential_vault.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/open_store.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "support.hpp"

extern char** environ;

namespace quillpost::core::testing {
namespace secret_service_vault_test {

const CoreError kStoreRefused{"Protocol", "Could not store credentials in the OS keychain", false};
const CoreError kReadRefused{"Protocol", "Could not read credentials from the OS keychain", false};
const CoreError kRemoveRefused{"Protocol", "Could not remove credentials from the OS keychain", false};

// The loaded secret; a refusal fails the test.
std::optional<std::string> loaded(contracts::CredentialStore& vault, const std::string& name) {
    auto secret = vault.load(name);
    EXPECT_TRUE(secret) << secret.error().message;
    return secret.value_or(std::nullopt);
}

TEST(SecretServiceVault, SavesOverwritesLoadsAndDeletes) {
    auto vault = secret_service_vault();
    const std::string name = "quillpost/profile-test/7/credentials-v1";
    EXPECT_EQ(loaded(*vault, name), std::optional<std::string>());
    EXPECT_TRUE(vault->remove(name));

    const std::string first = R"({"version":1,"username":"ann","password":"p\u00e4ss \"1\""})";
    ASSERT_TRUE(vault->store(name, first));
    EXPECT_EQ(loaded(*vault, name), std::optional(first));
    const std::string second = R"({"version":1,"username":"ann","password":"zweites Passwort — ✓"})";
    ASSERT_TRUE(vault->store(name, second));
    EXPECT_EQ(loaded(*vault, name), std::optional(second));

    // Names are exact: a prefix or a longer name is another entry.
    EXPECT_EQ(loaded(*vault, "quillpost/profile-test/7"), std::optional<std::string>());
    EXPECT_EQ(loaded(*vault, name + "x"), std::optional<std::string>());

    ASSERT_TRUE(vault->remove(name));
    EXPECT_EQ(loaded(*vault, name), std::optional<std::string>());
    EXPECT_TRUE(vault->remove(name));

    EXPECT_FALSE(vault->is_synchronized());
    EXPECT_EQ(vault->load_synchronized_secret(name).value(), std::optional<std::string>());
    EXPECT_EQ(vault->save_synchronized_secret(name, first),
              std::unexpected(CoreError{"Unsupported", "Not supported: iCloud Keychain", false}));
    EXPECT_TRUE(vault->delete_synchronized_secret(name));
}

TEST(SecretServiceVault, TwoDataFoldersKeepTheirOwnEntries) {
    auto vault = secret_service_vault();
    TempDir first_dir;
    TempDir second_dir;
    auto first = store::open_store(first_dir.path());
    auto second = store::open_store(second_dir.path());
    ASSERT_TRUE(first && second);
    const AccountServices here{*first, vault, nullptr};
    const AccountServices there{*second, vault, nullptr};
    const auto mine = account_password_entry_name(here, LocalId(3));
    const auto theirs = account_password_entry_name(there, LocalId(3));
    EXPECT_NE(mine, theirs);
    ASSERT_TRUE(vault->store(mine, "one"));
    ASSERT_TRUE(vault->store(theirs, "two"));
    EXPECT_EQ(loaded(*vault, mine), std::optional<std::string>("one"));
    EXPECT_EQ(loaded(*vault, theirs), std::optional<std::string>("two"));
    ASSERT_TRUE(vault->remove(mine));
    EXPECT_EQ(loaded(*vault, theirs), std::optional<std::string>("two"));
    ASSERT_TRUE(vault->remove(theirs));
}

// Everything under `folder` that holds `text`, as bytes anywhere in a file.
std::vector<std::string> files_holding(const std::filesystem::path& folder, std::string_view text) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

// The vault's refusals on a bus that has no Secret Service, and a Core that still starts and keeps no password.
// libsecret keeps its first connection for the whole process, so the checks run in a child of this test whose
// environment starts the bus without the keyring; the child runs this same test and does them.
TEST(SecretServiceVault, WithoutAKeyring) {
    if (std::getenv(kWithoutKeyringVariable) == nullptr) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
        environment.push_back(std::string(kWithoutKeyringVariable) + "=1");
        std::vector<char*> envp;
        for (auto& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=SecretServiceVault.WithoutAKeyring";
        std::vector<char*> argv{self.data(), filter.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
        return;
    }

    auto vault = secret_service_vault();
    EXPECT_EQ(vault->store("quillpost/x", "secret"), std::unexpected(kStoreRefused));
    auto read = vault->load("quillpost/x");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), kReadRefused);
    EXPECT_EQ(vault->remove("quillpost/x"), std::unexpected(kRemoveRefused));

    // The Core still starts; an account with a password is refused and not listed, one without is added.
    CoreFixture fixture;
    fixture.extra = [vault](CoreServices& services) { services.vault = vault; };
    auto& core = fixture.started();
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::Imap;
    settings.email = "ann@example.org";
    settings.display_name = "Ann";
    settings.colour = "#0078d4";
    settings.endpoints = {{"imap_url", "imaps://mail.example.org"}, {"smtp_url", "smtps://mail.example.org"}};
    const std::string password = "unkept-7Qz!horse-battery";
    for (const bool profiles : {false, true}) {
        auto selection = profiles ? std::optional(contracts::AccountProfileSelection{}) : std::nullopt;
        EXPECT_EQ(fixture.await(add_account(core, settings, contracts::CredentialsPassword{"ann", password}, selection)),
                  std::unexpected(kStoreRefused));
    }
    auto accounts = store::list_account_records(fixture.store());
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->size(), 1u);  // Local Folders only
    EXPECT_TRUE(fixture.await(add_account(core, settings, contracts::CredentialsNone{}, std::nullopt)));
    // Nothing of the refused password was written anywhere in the data folder (database, journal, logs).
    EXPECT_EQ(files_holding(fixture.dir.path(), password), std::vector<std::string>{});
}

}  // namespace secret_service_vault_test
}  // namespace quillpost::core::testing
