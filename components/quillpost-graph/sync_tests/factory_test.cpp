// The engine's provider factory and Microsoft Graph accounts.

#include <gtest/gtest.h>

#include "fakes/fake_tokens.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"

namespace quillpost::graph {
namespace factory_test {

using contracts::AccountKind;
using contracts::LocalId;

// The sign-in callback has three outcomes: a sign-in, an empty optional or an error. A factory
// made without a callback refuses the same account 3 that the configured one builds.
TEST(GraphProviderFactory, BuildsFromTheMicrosoftSignInOnly) {
    // Without the Microsoft sign-in the kind is not built.
    auto plain = sync::make_provider_factory();
    EXPECT_FALSE(plain->build_basic_provider(LocalId(3), AccountKind::MicrosoftGraph));

    auto tokens = std::make_shared<fakes::FakeTokenSource>();
    sync::ProviderFactoryOptions options;
    // The account number picks the outcome: 4 has no sign-in, 5 fails, and other numbers get a
    // sign-in whose last field is true for account 3 alone. The lambda holds `tokens` by
    // reference, so the factory must not call it after this test's scope ends.
    options.graph_sign_in = [&](LocalId account) -> contracts::ProviderResult<std::optional<GraphSignIn>> {
        if (account == LocalId(4)) return std::optional<GraphSignIn>();
        if (account == LocalId(5)) return std::unexpected(contracts::protocol_error("Could not read Microsoft state"));
        return std::optional(
            GraphSignIn{account, "user-" + std::to_string(account.value()), tokens, account == LocalId(3)});
    };
    auto factory = sync::make_provider_factory(std::move(options));

    auto full = factory->build_basic_provider(LocalId(3), AccountKind::MicrosoftGraph);
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)->account_kind(), AccountKind::MicrosoftGraph);
    ASSERT_NE((*full)->mail(), nullptr);
    // The identity comes from the sign-in's user text, not from the local account number: account
    // 3 signs in as "user-3", which gives "graph:user-3".
    EXPECT_EQ(*(*full)->mail()->source_identity({}), "graph:user-3");
    EXPECT_EQ((*full)->capabilities({})->max_message_size, 3000000U);
    // Account 6 gets false in that last field, so it is still built but reports the larger limit.
    auto read_only = factory->build_basic_provider(LocalId(6), AccountKind::MicrosoftGraph);
    ASSERT_TRUE(read_only);
    EXPECT_EQ((*read_only)->capabilities({})->max_message_size, 104857600U);

    auto not_signed_in = factory->build_basic_provider(LocalId(4), AccountKind::MicrosoftGraph);
    ASSERT_FALSE(not_signed_in);
    // An empty optional is a normal answer and becomes "sign-in required", while an error keeps
    // its own text, as account 5 shows.
    EXPECT_EQ(not_signed_in.error(), contracts::core_error_from_provider(contracts::sign_in_required()));
    auto unreadable = factory->build_basic_provider(LocalId(5), AccountKind::MicrosoftGraph);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(),
              contracts::core_error_from_provider(contracts::protocol_error("Could not read Microsoft state")));
}

}  // namespace factory_test
}  // namespace quillpost::graph
