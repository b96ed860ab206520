#pragma once
// The Exchange (EWS) and Microsoft 365 (Graph) accounts of the Core's tests of jobs inside one such account, signed
// in to the components' fake servers: by the tests themselves and by the probe program they kill part-way.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ews_provider.hpp"
#include "fakes/fake_tokens.hpp"
#include "one_account.hpp"
#include "quillpost/graph/graph_provider.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/identities.hpp"

namespace quillpost::core::peer {

// The fake Exchange's user (Basic) and the fake Graph mailbox's.
inline constexpr const char* kEwsUser = "alice";
inline constexpr const char* kEwsPassword = "pw";
inline constexpr const char* kGraphUser = "87d349ed-44d7-43e1-9a83-5f2406dee5bd";
inline constexpr const char* kGraphMail = "AdeleV@contoso.onmicrosoft.com";

inline contracts::AccountSettings ews_settings(const std::string& url) {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = "alice@contoso.example";
    settings.display_name = "Alice";
    settings.colour = "#123456";
    settings.sync_window = contracts::SyncWindowAll{};
    settings.endpoints["ews_url"] = url;
    return settings;
}

inline contracts::AccountSettings graph_settings() {
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::MicrosoftGraph;
    settings.email = kGraphMail;
    settings.display_name = "Adele";
    settings.colour = "#123456";
    settings.sync_window = contracts::SyncWindowAll{};
    return settings;
}

struct SignedIn {
    std::shared_ptr<contracts::AccountProvider> provider;
    contracts::ConnectionCheck check;
};

// The account's provider signed in to the fake at `url` (its CA `ca_pem`); none when the sign-in failed.
inline std::optional<SignedIn> sign_in_ews(contracts::LocalId account, const std::string& url, const std::string& ca_pem) {
    ews::EwsProviderOptions options;
    options.extra_ca_pem = ca_pem;
    options.pause = [](std::chrono::milliseconds, const contracts::CancelToken&) {};
    auto provider = ews::make_ews_provider(account, options);
    auto check = provider->check_connection(contracts::CredentialsPassword{kEwsUser, kEwsPassword}, ews_settings(url), {});
    if (!check) return std::nullopt;
    return SignedIn{provider, std::move(*check)};
}

inline std::optional<SignedIn> sign_in_graph(contracts::LocalId account, const std::string& base_url,
                                             const std::string& ca_pem) {
    graph::GraphProviderOptions options;
    options.base_url = base_url;
    options.extra_trust_anchors_pem = {ca_pem};
    auto made = graph::make_graph_provider(
        graph::GraphSignIn{account, kGraphUser, std::make_shared<graph::fakes::FakeTokenSource>(), true}, options);
    if (!made) return std::nullopt;
    auto check = (*made)->check_connection(contracts::CredentialsPassword{}, graph_settings(), {});
    if (!check) return std::nullopt;
    return SignedIn{*made, std::move(*check)};
}

inline std::shared_ptr<contracts::AccountProvider> signed_in_ews(contracts::LocalId account, const std::string& url,
                                                                 const std::string& ca_pem) {
    auto signed_in = sign_in_ews(account, url, ca_pem);
    return signed_in ? signed_in->provider : nullptr;
}

inline std::shared_ptr<contracts::AccountProvider> signed_in_graph(contracts::LocalId account, const std::string& url,
                                                                   const std::string& ca_pem) {
    auto signed_in = sign_in_graph(account, url, ca_pem);
    return signed_in ? signed_in->provider : nullptr;
}

// A new account of the store with these settings, signed in by `sign_in` and handed to `accounts`, its capabilities
// recorded and one mail round run; none (with the test failed) when a step failed.
inline std::optional<contracts::LocalId> add_synced_account(
    Core& core, ThreadedRuntime& runtime, OneAccount& accounts, const contracts::AccountSettings& settings,
    const std::function<std::optional<SignedIn>(contracts::LocalId)>& sign_in) {
    auto account = store::create_account(*core.store(), settings, std::nullopt);
    EXPECT_TRUE(account);
    if (!account) return std::nullopt;
    auto signed_in = sign_in(account->id);
    EXPECT_TRUE(signed_in) << "the sign-in failed";
    if (!signed_in) return std::nullopt;
    accounts.set_provider(account->id, signed_in->provider);
    auto recorded = store::record_account_capabilities(*core.store(), account->id, signed_in->check.capabilities,
                                                        signed_in->check.identities);
    EXPECT_TRUE(recorded);
    if (!recorded) return std::nullopt;
    sync_mail_once(core, runtime, signed_in->provider, account->id);
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    return account->id;
}

}  // namespace quillpost::core::peer
