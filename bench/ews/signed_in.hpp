#pragma once
// A provider signed in to the fake server's mailbox "alice@contoso.example" (user "alice", password "pw"), as the
// benchmarks of a sync or a move start from.

#include <memory>

#include <benchmark/benchmark.h>

#include "ews_provider.hpp"
#include "fakes/fake_ews_server.hpp"

namespace quillpost::ews::bench {

// Null, with the run marked failed, when the sign-in fails.
inline std::unique_ptr<EwsProvider> signed_in_provider(const testing::FakeEwsServer& server,
                                                       benchmark::State& state) {
    EwsProviderOptions options;
    options.extra_ca_pem = server.ca_pem();
    auto provider = std::make_unique<EwsProvider>(contracts::LocalId{1}, options);
    contracts::AccountSettings settings;
    settings.kind = contracts::AccountKind::ExchangeEws;
    settings.email = "alice@contoso.example";
    settings.endpoints["ews_url"] = server.url();
    if (!provider->check_connection(contracts::CredentialsPassword{"alice", "pw"}, settings, {})) {
        state.SkipWithError("sign-in failed");
        return nullptr;
    }
    return provider;
}

}  // namespace quillpost::ews::bench
