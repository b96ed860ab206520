/*
 * Moves account profiles between the local tables and the records of a shared document, in both
 * directions. Outgoing, a profile gets or reuses its identity, its row and shared members are
 * read, the stored record's still unknown accounts are merged in, and the result is checked and
 * handed on as a revision. Incoming, removals run over the whole document before the live profiles
 * are created or updated. The table configuration_profiles links the two sides: it maps a uuid to
 * a local profile id, or to none. The first error ends a call and leaves earlier writes in place,
 * so the caller has to roll its transaction back.
 */
#include "profiles/shared_profiles.hpp"

#include <set>
#include <vector>

#include "local_ids.hpp"
#include "lookups/configuration.hpp"
#include "quillpost/contracts/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/texts.hpp"
#include "records/profile_records.hpp"

namespace quillpost::store {
namespace {

using contracts::JsonValue;
using contracts::LocalId;
using Result = std::expected<void, StoreError>;

// The closing slash keeps the kinds apart: a key such as "profile_deleted/x" does not start with
// "profile/", so the loop over live profiles never picks up a removal.
constexpr std::string_view kProfilePrefix = "profile/";
constexpr std::string_view kProfileDeletedPrefix = "profile_deleted/";
constexpr std::string_view kDeletedPrefix = "deleted/";

std::unexpected<StoreError> failure(SqlError error) {
    return std::unexpected(StoreError(std::move(error)));
}

// For statements whose row count doesn't matter. Where the count decides whether something
// changed, run_statement is called directly, as the UPDATE in apply_live_profile does.
[[nodiscard]] Result run(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params) {
    auto done = run_statement(db, sql, params);
    if (!done) return failure(std::move(done.error()));
    return {};
}

std::string key_of(std::string_view prefix, std::string_view uuid) {
    return std::string(prefix) + std::string(uuid);
}

// The profile linked to a portable identity: none without a row or once the profile is gone.
[[nodiscard]] std::expected<std::optional<std::int64_t>, StoreError> linked_profile(sqlite3& db,
                                                                                    std::string_view uuid) {
    // The two layers of optional tell a missing row from a row whose profile_id is NULL. Both come
    // back as an empty result, so callers see just "linked" or "not linked".
    auto row = query_optional_row(query_value<std::optional<std::int64_t>>(
        db, "SELECT profile_id FROM configuration_profiles WHERE uuid=?1", {uuid}));
    if (!row) return failure(std::move(row.error()));
    if (!*row) return std::optional<std::int64_t>();
    return **row;
}

// Reads the first column of the result as integers. Row::get accepts only INTEGER storage here, so
// a NULL or text value is an error and not a zero.
[[nodiscard]] std::expected<std::vector<std::int64_t>, StoreError> int_column(sqlite3& db, std::string_view sql,
                                                                              std::initializer_list<SqlParam> params) {
    auto rows = query_rows(db, sql, params, [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!rows) return failure(std::move(rows.error()));
    return std::move(*rows);
}

// Removals of the document: the linked profile goes (its id is never handed out again), the identity stays known.
[[nodiscard]] std::expected<bool, StoreError> apply_profile_removals(sqlite3& db, const Snapshot& merged) {
    // Becomes true only when a local profile is really deleted. Applying the same document again
    // finds no linked profile and reports no change, and so does a removal for a uuid that was
    // never linked here.
    bool changed = false;
    for (const auto& [key, record] : merged.records) {
        if (!key.starts_with(kProfileDeletedPrefix)) continue;
        const std::string uuid = key.substr(kProfileDeletedPrefix.size());
        auto profile = linked_profile(db, uuid);
        if (!profile) return std::unexpected(std::move(profile.error()));
        if (*profile) {
            // A count of zero asks for no new id. The call has to stay ahead of the DELETE, while
            // the profile's row still exists, because the rule that its id is not reused rests on
            // it.
            if (auto sealed = allocate_local_ids(db, LocalIdKind::AccountProfile, 0); !sealed) {
                return std::unexpected(std::move(sealed.error()));
            }
            if (auto deleted = run(db, "DELETE FROM account_profiles WHERE id=?1", {**profile}); !deleted) {
                return std::unexpected(std::move(deleted.error()));
            }
            changed = true;
        }
        // Runs for unlinked uuids too, so a removal that arrives before its profile still leaves
        // the identity on record. OR IGNORE makes a repeat harmless when the row is already there.
        if (auto kept = run(db, "INSERT OR IGNORE INTO configuration_profiles(uuid) VALUES(?1)", {uuid}); !kept) {
            return std::unexpected(std::move(kept.error()));
        }
    }
    return changed;
}

// The local members a live profile record asks for: its accounts known here and not removed, plus the profile's
// Local Folders memberships, which are never shared.
[[nodiscard]] std::expected<std::set<std::int64_t>, StoreError> wanted_members(sqlite3& db, const Snapshot& merged,
                                                                               const records::PortableProfile& profile,
                                                                               std::int64_t profile_id) {
    // A set drops duplicates and lets the caller compare memberships without regard to order.
    // Example: a record names A, B and C, where A maps to account 4, B has a "deleted/" record and
    // C is unknown here. With Local Folders account 1 already a member, the result is {1, 4}.
    std::set<std::int64_t> wanted;
    for (const std::string& uuid : profile.accounts) {
        if (merged.records.contains(key_of(kDeletedPrefix, uuid))) continue;
        auto account = query_optional_row(load_configuration_account_id(db, uuid));
        if (!account) return failure(std::move(account.error()));
        // Both an identity without a row and one whose row holds no account id are skipped
        // silently. Such an account can join on a later run, once it has a local id.
        if (*account && **account) wanted.insert(***account);
    }
    // Carried over from the current rows because the caller replaces the membership as a whole.
    // Without this, a rewrite would drop the Local Folders account, which no record names. For a
    // profile just created the query finds nothing.
    auto local = int_column(db,
                            "SELECT m.account_id FROM account_profile_members m JOIN accounts a ON a.id=m.account_id "
                            "WHERE m.profile_id=?1 AND a.kind='local'",
                            {profile_id});
    if (!local) return std::unexpected(std::move(local.error()));
    wanted.insert(local->begin(), local->end());
    return wanted;
}

// Brings one local profile in line with its record and tells whether any row changed. The record
// is parsed before the first write, so a malformed one fails without touching this profile.
[[nodiscard]] std::expected<bool, StoreError> apply_live_profile(sqlite3& db, const Snapshot& merged,
                                                                 std::string_view uuid, const Register& record) {
    auto profile = records::read_portable_profile(record.value);
    if (!profile) return std::unexpected(std::move(profile.error()));
    auto linked = linked_profile(db, uuid);
    if (!linked) return std::unexpected(std::move(linked.error()));
    bool changed = false;
    std::int64_t profile_id = 0;
    if (*linked) {
        profile_id = **linked;
        if (profile_id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
    } else {
        auto count = count_account_profiles(db);
        if (!count) return failure(std::move(count.error()));
        // The limit is tested only when a profile has to be created; one that is already linked
        // can be updated even at the limit.
        if (*count >= static_cast<std::int64_t>(kMaxLiveSharedProfiles)) {
            return std::unexpected(StoreError::invalid(texts::kTooManyLiveProfiles));
        }
        auto id = allocate_local_ids(db, LocalIdKind::AccountProfile, 1);
        if (!id) return std::unexpected(std::move(id.error()));
        if (*id < 1) return std::unexpected(StoreError::invalid(contracts::kIdNotPositive));
        profile_id = *id;
        if (auto inserted = run(db, "INSERT INTO account_profiles(id,name,icon,colour) VALUES(?1,?2,?3,?4)",
                                {profile_id, profile->name, profile->icon, profile->colour});
            !inserted) {
            return std::unexpected(std::move(inserted.error()));
        }
        // The uuid may already have a row without a linked profile, such as one kept by a removal.
        // The upsert then fills in the new id where a plain INSERT would collide.
        if (auto linked_now = run(db,
                                  "INSERT INTO configuration_profiles(uuid,profile_id) VALUES(?1,?2) "
                                  "ON CONFLICT(uuid) DO UPDATE SET profile_id=excluded.profile_id",
                                  {uuid, profile_id});
            !linked_now) {
            return std::unexpected(std::move(linked_now.error()));
        }
        changed = true;
    }
    // The comparison in the WHERE clause makes the affected row count a change test: it is 0 when
    // name, icon and colour already match. That is also the outcome for a profile inserted just
    // above.
    auto renamed = run_statement(db,
                                 "UPDATE account_profiles SET name=?2,icon=?3,colour=?4 WHERE id=?1 AND "
                                 "(name<>?2 OR icon<>?3 OR colour<>?4)",
                                 {profile_id, profile->name, profile->icon, profile->colour});
    if (!renamed) return failure(std::move(renamed.error()));
    changed = changed || *renamed > 0;
    auto wanted = wanted_members(db, merged, *profile, profile_id);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    auto current = int_column(
        db, "SELECT account_id FROM account_profile_members WHERE profile_id=?1 ORDER BY account_id", {profile_id});
    if (!current) return std::unexpected(std::move(current.error()));
    // Compared as sets first, so an unchanged membership causes no writes and no report of a
    // change. Otherwise all rows are replaced, which also drops accounts the record no longer
    // names.
    if (std::set<std::int64_t>(current->begin(), current->end()) != *wanted) {
        if (auto cleared = run(db, "DELETE FROM account_profile_members WHERE profile_id=?1", {profile_id}); !cleared) {
            return std::unexpected(std::move(cleared.error()));
        }
        for (const std::int64_t account : *wanted) {
            if (auto added = run(db, "INSERT INTO account_profile_members(profile_id,account_id) VALUES(?1,?2)",
                                 {profile_id, account});
                !added) {
                return std::unexpected(std::move(added.error()));
            }
        }
        changed = true;
    }
    return changed;
}

}  // namespace

// Looks up by profile id, the reverse of linked_profile. The new uuid is stored before it is
// returned, so later calls give the same one. The INSERT has no conflict clause: a clash is
// reported as an error and never relinks another profile's identity.
std::expected<std::string, StoreError> ensure_configuration_profile_uuid(sqlite3& db, LocalId profile_id) {
    auto stored = query_optional_row(
        query_value<std::string>(db, "SELECT uuid FROM configuration_profiles WHERE profile_id=?1", {profile_id}));
    if (!stored) return failure(std::move(stored.error()));
    if (*stored) return std::move(**stored);
    auto made = new_configuration_uuid(db);
    if (!made) return std::unexpected(std::move(made.error()));
    if (auto inserted =
            run(db, "INSERT INTO configuration_profiles(uuid,profile_id) VALUES(?1,?2)", {*made, profile_id});
        !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    return std::move(*made);
}

Result publish_profile_record(sqlite3& db, LocalId profile_id) {
    auto uuid = ensure_configuration_profile_uuid(db, profile_id);
    if (!uuid) return std::unexpected(std::move(uuid.error()));
    struct Profile {
        std::string name;
        std::string icon;
        std::string colour;
    };
    // The three columns must hold text. A NULL in one of them fails in Row::get and stops the
    // publishing.
    auto row = query_first_row(db, "SELECT name,icon,colour FROM account_profiles WHERE id=?1", {profile_id},
                               [](const Row& r) -> std::expected<Profile, SqlError> {
                                   auto name = r.get<std::string>(0);
                                   if (!name) return std::unexpected(name.error());
                                   auto icon = r.get<std::string>(1);
                                   if (!icon) return std::unexpected(icon.error());
                                   auto colour = r.get<std::string>(2);
                                   if (!colour) return std::unexpected(colour.error());
                                   return Profile{std::move(*name), std::move(*icon), std::move(*colour)};
                               });
    if (!row) return failure(std::move(row.error()));
    // The join leaves out members without a row in configuration_accounts, so accounts with no
    // shared identity don't reach the record.
    auto members = query_rows(db,
                              "SELECT c.uuid FROM account_profile_members m JOIN configuration_accounts c ON "
                              "c.account_id=m.account_id WHERE m.profile_id=?1 ORDER BY c.uuid",
                              {profile_id}, [](const Row& r) { return r.get<std::string>(0); });
    if (!members) return failure(std::move(members.error()));
    // The set gives the identities one fixed order without duplicates, so the same membership
    // yields the same list on each run.
    std::set<std::string> accounts(members->begin(), members->end());
    const std::string key = key_of(kProfilePrefix, *uuid);
    auto stored = query_optional_row(load_configuration_record(db, key));
    if (!stored) return failure(std::move(stored.error()));
    if (*stored) {
        // A stored record that can't be read ends the call. Overwriting it would lose the accounts
        // it names that are not known here.
        auto parsed = contracts::json::parse_json_value(**stored);
        if (!parsed) return std::unexpected(StoreError::json(parsed.error().message()));
        auto previous = records::read_portable_profile(*parsed);
        if (!previous) return std::unexpected(std::move(previous.error()));
        // For accounts known here the local membership decides; for the others the earlier record
        // does. Example: the record names A, B, C and D. A is a local member, B is mapped but no
        // longer a member, C is unknown, and D is unknown with a "deleted/" record. The new list
        // is A and C.
        for (const std::string& account : previous->accounts) {
            auto known = configuration_account_is_mapped(db, account);
            if (!known) return failure(std::move(known.error()));
            if (*known) continue;
            auto removed = configuration_record_exists(db, key_of(kDeletedPrefix, account));
            if (!removed) return failure(std::move(removed.error()));
            if (!*removed) accounts.insert(account);
        }
    }
    JsonValue value = records::portable_profile_to_value(row->name, row->icon, row->colour,
                                                         std::vector<std::string>(accounts.begin(), accounts.end()));
    // Reads the value back with the same parser that incoming records go through, so a profile
    // that parser would refuse is reported here and not written to the document.
    if (auto checked = records::read_portable_profile(value); !checked)
        return std::unexpected(std::move(checked.error()));
    return next_configuration_revision(db, key, value);
}

std::expected<bool, StoreError> apply_shared_profile_records(sqlite3& db, const Snapshot& merged) {
    auto removed = apply_profile_removals(db, merged);
    if (!removed) return std::unexpected(std::move(removed.error()));
    bool changed = *removed;
    // Runs after the removals so that deleted profiles no longer count towards the limit when new
    // ones are created.
    for (const auto& [key, record] : merged.records) {
        if (!key.starts_with(kProfilePrefix)) continue;
        const std::string uuid = key.substr(kProfilePrefix.size());
        // When a document holds both records for one uuid, the removal wins. Without this test the
        // profile just deleted would be created again under a new id.
        if (merged.records.contains(key_of(kProfileDeletedPrefix, uuid))) continue;
        auto applied = apply_live_profile(db, merged, uuid, record);
        if (!applied) return std::unexpected(std::move(applied.error()));
        changed = changed || *applied;
    }
    if (changed) {
        // Resets the active profile when its id no longer exists: with 7 stored and profile 7
        // deleted, the value becomes the JSON null. An id that still exists is left alone, and a
        // setting without a row is not created.
        if (auto cleared = run(db,
                               "UPDATE settings SET value_json=?2 WHERE key=?1 AND NOT EXISTS(SELECT 1 FROM "
                               "account_profiles WHERE id=CAST(json_extract(value_json,'$') AS INTEGER))",
                               {records::kActiveProfileSettingKey, "null"});
            !cleared) {
            return std::unexpected(std::move(cleared.error()));
        }
    }
    return changed;
}

}  // namespace quillpost::store
