#pragma once
// Whether the user follows a mailbox that another person shares with an account: the choice is kept per owner
// (the setting "mail.shared_sync." + account + "." + the owner with A-Z lowered) and applies to every shared folder of
// that owner in the account.

#include <expected>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// Subscribing clears the sync tokens of the owner's folders, so that the next round reads them from the start;
// unsubscribing keeps them. NotFound for a folder that is missing, not shared or without owner.
[[nodiscard]] std::expected<void, StoreError> set_folder_subscription(Store& store, contracts::LocalId folder_id,
                                                                      bool subscribed);

}  // namespace quillpost::store
