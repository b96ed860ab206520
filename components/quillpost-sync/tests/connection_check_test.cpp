/*
 * Tests the checks a new mail account passes before it is accepted, from its settings and
 * credentials to a trial connection. The first two tests call the input checks directly with
 * literal values. The others run verify_account_connection as a coroutine on a test runtime, with
 * a factory that hands out scripted providers and a manual clock that stands in for real waiting.
 * An answer is written into an optional by the coroutine, so a test must drive the runtime until
 * that optional is filled before it reads the result.
 */
#include <gtest/gtest.h>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/sync/scheduler/connection_check.hpp"
#include "quillpost/sync/scheduler/setup_checks.hpp"
#include "quillpost/sync/texts.hpp"
#include "scheduler_support.hpp"
#include "support.hpp"

namespace quillpost::sync {
namespace connection_check_test {

using namespace testing;
using contracts::AccountKind;
using contracts::AccountSettings;
using contracts::CoreError;
using contracts::ProviderError;

// Endpoints default to an empty map, so a row that passes none exercises only the kind and the
// address.
AccountSettings settings_of(AccountKind kind, std::string email, std::map<std::string, std::string> endpoints = {}) {
    AccountSettings settings;
    settings.kind = kind;
    settings.email = std::move(email);
    settings.endpoints = std::move(endpoints);
    return settings;
}

CoreError protocol(const contracts::UserText& message) {
    return contracts::protocol_core_error(message);
}

TEST(AccountSetupChecks, SettingsAreCheckedBeforeAnyConnection) {
    const auto tls = protocol(texts::kServerUrlsMustUseTls);
    const auto allowance = protocol(texts::kInvalidUnencryptedAllowance);
    struct Case {
        AccountSettings settings;
        // Empty means that the settings must be accepted.
        std::optional<CoreError> error;
    } cases[] = {
        {settings_of(AccountKind::Local, "no address"), protocol(texts::kLocalFoldersExist)},
        {settings_of(AccountKind::Imap, "user.example.org"), protocol(contracts::kEnterValidEmail)},
        {settings_of(AccountKind::Imap, "@"), std::nullopt},
        {settings_of(AccountKind::Imap, "us\ter@example.org"), protocol(contracts::kEnterValidEmail)},
        {settings_of(
             AccountKind::Imap, "u@x",
             {{"imap_url", "imaps://mail.example.org:993"}, {"smtp_url", "smtp+starttls://mail.example.org:587"}}),
         std::nullopt},
        {settings_of(AccountKind::ExchangeEws, "u@x", {{"ews_url", "https://mail.example.org/EWS/Exchange.asmx"}}),
         std::nullopt},
        {settings_of(AccountKind::ExchangeEws, "u@x", {{"ews_url", "http://mail.example.org/EWS"}}), tls},
        {settings_of(AccountKind::Imap, "u@x", {{"imap_url", "imap://mail.example.org:143"}}), tls},
        {settings_of(AccountKind::Imap, "u@x",
                     {{"allow_unencrypted", "true"},
                      {"imap_url", "imap://m.example.org:143"},
                      {"smtp_url", "smtp://m.example.org:25"}}),
         std::nullopt},
        {settings_of(AccountKind::Imap, "u@x", {{"allow_unencrypted", "true"}, {"pop3_url", "pop3://m.example.org"}}),
         tls},
        {settings_of(AccountKind::Imap, "u@x", {{"allow_unencrypted", "TRUE"}}), allowance},
        {settings_of(AccountKind::ExchangeEws, "u@x", {{"allow_unencrypted", "true"}}), allowance},
        {settings_of(AccountKind::Imap, "u@x", {{"imap_url", "imaps://user:pw@m.example.org"}}), tls},
        {settings_of(AccountKind::Imap, "u@x", {{"imap_url", "imaps://m.example.org/?"}}), tls},
        {settings_of(AccountKind::Imap, "u@x", {{"imap_url", "imaps://m.example.org/#"}}), tls},
        {settings_of(AccountKind::Imap, "u@x", {{"imap_url", "not a url"}}), protocol(texts::kInvalidServerUrl)},
        {settings_of(AccountKind::Imap, "u@x", {{"imap_host", "mail.example.org"}, {"smtp_host", "smtp.example.org"}}),
         std::nullopt},
        {settings_of(AccountKind::Imap, "u@x", {{"pop3_host", "mail.example.org"}}),
         protocol(texts::kHostnameKindMismatch)},
    };
    for (const auto& c : cases) {
        auto checked = check_account_settings(c.settings);
        // The streamed text is evaluated only when an expectation fails, so checked.error() in the
        // else branch is read only when there is an error to read.
        if (c.error) EXPECT_EQ(checked, std::unexpected(*c.error)) << c.settings.email;
        else EXPECT_TRUE(checked.has_value()) << c.settings.email << " " << checked.error().message;
    }
}

// A user name may carry spaces around it but must hold something besides white space, and a line
// break inside it is refused. An empty password and absent credentials give the same error as a
// blank name.
TEST(AccountSetupChecks, CredentialsNeedAUserNameAndAPassword) {
    using contracts::Credentials;
    const auto missing = protocol(texts::kEnterUsernameAndPassword);
    EXPECT_TRUE(check_account_credentials(Credentials{contracts::CredentialsPassword{" user ", "p"}}).has_value());
    // U+3000 is the ideographic space, so blankness is judged by Unicode white space and not by
    // ASCII alone.
    EXPECT_EQ(check_account_credentials(Credentials{contracts::CredentialsPassword{" \u3000", "p"}}), std::unexpected(missing));
    EXPECT_EQ(check_account_credentials(Credentials{contracts::CredentialsPassword{"us\ner", "p"}}), std::unexpected(missing));
    EXPECT_EQ(check_account_credentials(Credentials{contracts::CredentialsPassword{"user", ""}}), std::unexpected(missing));
    EXPECT_EQ(check_account_credentials(Credentials{contracts::CredentialsNone{}}), std::unexpected(missing));
    // A bearer token is answered as unsupported rather than as missing input, so the two cases
    // stay distinguishable.
    EXPECT_EQ(check_account_credentials(Credentials{contracts::CredentialsBearer{"token"}}),
              std::unexpected(CoreError{"Unsupported", "Not supported: OAuth account setup", false}));
    // The name is stored with its leading space, not trimmed, and JSON escaping applies to both
    // values: the single backslash ending the password becomes two.
    EXPECT_EQ(prepare_password_secret(Credentials{contracts::CredentialsPassword{" u\"", "p\\"}}).value(),
              R"({"version":1,"username":" u\"","password":"p\\"})");
}

class ConnectionCheckTest : public ::testing::Test {
  protected:
    // Runs one check to its end and returns its answer. With advance_by set, the manual clock is
    // moved by that much while the check is waiting.
    std::expected<AccountSettings, CoreError> verify(AccountSettings settings, contracts::Credentials credentials,
                                                     std::optional<std::chrono::nanoseconds> advance_by = {}) {
        std::optional<std::expected<AccountSettings, CoreError>> out;
        // The coroutine uses the parameters and out by reference, so the wait for out has to come
        // before this function returns.
        runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
            out.emplace(co_await verify_account_connection(
                *factory_, settings, credentials, ConnectionCheckScope{runtime_.pool.get_executor(), &timers_}));
        });
        if (advance_by) {
            // The clock moves only once something sleeps on the timers; otherwise the advance
            // could come before the check has started its wait.
            runtime_.run_until([&] { return timers_.sleeping() > 0; });
            timers_.advance(*advance_by);
        }
        EXPECT_TRUE(runtime_.run_until([&] { return out.has_value(); }));
        // Without an answer an empty error is returned, so the caller's comparison fails instead
        // of an empty optional being read.
        return out ? *out : std::unexpected(CoreError{});
    }

    contracts::ManualClock clock_;
    contracts::runtime::ManualTimers timers_{clock_};
    std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
    // Declared after the clock, the timers and the factory, so it is destroyed before them and
    // they outlive the work that runs on it.
    Runtime runtime_{4};
    const contracts::Credentials password_{contracts::CredentialsPassword{"user", "secret"}};
};

