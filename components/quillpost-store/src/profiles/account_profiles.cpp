/*
 * Stores account profiles, which are named groups of accounts with an icon and a colour, together
 * with their order and the active one. The public changes to profiles run through change_profiles,
 * which makes the change and reads the resulting state inside one write transaction. Selecting
 * profiles for an account works differently: it runs on a connection the caller supplies,
 * validates everything first, and can create a profile under a request id so that a retry finds
 * the same one. Order and active profile are settings that may name profiles long gone, so
 * load_account_profiles reconciles them with the rows on each read.
 */
#include "quillpost/store/profiles/account_profiles.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "change_announcements.hpp"
#include "json_columns.hpp"
#include "local_ids.hpp"
#include "lookups/configuration.hpp"
#include "profiles/shared_profiles.hpp"
#include "quillpost/contracts/model/profile_catalogue.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/configuration.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "record_readers.hpp"
#include "records/profile_records.hpp"

namespace quillpost::store {
namespace {

using contracts::AccountProfileInput;
using contracts::AccountProfileSelection;
using contracts::AccountProfileState;
using contracts::LocalId;
using Result = std::expected<void, StoreError>;
using Changes = std::vector<StoreChange>;

// Holds a JSON array of profile ids, written by reorder_account_profiles. It may lack newer
// profiles or name deleted ones; load_account_profiles copes with both.
constexpr std::string_view kOrderSettingKey = "internal.account_profile.order";

std::unexpected<StoreError> failure(SqlError error) {
    return std::unexpected(StoreError(std::move(error)));
}

[[nodiscard]] Result run(sqlite3& db, std::string_view sql, std::initializer_list<SqlParam> params) {
    auto done = run_statement(db, sql, params);
    if (!done) return failure(std::move(done.error()));
    return {};
}

// The name with Unicode white space trimmed from both ends, when what is left has 1 to 128 characters and no control
// character.
std::optional<std::string> checked_profile_name(std::string_view name) {
    while (const std::size_t n = contracts::text::leading_white_space_length(name)) name.remove_prefix(n);
    while (const std::size_t n = contracts::text::trailing_white_space_length(name)) name.remove_suffix(n);
    // Counts code points, not bytes, so an accented letter of two bytes counts once. decode_utf8
    // moves `pos` forward; text it cannot decode makes the whole name invalid.
    std::size_t characters = 0;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto cp = contracts::text::decode_utf8(name, pos);
        if (!cp || contracts::text::is_control(*cp)) return std::nullopt;
        ++characters;
    }
    // A name of white space alone is empty after trimming and ends here.
    if (characters == 0 || characters > kMaxProfileNameCharacters) return std::nullopt;
    return std::string(name);
}

bool in_catalogue(std::string_view icon, std::string_view colour) {
    return contracts::is_profile_icon(icon) && contracts::is_palette_colour(colour);
}

// The id becomes part of a settings key in setup_profile, so it is held to 8 to 80 ASCII letters,
// digits, underscores and hyphens. The ranges are spelled out so that the result does not depend
// on the locale.
bool is_request_id(std::string_view id) {
    if (id.size() < 8 || id.size() > 80) return false;
    return std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// A key that is absent gives an empty optional, not an error, so callers can tell "never set" from
// a failed read.
[[nodiscard]] std::expected<std::optional<std::string>, StoreError> optional_setting(sqlite3& db,
                                                                                     std::string_view key) {
    auto stored = query_optional_row(load_setting_json(db, key));
    if (!stored) return failure(std::move(stored.error()));
    return std::move(*stored);
}

// No active profile is stored as a value of its own; the key is not removed. load_account_profiles
// reads that value and a missing key alike.
[[nodiscard]] Result put_active_profile(sqlite3& db, std::optional<LocalId> profile_id) {
    auto put = put_setting(db, records::kActiveProfileSettingKey, records::optional_local_id_to_json(profile_id));
    if (!put) return failure(std::move(put.error()));
    return {};
}

// Inside a write transaction: the state after the change, to answer with once committed.
template <class Change>
[[nodiscard]] std::expected<AccountProfileState, StoreError> change_profiles(Store& store, Change&& change) {
    // The state is loaded after the change on the same connection, so the answer includes it and
    // no other writer's later work. A failed change returns before the load, and neither failure
    // adds to `changes`.
    return write_transaction(store,
                             [&](sqlite3& db, Changes& changes) -> std::expected<AccountProfileState, StoreError> {
                                 if (auto changed = change(db); !changed)
                                     return std::unexpected(std::move(changed.error()));
                                 auto state = load_account_profiles(db);
                                 if (!state) return state;
                                 changes.push_back(profiles_change());
                                 return state;
                             });
}

// Can be repeated for the same pair: a present member passes the limit check and the insert
// ignores the duplicate. The count and the membership come from one query.
[[nodiscard]] Result add_member(sqlite3& db, LocalId profile_id, LocalId account_id) {
    struct Membership {
        std::int64_t count;
        bool member;
    };
    auto membership = query_first_row(
        db,
        "SELECT (SELECT count(*) FROM account_profile_members WHERE profile_id=?1),EXISTS(SELECT 1 FROM "
        "account_profile_members WHERE profile_id=?1 AND account_id=?2)",
        {profile_id, account_id}, [](const Row& row) -> std::expected<Membership, SqlError> {
            auto count = row.get<std::int64_t>(0);
            if (!count) return std::unexpected(count.error());
            auto member = row.get<bool>(1);
            if (!member) return std::unexpected(member.error());
            return Membership{*count, *member};
        });
    if (!membership) return failure(std::move(membership.error()));
    // Only a new member can exceed the limit. When a profile is full, adding an account that
    // already belongs to it still succeeds, which a retried request needs.
    if (membership->count >= static_cast<std::int64_t>(kMaxProfileAccounts) && !membership->member) {
        return std::unexpected(StoreError::invalid(texts::kTooManyProfileAccounts));
    }
    if (auto added = run(db, "INSERT OR IGNORE INTO account_profile_members(profile_id,account_id) VALUES(?1,?2)",
                         {profile_id, account_id});
        !added) {
        return added;
    }
    // Comes after the insert, so that the new membership is in place when the record is published.
    return publish_profile_record(db, profile_id);
}

// The profile the selection's new profile stands for: created now, or found again for a retry of its request.
[[nodiscard]] std::expected<LocalId, StoreError> setup_profile(sqlite3& db, LocalId account_id,
                                                               const contracts::NewAccountProfile& intent) {
    const std::string key = records::profile_setup_setting_key(intent.request_id);
    auto stored = optional_setting(db, key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // A known request is answered before the profile limit is checked; otherwise a retry would
    // fail if its own first attempt had taken the last free place. reusable_setup_profile judges
    // whether the record fits this account and intent.
    if (*stored) {
        auto record = records::deserialize_profile_setup_record(**stored);
        if (!record) return std::unexpected(std::move(record.error()));
        auto profile = records::reusable_setup_profile(*record, account_id, intent);
        if (!profile) return profile;
        auto exists = profile_id_exists(db, *profile);
        if (!exists) return failure(std::move(exists.error()));
        // A profile deleted since the first attempt gives NotFound; the retry does not create it
        // again.
        if (!*exists) return std::unexpected(StoreError(store_error::NotFound{}));
        return *profile;
    }
    auto count = count_account_profiles(db);
    if (!count) return failure(std::move(count.error()));
    if (*count >= static_cast<std::int64_t>(kMaxAccountProfiles)) {
        return std::unexpected(StoreError::invalid(texts::kProfileLimitReached));
    }
    auto id = next_local_id(db, LocalIdKind::AccountProfile);
    if (!id) return id;
    // Checked by the validation that ran first.
    const std::string name = checked_profile_name(intent.name).value_or(intent.name);
    if (auto inserted = run(db, "INSERT INTO account_profiles(id,name,icon,colour) VALUES(?1,?2,?3,?4)",
                            {*id, name, intent.icon, intent.colour});
        !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    // Ties the request id to the new profile. It has to be written in the same transaction as the
    // profile row: a profile without this record would be created a second time on a retry.
    if (auto recorded = run(db, "INSERT INTO settings(key,value_json) VALUES(?1,?2)",
                            {key, records::serialize_profile_setup_record(account_id, *id, intent)});
        !recorded) {
        return std::unexpected(std::move(recorded.error()));
    }
    return *id;
}

}  // namespace

// Builds the state in steps: rows by id, then the stored order, then the members of each profile,
// then the active profile. It writes nothing, and stale ids in the settings are passed over and
// not treated as errors.
std::expected<AccountProfileState, StoreError> load_account_profiles(sqlite3& db) {
    auto profiles =
        query_rows(db, "SELECT id,name,icon,colour FROM account_profiles ORDER BY id", {}, map_account_profile_row);
    if (!profiles) return failure(std::move(profiles.error()));
    auto order_text = optional_setting(db, kOrderSettingKey);
    if (!order_text) return std::unexpected(std::move(order_text.error()));
    if (*order_text) {
        auto order = decode_json_column<std::vector<LocalId>>(**order_text);
        if (!order) return std::unexpected(std::move(order.error()));
        std::map<LocalId, std::size_t> place;
        // If an id is listed twice, its first place counts, since try_emplace keeps the existing
        // entry.
        for (std::size_t i = 0; i < order->size(); ++i) place.try_emplace((*order)[i], i);
        const std::size_t unlisted = order->size();
        // Unlisted profiles share one place behind all listed ones, and the stable sort keeps them
        // in id order there. With profiles 1, 2, 3, 4 and a stored order of 3, 1, the places are 3
        // at 0, 1 at 1, and 2 and 4 at 2, which gives 3, 1, 2, 4.
        std::ranges::stable_sort(*profiles, {}, [&](const contracts::AccountProfile& profile) {
            auto found = place.find(profile.id);
            return found == place.end() ? unlisted : found->second;
        });
    }
    for (auto& profile : *profiles) {
        // Accounts with a removal setting are left out although their membership rows are still
        // present, so an account disappears from its profiles as soon as its removal is marked.
        auto members = query_rows(db,
                                  "SELECT account_id FROM account_profile_members WHERE profile_id=?1 AND NOT "
                                  "EXISTS(SELECT 1 FROM settings WHERE key='internal.account_removal.'||account_id) "
                                  "ORDER BY account_id",
                                  {profile.id}, [](const Row& row) { return read_local_id(row, 0); });
        if (!members) return failure(std::move(members.error()));
        profile.account_ids = std::move(*members);
    }
    AccountProfileState state;
    auto active_text = optional_setting(db, records::kActiveProfileSettingKey);
    if (!active_text) return std::unexpected(std::move(active_text.error()));
    if (*active_text) {
        auto active = decode_json_column<std::optional<LocalId>>(**active_text);
        if (!active) return std::unexpected(std::move(active.error()));
        // An active id without a matching profile reads as no active profile.
        // delete_account_profile relies on this to clear the choice.
        if (*active && std::ranges::any_of(*profiles, [&](const auto& p) { return p.id == **active; })) {
            state.active_profile_id = *active;
        }
    }
    state.profiles = std::move(*profiles);
    state.icons = contracts::account_profile_icons();
    state.colours = contracts::account_profile_colours();
    return state;
}

Result account_profile_exists(sqlite3& db, LocalId profile_id) {
    auto exists = profile_id_exists(db, profile_id);
    if (!exists) return failure(std::move(exists.error()));
    if (!*exists) return std::unexpected(StoreError(store_error::NotFound{}));
    return {};
}

Result validate_account_profile_selection(sqlite3& db, const AccountProfileSelection& selection) {
    const std::set<LocalId> distinct(selection.profile_ids.begin(), selection.profile_ids.end());
    // A set drops repeats, so a smaller set means that an id was given twice: 4, 4, 7 leaves two
    // of three and is refused. An empty selection is allowed.
    if (distinct.size() < selection.profile_ids.size() || distinct.size() > kMaxAccountProfiles) {
        return std::unexpected(StoreError::invalid(texts::kChooseDifferentProfiles));
    }
    for (const LocalId id : selection.profile_ids) {
        if (auto exists = account_profile_exists(db, id); !exists) return exists;
    }
    // These checks only read and must stay complete, because setup_profile inserts the icon,
    // colour and request id without testing them again.
    if (const auto& intent = selection.new_profile) {
        if (!checked_profile_name(intent->name)) {
            return std::unexpected(StoreError::invalid(texts::kProfileNameOutOfRange));
        }
        if (!in_catalogue(intent->icon, intent->colour)) {
            return std::unexpected(StoreError::invalid(texts::kProfileNotInCatalogue));
        }
        if (!is_request_id(intent->request_id)) {
            return std::unexpected(StoreError::invalid(texts::kInvalidProfileRequest));
        }
    }
    return {};
}

// Opens no transaction itself: the caller must hold one if the new profile, its request record and
// the memberships are to stand or fall together. Validation runs before the first write.
Result apply_account_profile_selection(sqlite3& db, LocalId account_id, const AccountProfileSelection& selection) {
    if (auto valid = validate_account_profile_selection(db, selection); !valid) return valid;
    std::vector<LocalId> targets = selection.profile_ids;
    if (selection.new_profile) {
        auto created = setup_profile(db, account_id, *selection.new_profile);
        if (!created) return std::unexpected(std::move(created.error()));
        // On a retry the found profile may also be among the selected ids. It is then added twice,
        // which add_member tolerates.
        targets.push_back(*created);
    }
    for (const LocalId profile : targets) {
        if (auto added = add_member(db, profile, account_id); !added) return added;
    }
    return {};
}

AccountProfileSteps account_profile_steps() {
    return AccountProfileSteps{apply_account_profile_selection};
}

std::expected<AccountProfileState, StoreError> list_account_profiles(Store& store) {
    return read_with(store, [](sqlite3& db) { return load_account_profiles(db); });
}

std::expected<std::optional<std::string>, StoreError> read_configuration_profile_uuid(Store& store,
                                                                                     LocalId profile_id) {
    return read_with(store, [profile_id](sqlite3& db) -> std::expected<std::optional<std::string>, StoreError> {
        auto uuid = query_value<std::optional<std::string>>(
            db, "SELECT uuid FROM configuration_profiles WHERE profile_id=?1", {profile_id});
        if (!uuid) return std::unexpected(StoreError(std::move(uuid.error())));
        return std::move(*uuid);
    });
}

// Creates a profile, or replaces an existing one when the input has an id. The checks that need no
// database come first, so such bad input never opens a write transaction.
std::expected<AccountProfileState, StoreError> create_account_profile(Store& store, const AccountProfileInput& input) {
    const auto name = checked_profile_name(input.name);
    if (!name) return std::unexpected(StoreError::invalid(texts::kProfileNameOutOfRange));
    if (!in_catalogue(input.icon, input.colour)) {
        return std::unexpected(StoreError::invalid(texts::kProfileNotInCatalogue));
    }
    const std::set<LocalId> accounts(input.account_ids.begin(), input.account_ids.end());
    // Repeated account ids are refused here as well, with the same message as too many.
    if (accounts.size() > kMaxProfileAccounts || accounts.size() < input.account_ids.size()) {
        return std::unexpected(StoreError::invalid(texts::kTooManyProfileAccounts));
    }
    return change_profiles(store, [&](sqlite3& db) -> Result {
        for (const LocalId account : accounts) {
            // An account being removed counts as not found, matching what load_account_profiles
            // shows.
            auto present = query_value<bool>(db,
                                             "SELECT EXISTS(SELECT 1 FROM accounts WHERE id=?1 AND NOT EXISTS(SELECT 1 "
                                             "FROM settings WHERE key='internal.account_removal.'||accounts.id))",
                                             {account});
            if (!present) return failure(std::move(present.error()));
            if (!*present) return std::unexpected(StoreError(store_error::NotFound{}));
        }
        LocalId profile_id;
        if (input.id) {
            // An unknown id is refused, because the upsert below would otherwise create a profile
            // under an id the caller chose. The profile limit applies only to the other branch, so
            // editing still works when it is reached.
            if (auto exists = account_profile_exists(db, *input.id); !exists) return exists;
            profile_id = *input.id;
        } else {
            auto count = count_account_profiles(db);
            if (!count) return failure(std::move(count.error()));
            if (*count >= static_cast<std::int64_t>(kMaxAccountProfiles)) {
                return std::unexpected(StoreError::invalid(texts::kProfileLimitReached));
            }
            auto id = next_local_id(db, LocalIdKind::AccountProfile);
            if (!id) return std::unexpected(std::move(id.error()));
            profile_id = *id;
        }
        if (auto saved = run(db,
                             "INSERT INTO account_profiles(id,name,icon,colour) VALUES(?1,?2,?3,?4) ON CONFLICT(id) "
                             "DO UPDATE SET name=excluded.name,icon=excluded.icon,colour=excluded.colour",
                             {profile_id, *name, input.icon, input.colour});
            !saved) {
            return saved;
        }
        // The given accounts replace the old members entirely: a profile with 1 and 2 saved with 2
        // and 5 ends with 2 and 5, and an empty list leaves none. The plain insert that follows
        // meets no duplicate, since the rows are gone and the accounts are distinct.
        if (auto cleared = run(db, "DELETE FROM account_profile_members WHERE profile_id=?1", {profile_id}); !cleared) {
            return cleared;
        }
        for (const LocalId account : accounts) {
            if (auto added = run(db, "INSERT INTO account_profile_members(profile_id,account_id) VALUES(?1,?2)",
                                 {profile_id, account});
                !added) {
                return added;
            }
        }
        return publish_profile_record(db, profile_id);
    });
}

// An empty id clears the active profile. Existence is checked in the transaction that stores the
// choice, so the profile cannot be deleted in between.
std::expected<AccountProfileState, StoreError> select_account_profile(Store& store, std::optional<LocalId> profile_id) {
    return change_profiles(store, [&](sqlite3& db) -> Result {
        if (profile_id) {
            if (auto exists = account_profile_exists(db, *profile_id); !exists) return exists;
        }
        return put_active_profile(db, profile_id);
    });
}

std::expected<AccountProfileState, StoreError> delete_account_profile(Store& store, LocalId profile_id) {
    return change_profiles(store, [&](sqlite3& db) -> Result {
        if (auto exists = account_profile_exists(db, profile_id); !exists) return exists;
        // The uuid is obtained while the profile still exists, because the deletion is recorded
        // under it and not under the local id.
        auto uuid = ensure_configuration_profile_uuid(db, profile_id);
        if (!uuid) return std::unexpected(std::move(uuid.error()));
        if (auto recorded = next_configuration_revision(db, "profile_deleted/" + *uuid, contracts::JsonValue(true));
            !recorded) {
            return recorded;
        }
        if (auto deleted = run(db, "DELETE FROM account_profiles WHERE id=?1", {profile_id}); !deleted) return deleted;
        // Loaded after the delete, so an active id that pointed at this profile already reads as
        // none, and storing it back makes that permanent. With 3 active, deleting 3 stores no
        // profile, while deleting 2 stores 3 again.
        auto state = load_account_profiles(db);
        if (!state) return std::unexpected(std::move(state.error()));
        return put_active_profile(db, state->active_profile_id);
    });
}

std::expected<AccountProfileState, StoreError> reorder_account_profiles(Store& store,
                                                                        const std::vector<LocalId>& profile_ids) {
    return change_profiles(store, [&](sqlite3& db) -> Result {
        auto state = load_account_profiles(db);
        if (!state) return std::unexpected(std::move(state.error()));
        std::set<LocalId> current;
        for (const auto& profile : state->profiles) current.insert(profile.id);
        const std::set<LocalId> given(profile_ids.begin(), profile_ids.end());
        // The list must name each current profile exactly once. With 1, 2, 3 present, the list 3,
        // 1 fails on its size, 3, 1, 1 on its repeat, and 3, 1, 4 on the comparison of the sets.
        if (profile_ids.size() != current.size() || profile_ids.size() != given.size() || given != current) {
            return std::unexpected(StoreError::invalid(texts::kProfilesChangedReorder));
        }
        auto put = put_setting(db, kOrderSettingKey, encode_json_column(profile_ids));
        if (!put) return failure(std::move(put.error()));
        return {};
    });
}

// For profile changes made outside change_profiles, such as apply_account_profile_selection, which
// adds no StoreChange here.
void publish_profiles_change(Store& store) {
    publish_store_change(store, profiles_change());
}

}  // namespace quillpost::store
