/*
 * Brings the stored folders of an account in line with the tree a server reported. The whole tree
 * is validated in memory first, then one write transaction moves legacy JMAP ids to the new
 * prefix, upserts each folder and finally links the parents. That order matters: the upsert finds
 * rows by remote id, and the links need the local id of every folder. Stored folders that the
 * server did not report are left alone. Listeners get one change notice, and only if a row really
 * changed.
 */
#include "quillpost/store/folders/folder_tree.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "local_ids.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/accounts/account_writes.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/settings.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/enum_columns.hpp"
#include "sql_failure.hpp"

namespace quillpost::store {
namespace {

using contracts::LocalId;
using contracts::RemoteFolder;

std::unexpected<StoreError> refuse(StaticText text) {
    return std::unexpected(StoreError::invalid(text));
}
// Accepts a name that is not empty, is valid UTF-8 throughout and has no control characters.
bool is_valid_server_name(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t pos = 0; pos < name.size();) {
        // decode_utf8 moves pos forward, which is why the loop header has no step of its own.
        auto cp = contracts::text::decode_utf8(name, pos);
        if (!cp || contracts::text::is_control(*cp)) return false;
    }
    return true;
}

// Everything up to and including the colon after the JMAP account id of a "j1:<n>:<account id of n bytes>:<rest>"
// identifier; none for any other form.
std::optional<std::string> jmap_id_prefix(std::string_view remote_id) {
    constexpr std::string_view kMarker = "j1:";
    if (!remote_id.starts_with(kMarker)) return std::nullopt;
    std::string_view rest = remote_id.substr(kMarker.size());
    const auto colon = rest.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view digits = rest.substr(0, colon);
    std::size_t length = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
    // Catches a number too large for size_t as well as a length of 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || length == 0) return std::nullopt;
    rest.remove_prefix(colon + 1);
    // The size test comes first, so that rest[length] stays inside the text. Nothing needs to
    // follow the colon.
    if (rest.size() <= length || rest[length] != ':') return std::nullopt;
    // Adds up marker, digits, colon, account id and closing colon; in the example 3 + 1 + 1 + 3 +
    // 1 = 9 bytes.
    return std::string(remote_id.substr(0, kMarker.size() + colon + 1 + length + 1));
}

// Checks everything before a write starts. The map is filled for the parent walk, and its keys are
// views into the strings of folders, so it must not outlive them.
[[nodiscard]] std::expected<void, StoreError> validate_tree(
    LocalId account_id, std::span<const RemoteFolder> folders,
    std::map<std::string_view, const RemoteFolder*>& by_remote_id) {
    if (folders.size() > kMaxServerFolders) return refuse(texts::kTooManyServerFolders);
    for (const auto& folder : folders) {
        if (!check_remote_ref(folder.remote, account_id)) return refuse(texts::kRemoteRefInvalid);
        if (!is_valid_server_name(folder.name)) return refuse(texts::kInvalidServerFolder);
        // A remote id that occurs twice is refused, since both entries would land on the same row.
        if (!by_remote_id.emplace(folder.remote.remote_id, &folder).second) {
            return refuse(texts::kInvalidServerFolder);
        }
        if (folder.parent && !check_remote_ref(*folder.parent, account_id)) {
            return refuse(texts::kRemoteRefInvalid);
        }
    }
    // A second pass is needed because a child may be listed before its parent. From each folder
    // the walk climbs to a root.
    for (const auto& folder : folders) {
        // The chain holds the folder itself and each ancestor so far. If A has parent B and B has
        // parent A, the walk from A inserts B and then fails to insert A, so the tree is refused.
        // A folder that is its own parent fails at the first step.
        std::set<std::string_view> chain{folder.remote.remote_id};
        const RemoteFolder* current = &folder;
        while (current->parent) {
            const std::string_view parent_id = current->parent->remote_id;
            // The count includes the folder itself, so a chain of exactly kMaxFolderDepth folders
            // still passes. Too deep and cyclic trees share one message.
            if (!chain.insert(parent_id).second || chain.size() > kMaxFolderDepth) {
                return refuse(texts::kCyclicServerFolders);
            }
            auto parent = by_remote_id.find(parent_id);
            // A parent must be part of the same list; one that is merely stored from an earlier
            // run is not enough.
            if (parent == by_remote_id.end()) return refuse(texts::kServerFolderParentMissing);
            current = parent->second;
        }
    }
    return {};
}

std::optional<std::string> role_text(const std::optional<contracts::FolderRole>& role) {
    if (!role) return std::nullopt;
    return records::folder_role_to_sql(*role);
}

// Decides the is_subscribed value to store. The server's "no" always stands, and its "yes" holds
// for own folders. For a shared folder with a known owner, the user's setting for that owner can
// turn it off.
[[nodiscard]] std::expected<bool, StoreError> stored_subscription(sqlite3& db, LocalId account_id,
                                                                  const RemoteFolder& folder) {
    if (!folder.is_subscribed) return false;
    if (!folder.is_shared || !folder.owner) return true;
    auto value = query_optional_row(query_value<std::string>(db, "SELECT value_json FROM settings WHERE key=?1",
                                                             {shared_sync_setting_key(account_id, *folder.owner)}));
    if (!value) return sql_failure(std::move(value.error()));
    // Without a setting the shared folder stays subscribed.
    if (!*value) return true;
    if (**value == "true") return true;
    if (**value == "false") return false;
    // Other JSON, even a quoted "true", is an error and ends the whole tree write, not just this
    // folder.
    return std::unexpected(StoreError::json("Shared folder sync setting is not a JSON boolean"));
}

// The legacy identifiers of the account move under the prefix the server now uses; folder tokens are cleared so
// every such folder reads again from the start. Answers whether a folder row changed.
[[nodiscard]] std::expected<bool, StoreError> upgrade_jmap_ids(sqlite3& db, LocalId account_id,
                                                               std::span<const RemoteFolder> folders) {
    std::optional<std::string> prefix;
    for (const auto& folder : folders) {
        // Shared folders are passed over because the prefix contains a JMAP account id, and theirs
        // need not be the one of this account.
        if (folder.is_shared) continue;
        if ((prefix = jmap_id_prefix(folder.remote.remote_id))) break;
    }
    // Without a prefixed id in the list there is nothing to move to. This is also the way out for
    // servers that do not use such ids.
    if (!prefix) return false;
    auto legacy = query_value<std::int64_t>(
        db,
        "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND is_virtual=0 AND remote_id IS NOT NULL AND "
        "remote_id NOT LIKE 'j1:%')",
        {account_id});
    if (!legacy) return sql_failure(std::move(legacy.error()));
    if (*legacy == 0) return false;
    // Nothing is renamed while a local operation of the account is in a state other than done; the
    // call ends with a conflict instead.
    auto ops = query_value<std::int64_t>(
        db, "SELECT EXISTS(SELECT 1 FROM local_ops WHERE account_id=?1 AND state!='done')", {account_id});
    if (!ops) return sql_failure(std::move(ops.error()));
    const std::string account_text = std::to_string(account_id.value());
    auto jobs = query_value<std::int64_t>(
        db,
        "SELECT EXISTS(SELECT 1 FROM jobs WHERE state NOT IN ('done','cancelled') AND "
        "(json_extract(source_json,'$.account_id')=?1 OR json_extract(target_json,'$.account_id')=?1))",
        {account_text});
    if (!jobs) return sql_failure(std::move(jobs.error()));
    if (*ops != 0 || *jobs != 0) return std::unexpected(StoreError::conflict(texts::kJmapUpgradePendingWork));
    // With the prefix "j1:3:abc:" the stored id "box" becomes "j1:3:abc:box". Rows that already
    // start with "j1:" are skipped, so a second run cannot add the prefix twice.
    auto renamed = run_statement(db,
                                 "UPDATE folders SET remote_id=?2||remote_id,sync_token=NULL WHERE account_id=?1 AND "
                                 "is_virtual=0 AND remote_id IS NOT NULL AND remote_id NOT LIKE 'j1:%'",
                                 {account_id, *prefix});
    if (!renamed) return sql_failure(std::move(renamed.error()));
    // Messages follow in the same transaction, so that folders and messages never keep different
    // id forms.
    auto messages_renamed = run_statement(db,
                                          "UPDATE messages SET remote_id=?2||remote_id WHERE account_id=?1 AND "
                                          "remote_id IS NOT NULL AND remote_id NOT LIKE 'j1:%'",
                                          {account_id, *prefix});
    if (!messages_renamed) return sql_failure(std::move(messages_renamed.error()));
    return *renamed > 0;
}

// IS NOT compares NULL as a value, so the closing WHERE skips a row in which nothing differs; the
// statement then reports 0 changed rows and no notice is sent for it. On a conflict the id,
// parent_id and sync_token of the stored row are kept. A new column has to be added to the INSERT
// list, the SET list, the WHERE list and, at the same position, the params array in write_tree.
constexpr std::string_view kUpsertFolder =
    "INSERT INTO folders(account_id,name,full_path,role,shared_role,owner,is_shared,can_write,can_mark_seen,"
    "can_mark_keywords,can_add_items,can_submit,can_remove_items,can_create_child,can_rename,can_delete,remote_id,"
    "remote_rev,is_subscribed,is_virtual,id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,"
    "?19,?20,?21) ON CONFLICT(account_id,remote_id) DO UPDATE SET name=excluded.name,full_path=excluded.full_path,"
    "role=excluded.role,shared_role=excluded.shared_role,owner=excluded.owner,is_shared=excluded.is_shared,"
    "can_write=excluded.can_write,can_mark_seen=excluded.can_mark_seen,can_mark_keywords=excluded.can_mark_keywords,"
    "can_add_items=excluded.can_add_items,can_submit=excluded.can_submit,can_remove_items=excluded.can_remove_items,"
    "can_create_child=excluded.can_create_child,can_rename=excluded.can_rename,can_delete=excluded.can_delete,"
    "remote_rev=excluded.remote_rev,is_subscribed=excluded.is_subscribed,is_virtual=excluded.is_virtual "
    "WHERE name IS NOT excluded.name OR full_path IS NOT excluded.full_path OR role IS NOT excluded.role OR "
    "shared_role IS NOT excluded.shared_role OR owner IS NOT excluded.owner OR is_shared IS NOT excluded.is_shared OR "
    "can_write IS NOT excluded.can_write OR can_mark_seen IS NOT excluded.can_mark_seen OR "
    "can_mark_keywords IS NOT excluded.can_mark_keywords OR can_add_items IS NOT excluded.can_add_items OR "
    "can_submit IS NOT excluded.can_submit OR can_remove_items IS NOT excluded.can_remove_items OR "
    "can_create_child IS NOT excluded.can_create_child OR can_rename IS NOT excluded.can_rename OR "
    "can_delete IS NOT excluded.can_delete OR remote_rev IS NOT excluded.remote_rev OR "
    "is_subscribed IS NOT excluded.is_subscribed OR is_virtual IS NOT excluded.is_virtual";

// Answers the local ids in the order of folders. Expects a list that validate_tree has accepted.
[[nodiscard]] std::expected<std::vector<LocalId>, StoreError> write_tree(sqlite3& db, LocalId account_id,
                                                                         std::span<const RemoteFolder> folders,
                                                                         std::vector<StoreChange>& changes) {
    if (auto local = ensure_not_local_account(db, account_id); !local) return std::unexpected(local.error());
    // Must run before the upserts. Otherwise a folder stored under its legacy id would not be
    // found, and a second row would be inserted for it.
    auto upgraded = upgrade_jmap_ids(db, account_id, folders);
    if (!upgraded) return std::unexpected(std::move(upgraded.error()));
    bool changed = *upgraded;

    std::map<std::string_view, LocalId> local_ids;
    std::vector<LocalId> ids;
    ids.reserve(folders.size());
    for (const auto& folder : folders) {
        // A known folder keeps its local id, so rows that refer to it stay valid; only a new one
        // draws the next id.
        auto found = query_optional_row(query_value<std::int64_t>(
            db, "SELECT id FROM folders WHERE account_id=?1 AND remote_id=?2", {account_id, folder.remote.remote_id}));
        if (!found) return sql_failure(std::move(found.error()));
        LocalId id;
        if (*found) {
            id = LocalId(**found);
        } else {
            auto next = next_local_id(db, LocalIdKind::Folder);
            if (!next) return std::unexpected(std::move(next.error()));
            id = *next;
        }
        auto subscribed = stored_subscription(db, account_id, folder);
        if (!subscribed) return std::unexpected(std::move(subscribed.error()));
        const auto role = role_text(folder.role);
        const auto shared_role = role_text(folder.shared_role);
        // Bound by position as ?1 to ?21, so the order must match the column list of
        // kUpsertFolder.
        const SqlParam params[] = {account_id,
                                   folder.name,
                                   folder.full_path,
                                   role,
                                   shared_role,
                                   folder.owner,
                                   folder.is_shared,
                                   folder.can_write,
                                   folder.can_mark_seen,
                                   folder.can_mark_keywords,
                                   folder.can_add_items,
                                   folder.can_submit,
                                   folder.can_remove_items,
                                   folder.can_create_child,
                                   folder.can_rename,
                                   folder.can_delete,
                                   folder.remote.remote_id,
                                   folder.remote.remote_rev,
                                   *subscribed,
                                   folder.is_virtual,
                                   id};
        auto written = run_statement(db, kUpsertFolder, params);
        if (!written) return sql_failure(std::move(written.error()));
        changed = changed || *written > 0;
        local_ids.emplace(folder.remote.remote_id, id);
        ids.push_back(id);
    }
    // Parents are set only after all folders have a local id, because the list may name a child
    // first.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        std::optional<LocalId> parent;
        // at() finds its entry because validation refused every parent outside the list. A folder
        // without a parent keeps the empty value, which stores NULL and makes it a root.
        if (folders[i].parent) parent = local_ids.at(folders[i].parent->remote_id);
        auto moved =
            run_statement(db, "UPDATE folders SET parent_id=?2 WHERE id=?1 AND parent_id IS NOT ?2", {ids[i], parent});
        if (!moved) return sql_failure(std::move(moved.error()));
        changed = changed || *moved > 0;
    }
    if (changed) {
        // The notice names every folder of the list, including those whose rows stayed as they
        // were.
        changes.push_back(StoreChange{.folder_id = std::nullopt,
                                      .ids = ids,
                                      .account_id = account_id,
                                      .action = ChangeAction::Changed,
                                      .kind = ChangeKind::Folders});
    }
    return ids;
}

}  // namespace

// Validates before opening the transaction, so a bad tree never takes the write path. The result
// is read back from the store afterwards, so it comes in display order rather than the server's,
// can hold folders the server no longer lists, and lacks those marked for purge.
std::expected<std::vector<contracts::Folder>, StoreError> apply_remote_folder_tree(
    Store& store, LocalId account_id, std::span<const RemoteFolder> folders) {
    std::map<std::string_view, const RemoteFolder*> by_remote_id;
    if (auto valid = validate_tree(account_id, folders, by_remote_id); !valid) return std::unexpected(valid.error());
    auto written = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) { return write_tree(db, account_id, folders, changes); });
    if (!written) return std::unexpected(std::move(written.error()));
    auto listed = list_folder_records(store, account_id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    // Virtual folders are removed from the answer, even one that the given list itself contained.
    std::erase_if(*listed, [](const contracts::Folder& folder) { return folder.is_virtual; });
    return listed;
}

}  // namespace quillpost::store
