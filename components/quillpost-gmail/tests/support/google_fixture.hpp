#pragma once
// A Gmail provider talking to the fake Google server on loopback: tokens in memory ("token-1", ... all accepted by
// the fake), a pacing clock that moves on at once, and the provider state in memory.

#include <memory>

#include "fakes/fake_google_api.hpp"
#include "gmail_provider.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail::test_support {

struct GoogleFixture {
    fakes::FakeGoogleApi google;
    std::shared_ptr<TestTokenSource> tokens = std::make_shared<TestTokenSource>();
    std::shared_ptr<MemoryStateStore> state = std::make_shared<MemoryStateStore>();
    InstantPacingClock clock;
    std::shared_ptr<GmailProvider> provider;
    contracts::CancelToken cancel;

    explicit GoogleFixture(bool task_access = true) {
        for (int i = 1; i <= 8; ++i) google.accept_token("token-" + std::to_string(i));
        GoogleTransportOptions options;
        options.endpoints = {google.origin(), google.origin(), google.origin(), google.origin()};
        options.extra_ca_pem = google.ca_pem();
        options.clock = &clock;
        auto transport = GoogleTransport::create(tokens, std::move(options));
        if (transport) {
            provider = std::make_shared<GmailProvider>(contracts::LocalId(7), std::move(*transport), state,
                                                       task_access);
        }
    }

    [[nodiscard]] contracts::RemoteRef ref(std::string remote_id, std::optional<std::string> revision = {}) const {
        return contracts::RemoteRef{contracts::LocalId(7), std::move(remote_id), std::move(revision)};
    }
};

}  // namespace quillpost::gmail::test_support
