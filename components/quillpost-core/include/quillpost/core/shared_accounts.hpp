#pragma once
// The shared-accounts worker of configuration sharing: it keeps the saved sign-ins of shared accounts in step with
// a vault's synchronized keychain, deletes the synchronized sign-ins of accounts another device removed, publishes
// the credential-sharing detail and restarts the synchronisation of accounts whose sign-in just arrived. Where the
// vault offers no synchronized keychain (this platform's), every pass ends at once without reading anything.
// Brings in Boost.Asio.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/configuration_workers.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::store {
class Store;
}
namespace quillpost::sync {
class CredentialRetryState;
}

namespace quillpost::core {

// What one account's exchange asks of the pass.
struct SharedSignInOutcome {
    bool refresh = false;    // its sign-in arrived while it waited: restart its synchronisation
    bool attention = false;  // the exchange was due: publish the detail
    bool waiting = false;    // it waits for a sign-in that has not arrived
    friend bool operator==(const SharedSignInOutcome&, const SharedSignInOutcome&) = default;
};

// One account's exchange, re-reading the account under its credential lock (which the caller holds until this
// returns). An account gone meanwhile, one not shared or removed on another device, and one with nothing due answer
// all false. Blocking.
[[nodiscard]] std::expected<SharedSignInOutcome, contracts::CoreError> sync_shared_account_sign_in(
    store::Store& store, contracts::CredentialStore& vault, sync::CredentialRetryState& retry_state,
    contracts::LocalId account);

// The flags of the pass that the clean-up publishes from.
struct SharedSignInFlags {
    bool attention = false;
    bool vault_error = false;
    bool waiting = false;
};

// While sharing is on: deletes the synchronized sign-in of every shared account that another device removed, then,
// when the pass needs it, writes the credential-sharing detail (the keychain text after a vault failure, else the
// waiting text while an account waits, else none). Stops quietly, writing nothing more, once sharing was switched
// off or reconfigured while it ran. Blocking.
[[nodiscard]] std::expected<void, contracts::CoreError> clean_removed_shared_sign_ins(store::Store& store,
                                                                                      contracts::CredentialStore& vault,
                                                                                      SharedSignInFlags flags);

// One pass of the worker; its failures end the pass and are dropped.
[[nodiscard]] contracts::runtime::Awaitable<void> run_shared_accounts_pass(const Core& core);
// The worker's pass for run_shared_accounts_worker.
[[nodiscard]] ConfigurationPass shared_accounts_pass();

}  // namespace quillpost::core
