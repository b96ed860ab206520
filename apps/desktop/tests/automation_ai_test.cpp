/*
 * Checks how an automation run replaces the local AI setup through environment variables. Each
 * test reads the variables with read_automation_ai, applies the result to a fresh LocalAiSetup and
 * compares its fields. The environment is a map in the fixture, so the process's own variables are
 * never touched, while the manifest and certificate are real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "automation_ai.hpp"
#include "quillpost/core/local_ai_setup.hpp"

namespace quillpost::desktop {
namespace {

class AutomationAiTest : public ::testing::Test {
  protected:
    std::filesystem::path folder;
    std::map<std::string, std::string> env;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-automation-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
        // string, and pattern holds the real path only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The unnamed stream is closed at the end of the statement, so the content is on disk
        // before a test reads it.
        std::ofstream(folder / "models.json") << R"({"schema_version":2})";
        std::ofstream(folder / "ca.pem") << "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n";
        env = {{kAutomationAiManifest, (folder / "models.json").string()},
               {kAutomationAiCa, (folder / "ca.pem").string()},
               {kAutomationAiHubPrefix, "https://models.localhost:4443/files/"},
               {kAutomationAiHubHost, "models.localhost"},
               {kAutomationAiHubDomain, "hub.localhost"}};
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    EnvironmentLookup lookup() const {
        // Returns null for an unset name, as getenv does. The pointer leads into env, so it holds
        // only until that entry is changed or removed.
        return [this](const char* name) -> const char* {
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        };
    }
};

TEST_F(AutomationAiTest, NormalRunIgnoresTheEnvironment) {
    // All five variables are set here, so only the false flag can be the reason that the defaults
    // remain.
    const auto read = read_automation_ai(false, lookup());
    ASSERT_TRUE(read);
    core::LocalAiSetup setup;
    const core::LocalAiSetup defaults;
    apply_automation_ai(*read, setup);
    EXPECT_EQ(setup.catalog.manifest_text, defaults.catalog.manifest_text);
    EXPECT_EQ(setup.catalog.hub.url_prefix, defaults.catalog.hub.url_prefix);
    EXPECT_EQ(setup.catalog.hub.host, defaults.catalog.hub.host);
    EXPECT_TRUE(setup.download_client.extra_ca_pem.empty());
}

TEST_F(AutomationAiTest, AutomationTakesManifestHubAndCa) {
    const auto read = read_automation_ai(true, lookup());
    ASSERT_TRUE(read) << read.error();
    core::LocalAiSetup setup;
    apply_automation_ai(*read, setup);
    EXPECT_EQ(setup.catalog.manifest_text, R"({"schema_version":2})");
    EXPECT_EQ(setup.catalog.hub.url_prefix, "https://models.localhost:4443/files/");
    EXPECT_EQ(setup.catalog.hub.host, "models.localhost");
    EXPECT_EQ(setup.catalog.hub.short_domain, "hub.localhost");
    EXPECT_TRUE(setup.download_client.extra_ca_pem.starts_with("-----BEGIN CERTIFICATE-----"));
}

TEST_F(AutomationAiTest, AutomationWithoutVariablesKeepsTheDefaults) {
    env.clear();
    // Having no variables at all is valid. Only a hub that is given in part is an error, as the
    // cases further down show.
    const auto read = read_automation_ai(true, lookup());
    ASSERT_TRUE(read);
    core::LocalAiSetup setup;
    const core::LocalAiSetup defaults;
    apply_automation_ai(*read, setup);
    EXPECT_EQ(setup.catalog.manifest_text, defaults.catalog.manifest_text);
    EXPECT_EQ(setup.catalog.hub.url_prefix, defaults.catalog.hub.url_prefix);
}

TEST_F(AutomationAiTest, UnreadableFileOrPartialHubIsAnError) {
    struct Case {
        const char* variable;
        std::optional<std::string> value;  // none: the variable is not set
    };
    // Opening a folder for reading can succeed on Linux and fail only at the first read, so it is
    // a separate case from a missing file. The last two each leave out one hub variable while the
    // others stay set.
    const std::vector<Case> cases{
        {kAutomationAiManifest, (folder / "missing.json").string()},
        {kAutomationAiCa, folder.string()},  // a folder, not a file
        {kAutomationAiHubDomain, std::nullopt},
        {kAutomationAiHubPrefix, std::nullopt},
    };
    const auto base = env;
    for (const auto& c : cases) {
        // Starts each case from the full set again, so exactly one variable differs and the error
        // has to name that one.
        env = base;
        if (c.value)
            env[c.variable] = *c.value;
        else
            env.erase(c.variable);
        const auto read = read_automation_ai(true, lookup());
        ASSERT_FALSE(read) << c.variable;
        EXPECT_NE(read.error().find(c.variable), std::string::npos) << read.error();
    }
}

}  // namespace
}  // namespace quillpost::desktop
