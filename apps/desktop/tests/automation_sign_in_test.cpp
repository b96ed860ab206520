// The sign-in overrides of an automated run: read only under automation, each server with its partner and each
// registration only with the servers it is for, so that a test's registration never reaches the real services;
// applied, they point both sign-ins and the accounts' providers at the servers, trusting the mail overrides' CA.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "automation_sign_in.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/core/google_sign_in.hpp"
#include "quillpost/core/microsoft_sign_in.hpp"

namespace quillpost::desktop {
namespace automation_sign_in_test {

// Holds a complete, valid set of overrides for both sign-ins, which the tests then cut down or
// spoil. The Google registration is a file named by its path, while Microsoft's is given as a bare
// client id.
class AutomationSignInTest : public ::testing::Test {
  protected:
    std::filesystem::path registration;
    std::map<std::string, std::string> env;

    void SetUp() override {
        // The process id in the name keeps test processes that run side by side from overwriting
        // or removing each other's file.
        registration = std::filesystem::temp_directory_path() /
                       ("quillpost-registration-" + std::to_string(::getpid()) + ".json");
        std::ofstream(registration) << R"({"installed":{"client_id":"c.apps.googleusercontent.com"}})";
        env = {{kAutomationGoogleRegistration, registration.string()},
               {kAutomationGoogleAccounts, "https://127.0.0.1:4431"},
               {kAutomationGoogleApis, "https://127.0.0.1:4432"},
               {kAutomationGooglePace, "5"},
               {kAutomationMicrosoftClientId, "6731de76-14a6-49ae-97bc-6eba6914391e"},
               {kAutomationMicrosoftIdentity, "https://127.0.0.1:4433"},
               {kAutomationMicrosoftGraph, "https://127.0.0.1:4434/v1.0/"}};
    }
    void TearDown() override { std::filesystem::remove(registration); }

