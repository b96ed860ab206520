#pragma once
// An account's offline download policy: what the background sync downloads, kept as a setting.

#include <expected>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "quillpost/store/store.hpp"

namespace quillpost::store::records {

// Stores the policy of an existing account (NotFound otherwise), inside the caller's write transaction. A window
// of zero days is refused before anything is written, and so is a calendar-only or local account. A saved policy
// that no longer reads is replaced.
[[nodiscard]] std::expected<void, StoreError> save_mail_download_policy(sqlite3& db, contracts::LocalId account_id,
                                                                        const contracts::MailDownloadPolicy& policy);
// The stored policy, or none when the account has not set one.
[[nodiscard]] std::expected<std::optional<contracts::MailDownloadPolicy>, StoreError> load_mail_download_policy(
    sqlite3& db, contracts::LocalId account_id);
// The policy in force: the saved one, else (while a mobile device policy exists) downloads on open over the
// account's mobile mail period, else downloads on open over the account's sync window. Calendar-only and local
// accounts have none (Invalid); a missing account is NotFound; a window of zero days is Invalid.
[[nodiscard]] std::expected<contracts::MailDownloadPolicy, StoreError> read_mail_download_policy(
    sqlite3& db, contracts::LocalId account_id);

}  // namespace quillpost::store::records

namespace quillpost::store {

// The policy in force for the account, read on a reader connection.
[[nodiscard]] std::expected<contracts::MailDownloadPolicy, StoreError> read_mail_download_policy(
    Store& store, contracts::LocalId account_id);
// Saves the user's choice in a write transaction of its own and announces a settings change.
[[nodiscard]] std::expected<void, StoreError> save_mail_download_policy(Store& store, contracts::LocalId account_id,
                                                                        const contracts::MailDownloadPolicy& policy);

}  // namespace quillpost::store
