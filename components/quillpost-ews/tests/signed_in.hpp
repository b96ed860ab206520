#pragma once
// A provider signed in to the fake server's mailbox "alice@contoso.example" (user "alice", password "pw", Basic), as
// the provider tests start from.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"

namespace quillpost::ews::testing {

// `options` gains the server's certificate, and no pause between retries unless it has a clock of its own.
inline std::shared_ptr<EwsProvider> signed_in_provider(const FakeEwsServer& server, contracts::LocalId account,
                                                       EwsProviderOptions options = {}, std::string colour = {}) {
    options.extra_ca_pem = server.ca_pem();
    if (!options.clock) options.pause = [](std::chrono::milliseconds, const contracts::CancelToken&) {};
    auto provider = std::make_shared<EwsProvider>(account, std::move(options));
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = "alice@contoso.example";
    settings.colour = std::move(colour);
    settings.endpoints["ews_url"] = server.url();
    auto check = provider->check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {});
    EXPECT_TRUE(check.has_value()) << contracts::provider_error_message(check.error());
    return provider;
}

}  // namespace quillpost::ews::testing
