// Making a Microsoft sign-in durable: the grant in the vault and the account's identity in the store must agree,
// so a refused identity undoes the vault write.

#include "microsoft/microsoft_tokens.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/identities.hpp"
#include "quillpost/store/accounts/sign_in_identities.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::core::microsoft {

// Saves a sign-in in an order that can be undone: the old vault value is read, the new grant
// written, then the identity saved in the store. The capabilities and identities found by the
// connection check follow once the account has an id. It blocks on the vault and the store, so the
// sign-in flow runs it on the blocking pool.
std::expected<contracts::Account, contracts::CoreError> save_microsoft_sign_in(store::Store& store,
                                                                               contracts::CredentialStore& vault,
                                                                               const MicrosoftSignInRecord& record) {
    const auto entry = microsoft_keychain_entry(sync::store_profile_key(store), record.client_id, record.user_id);
    // Loaded before the write because the undo needs the old value; an empty result means there
    // was no entry.
    auto previous = vault.load(entry);
    if (!previous) return std::unexpected(std::move(previous.error()));
    if (auto saved = vault.store(entry, write_microsoft_grant(record.grant)); !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    auto account = store::save_microsoft_account_identity(store, record.settings, record.user_id, record.client_id,
                                                          entry, record.existing_account);
    if (!account) {
        auto undone = *previous ? vault.store(entry, **previous) : vault.remove(entry);
        // When the undo fails too, its error is returned in place of the identity's.
        if (!undone) return std::unexpected(std::move(undone.error()));
        return std::unexpected(storage_error_to_core(account.error()));
    }
    if (auto recorded = store::record_account_capabilities(store, account->id, record.connection.capabilities,
                                                           record.connection.identities);
        !recorded) {
        return std::unexpected(storage_error_to_core(recorded.error()));
    }
    auto listed = store::list_account_records(store);
    if (!listed) return std::unexpected(storage_error_to_core(listed.error()));
    // The account in hand was returned before its capabilities were recorded, so the freshly
    // listed record is preferred; the former serves if the list lacks the id.
    for (auto& candidate : *listed)
        if (candidate.id == account->id) return std::move(candidate);
    return std::move(*account);
}

}  // namespace quillpost::core::microsoft
