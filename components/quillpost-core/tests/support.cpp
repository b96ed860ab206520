/*
 * Adds an account to the store directly, with its address as display name too. A failed creation
 * is recorded as a test failure and yields a default id, so the caller still continues.
 */
#include "support.hpp"

#include "quillpost/store/accounts/account_writes.hpp"

namespace quillpost::core::testing {

LocalId add_account(store::Store& store, contracts::AccountKind kind, std::string_view email) {
    contracts::AccountSettings settings;
    settings.kind = kind;
    settings.email = std::string(email);
    settings.display_name = std::string(email);
    settings.colour = "#0078d4";
    auto account = store::create_account(store, settings, std::nullopt);
    EXPECT_TRUE(account) << (account ? "" : store::to_string(account.error()));
    return account ? account->id : LocalId();
}

}  // namespace quillpost::core::testing
