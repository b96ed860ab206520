#pragma once
// The local side of the configuration exchange between the user's devices: the exchange's state row, the snapshot
// this device publishes, the accounts another device removed, the credential hand-over of shared accounts, and the
// one step that applies what the other devices published to the local accounts, preferences, account order and
// profiles. Writes made on behalf of exchange work carry the generation that work began under, so that work
// overtaken by the user switching the exchange off or pointing it elsewhere writes nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/shared_configuration.hpp"

namespace quillpost::store {

class Store;

// The exchange's state row.
struct ConfigurationMeta {
    std::string device;
    bool enabled = false;
    std::optional<std::string> directory;
    std::int64_t generation = 0;
    // "off", "waiting", "syncing", "ready" or "error".
    std::string state;
    std::optional<std::int64_t> last_exchange_at;
    std::optional<std::string> detail;
    friend bool operator==(const ConfigurationMeta&, const ConfigurationMeta&) = default;
};

[[nodiscard]] std::expected<ConfigurationMeta, StoreError> read_configuration_meta(Store& store);

// Switches the exchange on ("waiting") or off ("off"), keeping the stored folder when none is given, and raises the
// generation, so that every piece of exchange work begun before is refused from now on.
[[nodiscard]] std::expected<void, StoreError> set_configuration_sync_enabled(
    Store& store, bool enabled, const std::optional<std::string>& directory);

// The exchange worker's state and message; `stamp` records now as the last completed exchange. Nothing changes
// unless the exchange is on under `generation`.
[[nodiscard]] std::expected<void, StoreError> set_configuration_exchange_state(Store& store, std::int64_t generation,
                                                                               std::string_view state,
                                                                               const std::optional<std::string>& detail,
                                                                               bool stamp);

// The folder that a newly enabled exchange settled on; kept only while the exchange is on under `generation` and has
// no folder yet.
[[nodiscard]] std::expected<void, StoreError> set_configuration_directory(Store& store, std::int64_t generation,
                                                                          std::string_view directory);

// Every record of the local mirror as one document (version 2 when it holds profile records, else 1), checked as any
// document read from another device is.
[[nodiscard]] std::expected<Snapshot, StoreError> load_configuration_snapshot(Store& store);

// The local accounts whose shared identity has a removal record, ascending.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> list_accounts_removed_elsewhere(Store& store);

// What a shared account needs for its credentials to be brought over from another device.
struct CredentialSyncAccount {
    std::string uuid;
    contracts::AccountSettings settings;
    // -1 never shared, 1 waiting for the hand-over, 0 in place.
    std::int32_t credential_sync_pending = -1;
    friend bool operator==(const CredentialSyncAccount&, const CredentialSyncAccount&) = default;
};

// None for an account that is not shared or that another device removed.
[[nodiscard]] std::expected<std::optional<CredentialSyncAccount>, StoreError> read_credential_sync_account(
    Store& store, contracts::LocalId account_id);

// Records the credential reference that arrived for a shared account and marks its hand-over done, in one
// transaction: Conflict when the exchange was switched off or reconfigured since `generation`, NotFound without the
// account.
[[nodiscard]] std::expected<void, StoreError> finish_credential_sync(Store& store, contracts::LocalId account_id,
                                                                     std::string_view credential_ref,
                                                                     std::int64_t generation);

// Folds the documents of the other devices into the local mirror and brings the local accounts, preferences, account
// order and profiles in line with the result, in one transaction under `generation`. Accounts new to this device
// are created waiting for their sign-in; a known account whose servers differ from its record is refused (Conflict)
// and so is one whose outbound work is running (Busy). Nothing changes on failure. The result is the accounts
// created or changed, ascending; each is announced after the commit, with the preferences and profiles when they
// changed.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> apply_shared_account_records(
    Store& store, const Snapshot& incoming, std::int64_t generation);

}  // namespace quillpost::store
