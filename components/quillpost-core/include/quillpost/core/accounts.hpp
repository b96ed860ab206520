#pragma once
// The accounts' stored sign-ins and records: adding an account with its password, replacing and reading the saved
// password, and the device's content budget and mail download policy. Passwords live in the credential vault only;
// the account row keeps the name of its entry. Every write of one account's vault entry, with the store update that
// goes with it, holds the account's credential lock, so the scheduler's read of that account waits for it while
// other accounts go on. Brings in Boost.Asio.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/contracts/model/profile.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// What every account operation reaches: the store, the vault and the registry of credential locks. Copies share
// them.
struct AccountServices {
    std::shared_ptr<store::Store> store;
    std::shared_ptr<contracts::CredentialStore> vault;
    std::shared_ptr<sync::CredentialLockRegistry> credential_locks;
};
[[nodiscard]] AccountServices account_services(const Core& core);

// "quillpost/profile-<profile key>/<account id>/credentials-v1": the profile key is the SHA-256 of the store's
// canonical folder, so two data folders never share an entry.
[[nodiscard]] std::string account_password_entry_name(const AccountServices& services, contracts::LocalId account);

// The account's credential lock (one permit). Hold the handle, and a permit of it, until the vault and the store
// agree again; "Credential access unavailable" when the registry fails.
[[nodiscard]] std::expected<std::shared_ptr<contracts::runtime::FairSemaphore>, contracts::CoreError>
account_credential_lock(const AccountServices& services, contracts::LocalId account);

// Stores an account the caller has verified, with its password in the vault (none: no entry, no reference).
// Without a profile selection the row comes first and the vault second; with one, an id is reserved, the vault is
// written under it and the row with its profiles comes last. Either way the answer is a complete account or an
// error that leaves no listed account: a row made before a failure is marked for removal (the removal worker
// deletes it and its vault entry), a vault entry whose row never came is deleted.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>> add_account(
    const Core& core, contracts::AccountSettings settings, contracts::Credentials credentials,
    std::optional<contracts::AccountProfileSelection> profiles = std::nullopt);

// Replaces the saved user name and password of an account in place; settings, name, colour and order stay. The
// Local Folders account and empty credentials are refused; an account being removed is NotFound.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Account, contracts::CoreError>> update_account(
    const Core& core, contracts::LocalId account, contracts::Credentials credentials);

// The account's credentials as the sync scheduler reads them, under its credential lock: none for accounts that
// sign in without a password, "Auth" "Sign in required" when no usable password is saved.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Credentials, contracts::CoreError>>
load_account_credentials(const Core& core, contracts::LocalId account);

// The mail-cache budget and its use; Unsupported "Device content budget" when no policy is in force.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ContentCacheStatus, contracts::CoreError>>
device_storage_status(const Core& core);
// Sets the budget (1 to the policy's largest), evicts downloaded bodies down to it, wakes every account's
// synchronisation and answers the status read afterwards.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::ContentCacheStatus, contracts::CoreError>>
set_device_cache_limit(const Core& core, std::uint64_t bytes);
// The account's mail download policy in force.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MailDownloadPolicy, contracts::CoreError>>
mail_download_policy(const Core& core, contracts::LocalId account);

}  // namespace quillpost::core
