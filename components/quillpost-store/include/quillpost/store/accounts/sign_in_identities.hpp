#pragma once
// The identity at Google or Microsoft that an account signed in with: a first sign-in creates the account with its
// identity, a reconnect must come back as the same identity. Each operation is one write transaction and announces
// the account after its commit.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store {

class Store;

// A first sign-in (no `existing_account`) refuses an address that a Gmail account already has (ASCII case folded,
// accounts being removed included) and creates the account with the profile selection. A reconnect must name a
// Gmail account of the same address, and a stored Google user (`subject`) must be the same one: another Google user
// holding that address never takes over the mailbox. Profile selection is for first sign-ins only. The result is the
// account as listed after the commit (NotFound when it is not listed, its writes staying committed).
[[nodiscard]] std::expected<contracts::Account, StoreError> add_google_account(
    Store& store, const AccountProfileSteps& steps, const contracts::AccountSettings& settings,
    std::string_view subject, std::string_view client_id, std::optional<contracts::LocalId> existing_account,
    const std::optional<contracts::AccountProfileSelection>& selection);

// The Microsoft user and client the account signed in with; none when not recorded.
[[nodiscard]] std::expected<std::optional<std::pair<std::string, std::string>>, StoreError>
get_microsoft_account_identity(Store& store, contracts::LocalId account_id);

// A reconnect must reproduce the recorded (user id, client id) exactly; a first sign-in refuses a pair already
// recorded and creates the account with the credential reference.
[[nodiscard]] std::expected<contracts::Account, StoreError> save_microsoft_account_identity(
    Store& store, const contracts::AccountSettings& settings, std::string_view user_id, std::string_view client_id,
    const std::optional<std::string>& credential_ref, std::optional<contracts::LocalId> existing_account);

}  // namespace quillpost::store
