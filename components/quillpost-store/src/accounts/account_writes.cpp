/*
 * Creates accounts and changes their position, credential reference and settings. Each operation
 * does its writes in one transaction, and those that alter what a listing shows queue an
 * announcement there. An account can be created in one call, or by reserving an id first and
 * adding the record under it later, which lets a caller store a secret for the id in between.
 * Creation reads the finished account back before the commit; moves and settings updates read it
 * after. The local account is refused or kept in its place where an operation would disturb it.
 */
#include "quillpost/store/accounts/account_writes.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "account_checks.hpp"
#include "change_announcements.hpp"
#include "local_ids.hpp"
#include "outbound_file.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/removal_marker.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"
#include "records/account_records.hpp"
#include "remote_items.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::Account;
using contracts::AccountKind;
using contracts::AccountSettings;
using contracts::LocalId;

using Changes = std::vector<StoreChange>;

// Drops the count of affected rows. Where zero rows must become NotFound, the code calls
// run_statement directly and looks at the count.
[[nodiscard]] std::expected<void, StoreError> run(sqlite3& db, std::string_view sql,
                                                  std::initializer_list<SqlParam> params) {
    auto done = run_statement(db, sql, params);
    if (!done) return sql_failure(std::move(done.error()));
    return {};
}

// Appends the shared ordering expression, so the head has to end in "ORDER BY ". Positions are
// counted in the order this produces.
std::string order_statement(std::string_view head) {
    return std::string(head) + std::string(kAccountOrderExpression);
}

// Compares the kind of window first, since two kinds could share a day column value, and then the
// days. Windows of 30 and 90 days of the same kind differ through the second test.
bool windows_differ(const contracts::SyncWindow& a, const contracts::SyncWindow& b) {
    return a.index() != b.index() || sync_window_days_column(a) != sync_window_days_column(b);
}

}  // namespace

// Writes the row under an id chosen by the caller, inside the caller's transaction. The local
// account is refused here as well as in insert_account, because add_account_record calls this
// directly.
std::expected<void, StoreError> insert_account_row(sqlite3& db, const AccountSettings& settings,
                                                   const std::optional<std::string>& credential_ref,
                                                   LocalId account_id) {
    if (settings.kind == AccountKind::Local) return std::unexpected(StoreError::invalid(texts::kLocalAccountExists));
    const std::string settings_json = records::serialize_account_settings(settings);
    // A new account starts with an empty capability set.
    const std::string capabilities = records::serialize_capability_set(contracts::CapabilitySet{});
    // The new account goes to the end: with sort orders 0, 1 and 2 it gets 3, and in an empty
    // table coalesce turns the NULL maximum into 0. Several settings are stored twice, in their
    // own columns and in settings_json, and must agree.
    return run(db,
               "INSERT INTO accounts(id,kind,display_name,email,colour,sync_window_days,settings_json,credential_ref,"
               "capabilities_json,created_at,sort_order) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,unixepoch(),"
               "(SELECT coalesce(max(sort_order)+1,0) FROM accounts))",
               {account_id, contracts::json::enum_store_name(settings.kind), settings.display_name, settings.email,
                settings.colour, sync_window_days_column(settings.sync_window), settings_json, credential_ref,
                capabilities});
}

std::expected<LocalId, StoreError> insert_account(sqlite3& db, const AccountSettings& settings,
                                                  const std::optional<std::string>& credential_ref) {
    // Tested before an id is allocated, so a refused request does not draw one.
    if (settings.kind == AccountKind::Local) return std::unexpected(StoreError::invalid(texts::kLocalAccountExists));
    auto id = allocate_account_id(db);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto inserted = insert_account_row(db, settings, credential_ref, *id); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    return *id;
}

