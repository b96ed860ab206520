#pragma once
// An account's connection status as the page shows it.

#include <expected>

#include "quillpost/contracts/model/account_status.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// Writes and announces only a real change of status or error text; an unchanged account is left alone and a
// missing one is NotFound.
[[nodiscard]] std::expected<void, StoreError> set_account_status(Store& store, contracts::LocalId account_id,
                                                                 const contracts::AccountStatus& status);

}  // namespace quillpost::store
