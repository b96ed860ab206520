#pragma once
// What the shared configuration says about accounts, read and written by the Core at start-up and before waking
// an account.

#include <expected>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::core {

// Ascending ids of the accounts whose shared identity carries a deletion record made on another device.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, store::StoreError> list_accounts_removed_elsewhere(
    store::Store& store);

// Configuration sharing is not offered by this program: a sharing recorded as enabled is switched off (state
// "off", generation advanced, detail cleared, directory kept). Answers whether it was on; nothing is written when
// it was off.
[[nodiscard]] std::expected<bool, store::StoreError> switch_off_configuration_sharing(store::Store& store);

}  // namespace quillpost::core
