// The account's saved password: its entry name, its credential lock, and replacing and reading it.

#include <utility>

#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"
#include "quillpost/sync/scheduler/setup_checks.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::Account;
using contracts::CoreError;
using contracts::LocalId;

namespace {

// The listed account of that id after a write; an account being removed is not listed.
[[nodiscard]] std::expected<Account, CoreError> listed_account(store::Store& store, LocalId account) {
    auto accounts = store::list_account_records(store);
    if (!accounts) return std::unexpected(storage_error_to_core(accounts.error()));
    // The match is moved out of the local list, which is dropped on return anyway. Running off the
    // end gives the not-found error, for an unknown id and for an account marked for removal
    // alike.
    for (auto& listed : *accounts)
        if (listed.id == account) return std::move(listed);
    return std::unexpected(not_found_core_error());
}

// The closure of update_account, on the blocking pool with the account's credential lock held.
[[nodiscard]] std::expected<Account, CoreError> replace_saved_password(store::Store& store,
                                                                       const AccountServices& services, LocalId account,
                                                                       const std::string& record) {
    // The account is looked up before the vault is touched, so an unknown account, one being
    // removed or Local Folders ends here without a password having been written.
    auto before = listed_account(store, account);
    if (!before) return before;
    if (before->kind == contracts::AccountKind::Local)
        return std::unexpected(contracts::protocol_core_error(texts::kLocalFoldersNeedNoCredentials));
    const auto entry = account_password_entry_name(services, account);
    // The vault is written first and the store's reference second. If the vault fails, the store
    // still says what it said before; the other way round it could name an entry that was never
    // written.
    if (auto saved = services.vault->store(entry, record); !saved) return std::unexpected(std::move(saved.error()));
    if (auto pointed = store::set_account_credential_ref(store, account, entry); !pointed) {
        // Only NotFound proves that the account is gone. After any other store error it may well
        // still exist, so the entry is left in place.
        if (pointed.error().get<store::store_error::NotFound>() == nullptr)
            return std::unexpected(storage_error_to_core(pointed.error()));
        // The account went while its password was written: the entry belongs to nobody now.
        if (auto deleted = services.vault->remove(entry); !deleted) return std::unexpected(std::move(deleted.error()));
        return std::unexpected(not_found_core_error());
    }
    // Read again so that the caller gets the account with its new reference, and not the copy
    // taken before the write.
    return listed_account(store, account);
}

}  // namespace

AccountServices account_services(const Core& core) {
    return AccountServices{core.store(), core.sign_in().vault, core.sign_in().credential_locks};
}

std::string account_password_entry_name(const AccountServices& services, LocalId account) {
    return sync::account_password_entry_name(sync::store_profile_key(*services.store), account);
}

std::expected<std::shared_ptr<rt::FairSemaphore>, CoreError> account_credential_lock(const AccountServices& services,
                                                                                     LocalId account) {
    // Without a lock table the password can't be replaced in turn with other users of the
    // credential, so the call is refused instead of going on unlocked.
    if (!services.credential_locks)
        return std::unexpected(contracts::protocol_core_error(sync::texts::kCredentialAccessUnavailable));
    return services.credential_locks->account_credential_lock(account);
}

rt::Awaitable<std::expected<Account, CoreError>> update_account(const Core& core, LocalId account,
                                                                contracts::Credentials credentials) {
    // The record has two ways of being unusable: an error, which is passed on as it is, and an
    // empty optional, which becomes the request to enter user name and password. Both are settled
    // before the lock is asked for.
    auto record = sync::prepare_password_secret(credentials);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (!*record) co_return std::unexpected(contracts::protocol_core_error(sync::texts::kEnterUsernameAndPassword));
    auto services = account_services(core);
    auto lock = account_credential_lock(services, account);
    if (!lock) co_return std::unexpected(std::move(lock.error()));
    // The shared pointer lets the closure carry the permit, so the lock is held for as long as the
    // pool works on the password, even if this coroutine is dropped while it waits.
    auto permit = std::make_shared<rt::SemaphorePermit>(co_await (*lock)->acquire());
    auto work = [services, account, record = std::move(**record), permit](store::Store& store) {
        auto replaced = replace_saved_password(store, services, account, record);
        // Released by hand as soon as the write is over, so the lock is free before the caller
        // hears of the result and doesn't depend on when the closure is destroyed.
        permit->release();
        return replaced;
    };
    // The outer result tells whether the worker ran the closure at all, the inner one how the
    // replacement went. They are unwrapped one after the other.
    auto replaced = co_await core.worker().run(std::move(work));
    if (!replaced) co_return std::unexpected(contracts::protocol_core_error(sync::texts::kCredentialWorkerStopped));
    co_return std::move(*replaced);
}

rt::Awaitable<std::expected<contracts::Credentials, CoreError>> load_account_credentials(const Core& core,
                                                                                         LocalId account) {
    const auto& sign_in = core.sign_in();
    const sync::ProviderServices services{core.worker(), sign_in.vault, sign_in.credential_locks,
                                             sign_in.retry_state};
    auto loaded = co_await sync::load_account_credentials(services, account);
    if (!loaded) co_return std::unexpected(sync_error_to_core(loaded.error(), sync::texts::kCredentialWorkerStopped));
    co_return std::move(*loaded);
}

}  // namespace quillpost::core
