#pragma once
// The account-removal marker: the settings row "internal.account_removal." + account id (value true) that exists
// from the marking of a removal until its last step and outlives the account row. Account-scoped reads hide a
// marked account by testing for the whole key inside SQL, never by prefix.

#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"

namespace quillpost::store {

inline constexpr std::string_view kAccountRemovalPrefix = "internal.account_removal.";

// The condition on `accounts` (unaliased) of the reads that hide marked accounts.
inline constexpr std::string_view kAccountNotBeingRemovedCondition =
    "NOT EXISTS(SELECT 1 FROM settings WHERE key='internal.account_removal.'||accounts.id)";

// The order of accounts everywhere they are listed: server accounts by sort_order then id, the local account last.
inline constexpr std::string_view kAccountOrderExpression = "accounts.kind='local',accounts.sort_order,accounts.id";

inline std::string account_removal_key(contracts::LocalId account_id) {
    return std::string(kAccountRemovalPrefix) + std::to_string(account_id.value());
}

}  // namespace quillpost::store
