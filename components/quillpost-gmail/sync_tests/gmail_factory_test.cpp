// The engine's provider factory and Gmail accounts.

#include <gtest/gtest.h>

#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/contracts/provider/provider_skeleton.hpp"
#include "quillpost/sync/scheduler/provider_factory.hpp"
#include "support/test_tokens.hpp"

namespace quillpost::gmail {
namespace factory_test {

using contracts::AccountKind;
using contracts::LocalId;

TEST(GmailProviderFactory, BuildsFromTheGoogleSignInOnly) {
    // Without options there is no gmail_sign_in callback to ask, so the Gmail kind alone is not
    // enough to build a provider.
    auto plain = sync::make_provider_factory();
    EXPECT_FALSE(plain->build_basic_provider(LocalId(3), AccountKind::Gmail));

    auto tokens = std::make_shared<test_support::TestTokenSource>();
    auto state = std::make_shared<test_support::MemoryStateStore>();
    sync::ProviderFactoryOptions options;
    // Each account number picks one outcome: 4 has no sign-in, 5 fails to read it, 6 receives a
    // sign-in that names account 7, and the rest, such as 3, get a matching one. The lambda holds
    // tokens and state by reference, so both must outlive the factory that takes it over.
    options.gmail_sign_in = [&](LocalId account) -> contracts::ProviderResult<std::optional<GmailSignIn>> {
        if (account == LocalId(4)) return std::optional<GmailSignIn>();
        if (account == LocalId(5)) return std::unexpected(contracts::protocol_error("Could not read the Google sign-in"));
        if (account == LocalId(6)) return std::optional(GmailSignIn{LocalId(7), tokens, state, true});
        return std::optional(GmailSignIn{account, tokens, state, true});
    };
    auto factory = sync::make_provider_factory(std::move(options));

    auto built = factory->build_basic_provider(LocalId(3), AccountKind::Gmail);
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->account_kind(), AccountKind::Gmail);
    ASSERT_NE((*built)->mail(), nullptr);
    EXPECT_FALSE((*built)->mail()->syncs_per_folder());
    EXPECT_EQ((*built)->received_bytes(), std::optional<std::uint64_t>(0));
    // 35 MiB: 35 * 1024 * 1024 = 36700160 bytes.
    EXPECT_EQ((*built)->capabilities({})->max_message_size, 36700160U);
    EXPECT_EQ((*built)->mailbox_services(), nullptr);

    // An absent sign-in and one belonging to another account end in the same error, which asks for
    // a sign-in.
    for (const auto account : {LocalId(4), LocalId(6)}) {
        auto refused = factory->build_basic_provider(account, AccountKind::Gmail);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), contracts::core_error_from_provider(contracts::sign_in_required()));
    }
    // A failed read keeps its own error; reporting it as a missing sign-in would hide the cause.
    auto unreadable = factory->build_basic_provider(LocalId(5), AccountKind::Gmail);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(),
              contracts::core_error_from_provider(contracts::protocol_error("Could not read the Google sign-in")));
}

}  // namespace factory_test
}  // namespace quillpost::gmail