    // Reads env at the time of the call, which lets read_with change the map for a single read.
    EnvironmentLookup lookup() const {
        return [this](const char* name) -> const char* {
            const auto found = env.find(name);
            return found == env.end() ? nullptr : found->second.c_str();
        };
    }
    // Reads the overrides with some variables changed, then puts env back so that every case
    // starts from the full set. An empty value in the changes means the variable is erased, not
    // set to an empty text.
    std::expected<AutomationSignIn, std::string> read_with(const std::map<std::string, std::string>& changes) {
        auto saved = env;
        for (const auto& [name, value] : changes) {
            if (value.empty()) {
                env.erase(name);
            } else {
                env[name] = value;
            }
        }
        // The read has to come before env is restored, since the lookup sees the map as it is at
        // that moment.
        auto read = read_automation_sign_in(true, lookup());
        env = std::move(saved);
        return read;
    }
};

TEST_F(AutomationSignInTest, OnlyAnAutomatedRunPointsTheSignInsAtOtherServers) {
    // All variables are set here, yet without automation the result is a success that holds
    // nothing, not an error.
    auto ignored = read_automation_sign_in(false, lookup());
    ASSERT_TRUE(ignored);
    EXPECT_TRUE(ignored->empty());

    auto read = read_automation_sign_in(true, lookup());
    ASSERT_TRUE(read) << read.error();
    AutomationMail mail;
    mail.ca_pem = "PEM";
    core::CoreServices services;
    apply_automation_sign_in(*read, mail, services);

    ASSERT_NE(services.google, nullptr);
    const auto& google = services.google->options();
    EXPECT_EQ(google.registration, R"({"installed":{"client_id":"c.apps.googleusercontent.com"}})");
    // One variable feeds three origins: accounts, OAuth and OpenID all go to the same server.
    for (const auto* origin : {&google.accounts_origin, &google.oauth_origin, &google.openid_origin})
        EXPECT_EQ(*origin, "https://127.0.0.1:4431");
    // Likewise the single APIs variable serves Gmail, calendar, people and tasks.
    for (const auto* origin : {&google.gmail_origin, &google.calendar_origin, &google.people_origin,
                               &google.tasks_origin})
        EXPECT_EQ(*origin, "https://127.0.0.1:4432");
    EXPECT_EQ(google.extra_ca_pem, "PEM");
    // Paced at 5 ms a unit where the program's own is 25: the gate's wait of 500 ms passes in a fifth of it.
    ASSERT_NE(google.pacing_clock, nullptr);
    const auto started = std::chrono::steady_clock::now();
    // The deadline is built from the pacing clock's own now(), because that clock runs at another
    // speed than steady_clock, which measures the real time around the call.
    EXPECT_TRUE(google.pacing_clock->sleep_until(google.pacing_clock->now() + std::chrono::milliseconds(500), {}));
    const auto took = std::chrono::steady_clock::now() - started;
    // The expected real time is 500 ms * 5 / 25 = 100 ms. The lower bound leaves 10 ms of slack,
    // and the upper one allows for a busy machine while staying below the 500 ms that an unscaled
    // wait would take.
    EXPECT_GE(took, std::chrono::milliseconds(90));
    EXPECT_LT(took, std::chrono::milliseconds(400));

    ASSERT_NE(services.microsoft, nullptr);
    const auto& microsoft = services.microsoft->options();
    // The environment holds only the client id; reading or applying the overrides wraps it in the
    // JSON form that the sign-in takes as a registration.
    EXPECT_EQ(microsoft.full_registration, R"({"client_id":"6731de76-14a6-49ae-97bc-6eba6914391e"})");
    EXPECT_EQ(microsoft.identity_origin, "https://127.0.0.1:4433");
    EXPECT_EQ(microsoft.graph.base_url, "https://127.0.0.1:4434/v1.0/");
    EXPECT_EQ(microsoft.extra_ca_pem, "PEM");
    // The same CA is needed twice: as one text for the sign-in itself and as a list of anchors for
    // the Graph provider.
    EXPECT_EQ(microsoft.graph.extra_trust_anchors_pem, std::vector<std::string>{"PEM"});
}

TEST_F(AutomationSignInTest, ServersWithoutThoseTheyNeedAreRefusedByName) {
    // The changes follow read_with, where an empty value erases a variable; `named` is the
    // variable that the error has to mention.
    struct Case {
        std::map<std::string, std::string> changes;
        const char* named;
    };
    // Where one server of a pair is missing, the error names the absent one, not the one that was
    // given. Where both are missing but a registration remains, it names the accounts or identity
    // server. With the Google registration gone as well, the pace of 5 is still set, and the error
    // asks for the APIs it would apply to.
    const std::vector<Case> cases = {
        {{{kAutomationGoogleApis, ""}}, kAutomationGoogleApis},
        {{{kAutomationGoogleAccounts, ""}}, kAutomationGoogleAccounts},
        // A registration without servers would reach the real Google.
        {{{kAutomationGoogleAccounts, ""}, {kAutomationGoogleApis, ""}}, kAutomationGoogleAccounts},
        {{{kAutomationGoogleAccounts, "http://127.0.0.1:4431"}}, kAutomationGoogleAccounts},
        {{{kAutomationGoogleApis, "https://127.0.0.1:4432/gmail"}}, kAutomationGoogleApis},
        {{{kAutomationGoogleRegistration, "/nonexistent/registration.json"}}, kAutomationGoogleRegistration},
        // A faster pacing only at a fake's APIs, and never slower than the program's own.
        {{{kAutomationGoogleAccounts, ""}, {kAutomationGoogleApis, ""}, {kAutomationGoogleRegistration, ""}},
         kAutomationGoogleApis},
        {{{kAutomationGooglePace, "0"}}, kAutomationGooglePace},
        {{{kAutomationGooglePace, "26"}}, kAutomationGooglePace},
        {{{kAutomationGooglePace, "5ms"}}, kAutomationGooglePace},
        {{{kAutomationMicrosoftGraph, ""}}, kAutomationMicrosoftGraph},
        {{{kAutomationMicrosoftIdentity, ""}, {kAutomationMicrosoftGraph, ""}}, kAutomationMicrosoftIdentity},
        {{{kAutomationMicrosoftGraph, "https://127.0.0.1:4434/beta/"}}, kAutomationMicrosoftGraph},
        {{{kAutomationMicrosoftIdentity, "https://user@127.0.0.1:4433"}}, kAutomationMicrosoftIdentity},
    };
    // The error must contain the variable's name, so a case refused for some other reason does not
    // pass.
    for (const auto& [changes, named] : cases) {
        auto refused = read_with(changes);
        ASSERT_FALSE(refused) << named;
        EXPECT_NE(refused.error().find(named), std::string::npos) << refused.error();
    }
    // Servers alone are fine: the sign-in then says it has no registration, as a build without one does.
    auto unregistered = read_with(
        {{kAutomationGoogleRegistration, ""}, {kAutomationMicrosoftClientId, ""}, {kAutomationGooglePace, ""}});
    ASSERT_TRUE(unregistered) << unregistered.error();
    core::CoreServices services;
    apply_automation_sign_in(*unregistered, AutomationMail{}, services);
    ASSERT_NE(services.google, nullptr);
    // Compared with the options built into the program instead of a fixed text, so the check holds
    // whether or not the build carries a registration of its own.
    EXPECT_EQ(services.google->options().registration, core::built_google_sign_in_options().registration);
    EXPECT_EQ(services.google->options().accounts_origin, "https://127.0.0.1:4431");
    EXPECT_EQ(services.google->options().pacing_clock, nullptr) << "the program's own pacing";
}

}  // namespace automation_sign_in_test
}  // namespace quillpost::desktop
