// The status of configuration sharing and its switch, over a real store and real folders: the answer of a build
// without sharing, the folder checks (relative, missing, a file, a link followed to its folder), switching off
// without touching the disk, the credential detail setting, and a profile's shared identity.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "quillpost/contracts/texts.hpp"
#include "quillpost/core/configuration_settings.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "support.hpp"
#include "vault_doubles.hpp"

namespace quillpost::core::testing {
namespace configuration_settings_test {

using contracts::ConfigurationStatus;

// The checks below compare the whole error, message included, so these two texts must match the
// product's wording exactly. The first answers enabling when no folder is given and none is
// stored, the second a folder, given or stored, that fails the check.
constexpr std::string_view kFolderFirst = "Enable iCloud Drive and choose its folder first";
constexpr std::string_view kExistingFolder = "Choose an existing iCloud Drive folder";

// A core over a real store, with the build's sharing switch chosen per test, a scripted vault and
// a temporary directory for the folders under test.
struct SharingFixture : CoreFixture {
    std::shared_ptr<ScriptedVault> vault = std::make_shared<ScriptedVault>();
    TempDir folders;

    explicit SharingFixture(bool available) {
        // The hook is set before started() so that the core starts with the changed services. It
        // captures this, so the fixture must stay where it was constructed for as long as the hook
        // can run.
        extra = [this, available](CoreServices& services) {
            services.options.configuration_sync_available = available;
            services.vault = vault;
        };
        started();
    }
    // A failed answer is recorded as a test failure and replaced by a default status, so the
    // caller's comparisons still run instead of reading an empty result.
    ConfigurationStatus status() {
        auto answered = await(configuration_status(*core));
        EXPECT_TRUE(answered) << (answered ? "" : answered.error().message);
        return answered.value_or(ConfigurationStatus{});
    }
    // Goes straight to the store without awaiting anything, so its effect can be read with meta()
    // as soon as it returns.
    std::expected<void, CoreError> configure(bool enabled, std::optional<std::string> directory) {
        return configure_configuration_sharing(store(), enabled, directory);
    }
    // Reads the row afresh on each call; a test that wants the earlier state must keep a copy
    // before it acts.
    store::ConfigurationMeta meta() {
        auto read = store::read_configuration_meta(store());
        EXPECT_TRUE(read);
        return read.value_or(store::ConfigurationMeta{});
    }
};

TEST(ConfigurationSettings, WithoutSharingTheStatusIsUnsupportedWhateverTheStoreSays) {
    SharingFixture f(false);
    // The row claims sharing is on and ready, the opposite of the expected answer. The comparison
    // covers the whole status, so a stored value such as '/x' leaking through would fail it.
    execute(f.store(), "UPDATE configuration_meta SET enabled=1, state='ready', directory='/x'");
    ConfigurationStatus expected;
    expected.state = "unsupported";
    expected.detail = std::string(contracts::kConfigurationUnsupportedDetail);
    expected.detail_text = contracts::kConfigurationUnsupportedDetail.id();
    EXPECT_EQ(f.status(), expected);
}

TEST(ConfigurationSettings, StatusReadsTheStoredState) {
    SharingFixture f(true);
    f.vault->offer_synchronized = true;
    execute(f.store(),
            "UPDATE configuration_meta SET enabled=1, state='error', directory='/shared', last_exchange_at=1700000000,"
            " detail='The shared folder is full'");
    // The column holds JSON, so the text carries its own quotes inside the raw string; without
    // them it would not parse.
    execute(f.store(), "INSERT INTO settings(key, value_json) VALUES(?1, ?2)",
            {std::string(kCredentialSyncDetailKey), std::string(R"("Passwords come from the keychain")")});
    auto status = f.status();
    EXPECT_TRUE(status.configuration_sync_available);
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.directory, "/shared");
    EXPECT_EQ(status.suggested_directory, std::nullopt);
    EXPECT_EQ(status.state, "error");
    EXPECT_EQ(status.last_exchange_at, 1700000000);
    EXPECT_EQ(status.detail, "The shared folder is full");
    EXPECT_EQ(status.pending_removals, 0u);
    EXPECT_TRUE(status.credential_sync_available);
    EXPECT_EQ(status.credential_sync_detail, "Passwords come from the keychain");
}

TEST(ConfigurationSettings, CredentialDetailIsAStringOrNothing) {
    SharingFixture f(true);
    // Each case is the stored JSON, the value read from it and whether reading succeeds. A JSON
    // null reads as no detail, while 7 is valid JSON of the wrong type and fails, as does a string
    // with text after it.
    const std::vector<std::tuple<std::string, std::optional<std::string>, bool>> cases{
        {"null", std::nullopt, true},
        {R"("on")", "on", true},
        {"7", std::nullopt, false},
        {R"("on" x)", std::nullopt, false},
    };
    for (const auto& [json, expected, readable] : cases) {
        // Every round reuses the same key, so the insert has to replace the previous row.
        execute(f.store(), "INSERT OR REPLACE INTO settings(key, value_json) VALUES(?1, ?2)",
                {std::string(kCredentialSyncDetailKey), json});
        auto read = read_credential_sync_detail(f.store());
        ASSERT_EQ(read.has_value(), readable) << json;
        if (readable) {
            EXPECT_EQ(*read, expected) << json;
        }
    }
    // The status fails on an unreadable detail rather than hiding it.
    auto answered = f.await(configuration_status(*f.core));
    // The status meets the row left by the last case, so the list must end with an unreadable
    // value.
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().message, "Local storage operation failed");
    // A missing row gives the same answer as a stored null: success with no detail.
    execute(f.store(), "DELETE FROM settings WHERE key=?1", {std::string(kCredentialSyncDetailKey)});
    auto none = read_credential_sync_detail(f.store());
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

TEST(ConfigurationSettings, FolderChecks) {
    SharingFixture f(true);
    // Taken before the first refusal, so the later comparison covers the call without a folder as
    // well as the four bad ones.
    const auto generation = f.meta().generation;
    EXPECT_EQ(f.configure(true, std::nullopt),
              std::unexpected(contracts::protocol_core_error(contracts::UserText::verbatim(kFolderFirst))));

    const auto real = f.folders.path() / "iCloud Drive";
    std::filesystem::create_directory(real);
    std::ofstream(f.folders.path() / "a file") << "x";
    std::filesystem::create_directory_symlink(real, f.folders.path() / "link");
    const std::vector<std::string> refused{"relative/folder", "", (f.folders.path() / "missing").string(),
                                           (f.folders.path() / "a file").string()};
    for (const auto& folder : refused)
        EXPECT_EQ(f.configure(true, folder),
                  std::unexpected(contracts::protocol_core_error(contracts::UserText::verbatim(kExistingFolder))))
            << folder;
    EXPECT_EQ(f.meta().generation, generation) << "a refused folder changes nothing";

    ASSERT_TRUE(f.configure(true, (f.folders.path() / "link").string()));
    // The link's target is what gets stored. The expected path is made canonical too, because the
    // temporary directory may itself be reached through a link.
    const auto canonical = std::filesystem::canonical(real).string();
    EXPECT_EQ(f.meta().directory, canonical);
    EXPECT_EQ(f.meta().state, "waiting");
    EXPECT_TRUE(f.meta().enabled);

    // Off without a folder keeps the stored one and looks at no file; on again re-checks the stored folder.
    std::filesystem::remove(f.folders.path() / "link");
    ASSERT_TRUE(f.configure(false, std::nullopt));
    EXPECT_EQ(f.meta().state, "off");
    EXPECT_EQ(f.meta().directory, canonical);
    // This works although the link is gone, because the stored path names the real folder.
    ASSERT_TRUE(f.configure(true, std::nullopt));
    EXPECT_EQ(f.meta().state, "waiting");
    std::filesystem::remove(real);
    // The same call succeeded a moment ago, which shows that the folder is checked at each
    // enabling. The text is the one for a bad folder, not for a missing choice, since a path is
    // still stored.
    EXPECT_EQ(f.configure(true, std::nullopt),
              std::unexpected(contracts::protocol_core_error(contracts::UserText::verbatim(kExistingFolder))));

    // Off with a folder checks and stores it.
    std::filesystem::create_directory(real);
    ASSERT_TRUE(f.configure(false, real.string()));
    EXPECT_EQ(f.meta().state, "off");
    EXPECT_FALSE(f.meta().enabled);
    EXPECT_EQ(f.meta().directory, canonical);
}

// Sharing is off in this build, yet the lookup answers: it depends on the stored rows and not on
// the switch.
TEST(ConfigurationSettings, ProfileUuidOfASharedProfileOnly) {
    SharingFixture f(false);
    execute(f.store(),
            "INSERT INTO account_profiles(id, name, icon, colour) VALUES(5, 'Work', 'briefcase', '#123456')");
    execute(f.store(), "INSERT INTO account_profiles(id, name, icon, colour) VALUES(6, 'Home', 'house', '#654321')");
    // Only profile 5 gets a shared identity; profile 6 exists without one, and 99 is never
    // created.
    execute(f.store(), "INSERT INTO configuration_profiles(uuid, profile_id) VALUES('0f3c2d', 5)");
    EXPECT_EQ(f.await(configuration_profile_uuid(*f.core, 5)), "0f3c2d");
    // Both cases give the same storage error, so a caller can't tell an unshared profile from one
    // that does not exist.
    const auto failed = std::unexpected(contracts::protocol_core_error("Local storage operation failed"));
    EXPECT_EQ(f.await(configuration_profile_uuid(*f.core, 6)), failed);
    EXPECT_EQ(f.await(configuration_profile_uuid(*f.core, 99)), failed);
}

}  // namespace configuration_settings_test
}  // namespace quillpost::core::testing