// Row, configuration id, order record and read-back belong to one transaction. A failure in one of
// them leaves no account behind.
std::expected<Account, StoreError> create_account(Store& store, const AccountSettings& settings,
                                                  const std::optional<std::string>& credential_ref) {
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<Account, StoreError> {
        auto id = insert_account(db, settings, credential_ref);
        if (!id) return std::unexpected(std::move(id.error()));
        if (auto shared = ensure_configuration_account_uuid(db, *id); !shared) {
            return std::unexpected(std::move(shared.error()));
        }
        // Comes after the insert, since the new row takes part in the order being recorded.
        if (auto order = write_account_order_record(db); !order) return std::unexpected(std::move(order.error()));
        // Read before the commit: a caller that stored a credential for this account learns of a failure only
        // while nothing has been written.
        auto account = read_listed_account(db, *id);
        if (!account) return std::unexpected(std::move(account.error()));
        changes.push_back(account_change(*id));
        return account;
    });
}

// The position is a zero-based index in the listed order. The move is worked out on a list of ids
// and then written back as fresh sort orders.
std::expected<Account, StoreError> move_account_position(Store& store, LocalId account_id, std::uint32_t position) {
    auto moved = write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<void, StoreError> {
        auto ids = query_rows(db, order_statement("SELECT id FROM accounts ORDER BY "), {},
                              [](const Row& row) { return read_local_id(row, 0); });
        if (!ids) return sql_failure(std::move(ids.error()));
        const auto found = std::ranges::find(*ids, account_id);
        if (found == ids->end()) return std::unexpected(StoreError(store_error::NotFound{}));
        const std::size_t from = static_cast<std::size_t>(found - ids->begin());
        auto local = query_optional_row(
            query_first_row(db, "SELECT id FROM accounts WHERE kind='local'", {},
                            [](const Row& row) { return read_local_id(row, 0); }));
        if (!local) return sql_failure(std::move(local.error()));
        const std::size_t n = ids->size();
        // With a local account, the last place is closed to others and the local account itself
        // cannot be moved: of four accounts including it, positions 0 to 2 are allowed and 3 is
        // refused. The size_t in the sum keeps the largest 32-bit position from wrapping to 0
        // where size_t is wider. The upper bound on n lets the sort order fit an int32.
        const bool in_range = n <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) &&
                              (*local ? position + std::size_t{1} < n && **local != account_id : position < n);
        if (!in_range) return std::unexpected(StoreError::invalid(texts::kAccountPositionOutOfRange));
        // Already in place: nothing is written or announced, and the account is still read and
        // returned.
        if (from == position) return {};
        // After the erase, the position counts in the shortened list, so the account lands exactly
        // on the index asked for. Moving A to 2 in A, B, C, D gives B, C, D and then B, C, A, D.
        ids->erase(ids->begin() + static_cast<std::ptrdiff_t>(from));
        ids->insert(ids->begin() + static_cast<std::ptrdiff_t>(position), account_id);
        // Numbers the accounts from 0 in the new order, which also closes gaps left by removed
        // accounts. The test on sort_order leaves rows that already have the right number
        // untouched.
        for (std::size_t k = 0; k < ids->size(); ++k) {
            if (auto renumbered = run(db, "UPDATE accounts SET sort_order=?2 WHERE id=?1 AND sort_order<>?2",
                                      {(*ids)[k], static_cast<std::int32_t>(k)});
                !renumbered) {
                return renumbered;
            }
        }
        if (auto order = write_account_order_record(db); !order) return order;
        changes.push_back(account_change(account_id));
        return {};
    });
    if (!moved) return std::unexpected(std::move(moved.error()));
    // Read after the commit, so an error from here does not undo the move.
    return read_with(store, [&](sqlite3& db) { return read_listed_account(db, account_id); });
}

// Points the account at another credential and flags its configuration entry as pending, in one
// transaction. No change is announced.
std::expected<void, StoreError> set_account_credential_ref(Store& store, LocalId account_id,
                                                           std::string_view credential_ref) {
    return write_transaction(store, [&](sqlite3& db, Changes&) -> std::expected<void, StoreError> {
        auto changed = run_statement(db, "UPDATE accounts SET credential_ref=?1 WHERE id=?2", {credential_ref, account_id});
        if (!changed) return sql_failure(std::move(changed.error()));
        // SQLite counts a matched row even if the value stays the same, so setting the same
        // reference again passes, and zero means there is no such account.
        if (*changed != 1) return std::unexpected(StoreError(store_error::NotFound{}));
        // An account without a configuration_accounts row matches nothing here, which is not an
        // error.
        return run(db, "UPDATE configuration_accounts SET credential_sync_pending=1 WHERE account_id=?1", {account_id});
    });
}