TEST_F(ConnectionCheckTest, WorkingSettingsComeBackVerified) {
    const auto settings = settings_of(AccountKind::Imap, "user@example.org", {{"imap_url", "imaps://mail.example.org:993"}});
    EXPECT_EQ(verify(settings, password_), settings);
    // The provider was built under the placeholder id, so the factory is asked for it by that id.
    auto provider = factory_->latest(kPlaceholderAccountId);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->checks.load(), 1);
}

// The same sign-in refusal reads differently by kind: ExchangeEws gets AuthRequired with its own
// text, Imap the general Auth error. A denied permission on ExchangeEws keeps the general form, so
// the kind alone does not change the answer.
TEST_F(ConnectionCheckTest, RefusalsArePassedOnAsThePageShowsThem) {
    const auto ews = settings_of(AccountKind::ExchangeEws, "user@example.org");
    const auto imap = settings_of(AccountKind::Imap, "user@example.org");
    const ProviderError sign_in(ProviderError::Auth{contracts::AuthReason::SignInRequired});
    struct Case {
        AccountSettings settings;
        ProviderError failure;
        CoreError answer;
    } cases[] = {
        {ews, sign_in, {"AuthRequired", texts::kExchangeSignInRefused, false}},
        {imap, sign_in, {"Auth", "Sign in required", false}},
        {ews, ProviderError(ProviderError::Auth{contracts::AuthReason::PermissionDenied}), {"Auth", "Permission denied", false}},
        {imap, ProviderError(ProviderError::Network{"refused"}), {"Network", "Network unavailable: refused", true}},
    };
    for (const auto& c : cases) {
        // The hook refers to this row's c, so it is set anew in each iteration before verify
        // builds the provider.
        factory_->prepare = [&](contracts::LocalId, TestProvider& p) { p.fail_next("check_connection", c.failure); };
        EXPECT_EQ(verify(c.settings, password_), std::unexpected(c.answer)) << c.answer.message;
    }
}

