/*
 * Ties a Google or Microsoft sign-in identity to a local account, either a new one or one named by
 * the caller. Both writers check kind and sizes first, then do the rest in one write transaction:
 * look for conflicts, insert or reuse the account, record the identity row, see to the
 * configuration uuid and the order record, and append to the change list. A refused check leaves
 * through the error branch of the result. The Account handed back is not built from the arguments
 * but looked up in the account list once the transaction has succeeded.
 */
#include "quillpost/store/accounts/sign_in_identities.hpp"

#include <algorithm>
#include <vector>

#include "change_announcements.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "row_mapping.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::Account;
using contracts::AccountKind;
using contracts::AccountSettings;
using contracts::LocalId;
using Changes = std::vector<StoreChange>;

// These limits count bytes, not characters, and are inclusive: a subject of 256 bytes passes, one
// of 257 is refused.
constexpr std::size_t kMaxGoogleSubjectBytes = 256;
constexpr std::size_t kMaxGoogleClientIdBytes = 1024;
constexpr std::size_t kMaxMicrosoftIdBytes = 128;

// For queries of the form SELECT EXISTS(...), which give one row holding 0 or 1 whether or not
// anything matches. So "no match" arrives as false, and an error means that the SQL itself failed.
[[nodiscard]] std::expected<bool, StoreError> exists(sqlite3& db, std::string_view sql,
                                                     std::initializer_list<SqlParam> params) {
    auto found = query_value<bool>(db, sql, params);
    if (!found) return sql_failure(std::move(found.error()));
    return *found;
}

// The Microsoft path uses this pair of steps as it is. The Google path makes the same two calls
// itself, because the profile selection has to run between them.
[[nodiscard]] std::expected<void, StoreError> share_account(sqlite3& db, LocalId account_id) {
    if (auto shared = ensure_configuration_account_uuid(db, account_id); !shared) return shared;
    return write_account_order_record(db);
}

// Runs outside the write transaction, so the account can be gone again by the time the list is
// read; that gives NotFound. An error from here therefore does not mean that nothing was saved.
[[nodiscard]] std::expected<Account, StoreError> listed_after_commit(Store& store, LocalId account_id) {
    auto accounts = list_account_records(store);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    const auto found = std::ranges::find(*accounts, account_id, &Account::id);
    if (found == accounts->end()) return std::unexpected(StoreError(store_error::NotFound{}));
    return *found;
}

}  // namespace

// With existing_account this renews the sign-in of that account; without it a new account is made.
// A profile selection belongs to a new account only, so both together are refused before anything
// is written.
std::expected<Account, StoreError> add_google_account(Store& store, const AccountProfileSteps& steps,
                                                      const AccountSettings& settings, std::string_view subject,
                                                      std::string_view client_id,
                                                      std::optional<LocalId> existing_account,
                                                      const std::optional<contracts::AccountProfileSelection>& selection) {
    if (existing_account && selection) {
        return std::unexpected(StoreError::invalid(texts::kProfileSelectionOnlyWhenAdding));
    }
    // The subject must not be empty, while an empty client_id passes. The Microsoft path is
    // stricter and wants both of its ids filled.
    if (settings.kind != AccountKind::Gmail || subject.empty() || subject.size() > kMaxGoogleSubjectBytes ||
        client_id.size() > kMaxGoogleClientIdBytes) {
        return std::unexpected(StoreError::invalid(texts::kInvalidGoogleIdentity));
    }
    auto written = write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<LocalId, StoreError> {
        LocalId account_id;
        if (existing_account) {
            auto same_account = exists(db,
                                       "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1 AND kind='gmail' AND "
                                       "lower(email)=lower(?2))",
                                       {*existing_account, settings.email});
            if (!same_account) return std::unexpected(std::move(same_account.error()));
            // The address alone does not make the same Google user: an address can be handed to someone else.
            auto other_user = exists(db,
                                     "SELECT EXISTS(SELECT 1 FROM google_accounts WHERE account_id=?1 AND "
                                     "subject<>?2)",
                                     {*existing_account, subject});
            if (!other_user) return std::unexpected(std::move(other_user.error()));
            // Only a recorded subject that differs counts as another user. An account without a
            // google_accounts row passes, and the insert further down gives it one.
            if (!*same_account || *other_user) {
                return std::unexpected(StoreError::conflict(texts::kGoogleAccountChanged));
            }
            account_id = *existing_account;
        } else {
            // Looked up in the same transaction as the insert that follows, so two sign-ins with
            // one address cannot both find it free.
            auto taken = exists(db,
                                "SELECT EXISTS(SELECT 1 FROM accounts WHERE kind='gmail' AND lower(email)=lower(?1))",
                                {settings.email});
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (*taken) return std::unexpected(StoreError::conflict(texts::kGoogleAccountAlreadyAdded));
            // No credential reference is passed for Google; the Microsoft path hands its own in
            // this place.
            auto created = insert_account(db, settings, std::nullopt);
            if (!created) return std::unexpected(std::move(created.error()));
            account_id = *created;
        }
        // A new account gets its row; an existing one has it overwritten, which takes over a new
        // client_id or another spelling of the address. The subject cannot change this way, as a
        // different one was refused above.
        auto recorded = run_statement(db,
                                      "INSERT INTO google_accounts(account_id,subject,email,client_id) "
                                      "VALUES(?1,?2,?3,?4) ON CONFLICT(account_id) DO UPDATE SET "
                                      "subject=excluded.subject,email=excluded.email,client_id=excluded.client_id",
                                      {account_id, subject, settings.email, client_id});
        if (!recorded) return sql_failure(std::move(recorded.error()));
        if (auto shared = ensure_configuration_account_uuid(db, account_id); !shared) {
            return std::unexpected(std::move(shared.error()));
        }
        // Runs on the same connection with the new account's id, so the account row has to be
        // inserted first. A failure here fails the whole transaction, account included.
        if (selection) {
            if (auto applied = steps.apply_selection(db, account_id, *selection); !applied) {
                return std::unexpected(std::move(applied.error()));
            }
        }
        if (auto order = write_account_order_record(db); !order) return std::unexpected(std::move(order.error()));
        changes.push_back(account_change(account_id));
        // Profiles are announced as changed only when a selection was applied.
        if (selection) changes.push_back(profiles_change());
        return account_id;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return listed_after_commit(store, *written);
}

// The pair holds the user id first, then the client id. An account without a Microsoft row gives
// an empty optional, not an error.
std::expected<std::optional<std::pair<std::string, std::string>>, StoreError> get_microsoft_account_identity(
    Store& store, LocalId account_id) {
    using Identity = std::pair<std::string, std::string>;
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<Identity>, StoreError> {
        auto row = query_optional_row(query_first_row(
            db, "SELECT user_id,client_id FROM microsoft_accounts WHERE account_id=?1", {account_id},
            [](const Row& columns) -> std::expected<Identity, SqlError> {
                auto user = columns.get<std::string>(0);
                if (!user) return std::unexpected(std::move(user.error()));
                auto client = columns.get<std::string>(1);
                if (!client) return std::unexpected(std::move(client.error()));
                return Identity{std::move(*user), std::move(*client)};
            }));
        if (!row) return sql_failure(std::move(row.error()));
        return std::move(*row);
    });
}

