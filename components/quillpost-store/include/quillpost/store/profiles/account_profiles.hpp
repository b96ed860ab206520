#pragma once
// Account profiles: named groups of accounts with an icon and a colour from the profile catalogue, their display
// order and the active profile. The store operations answer the whole state read inside the transaction that made
// the change and announce one profiles change after the commit; a saved or deleted profile also brings its record
// of the shared configuration up to date. The connection steps run inside the caller's transaction and never
// commit.

#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::size_t kMaxAccountProfiles = 64;
inline constexpr std::size_t kMaxProfileAccounts = 256;
inline constexpr std::size_t kMaxProfileNameCharacters = 128;

// Every profile in the user's order (listed ids first, by their first place; the rest by ascending id), each with
// its members that are not being removed; the active profile only when it still exists; the two catalogues.
[[nodiscard]] std::expected<contracts::AccountProfileState, StoreError> load_account_profiles(sqlite3& db);
// NotFound without such a profile.
[[nodiscard]] std::expected<void, StoreError> account_profile_exists(sqlite3& db, contracts::LocalId profile_id);

// The profile choice made while an account is added: the named profiles must exist and be named once each (at most
// 64), and a new profile needs a name, a catalogue icon and colour and a request id of 8 to 80 ASCII letters,
// digits, "_" or "-". Reads only.
[[nodiscard]] std::expected<void, StoreError> validate_account_profile_selection(
    sqlite3& db, const contracts::AccountProfileSelection& selection);
// Inside the transaction that adds the account, after its row exists: joins the account to the chosen profiles and
// to the new one. The new profile is created once per request id; a retry of the same request for the same account
// finds it again, a changed request is a Conflict.
[[nodiscard]] std::expected<void, StoreError> apply_account_profile_selection(
    sqlite3& db, contracts::LocalId account_id, const contracts::AccountProfileSelection& selection);
// The selection step above, for the account-adding store operations.
AccountProfileSteps account_profile_steps();

[[nodiscard]] std::expected<contracts::AccountProfileState, StoreError> list_account_profiles(Store& store);
// The profile's identity in the shared configuration: none for a null uuid, NotFound without a row.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> read_configuration_profile_uuid(
    Store& store, contracts::LocalId profile_id);
// Creates a profile (no id) or replaces the name, icon, colour and members of one. The name is stored trimmed.
[[nodiscard]] std::expected<contracts::AccountProfileState, StoreError> create_account_profile(
    Store& store, const contracts::AccountProfileInput& input);
// Makes a profile active, or none.
[[nodiscard]] std::expected<contracts::AccountProfileState, StoreError> select_account_profile(
    Store& store, std::optional<contracts::LocalId> profile_id);
// Deletes a profile and records its removal for the user's other devices; the active profile is cleared when it was
// this one.
[[nodiscard]] std::expected<contracts::AccountProfileState, StoreError> delete_account_profile(
    Store& store, contracts::LocalId profile_id);
// Stores a new display order, which must name every current profile once.
[[nodiscard]] std::expected<contracts::AccountProfileState, StoreError> reorder_account_profiles(
    Store& store, const std::vector<contracts::LocalId>& profile_ids);

void publish_profiles_change(Store& store);

}  // namespace quillpost::store
