/*
 * Drives the reading of an automated run's mail overrides and their application to the core's
 * services. Each test edits a map that stands for the environment, has it read through a lookup
 * function, and checks either the parsed values or an error text that must name the variable at
 * fault. Accepted overrides are then applied to a fresh CoreServices, which shows which fields
 * they reach and which stay as they were.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "automation_mail.hpp"
#include "quillpost/core/account_discovery.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::desktop {
namespace {

class AutomationMailTest : public ::testing::Test {
  protected:
    std::filesystem::path folder;
    std::map<std::string, std::string> env;

    void SetUp() override {
        // mkdtemp replaces the X's inside the buffer it is given, so the pattern has to be a
        // mutable string, and the folder's name is known only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-automation-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The temporary stream is destroyed at the end of the statement, so the file is written
        // out before a test reads it.
        std::ofstream(folder / "ca.pem") << "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n";
        env = {{kAutomationMailCa, (folder / "ca.pem").string()},
               {kAutomationDns, "127.0.0.1:5353"},
               {kAutomationConnectTo, "autoconfig.live.test:443:127.0.0.1:8443,mail.live.test:443:localhost:9443"}};
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // The map is searched when the returned function is called, so later edits of env take effect.
    // The pointer belongs to the map's string and lasts only until that entry is changed or
    // erased.
    EnvironmentLookup lookup() const {
        return [this](const char* name) -> const char* {
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        };
    }
};

TEST_F(AutomationMailTest, OnlyAnAutomatedRunReadsTheOverrides) {
    auto ignored = read_automation_mail(false, lookup());
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->empty());

    auto read = read_automation_mail(true, lookup());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->dns_servers, "127.0.0.1:5353");
    EXPECT_EQ(read->connect_to.size(), 2u);
    core::CoreServices services;
    apply_automation_mail(*read, services);
    ASSERT_NE(services.discovery, nullptr);
    EXPECT_EQ(services.discovery->network.dns_servers, "127.0.0.1:5353");
    EXPECT_EQ(services.discovery->network.connect_to, read->connect_to);
    EXPECT_EQ(services.discovery->network.extra_trust_anchors_pem, std::vector<std::string>{*read->ca_pem});
    // Every provider of the factory goes by the same overrides.
    EXPECT_EQ(services.provider_network.trust_anchors_pem, std::vector<std::string>{*read->ca_pem});
    EXPECT_EQ(services.provider_network.dns_servers, "127.0.0.1:5353");
    EXPECT_EQ(services.provider_network.connect_to, read->connect_to);

    core::CoreServices untouched;
    // Empty overrides leave the services alone: no discovery is created and the wait stays at its
    // 120 seconds.
    apply_automation_mail(AutomationMail{}, untouched);
    EXPECT_EQ(untouched.discovery, nullptr);
    EXPECT_EQ(untouched.options.server_change_wait, std::chrono::seconds(120));
}

// A shorter wait of the user's actions for their servers is taken under automation alone, and touches no network.
TEST_F(AutomationMailTest, AnAutomatedRunMayWaitLessForTheServers) {
    // The whole map is replaced, so the wait is the one override present and discovery must remain
    // null after applying it.
    env = {{kAutomationServerWait, "3"}};
    EXPECT_FALSE(read_automation_mail(false, lookup())->server_wait_s);
    auto read = read_automation_mail(true, lookup());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->server_wait_s, 3u);
    core::CoreServices services;
    apply_automation_mail(*read, services);
    EXPECT_EQ(services.options.server_change_wait, std::chrono::seconds(3));
    EXPECT_EQ(services.discovery, nullptr);
    // Only a whole number of seconds is taken: 0 and 121 lie outside the range, the latter one
    // above the default of 120.
    for (const char* wrong : {"0", "121", "2.5", "soon"}) {
        env[kAutomationServerWait] = wrong;
        auto refused = read_automation_mail(true, lookup());
        ASSERT_FALSE(refused) << wrong;
        EXPECT_NE(refused.error().find(kAutomationServerWait), std::string::npos) << refused.error();
    }
}

TEST_F(AutomationMailTest, MalformedOverridesStopTheRun) {
    // Each case breaks one variable while the others keep their valid values, so the error can
    // only come from the one named. Port 99999 exceeds 65535, and a connect-to entry needs four
    // parts: host, port, target host and target port.
    const std::vector<std::pair<std::string, std::string>> broken{
        {kAutomationMailCa, "/no/such/ca.pem"},
        {kAutomationDns, "127.0.0.1"},
        {kAutomationDns, "127.0.0.1:99999"},
        {kAutomationConnectTo, "mail.live.test:443"},
        {kAutomationConnectTo, "mail.live.test:443:127.0.0.1:x"},
    };
    for (const auto& [name, value] : broken) {
        auto saved = env;
        env[name] = value;
        auto read = read_automation_mail(true, lookup());
        ASSERT_FALSE(read) << name << "=" << value;
        EXPECT_NE(read.error().find(name), std::string::npos) << read.error();
        env = saved;
    }
}

}  // namespace
}  // namespace quillpost::desktop