// Unlike the Google path, an existing account keeps its identity exactly: a changed client id is a
// conflict, not an update. The credential_ref is used only when a new account is inserted.
std::expected<Account, StoreError> save_microsoft_account_identity(Store& store, const AccountSettings& settings,
                                                                   std::string_view user_id,
                                                                   std::string_view client_id,
                                                                   const std::optional<std::string>& credential_ref,
                                                                   std::optional<LocalId> existing_account) {
    const auto id_fits = [](std::string_view text) { return !text.empty() && text.size() <= kMaxMicrosoftIdBytes; };
    if (settings.kind != AccountKind::MicrosoftGraph || !id_fits(user_id) || !id_fits(client_id)) {
        return std::unexpected(StoreError::invalid(texts::kInvalidMicrosoftIdentity));
    }
    auto written = write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<LocalId, StoreError> {
        LocalId account_id;
        if (existing_account) {
            // Account, user and client must all match one row, so an account with no Microsoft
            // identity recorded is refused as well.
            auto same = exists(db,
                               "SELECT EXISTS(SELECT 1 FROM microsoft_accounts WHERE account_id=?1 AND user_id=?2 AND "
                               "client_id=?3)",
                               {*existing_account, user_id, client_id});
            if (!same) return std::unexpected(std::move(same.error()));
            if (!*same) return std::unexpected(StoreError::conflict(texts::kMicrosoftIdentityChanged));
            account_id = *existing_account;
        } else {
            // The identity is the pair, not the user alone: the same user_id under a second
            // client_id counts as free and gets an account of its own.
            auto taken = exists(db,
                                "SELECT EXISTS(SELECT 1 FROM microsoft_accounts WHERE user_id=?1 AND client_id=?2)",
                                {user_id, client_id});
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (*taken) return std::unexpected(StoreError::conflict(texts::kMicrosoftAccountAlreadyAdded));
            auto created = insert_account(db, settings, credential_ref);
            if (!created) return std::unexpected(std::move(created.error()));
            account_id = *created;
        }
        // DO NOTHING is enough here: for an existing account the check above has just shown that
        // the stored row equals these values.
        auto recorded = run_statement(db,
                                      "INSERT INTO microsoft_accounts(account_id,user_id,client_id) VALUES(?1,?2,?3) "
                                      "ON CONFLICT(account_id) DO NOTHING",
                                      {account_id, user_id, client_id});
        if (!recorded) return sql_failure(std::move(recorded.error()));
        if (auto shared = share_account(db, account_id); !shared) return std::unexpected(std::move(shared.error()));
        changes.push_back(account_change(account_id));
        return account_id;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return listed_after_commit(store, *written);
}

}  // namespace quillpost::store
