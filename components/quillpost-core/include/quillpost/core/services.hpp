#pragma once
// What the Core reaches of the subsystems above the store through narrow interfaces: the accounts' synchronisation,
// the Local Folders provider, the background job workers, the account-cleanup task and the Google deletion grant.
// start_core installs the implementations of this build; tests install their own.

#include <expected>
#include <memory>
#include <span>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/provider/account_provider.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::store {
class Store;
struct ClaimedFlagChange;
}
namespace quillpost::sync {
class CredentialLockRegistry;
class CredentialRetryState;
class ProviderFactory;
}  // namespace quillpost::sync

namespace quillpost::core {

class Core;

// The account registry of the sync scheduler as the Core uses it. Every operation is synchronous and short.
class AccountSync {
  public:
    virtual ~AccountSync() = default;
    // Makes sure the account has a sync task and wakes it; `refresh` asks for a new provider (settings or
    // credentials changed).
    [[nodiscard]] virtual std::expected<void, contracts::CoreError> wake_account_sync(contracts::LocalId account,
                                                                                      bool refresh) = 0;
    // The account's live provider while its actor is connected ("idle" or "syncing"); null otherwise.
    [[nodiscard]] virtual std::expected<std::shared_ptr<contracts::AccountProvider>, contracts::CoreError>
    scheduled_provider(contracts::LocalId account) = 0;
    // Hands the account's sync a flag change claimed by the write that queued it, to send before anything else, and
    // wakes the account; false when it takes none (the change is dropped, its operations left in flight for the
    // account's next claim). This default takes none.
    [[nodiscard]] virtual bool hand_claimed_flag_change(contracts::LocalId account, store::ClaimedFlagChange change);
    // Tells the account's sync that a flag change is being written that may be handed on before its write commits,
    // until the answer is dropped; null when it takes no such word. This default takes none.
    [[nodiscard]] virtual std::shared_ptr<void> announce_flag_change(contracts::LocalId account);
    // Ends the account's sync task; an account without one succeeds.
    [[nodiscard]] virtual std::expected<void, contracts::CoreError> unschedule_account(contracts::LocalId account) = 0;
    // Ends the account's sync task and completes only once the task and its actor have ended, so that nothing of
    // the account's synchronisation still runs (account removal). This default ends it without waiting, for
    // registries whose tasks end at once.
    [[nodiscard]] virtual contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> stop_account_sync(
        contracts::LocalId account);
    // Ends every account's sync task, refuses later wake-ups, and completes once none of them runs any more (the
    // program's end). This default has nothing to wait for.
    [[nodiscard]] virtual contracts::runtime::Awaitable<void> stop_all_account_sync();
};

// The Local Folders provider: its account lives only in the store.
class LocalFolders {
  public:
    virtual ~LocalFolders() = default;
    // Makes sure the Local Folders account with its role folders exists; answers its id. Blocking.
    [[nodiscard]] virtual std::expected<contracts::LocalId, contracts::CoreError> open(store::Store& store) = 0;
    // Removes the messages named by their server references from the Local Folders store for good. Blocking.
    [[nodiscard]] virtual std::expected<void, contracts::CoreError> delete_messages(
        store::Store& store, contracts::LocalId local_account, std::span<const contracts::RemoteRef> messages) = 0;
    // The account's provider over the store; making one touches nothing. `clock` must outlive it.
    [[nodiscard]] virtual std::shared_ptr<contracts::AccountProvider> provider(std::shared_ptr<store::Store> store,
                                                                              contracts::LocalId local_account,
                                                                              const contracts::Clock& clock) = 0;
};

// Starts the task of one background job. The Core calls it at most once per job id while that id is in its
// running-jobs set; the task calls Core::job_worker_ended when it ends.
class JobRunner {
  public:
    virtual ~JobRunner() = default;
    virtual void start_job(const Core& core, contracts::LocalId job_id) = 0;
};

// The account-cleanup task, which removes the data of accounts marked for removal. It waits on the Core's
// account-removal wake-up (Core::account_removal_wake).
class AccountCleanup {
  public:
    virtual ~AccountCleanup() = default;
    virtual void resume(const Core& core) = 0;
};

// Whether the stored Google grant of an account allows permanent deletion of its mail. Blocking.
class GoogleDeletionAccess {
  public:
    virtual ~GoogleDeletionAccess() = default;
    [[nodiscard]] virtual std::expected<void, contracts::CoreError> google_deletion_access(
        store::Store& store, contracts::LocalId account) = 0;
};

// The sign-in machinery the Core shares with the accounts' synchronisation: the credential vault, the one registry
// of the accounts' credential locks (the Core's writers and the scheduler's reads take the same locks), and the
// factory of the providers that sign in with a user name and password. Every handle is filled once the Core runs.
struct SignInContext {
    std::shared_ptr<contracts::CredentialStore> vault;
    std::shared_ptr<sync::CredentialLockRegistry> credential_locks;
    // The digests of the sign-ins last handed to a sync round.
    std::shared_ptr<sync::CredentialRetryState> retry_state;
    std::shared_ptr<sync::ProviderFactory> provider_factory;
};

// Local Folders through the local account's provider (components/quillpost-local).
[[nodiscard]] std::shared_ptr<LocalFolders> provider_local_folders();
// The job workers of this build: one task per job on the Core's runtime (core/jobs.hpp).
[[nodiscard]] std::shared_ptr<JobRunner> task_job_runner();

// The stand-ins for a Core started without these parts (the tests of its other parts):
// - a registry that wakes nothing and has no live provider;
// - a job runner that starts nothing (jobs stay in the store as they are), for tests of other parts;
// - an account cleanup that does nothing.
[[nodiscard]] std::shared_ptr<AccountSync> idle_account_sync();
[[nodiscard]] std::shared_ptr<JobRunner> idle_job_runner();
[[nodiscard]] std::shared_ptr<AccountCleanup> idle_account_cleanup();

}  // namespace quillpost::core
