#pragma once
// A Gmail provider of one account against the fake Google server, with its provider state in memory (the store's
// claim rule) and a pacing clock that moves on at once.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/fake_google_api.hpp"
#include "gmail_provider.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail::writes_test {

using contracts::JsonValue;
using contracts::RemoteRef;

inline constexpr contracts::LocalId kWritesAccount{42};

class GmailWritesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto* token : {"token-1", "token-2", "token-3"}) fake_.accept_token(token);
        GoogleTransportOptions options;
        options.endpoints = {fake_.origin(), fake_.origin(), fake_.origin(), fake_.origin()};
        options.extra_ca_pem = fake_.ca_pem();
        options.clock = &clock_;
        auto transport = GoogleTransport::create(tokens_, options);
        ASSERT_TRUE(transport);
        provider_ = std::make_shared<GmailProvider>(kWritesAccount, std::move(*transport), state_, false);
    }

    GmailProvider& provider() { return *provider_; }
    RemoteRef ref(std::string id) const { return RemoteRef{kWritesAccount, std::move(id), std::nullopt}; }

    // Message uploads (imports), told apart from the other POSTs below "messages".
    std::size_t uploads() const {
        std::size_t count = 0;
        for (const auto& request : fake_.requests()) {
            const auto path = request.target.substr(0, request.target.find('?'));
            if (request.method == "POST" && path.ends_with("/messages")) ++count;
        }
        return count;
    }

    fakes::FakeGoogleApi fake_;
    std::shared_ptr<test_support::TestTokenSource> tokens_ = std::make_shared<test_support::TestTokenSource>();
    test_support::InstantPacingClock clock_;
    std::shared_ptr<test_support::MemoryStateStore> state_ = std::make_shared<test_support::MemoryStateStore>();
    std::shared_ptr<GmailProvider> provider_;
};

}  // namespace quillpost::gmail::writes_test