// Fields left out of the update keep their stored values. The given ones are checked before a lock
// or transaction is taken, so bad input has no effect.
std::expected<Account, StoreError> update_account_settings(Store& store, LocalId account_id,
                                                           const AccountSettingsUpdate& update) {
    if (update.name && !detail::is_valid_account_name(*update.name)) {
        return std::unexpected(StoreError::invalid(texts::kAccountNameOutOfRange));
    }
    if (update.colour && !detail::is_valid_account_colour(*update.colour)) {
        return std::unexpected(StoreError::invalid(texts::kAccountColourInvalid));
    }
    // Refuses a window of zero days. A window without a day count yields an empty optional, which
    // does not equal 0 and passes.
    if (update.sync_window && sync_window_days_column(*update.sync_window) == std::optional<std::uint16_t>(0)) {
        return std::unexpected(StoreError::invalid(texts::kOfflineWindowTooShort));
    }
    // A new window changes what synchronisation fetches, so no round of the account may run meanwhile.
    std::optional<std::unique_ptr<detail::FileLock, detail::FileLockRelease>> outbound;
    // Taken before the write transaction, in the same order as in account removal, so that two
    // such operations do not each wait for what the other holds. The lock is kept until the
    // function returns.
    if (update.sync_window) {
        auto locked = detail::lock_outbound_file(store.data_dir(), account_id);
        if (!locked) return std::unexpected(std::move(locked.error()));
        outbound = std::move(*locked);
    }
    auto written = write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<void, StoreError> {
        struct Stored {
            std::string kind;
            std::string settings_json;
        };
        // Read inside the write transaction, so the update is merged into the current settings and
        // another writer's change is not overwritten with an older copy.
        auto stored = query_optional_row(
            query_first_row(db, "SELECT kind, settings_json FROM accounts WHERE id=?1", {account_id},
                            [](const Row& row) { return read_positional_row<Stored, std::string, std::string>(row); }));
        if (!stored) return sql_failure(std::move(stored.error()));
        if (!*stored) return std::unexpected(StoreError(store_error::NotFound{}));
        if ((*stored)->kind == "local") return std::unexpected(StoreError::invalid(texts::kLocalSettingsManaged));
        auto settings = records::deserialize_account_settings((*stored)->settings_json);
        if (!settings) return std::unexpected(std::move(settings.error()));
        // Both comparisons need the old settings, so they come before the assignments below. A
        // colour that differs only in letter case is still stored, but does not count as changed.
        const bool colour_changed = update.colour && differs_ignoring_ascii_case(*update.colour, settings->colour);
        const bool window_changed = update.sync_window && windows_differ(*update.sync_window, settings->sync_window);
        if (update.name) settings->display_name = detail::trim_white_space(*update.name);
        if (update.colour) settings->colour = *update.colour;
        if (update.sync_window) settings->sync_window = *update.sync_window;
        // The columns and settings_json are written by one statement from the same object, so the
        // two copies cannot drift apart.
        if (auto row = run(db,
                           "UPDATE accounts SET display_name=?2,colour=?3,sync_window_days=?4,settings_json=?5 "
                           "WHERE id=?1",
                           {account_id, settings->display_name, settings->colour,
                            sync_window_days_column(settings->sync_window),
                            records::serialize_account_settings(*settings)});
            !row) {
            return row;
        }
        // A new account colour takes the place of colours set on single calendars. An unchanged
        // colour leaves them alone.
        if (colour_changed) {
            if (auto cleared = run(db, "UPDATE calendars SET colour_override=NULL WHERE account_id=?1", {account_id});
                !cleared) {
                return cleared;
            }
        }
        // The tokens were obtained under the old window. Clearing them keeps folders from
        // continuing at a point that no longer fits the range to be fetched.
        if (window_changed) {
            if (auto cleared = run(db, "UPDATE folders SET sync_token=NULL WHERE account_id=?1", {account_id});
                !cleared) {
                return cleared;
            }
        }
        if (auto shared = ensure_configuration_account_uuid(db, account_id); !shared) return shared;
        changes.push_back(account_change(account_id));
        return {};
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return read_with(store, [&](sqlite3& db) { return read_listed_account(db, account_id); });
}

// Commits an id before an account row exists, so that a secret can be stored under it first.
// add_account_record then takes the same id.
std::expected<LocalId, StoreError> reserve_account_id(Store& store) {
    return write_transaction(store, [](sqlite3& db, Changes&) { return allocate_account_id(db); });
}

// Second half of creating an account under a reserved id. Row, configuration id, profile selection
// and order record are committed together or not at all.
std::expected<Account, StoreError> add_account_record(Store& store, const AccountProfileSteps& steps,
                                                      LocalId reserved_id, const AccountSettings& settings,
                                                      const std::optional<std::string>& credential_ref,
                                                      const contracts::AccountProfileSelection& selection) {
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<Account, StoreError> {
        if (auto inserted = insert_account_row(db, settings, credential_ref, reserved_id); !inserted) {
            return std::unexpected(std::move(inserted.error()));
        }
        if (auto shared = ensure_configuration_account_uuid(db, reserved_id); !shared) {
            return std::unexpected(std::move(shared.error()));
        }
        // Runs after the insert and on the same connection, so the step can refer to the new
        // account row and is undone together with it.
        if (auto applied = steps.apply_selection(db, reserved_id, selection); !applied) {
            return std::unexpected(std::move(applied.error()));
        }
        if (auto order = write_account_order_record(db); !order) return std::unexpected(std::move(order.error()));
        // Read inside the transaction: the caller removes the vault secret it stored for this id when this fails,
        // which must never happen to an account row that stays.
        auto account = read_listed_account(db, reserved_id);
        if (!account) return std::unexpected(std::move(account.error()));
        changes.push_back(account_change(reserved_id));
        changes.push_back(profiles_change());
        return account;
    });
}

