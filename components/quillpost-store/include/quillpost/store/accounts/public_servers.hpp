#pragma once
// The hosts of an account's servers that the set-up's trust check found on the public Internet, kept with the
// account (an internal setting that goes with it when it is removed).

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// Replaces the account's hosts; none removes them.
[[nodiscard]] std::expected<void, StoreError> write_account_public_servers(Store& store, contracts::LocalId account_id,
                                                                           std::span<const std::string> hosts);

// The hosts of every account, in no particular order. Json when a stored value is not a list of texts.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> read_public_servers(Store& store);

}  // namespace quillpost::store
