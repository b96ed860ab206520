#pragma once
// An account's saved sign-in, as an account task obtains it before the connection check. A password account's
// user name and password live in the credential vault as a small JSON record under the account's local entry
// name; the account row keeps only that name. Sign-in kinds without a password (Gmail, Microsoft Graph, Local
// Folders) get no credentials. Brings in Boost.Asio.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/credentials.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/store/storage_worker.hpp"

namespace quillpost::sync {

// One asynchronous lock per account, created on first use, so that the reads and writes of one account's vault
// entries never overlap while different accounts proceed in parallel. Thread-safe.
class CredentialLocks {
  public:
    [[nodiscard]] std::shared_ptr<contracts::runtime::FairSemaphore> lock_for(contracts::LocalId account);

  private:
    std::mutex mutex_;
    std::map<contracts::LocalId, std::shared_ptr<contracts::runtime::FairSemaphore>> locks_;
};

// The core services that building a provider needs, shared by every account task.
struct ProviderServices {
    store::StorageWorker worker;  // the store and the blocking pool
    std::shared_ptr<contracts::CredentialStore> vault;
    std::shared_ptr<CredentialLocks> credential_locks = std::make_shared<CredentialLocks>();
};

// The 64 lower-case hexadecimal digits of the SHA-256 of the store's canonical folder path: stores in different
// folders give one account identifier different vault entries.
[[nodiscard]] std::string store_profile_key(const store::Store& store);
// "quillpost/profile-<profile key>/<account id>/credentials-v1".
[[nodiscard]] std::string local_sign_in_entry(std::string_view profile_key, contracts::LocalId account);

// Blocking: reads the account and its vault entry. NotFound for a missing or departing account; "Auth", "Sign in
// required" without a usable sign-in; "Protocol" when the entry does not read as a sign-in record.
[[nodiscard]] std::expected<contracts::Credentials, contracts::CoreError> load_account_sign_in(
    store::Store& store, contracts::CredentialStore& vault, contracts::LocalId account);

// load_account_sign_in on the blocking pool under the account's credential lock. The vault may hold the read
// until the user unlocks it; nothing here limits that wait.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Credentials, contracts::CoreError>>
resolve_account_credentials(const ProviderServices& services, contracts::LocalId account);

}  // namespace quillpost::sync
