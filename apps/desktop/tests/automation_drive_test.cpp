// The drive overrides of an automated run: read only under automation, the servers all or none, and the stand-in
// browser run with the URL, its printed links handed on and its exit status taken as the launch's outcome.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "automation_drive.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/drive.hpp"
#include "quillpost/core/sign_in_browser.hpp"

namespace quillpost::desktop {
namespace automation_drive_test {

class AutomationDriveTest : public ::testing::Test {
  protected:
    std::filesystem::path folder;
    std::map<std::string, std::string> env;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quillpost-drive-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        env = {{kAutomationDriveIssuer, "https://account.ruzuvir.test"},
               {kAutomationDriveUrl, "https://drive.ruzuvir.test/"},
               {kAutomationDriveDomain, "ruzuvir.test"}};
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    EnvironmentLookup lookup() const {
        return [this](const char* name) -> const char* {
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        };
    }
    // A stand-in browser: a shell script with the given body, $1 the URL.
    std::string script(const std::string& body) const {
        const auto path = folder / "browser.sh";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
};

TEST_F(AutomationDriveTest, OnlyAnAutomatedRunPointsTheDriveElsewhere) {
    auto ignored = read_automation_drive(false, lookup());
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->empty());

    auto read = read_automation_drive(true, lookup());
    ASSERT_TRUE(read) << read.error();
    AutomationMail mail;
    mail.ca_pem = "PEM";
    mail.connect_to = {"drive.ruzuvir.test:443:127.0.0.1:8443"};
    core::CoreServices services;
    apply_automation_drive(*read, mail, services, [](std::string) {});
    ASSERT_NE(services.drive, nullptr);
    EXPECT_EQ(services.drive->options().issuer, "https://account.ruzuvir.test");
    EXPECT_EQ(services.drive->options().default_drive_url, "https://drive.ruzuvir.test/");
    EXPECT_EQ(services.drive->options().trusted_domain, "ruzuvir.test");
    EXPECT_EQ(services.drive->options().extra_ca_pem, "PEM");
    EXPECT_EQ(services.drive->options().connect_to, mail.connect_to);
    EXPECT_EQ(services.url_launcher, nullptr);

    // The servers come together or not at all; the drive address must be one.
    for (const char* left_out : {kAutomationDriveIssuer, kAutomationDriveUrl, kAutomationDriveDomain}) {
        auto partial = env;
        partial.erase(left_out);
        std::swap(env, partial);
        auto refused = read_automation_drive(true, lookup());
        std::swap(env, partial);
        ASSERT_FALSE(refused) << left_out;
        EXPECT_NE(refused.error().find(left_out), std::string::npos) << refused.error();
    }
    env[kAutomationDriveUrl] = "http://drive.ruzuvir.test";
    EXPECT_FALSE(read_automation_drive(true, lookup()));

    // The single running copy only when an automated run asks for it.
    EXPECT_FALSE(automation_single_instance(true, lookup()));
    env[kAutomationSingleInstance] = "1";
    EXPECT_TRUE(automation_single_instance(true, lookup()));
    EXPECT_FALSE(automation_single_instance(false, lookup()));
}

TEST_F(AutomationDriveTest, TheStandInBrowserHandsBackTheLinksItPrints) {
    env[kAutomationBrowser] =
        script("echo \"opened $1\"\nprintf 'com.quillpost.desktop:/oauth?code=c&state=s\\r\\n'\n"
               "echo 'quillpost://message/42'\necho 'https://elsewhere.test/'\n[ \"$1\" = ok ]");
    auto read = read_automation_drive(true, lookup());
    ASSERT_TRUE(read) << read.error();
    std::mutex mutex;
    std::vector<std::string> delivered;
    core::CoreServices services;
    apply_automation_drive(*read, {}, services, [&](std::string link) {
        std::lock_guard lock(mutex);
        delivered.push_back(std::move(link));
    });
    ASSERT_NE(services.url_launcher, nullptr);
    EXPECT_TRUE(services.url_launcher->open("ok"));
    EXPECT_EQ(delivered,
              (std::vector<std::string>{"com.quillpost.desktop:/oauth?code=c&state=s", "quillpost://message/42"}));
    // A failing exit status fails the launch; a program that cannot start too.
    EXPECT_FALSE(services.url_launcher->open("other"));
    env[kAutomationBrowser] = (folder / "missing").string();
    core::CoreServices missing;
    apply_automation_drive(*read_automation_drive(true, lookup()), {}, missing, [](std::string) {});
    EXPECT_FALSE(missing.url_launcher->open("ok"));
}

}  // namespace automation_drive_test
}  // namespace quillpost::desktop