// Swaps the credential and applies a profile selection together, so a failing selection also
// leaves the old credential reference in place.
std::expected<void, StoreError> replace_account_credential_ref(Store& store, const AccountProfileSteps& steps,
                                                               LocalId account_id, std::string_view credential_ref,
                                                               const contracts::AccountProfileSelection& selection) {
    return write_transaction(store, [&](sqlite3& db, Changes& changes) -> std::expected<void, StoreError> {
        // The conditions sit in the UPDATE itself, so test and write cannot be separated by
        // another writer. A missing account, the local one and one being removed all match no row
        // and are reported as NotFound.
        auto changed = run_statement(db,
                                     "UPDATE accounts SET credential_ref=?2 WHERE id=?1 AND kind<>'local' AND " +
                                         std::string(kAccountNotBeingRemovedCondition),
                                     {account_id, credential_ref});
        if (!changed) return sql_failure(std::move(changed.error()));
        if (*changed != 1) return std::unexpected(StoreError(store_error::NotFound{}));
        if (auto applied = steps.apply_selection(db, account_id, selection); !applied) return applied;
        if (auto pending = run(db, "UPDATE configuration_accounts SET credential_sync_pending=1 WHERE account_id=?1",
                               {account_id});
            !pending) {
            return pending;
        }
        changes.push_back(account_change(account_id));
        changes.push_back(profiles_change());
        return {};
    });
}

// Lower-casing makes names that differ only in ASCII case share one setting: account 7 with "Team"
// gives "mail.shared_sync.7.team". Letters outside ASCII keep their case. delete_account_settings
// finds these keys by the part before the folder name, so a change of layout has to be made in
// both places.
std::string shared_sync_setting_key(LocalId account_id, std::string_view folder_name) {
    return "mail.shared_sync." + std::to_string(account_id.value()) + "." + contracts::text::to_ascii_lower(folder_name);
}

}  // namespace quillpost::store
