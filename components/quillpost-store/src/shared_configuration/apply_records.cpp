/*
 * Merges an incoming shared configuration into the local store and carries the result over to the
 * tables in use. Everything is written in one transaction: the generation is checked, the local
 * snapshot is read and merged, and then accounts, mirrored records with preferences, the account
 * order and profiles follow in turn. Each step notes in a shared Applied what it changed. Only
 * after the transaction has succeeded are the outbound locks dropped and the changes announced, so
 * a failed apply announces nothing.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "accounts/outbound_file.hpp"
#include "change_announcements.hpp"
#include "lookups/configuration.hpp"
#include "profiles/shared_profiles.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/contracts/model/sync_window.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/configuration_exchange.hpp"
#include "quillpost/store/preferences.hpp"
#include "quillpost/store/profiles/account_profiles.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/account_records.hpp"
#include "records/profile_records.hpp"
#include "shared_configuration/local_snapshot.hpp"

namespace quillpost::store {
namespace {

using contracts::JsonValue;
using contracts::LocalId;
using Result = std::expected<void, StoreError>;
using OutboundLock = std::unique_ptr<detail::FileLock, detail::FileLockRelease>;

constexpr std::string_view kAccountPrefix = "account/";
constexpr std::string_view kDeletedPrefix = "deleted/";
constexpr std::string_view kPreferencePrefix = "preference/";
// The settings key under which the user's preferences are written as one JSON object.
constexpr std::string_view kPreferencesKey = "ui.preferences";

std::unexpected<StoreError> failure(SqlError error) {
    return std::unexpected(StoreError(std::move(error)));
}

// Drops the statement's count of changed rows. Code that needs the count, such as the account
// order below, calls run_statement itself.
[[nodiscard]] Result run(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params) {
    auto done = run_statement(db, sql, params);
    if (!done) return failure(std::move(done.error()));
    return {};
}

[[nodiscard]] std::expected<JsonValue, StoreError> parse_json(std::string_view text) {
    auto value = contracts::json::parse_json_value(text);
    if (!value) return std::unexpected(StoreError::json(value.error().message()));
    return std::move(*value);
}

// A member of a JSON object; null when missing or when the value is not an object.
JsonValue member(const JsonValue& value, std::string_view name) {
    const auto* object = value.if_object();
    if (object == nullptr) return JsonValue();
    auto found = object->find(std::string(name));
    return found == object->end() ? JsonValue() : found->second;
}

// What one apply does, gathered for the announcements after the commit.
struct Applied {
    // A set, so an account that is both updated and moved in the order is announced and returned
    // once.
    std::set<LocalId> accounts;
    bool preferences = false;
    bool profiles = false;
    // Held from the first write of an account's settings until after the commit.
    std::vector<OutboundLock> outbound;
};

// Inserts the account first, because the link from the shared UUID needs its new id. The link is
// an upsert: the UUID may have no row yet, or a row whose account_id is NULL, and both must end up
// pointing at this account.
Result create_account(sqlite3& db, std::string_view uuid, const contracts::AccountSettings& settings,
                      Applied& applied) {
    auto id = insert_account(db, settings, std::nullopt);
    if (!id) return std::unexpected(std::move(id.error()));
    if (auto linked = run(db,
                          "INSERT INTO configuration_accounts(uuid,account_id) VALUES(?1,?2) ON CONFLICT(uuid) DO "
                          "UPDATE SET account_id=excluded.account_id",
                          {uuid, *id});
        !linked) {
        return linked;
    }
    // It arrives without its sign-in.
    if (auto status = run(db, "UPDATE accounts SET status='auth_required' WHERE id=?1", {*id}); !status) return status;
    applied.accounts.insert(*id);
    return {};
}

// Writes shared settings onto an account that already exists here. The stored JSON serves as the
// old state, both to skip needless work and to see which dependent data must be reset.
[[nodiscard]] Result update_account(Store& store, sqlite3& db, LocalId account_id, const Register& record,
                                    const contracts::AccountSettings& settings, Applied& applied) {
    auto stored_text = query_value<std::string>(db, "SELECT settings_json FROM accounts WHERE id=?1", {account_id});
    if (!stored_text) return failure(std::move(stored_text.error()));
    auto stored = parse_json(*stored_text);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Parsed values are compared, not texts, so a difference in spacing alone is no change.
    // Returning here also avoids the lock and the announcement.
    if (*stored == record.value) return {};
    // An existing account keeps its kind, address and endpoints. A record that differs in these is
    // a conflict, and the error ends the whole apply, not just this account.
    if (shared_account_identity(*stored) != shared_account_identity(record.value)) {
        return std::unexpected(StoreError::conflict(texts::kKnownAccountServerChanged));
    }
    auto locked = detail::lock_outbound_file(store.data_dir(), account_id);
    if (!locked) return std::unexpected(std::move(locked.error()));
    // The lock goes into Applied because it has to outlive this function: the row written below is
    // not committed until the transaction ends.
    applied.outbound.push_back(std::move(*locked));
    if (auto written = run(
            db,
            "UPDATE accounts SET display_name=?2,colour=?3,sync_window_days=?4,settings_json=?5 "
            "WHERE id=?1",
            {account_id, settings.display_name, settings.colour,
             contracts::sync_window_days_column(settings.sync_window), records::serialize_account_settings(settings)});
        !written) {
        return written;
    }
    // Only a changed account colour clears the colours set on its calendars; a new display name
    // leaves them alone.
    if (member(*stored, "colour") != member(record.value, "colour")) {
        if (auto cleared = run(db, "UPDATE calendars SET colour_override=NULL WHERE account_id=?1", {account_id});
            !cleared) {
            return cleared;
        }
    }
    // A changed window drops the sync tokens of all the account's folders, so none of them
    // continues from a token obtained under the old window.
    if (member(*stored, "sync_window") != member(record.value, "sync_window")) {
        if (auto cleared = run(db, "UPDATE folders SET sync_token=NULL WHERE account_id=?1", {account_id}); !cleared) {
            return cleared;
        }
    }
    applied.accounts.insert(account_id);
    return {};
}

// Creates or updates an account for each live account record. The order follows the record keys,
// and the first failure stops the loop.
[[nodiscard]] Result apply_accounts(Store& store, sqlite3& db, const Snapshot& merged, Applied& applied) {
    for (const auto& [key, record] : merged.records) {
        if (!key.starts_with(kAccountPrefix)) continue;
        const std::string uuid = key.substr(kAccountPrefix.size());
        // A removal is carried out by the account removal, not here.
        if (merged.records.contains(std::string(kDeletedPrefix) + uuid)) continue;
        auto settings = decode_shared_account(record.value);
        if (!settings) return std::unexpected(std::move(settings.error()));
        auto linked = query_optional_row(load_configuration_account_id(db, uuid));
        if (!linked) return failure(std::move(linked.error()));
        // Two cases lead to creation: no row for the UUID, which is the outer optional, and a row
        // with a NULL account_id, which is the inner one.
        if (!*linked || !**linked) {
            if (auto created = create_account(db, uuid, *settings, applied); !created) return created;
            continue;
        }
        // The id comes straight from the database, so its range is checked before a LocalId is
        // made of it.
        if (***linked < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        if (auto updated = update_account(store, db, LocalId(***linked), record, *settings, applied); !updated) {
            return updated;
        }
    }
    return {};
}

// Mirrors the merged records and folds the shared preferences into the user's preferences.
[[nodiscard]] Result apply_records_and_preferences(sqlite3& db, const Snapshot& local, const Snapshot& merged,
                                                   Applied& applied) {
    // The stored object, not the effective one: defaults never written stay unwritten.
    auto loaded = load_stored_preferences(db);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // A copy, so that the loaded object stays as it was for the comparison after the loop.
    JsonValue::Object preferences = *loaded;
    std::int64_t highest = 0;
    for (const auto& [key, record] : merged.records) {
        auto mirrored = local.records.find(key);
        // Only records that are new or differ from the local snapshot are written; for the others
        // the mirror is already right.
        if (mirrored == local.records.end() || mirrored->second != record) {
            if (auto written = upsert_configuration_record(db, key, record); !written) return written;
        }
        // The prefix is cut off: a key "preference/x" sets the member x. Preferences without a
        // shared record keep their local value.
        if (key.starts_with(kPreferencePrefix)) {
            preferences.insert_or_assign(key.substr(kPreferencePrefix.size()), record.value);
        }
        highest = std::max(highest, record.counter);
    }
    // The local counter only rises: with 5 stored and records at 3 and 9 it becomes 9, with 12
    // stored it stays 12. If it lagged behind the merged records, a later edit numbered from it
    // could lose to an older one.
    if (auto raised = run(db, "UPDATE configuration_meta SET counter=max(counter,?1) WHERE id=1", {highest}); !raised) {
        return raised;
    }
    // The object is written whole, and only if a member changed, so an apply that leaves
    // preferences as they were announces no settings change.
    if (preferences != *loaded) {
        auto put = put_setting(db, kPreferencesKey, contracts::json::write_json(JsonValue(std::move(preferences))));
        if (!put) return failure(std::move(put.error()));
        applied.preferences = true;
    }
    return {};
}

// The account order of the merged record, with the accounts it does not name (known here) after it by identity.
[[nodiscard]] Result apply_account_order(sqlite3& db, const Snapshot& merged, Applied& applied) {
    std::vector<std::string> order;
    if (auto found = merged.records.find(records::kSharedAccountOrderKey); found != merged.records.end()) {
        auto read = records::read_shared_account_order(found->second.value);
        if (!read) return std::unexpected(std::move(read.error()));
        order = std::move(*read);
    }
    // Read after the accounts were applied, so accounts created in this same transaction have
    // their place too.
    auto linked =
        query_rows(db, "SELECT uuid,account_id FROM configuration_accounts WHERE account_id IS NOT NULL ORDER BY uuid",
                   {}, [](const Row& row) -> std::expected<std::pair<std::string, std::int64_t>, SqlError> {
                       auto uuid = row.get<std::string>(0);
                       if (!uuid) return std::unexpected(uuid.error());
                       auto id = row.get<std::int64_t>(1);
                       if (!id) return std::unexpected(id.error());
                       return std::pair(std::move(*uuid), *id);
                   });
    if (!linked) return failure(std::move(linked.error()));
    const std::map<std::string, std::int64_t> accounts(linked->begin(), linked->end());
    // The record may name accounts that have no local counterpart. If it lists c, x, a and the
    // store knows a, b, c, then x is dropped here, b is added below, and the result is c, a, b at
    // positions 0, 1, 2.
    std::erase_if(order, [&](const std::string& uuid) { return !accounts.contains(uuid); });
    const std::set<std::string> listed(order.begin(), order.end());
    for (const auto& [uuid, id] : accounts) {
        if (!listed.contains(uuid)) order.push_back(uuid);
    }
    for (std::size_t position = 0; position < order.size(); ++position) {
        // The lookup cannot miss, since each remaining entry was either kept because it is in the
        // map or taken from it.
        const std::int64_t id = accounts.at(order[position]);
        // The condition on sort_order leaves accounts already in place untouched, so the row count
        // tells whether this one moved and must be announced.
        auto moved = run_statement(db, "UPDATE accounts SET sort_order=?2 WHERE id=?1 AND sort_order<>?2",
                                   {id, static_cast<std::int64_t>(position)});
        if (!moved) return failure(std::move(moved.error()));
        if (*moved > 0) applied.accounts.insert(LocalId(id));
    }
    return {};
}

}  // namespace

std::expected<std::vector<LocalId>, StoreError> apply_shared_account_records(Store& store, const Snapshot& incoming,
                                                                             std::int64_t generation) {
    // Checked before the transaction, so a malformed snapshot never takes the write lock.
    if (auto valid = validate_shared_configuration(incoming); !valid) return std::unexpected(std::move(valid.error()));
    Applied applied;
    auto written = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> Result {
        // Comes before any read or write, so a failure here leaves nothing to undo.
        if (auto current = ensure_configuration_generation(db, generation); !current) return current;
        auto local = read_local_snapshot(db);
        if (!local) return std::unexpected(std::move(local.error()));
        // The local snapshot is kept beside the merged one, because the mirror step compares the
        // two to find what to write.
        Snapshot merged = *local;
        // Fails on a conflict between the two sides, before any table has been changed.
        if (auto merge = merge_configuration_records(merged, incoming); !merge) return merge;
        if (auto accounts = apply_accounts(store, db, merged, applied); !accounts) return accounts;
        if (auto mirrored = apply_records_and_preferences(db, *local, merged, applied); !mirrored) return mirrored;
        if (auto ordered = apply_account_order(db, merged, applied); !ordered) return ordered;
        auto profiles = apply_shared_profile_records(db, merged);
        if (!profiles) return std::unexpected(std::move(profiles.error()));
        applied.profiles = *profiles;
        return {};
    });
    // The outbound locks taken for changed settings are held until the transaction ended, either way.
    if (!written) return std::unexpected(std::move(written.error()));
    // The locks are released before the announcements, so whoever reacts to one does not meet a
    // lock still held by this apply.
    applied.outbound.clear();
    if (applied.profiles) publish_profiles_change(store);
    if (applied.preferences) publish_settings_change(store);
    for (const LocalId account : applied.accounts) publish_account_change(store, account);
    return std::vector<LocalId>(applied.accounts.begin(), applied.accounts.end());
}

}  // namespace quillpost::store
