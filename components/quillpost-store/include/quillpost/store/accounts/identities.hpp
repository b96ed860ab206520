#pragma once
// An account's sending identities: the plain-text signature a user sets on one of them, and the identity list a
// provider reports when it verifies the account, which replaces the stored one while keeping local signatures.

#include <expected>
#include <span>
#include <string_view>

#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/capabilities.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// Sets the text signature (and clears the HTML one) of the server account's identity with exactly that address.
// Unless exactly one identity matches, NotFound and nothing is written. The signature is at most 16 KiB with tab
// and line feed as its only control characters.
[[nodiscard]] std::expected<contracts::Account, StoreError> save_identity_signature(Store& store,
                                                                                    contracts::LocalId account_id,
                                                                                    std::string_view email,
                                                                                    std::string_view signature_text);

// Stores what the server supports, marks the account connected and replaces its identities with the reported
// ones, in their order. A stored signature (HTML and text each on its own) passes to the new identity of exactly the
// same address; when several stored identities share that address, the one with the highest id supplies it.
// The local account is NotFound.
[[nodiscard]] std::expected<void, StoreError> record_account_capabilities(
    Store& store, contracts::LocalId account_id, const contracts::CapabilitySet& capabilities,
    std::span<const contracts::Identity> identities);

}  // namespace quillpost::store
