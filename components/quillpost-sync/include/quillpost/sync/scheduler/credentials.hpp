#pragma once
// An account's saved sign-in, as an account task obtains it before the connection check. A password account's
// user name and password live in the credential vault as a small JSON record under the account's local entry
// name; the account row keeps only that name. Sign-in kinds without a password (Gmail, Microsoft Graph, Local
// Folders) get no credentials. Brings in Boost.Asio.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/mutex.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/thread_annotations.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// The credential locks of the accounts: one asynchronous lock with one permit per account, so that the reads and
// writes of one account's vault entries (with the store update that goes with them) never overlap while different
// accounts proceed in parallel. The Core's writers and the scheduler's reads share one registry. It keeps no lock
// alive: a lock lives while some holder keeps its handle or a permit of it, and each lookup drops the entries whose
// lock is gone. Thread-safe; the registry's mutex is never held while anyone waits for a lock.
class CredentialLockRegistry {
  public:
    using Lock = contracts::runtime::FairSemaphore;

    // The account's lock, made when no live one exists; "Credential access unavailable" when the registry cannot
    // record it.
    [[nodiscard]] std::expected<std::shared_ptr<Lock>, contracts::CoreError> account_credential_lock(
        contracts::LocalId account);
    // The entries recorded now, live or not.
    [[nodiscard]] std::size_t size() const;

  private:
    mutable contracts::Mutex mutex_;
    std::map<contracts::LocalId, std::weak_ptr<Lock>> locks_ QUILLPOST_GUARDED_BY(mutex_);
};

// The digests (SHA-256 of the saved record's text) of the sign-ins last handed to a sync round, per account, for the
// life of the process; never stored. Filled only where the vault offers a synchronized keychain, so that a sign-in
// arriving from another device is told apart from the one already in use. Thread-safe; its mutex is held for one map
// operation only. An operation that failed while holding it leaves it unusable: "Credential retry state
// unavailable" from then on.
class CredentialRetryState {
  public:
    using Digest = contracts::Fingerprint;
    [[nodiscard]] std::expected<void, contracts::CoreError> remember(contracts::LocalId account, const Digest& digest);
    [[nodiscard]] std::expected<void, contracts::CoreError> forget(contracts::LocalId account);
    [[nodiscard]] std::expected<bool, contracts::CoreError> matches(contracts::LocalId account,
                                                                    const Digest& digest) const;
    // Drops every account not in `kept` (ascending or not).
    [[nodiscard]] std::expected<void, contracts::CoreError> retain_only(std::span<const contracts::LocalId> kept);
    // Marks the state unusable, as a failure inside its lock would.
    void poison();

  private:
    mutable contracts::Mutex mutex_;
    std::map<contracts::LocalId, Digest> digests_ QUILLPOST_GUARDED_BY(mutex_);
    bool poisoned_ QUILLPOST_GUARDED_BY(mutex_) = false;
};

// The core services that building a provider needs, shared by every account task.
struct ProviderServices {
    store::StorageWorker worker;  // the store and the blocking pool
    std::shared_ptr<contracts::CredentialStore> vault;
    std::shared_ptr<CredentialLockRegistry> credential_locks = std::make_shared<CredentialLockRegistry>();
    std::shared_ptr<CredentialRetryState> retry_state = std::make_shared<CredentialRetryState>();
};

// The 64 lower-case hexadecimal digits of the SHA-256 of the store's canonical folder path: stores in different
// folders give one account identifier different vault entries.
[[nodiscard]] std::string store_profile_key(const store::Store& store);
// The entry of an account's saved password: "quillpost/profile-<profile key>/<account id>/credentials-v1".
[[nodiscard]] std::string account_password_entry_name(std::string_view profile_key, contracts::LocalId account);

// Blocking: reads the account and its vault entry. The store's NotFound for a missing or departing account; the
// provider's Auth "Sign in required" without a usable sign-in; a notice when the entry does not read as a sign-in
// record, and the vault's own refusal as a notice of its fixed sentence.
// With `retry_state`, a shared account's sign-in is first exchanged with the synchronized keychain (a failure there
// only publishes the keychain text as the credential-sharing detail), an account without a usable local sign-in
// loses its digest, and a sign-in handed out is remembered there when the vault has a synchronized keychain.
[[nodiscard]] std::expected<contracts::Credentials, SyncError> load_account_sign_in(
    store::Store& store, contracts::CredentialStore& vault, contracts::LocalId account,
    CredentialRetryState* retry_state = nullptr);

// load_account_sign_in on the blocking pool under the account's credential lock, which is awaited first and held
// until the read ends. The vault may hold the read until the user unlocks it; nothing here limits that wait.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Credentials, SyncError>>
load_account_credentials(const ProviderServices& services, contracts::LocalId account);

// A password record as the vault keeps it, when it is readable, of version 1 and names a user and a password.
[[nodiscard]] std::optional<contracts::CredentialsPassword> read_password_record(std::string_view text);

// A shared sign-in (an entry of the synchronized keychain, written by another device) is examined up to this size.
inline constexpr std::size_t kMaxSharedSignInBytes = 65536;
// The text of a shared sign-in, checked before it is used: "Shared sign-in is too large; sign in again" past
// kMaxSharedSignInBytes, "Shared sign-in could not be read; sign in again" unless it is a usable password record.
[[nodiscard]] std::expected<contracts::CredentialsPassword, contracts::CoreError> decode_shared_sign_in(
    std::string_view text);

// One two-way exchange of a shared account's sign-in with the vault's synchronized keychain, while configuration
// sharing is on: a sign-in waiting to be exported (or one this device lacks) is written there, and one that arrived
// from another device is saved as the account's local sign-in. The digest (SHA-256 of the record's text) of the
// sign-in exchanged, or found to be the one already in use; none when nothing was exchanged (no synchronized
// keychain, sharing off, the account not shared or removed on another device, nothing on either side, or sharing
// switched off or reconfigured meanwhile). The store's errors as they are (Conflict when sharing stopped between the
// check and the commit), the vault's fixed sentences as notices. Blocking; the caller holds the account's
// credential lock.
[[nodiscard]] std::expected<std::optional<CredentialRetryState::Digest>, SyncError> exchange_synchronized_sign_in(
    store::Store& store, contracts::CredentialStore& vault, CredentialRetryState& retry_state,
    const contracts::Account& account);

// The credential-sharing detail that the configuration status shows ("internal.configuration.credential_detail"):
// the text, or JSON null for none. One statement on the writer connection; publishes nothing.
[[nodiscard]] std::expected<void, store::StoreError> set_credential_detail(store::Store& store,
                                                                           std::optional<std::string_view> text);
inline constexpr std::string_view kCredentialDetailKey = "internal.configuration.credential_detail";

}  // namespace quillpost::sync
