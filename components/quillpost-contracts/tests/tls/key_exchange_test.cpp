#include "tls/key_exchange.hpp"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::contracts::tls {
namespace key_exchange_test {

TEST(KeyExchange, TheCheapGroupsGoFirstAmongThoseTheConfigurationAllows) {
    struct Case {
        const char* configured;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        // A system policy that puts P-384 first, as some machines' OpenSSL configuration does.
        {"P-384:P-521:P-256:X25519", "x25519:secp256r1:secp384r1:secp521r1"},
        {"P-384:X25519:ffdhe2048", "x25519:secp384r1:ffdhe2048"},
        {"P-521:P-256", "secp256r1:secp521r1"},
        // Already in that order, or neither cheap group allowed: nothing to change, nothing added.
        {"X25519:P-256:P-384", std::nullopt},
        {"P-384:P-521", std::nullopt},
    };
    for (const auto& c : cases) {
        std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
        ASSERT_TRUE(context);
        ASSERT_EQ(SSL_CTX_set1_groups_list(context.get(), c.configured), 1) << c.configured;
        const auto ordered = fast_first_groups(context.get());
        EXPECT_EQ(ordered, c.expected) << c.configured;
        if (!ordered) continue;
        // The list is one OpenSSL takes, and a connection from it offers the groups in that order.
        ASSERT_EQ(SSL_CTX_set1_groups_list(context.get(), ordered->c_str()), 1) << *ordered;
        EXPECT_EQ(fast_first_groups(context.get()), std::nullopt) << c.configured;
    }
}

}  // namespace key_exchange_test
}  // namespace quillpost::contracts::tls
