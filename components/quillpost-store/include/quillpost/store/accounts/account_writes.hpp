#pragma once
// Writing accounts: the row insert, creating and adding accounts, their place in the account order, where their
// credentials live, and the name, colour and offline window a user may change. Every store operation here runs one
// write transaction and announces the account after its commit.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

// Inside the caller's transaction: refuses the Local kind (Invalid), stores the settings document with default
// capabilities, the current time and the next sort order (one past the largest, 0 for the first account).
[[nodiscard]] std::expected<void, StoreError> insert_account_row(sqlite3& db,
                                                                 const contracts::AccountSettings& settings,
                                                                 const std::optional<std::string>& credential_ref,
                                                                 contracts::LocalId account_id);
// The same with a new identifier from the account sequence; the result is that identifier.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> insert_account(
    sqlite3& db, const contracts::AccountSettings& settings, const std::optional<std::string>& credential_ref);

// Creates a server account from its settings; the new account goes last among the server accounts.
[[nodiscard]] std::expected<contracts::Account, StoreError> create_account(
    Store& store, const contracts::AccountSettings& settings, const std::optional<std::string>& credential_ref);

// Moves a server account to `position` (from 0) and renumbers the order densely from 0, writing only the rows
// whose number changes. Accounts being removed still count; the local account stays last and cannot move.
[[nodiscard]] std::expected<contracts::Account, StoreError> move_account_position(Store& store,
                                                                                  contracts::LocalId account_id,
                                                                                  std::uint32_t position);

// Records the credential-vault entry and marks the shared account's credentials for the configuration exchange.
// Publishes nothing.
[[nodiscard]] std::expected<void, StoreError> set_account_credential_ref(Store& store, contracts::LocalId account_id,
                                                                         std::string_view credential_ref);

struct AccountSettingsUpdate {
    std::optional<std::string> name;
    std::optional<std::string> colour;
    std::optional<contracts::SyncWindow> sync_window;
};
// Checks every given value before touching anything, then (holding the account's outbound lock for a new window)
// writes them: a colour that differs other than in ASCII case clears the account's calendar colour overrides, and
// a different window clears every folder checkpoint of the account. The local account's settings are refused.
[[nodiscard]] std::expected<contracts::Account, StoreError> update_account_settings(
    Store& store, contracts::LocalId account_id, const AccountSettingsUpdate& update);

// The store half of adding an account through the account-adding flows, whose credential lives in the vault under
// a name taken from a reserved identifier.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> reserve_account_id(Store& store);

// The profile-selection step of the profiles store, run inside the transaction that adds the account or replaces
// its credential, after the account row exists.
struct AccountProfileSteps {
    std::function<std::expected<void, StoreError>(sqlite3&, contracts::LocalId account_id,
                                                  const contracts::AccountProfileSelection&)>
        apply_selection;
};

// Stores the account under its reserved id with its profile selection. The result is read inside the
// transaction, so a failure always means that nothing was written and the caller may remove the credential it
// stored for the id: an id whose removal has begun is NotFound and rolled back.
[[nodiscard]] std::expected<contracts::Account, StoreError> add_account_record(
    Store& store, const AccountProfileSteps& steps, contracts::LocalId reserved_id,
    const contracts::AccountSettings& settings, const std::optional<std::string>& credential_ref,
    const contracts::AccountProfileSelection& selection);

// NotFound (nothing written) for a missing, local or departing account.
[[nodiscard]] std::expected<void, StoreError> replace_account_credential_ref(
    Store& store, const AccountProfileSteps& steps, contracts::LocalId account_id, std::string_view credential_ref,
    const contracts::AccountProfileSelection& selection);

// Where the user's choice to synchronise a shared folder is kept: "mail.shared_sync." + account id + "." + the
// name with only A-Z lowered.
std::string shared_sync_setting_key(contracts::LocalId account_id, std::string_view folder_name);

}  // namespace quillpost::store
