/*
 * Reads and saves an account's mail download policy by wrapping the record functions of the same
 * name in a read or a write transaction on the store.
 */
#include "quillpost/store/mail/download_policy.hpp"

#include "quillpost/store/transaction.hpp"

namespace quillpost::store {

std::expected<contracts::MailDownloadPolicy, StoreError> read_mail_download_policy(Store& store,
                                                                                   contracts::LocalId account_id) {
    return read_with(store, [&](sqlite3& db) { return records::read_mail_download_policy(db, account_id); });
}

std::expected<void, StoreError> save_mail_download_policy(Store& store, contracts::LocalId account_id,
                                                          const contracts::MailDownloadPolicy& policy) {
    return write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>& changes) {
        auto saved = records::save_mail_download_policy(db, account_id, policy);
        // The settings change is queued only when the save succeeded, so a failed save announces
        // nothing. The record function's result is passed on unchanged.
        if (saved) changes.push_back(settings_change());
        return saved;
    });
}

}  // namespace quillpost::store
