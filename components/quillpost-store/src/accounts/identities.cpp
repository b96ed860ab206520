/*
 * Changes the identity rows of a non-local account in two ways: one call sets the signature of a
 * single address, the other replaces the whole set with the identities it is given. They meet in
 * the signature columns, because the replacement reads the stored signatures before it deletes
 * their rows and prefers them to the supplied ones. Both add an account change only after their
 * statements have succeeded.
 */
#include "quillpost/store/accounts/identities.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "account_checks.hpp"
#include "change_announcements.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"
#include "records/account_records.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {
namespace {

using Changes = std::vector<StoreChange>;

}  // namespace

// The text is checked before the transaction opens, so an out-of-range signature touches no row.
// The returned account is read after the transaction has ended and therefore reflects the new
// signature.
std::expected<contracts::Account, StoreError> save_identity_signature(Store& store, contracts::LocalId account_id,
                                                                      std::string_view email,
                                                                      std::string_view signature_text) {
    if (!detail::is_valid_signature_text(signature_text)) {
        return std::unexpected(StoreError::invalid(texts::kSignatureOutOfRange));
    }
    // One transaction, so that an address shared by two identities of the account changes neither of them.
    auto saved = write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<void, StoreError> {
        auto changed = run_statement(
            db,
            "UPDATE identities SET signature_text=?3,signature_html=NULL WHERE account_id=?1 AND email=?2 AND EXISTS( "
            "SELECT 1 FROM accounts WHERE id=?1 AND kind<>'local')",
            {account_id, email, signature_text});
        if (!changed) return std::unexpected(StoreError(std::move(changed.error())));
        // The count is 0 for an unknown account, a local one or an address without an identity,
        // and 2 or more for a shared address; all of these end as NotFound.
        if (*changed != 1) return std::unexpected(StoreError(store_error::NotFound{}));
        changes.push_back(account_change(account_id));
        return {};
    });
    if (!saved) return std::unexpected(std::move(saved.error()));
    return read_with(store, [&](sqlite3& db) { return read_listed_account(db, account_id); });
}

std::expected<void, StoreError> record_account_capabilities(Store& store, contracts::LocalId account_id,
                                                            const contracts::CapabilitySet& capabilities,
                                                            std::span<const contracts::Identity> identities) {
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<void, StoreError> {
        // This update doubles as the existence check: an unknown or local account matches no row,
        // and the function ends before any identity is touched.
        auto marked = run_statement(db,
                                    "UPDATE accounts SET capabilities_json=?2,status='connected',status_detail=NULL "
                                    "WHERE id=?1 AND kind<>'local'",
                                    {account_id, records::serialize_capability_set(capabilities)});
        if (!marked) return std::unexpected(StoreError(std::move(marked.error())));
        if (*marked != 1) return std::unexpected(StoreError(store_error::NotFound{}));
        // In id order, so that among stored identities sharing an address the newest one decides.
        auto stored = query_rows(db,
                                 "SELECT email,signature_html,signature_text FROM identities WHERE account_id=?1 "
                                 "ORDER BY id",
                                 {account_id}, map_identity_signature_row);
        if (!stored) return std::unexpected(StoreError(std::move(stored.error())));
        std::map<std::string, IdentitySignatureRow, std::less<>> signatures;
        for (auto& row : *stored) {
            auto email = row.email;
            // A later row replaces an earlier one whole, nulls included: if ids 4 and 9 share an
            // address, only the signatures of 9 remain. The key is a separate copy because the row
            // holding it is moved into the map.
            signatures.insert_or_assign(std::move(email), std::move(row));
        }
        // Has to come after the query above, which is the last chance to see the old signatures.
        // Those of addresses absent from the supplied list are dropped here, and an empty list
        // leaves the account without identities.
        if (auto removed = run_statement(db, "DELETE FROM identities WHERE account_id=?1", {account_id}); !removed) {
            return std::unexpected(StoreError(std::move(removed.error())));
        }
        for (const auto& identity : identities) {
            std::optional<std::string> html = identity.signature_html;
            std::optional<std::string> text = identity.signature_text;
            // The values are copied out of the map, not moved, so that a second supplied identity
            // with the same address receives them too.
            if (auto kept = signatures.find(identity.email); kept != signatures.end()) {
                if (kept->second.signature_html) html = kept->second.signature_html;
                if (kept->second.signature_text) text = kept->second.signature_text;
            }
            auto inserted = run_statement(db,
                                          "INSERT INTO identities(account_id,name,email,reply_to,signature_html,"
                                          "signature_text,is_default) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                                          {account_id, identity.name, identity.email, identity.reply_to, html, text,
                                           identity.is_default});
            if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
        }
        changes.push_back(account_change(account_id));
        return {};
    });
}

}  // namespace quillpost::store
