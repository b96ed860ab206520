#pragma once
// Reading accounts: the row mapping of `accounts` and `identities`, the account list in account order with each
// account's identities, and one account's settings document. Accounts that carry the removal marker are left out.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/query.hpp"

namespace quillpost::store {

class Store;

// A row of "SELECT * FROM accounts": identities start empty and oauth absent. An unknown `kind` text reads as
// Imap and an unknown `status` as Offline; a window outside 0..65535, an id below 1 or an order outside 32 bits
// fails the read.
[[nodiscard]] std::expected<contracts::Account, SqlError> map_account_row(const Row& row);
// A row of "SELECT * FROM identities", with the account it belongs to.
[[nodiscard]] std::expected<std::pair<contracts::LocalId, contracts::Identity>, SqlError> map_identity_row(
    const Row& row);

// Every account without the removal marker, in account order, each with its identities (the default one first,
// then by identity id). The first bad row fails the whole list.
[[nodiscard]] std::expected<std::vector<contracts::Account>, StoreError> list_account_records(Store& store);
// The same list on the caller's connection, inside its transaction when it has one.
[[nodiscard]] std::expected<std::vector<contracts::Account>, StoreError> list_account_records_on(sqlite3& db);
// The one listed account of that id; NotFound when it is absent or marked.
[[nodiscard]] std::expected<contracts::Account, StoreError> read_listed_account(sqlite3& db,
                                                                                contracts::LocalId account_id);

// NotFound for a missing or marked account; Json when the stored document does not decode.
[[nodiscard]] std::expected<contracts::AccountSettings, StoreError> get_account_settings(
    Store& store, contracts::LocalId account_id);

// Server data never overwrites the local account: Invalid "Server sync cannot overwrite Local Folders" for it,
// NotFound for a missing account. On the caller's connection.
[[nodiscard]] std::expected<void, StoreError> ensure_not_local_account(sqlite3& db, contracts::LocalId account_id);

}  // namespace quillpost::store