// Advancing the manual clock by exactly the timeout must be enough to end the check, and no real
// minute passes.
TEST_F(ConnectionCheckTest, ANeverAnsweringServerTimesOutAfterSixtySeconds) {
    factory_->prepare = [](contracts::LocalId, TestProvider& p) { p.check_stalled = true; };
    auto answer = verify(settings_of(AccountKind::Imap, "user@example.org"), password_, kConnectionCheckTimeout);
    EXPECT_EQ(answer, std::unexpected(CoreError{
                          "Network",
                          "Network unavailable: Connection check timed out. Check the server address and try again.",
                          true}));
    auto provider = factory_->latest(kPlaceholderAccountId);
    // Stopping the provider may finish after the answer is out, so the runtime is driven on until
    // the one stop call is seen.
    EXPECT_TRUE(runtime_.run_until([&] { return provider->stopped_calls.load() == 1; }));
    EXPECT_TRUE(runtime_.run_until([&] { return provider.use_count() == 2; }));  // the factory's and ours only
}

TEST_F(ConnectionCheckTest, UnsupportedKindsAndBadInputNeverReachAServer) {
    // The product's own factory is asked first, for what it builds and refuses; the fake one then
    // serves the checks below.
    auto product = make_provider_factory();
    for (auto kind : {AccountKind::Imap, AccountKind::Pop3, AccountKind::CalDav, AccountKind::Ruzuvir,
                      AccountKind::ExchangeEws}) {
        auto provider = product->build_basic_provider(kPlaceholderAccountId, kind);
        ASSERT_TRUE(provider.has_value());
        EXPECT_EQ((*provider)->account_kind(), kind);
    }
    for (auto kind : {AccountKind::MicrosoftGraph, AccountKind::Local})
        EXPECT_FALSE(product->build_basic_provider(kPlaceholderAccountId, kind).has_value());
    auto built = product->build_basic_provider(kPlaceholderAccountId, AccountKind::Gmail);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), (CoreError{"Unsupported", "Not supported: This account provider is not implemented yet", false}));
    // The fake factory repeats the real refusal, so the expectation shows that verify hands a
    // factory's error on unchanged.
    factory_->refuse = built.error();
    EXPECT_EQ(verify(settings_of(AccountKind::Gmail, "user@example.org"), password_), std::unexpected(built.error()));
    // From here the factory would build again, so the unchanged count at the end shows that bad
    // input is turned away before any provider is built.
    factory_->refuse.reset();
    EXPECT_EQ(verify(settings_of(AccountKind::Imap, "user"), password_),
              std::unexpected(protocol(contracts::kEnterValidEmail)));
    EXPECT_EQ(verify(settings_of(AccountKind::Imap, "user@example.org"), contracts::Credentials{}),
              std::unexpected(protocol(texts::kEnterUsernameAndPassword)));
    EXPECT_EQ(factory_->builds(kPlaceholderAccountId), 1);  // only the Gmail refusal asked the factory
}

// A provider that answers the address in other letter case.
class RenamingProvider : public TestProvider {
  public:
    using TestProvider::TestProvider;
    contracts::ProviderResult<AccountSettings> verify_account(const contracts::Credentials&, const AccountSettings& settings,
                                                              const contracts::CancelToken&) override {
        // Starting from a copy leaves the letter case of the address as the only difference.
        auto changed = settings;
        changed.email = "User@example.org";
        return changed;
    }
};

TEST_F(ConnectionCheckTest, ASettingsAnswerOfAnotherIdentityIsRefused) {
    class Factory : public ProviderFactory {
      public:
        std::expected<std::shared_ptr<contracts::AccountProvider>, CoreError> build_basic_provider(
            contracts::LocalId account, AccountKind kind) const override {
            contracts::fakes::FakeProviderOptions options;
            options.account = account;
            options.kind = kind;
            return std::make_shared<RenamingProvider>(options);
        }
    } renaming;
    // The fixture's verify is bound to factory_, so the coroutine is started by hand here with the
    // local factory.
    std::optional<std::expected<AccountSettings, CoreError>> out;
    runtime_.spawn([&]() -> contracts::runtime::Awaitable<void> {
        out.emplace(co_await verify_account_connection(renaming, settings_of(AccountKind::Imap, "user@example.org"),
                                                       password_,
                                                       ConnectionCheckScope{runtime_.pool.get_executor(), &timers_}));
    });
    // An ASSERT, because the next line dereferences out and must not run while it is empty.
    ASSERT_TRUE(runtime_.run_until([&] { return out.has_value(); }));
    EXPECT_EQ(*out, std::unexpected(protocol(texts::kIdentityChanged)));
}

}  // namespace connection_check_test
}  // namespace quillpost::sync
