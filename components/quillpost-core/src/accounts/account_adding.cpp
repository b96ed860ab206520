// Adding an account with its password: the row and the vault entry end up agreeing, or no listed account stays.

#include <utility>

#include "accounts/credential_lock_wait.hpp"
#include "accounts/public_server_marks.hpp"
#include "quillpost/core/accounts.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_removal.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/accounts/public_servers.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/sync/scheduler/setup_checks.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::Account;
using contracts::AccountSettings;
using contracts::CoreError;
using contracts::LocalId;

namespace {

using Added = std::expected<Account, CoreError>;

struct AddRequest {
    AccountSettings settings;
    std::optional<std::string> record;  // the password record for the vault; none without credentials
    std::optional<contracts::AccountProfileSelection> profiles;
    std::vector<std::string> public_servers;  // what the set-up's trust check found public, kept with the account
};

// A row that exists but must not stay: marked for removal, the account leaves every listing at once and the
// removal worker deletes the row and its vault entry later. The answer is `error`, or the marking's own failure
// when the row could not be marked.
std::unexpected<CoreError> withdraw(store::Store& store, LocalId account, CoreError error) {
    auto marked = store::mark_account_for_removal(store, account, std::nullopt);
    // A row that is gone already needs no withdrawing.
    if (!marked && marked.error().get<store::store_error::NotFound>() == nullptr)
        return std::unexpected(storage_error_to_core(marked.error()));
    return std::unexpected(std::move(error));
}

// The row first, the vault second; the credential lock is held from the row's creation to the end, so the
// scheduler's read of the new account waits until the row names its entry.
[[nodiscard]] Added add_row_first(store::Store& store, const AccountServices& services, const AddRequest& request) {
    auto created = store::create_account(store, request.settings, std::nullopt);
    if (!created) return std::unexpected(storage_error_to_core(created.error()));
    const LocalId account = created->id;
    auto lock = account_credential_lock(services, account);
    if (!lock) return withdraw(store, account, std::move(lock.error()));
    auto permit = wait_for_permit(*lock);
    if (request.record) {
        const auto entry = account_password_entry_name(services, account);
        if (auto saved = services.vault->store(entry, *request.record); !saved)
            return withdraw(store, account, std::move(saved.error()));
        if (auto pointed = store::set_account_credential_ref(store, account, entry); !pointed) {
            if (auto deleted = services.vault->remove(entry); !deleted)
                return withdraw(store, account, std::move(deleted.error()));
            return withdraw(store, account, storage_error_to_core(pointed.error()));
        }
    }
    auto accounts = store::list_account_records(store);
    if (!accounts) return withdraw(store, account, storage_error_to_core(accounts.error()));
    for (auto& listed : *accounts)
        if (listed.id == account) return std::move(listed);
    return std::unexpected(not_found_core_error());
}

// An id reserved first, the vault written under it, and the row with its profiles last in one transaction; a
// failed transaction takes the entry back out of the vault. The reserved id is used up whatever happens.
[[nodiscard]] Added add_with_profiles(store::Store& store, const AccountServices& services, const AddRequest& request) {
    const auto& selection = *request.profiles;
    auto valid =
        store::read_with(store, [&](sqlite3& db) { return store::validate_account_profile_selection(db, selection); });
    if (!valid) return std::unexpected(storage_error_to_core(valid.error()));
    auto reserved = store::reserve_account_id(store);
    if (!reserved) return std::unexpected(storage_error_to_core(reserved.error()));
    const LocalId account = *reserved;
    auto lock = account_credential_lock(services, account);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto permit = wait_for_permit(*lock);
    const auto entry = account_password_entry_name(services, account);
    if (request.record) {
        if (auto saved = services.vault->store(entry, *request.record); !saved)
            return std::unexpected(std::move(saved.error()));
    }
    const auto reference = request.record ? std::optional<std::string>(entry) : std::nullopt;
    auto added = store::add_account_record(store, store::account_profile_steps(), account, request.settings, reference,
                                           selection);
    if (added) return std::move(*added);
    if (request.record) {
        if (auto deleted = services.vault->remove(entry); !deleted) return std::unexpected(std::move(deleted.error()));
    }
    return std::unexpected(storage_error_to_core(added.error()));
}

}  // namespace

rt::Awaitable<Added> add_account(const Core& core, AccountSettings settings, contracts::Credentials credentials,
                                 std::optional<contracts::AccountProfileSelection> profiles) {
    if (auto valid = sync::validate_account_setup(settings); !valid)
        co_return std::unexpected(std::move(valid.error()));
    auto public_servers = keep_public_servers(settings);
    auto record = sync::prepare_password_secret(credentials);
    if (!record) co_return std::unexpected(std::move(record.error()));
    auto request = std::make_shared<AddRequest>(
        AddRequest{std::move(settings), std::move(*record), std::move(profiles), std::move(public_servers)});
    auto work = [services = account_services(core), request](store::Store& store) -> Added {
        auto added =
            request->profiles ? add_with_profiles(store, services, *request) : add_row_first(store, services, *request);
        if (!added || request->public_servers.empty()) return added;
        if (auto kept = store::write_account_public_servers(store, added->id, request->public_servers); !kept)
            return withdraw(store, added->id, storage_error_to_core(kept.error()));
        return added;
    };
    auto added = co_await core.worker().run(std::move(work));
    if (!added) co_return std::unexpected(contracts::protocol_core_error(texts::kAccountWorkerStopped));
    // A row withdrawn on the way waits for the removal worker.
    if (!*added && !request->profiles) core.account_removal_wake().notify_one();
    co_return std::move(*added);
}

}  // namespace quillpost::core
