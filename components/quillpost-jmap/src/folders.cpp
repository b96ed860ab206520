/*
 * Turns Mailbox/get answers into a flat list of folders with paths, parents and rights.
 * jmap_read_mailboxes asks once per session account, indexes the answered records by id and hands
 * each record with that table to jmap_mailbox_folder, which climbs the parent chain through it.
 * The table holds pointers into the answer, so both last for one turn of the account loop and the
 * folders copy what they keep. A failure anywhere ends the read without a partial list.
 * jmap_find_role_mailbox repeats the whole read and picks one folder from the result.
 */
#include "folders.hpp"

#include <set>
#include <vector>

#include "errors.hpp"
#include "identifiers.hpp"
#include "texts.hpp"
#include "validation.hpp"
#include "wire_records.hpp"

namespace quillpost::jmap {

using contracts::JsonValue;
using contracts::ProviderResult;

// The length counts bytes and keeps account ids with colons unambiguous: "a:b" gives "jv:3:a:b". A
// digit follows "jv:" here, so the result cannot equal kSharedRootId.
std::string jmap_virtual_folder_id(std::string_view account_id) {
    std::string id = "jv:";
    id += std::to_string(account_id.size());
    id += ':';
    id += account_id;
    return id;
}

namespace {

// A member that is a string; null and absence both read as none.
[[nodiscard]] ProviderResult<std::optional<std::string_view>> optional_text(const JsonValue& object,
                                                                            std::string_view name) {
    // The returned view points into `object`, which must outlive it. A member of another type,
    // such as a number, is an error and not "none".
    const JsonValue* member = object.find(name);
    if (member == nullptr || member->is_null()) return std::optional<std::string_view>{};
    if (const std::string* text = member->if_string()) return std::optional<std::string_view>{*text};
    return std::unexpected(protocol(texts::kResultFieldMissing));
}

// Accepts a null object, so a mailbox without "myRights" reads as having no right at all. A
// missing member or one that is not a boolean is false too.
bool flag(const JsonValue* object, std::string_view name) {
    if (object == nullptr) return false;
    const JsonValue* member = object->find(name);
    return member != nullptr && member->if_bool() != nullptr && *member->if_bool();
}

}  // namespace

// Climbs from the mailbox to its topmost ancestor, gathering names for the path, then fills in
// parent, role and rights. The entries of `mailboxes` must still point at live records, since
// names and ids are held as views into them during the climb.
ProviderResult<contracts::RemoteFolder> jmap_mailbox_folder(contracts::LocalId local_account,
                                                            const JmapSessionAccount& account,
                                                            const MailboxTable& mailboxes, const JsonValue& mailbox) {
    const std::string* id = mailbox.find("id") != nullptr ? mailbox.find("id")->if_string() : nullptr;
    const std::string* name = mailbox.find("name") != nullptr ? mailbox.find("name")->if_string() : nullptr;
    if (id == nullptr || name == nullptr) return std::unexpected(protocol(texts::kResultFieldMissing));

    contracts::RemoteFolder folder;
    folder.remote = jmap_remote_ref(local_account, account.id, *id);
    // The limit applies to the qualified id, not to the server's own. With a 10-byte account id
    // the "j1:10:", the account and the colon take 17 bytes, which leaves 1,007 of the 1,024 for
    // the object id.
    if (auto checked = check_remote_item_id(local_account, folder.remote); !checked) {
        return std::unexpected(checked.error());
    }

    std::vector<std::string_view> names{*name};
    // Seeded with the mailbox's own id, so that a mailbox naming itself as parent fails on the
    // first turn.
    std::set<std::string_view, std::less<>> visited{*id};
    const JsonValue* current = &mailbox;
    auto parent_id = optional_text(mailbox, "parentId");
    if (!parent_id) return std::unexpected(parent_id.error());
    // Kept apart because the loop below overwrites parent_id, while the folder needs its direct
    // parent and not the last one reached.
    const std::optional<std::string_view> own_parent = *parent_id;
    // The two virtual levels above a shared account's mailboxes count towards the depth the store takes, so a
    // shared chain stops two mailboxes earlier instead of failing the whole tree later.
    const std::size_t max_depth = account.personal ? kMaxFolderDepth : kMaxFolderDepth - 2;
    while (*parent_id) {
        std::string_view parent = **parent_id;
        // The insertion comes first, so the size already counts this parent and the mailbox
        // itself. For A with parent B with parent A, B goes in and the second A is refused. A
        // personal chain of 256 passes; the 257th id fails with the same error as a loop.
        if (!visited.insert(parent).second || visited.size() > max_depth) {
            return std::unexpected(protocol(texts::kHierarchyCyclic));
        }
        // The table covers a single account, so a parent that lives in another account counts as
        // missing.
        auto found = mailboxes.find(parent);
        if (found == mailboxes.end()) return std::unexpected(protocol(texts::kParentMissing));
        current = found->second;
        const JsonValue* parent_name = current->find("name");
        if (parent_name == nullptr || parent_name->if_string() == nullptr) {
            return std::unexpected(protocol(texts::kResultFieldMissing));
        }
        names.push_back(*parent_name->if_string());
        parent_id = optional_text(*current, "parentId");
        if (!parent_id) return std::unexpected(parent_id.error());
    }

    std::string path;
    if (!account.personal) {
        path = kSharedFoldersName;
        path += '/';
        path += account.name;
        path += '/';
    }
    // The names were gathered leaf first, so they are joined backwards: {"2024", "Work"} gives
    // "Work/2024", or "Shared Folders/Team/Work/2024" in a shared account named "Team".
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) path += '/';
        path += *it;
    }

    auto role_text = optional_text(mailbox, "role");
    if (!role_text) return std::unexpected(role_text.error());
    auto role = folder_role_from_jmap(*role_text);

    folder.name = *name;
    folder.full_path = std::move(path);
    // A topmost mailbox of a shared account hangs below that account's virtual folder, so this id
    // must match the one jmap_read_mailboxes gives it. A topmost personal mailbox gets no parent.
    if (own_parent) {
        folder.parent = jmap_remote_ref(local_account, account.id, *own_parent);
    } else if (!account.personal) {
        folder.parent = contracts::RemoteRef{local_account, jmap_virtual_folder_id(account.id), std::nullopt};
    }
    const bool subscribed = flag(&mailbox, "isSubscribed");
    // A shared account's role goes into shared_role and leaves `role` untouched, so a search by
    // `role` alone does not mistake someone else's Trash for the user's own.
    if (account.personal) {
        folder.role = role;
        folder.is_shared = false;
        folder.is_subscribed = subscribed;
    } else {
        folder.shared_role = role;
        folder.owner = account.name;
        folder.is_shared = true;
    }
    const JsonValue* rights = mailbox.find("myRights");
    const bool own = account.personal;
    // A read-only account grants nothing, even when it is personal. Otherwise a personal account
    // grants every right without a look at "myRights", and a shared one needs an explicit true.
    auto right = [&](std::string_view name_of_right) {
        return !account.read_only && (own || flag(rights, name_of_right));
    };
    folder.can_add_items = right("mayAddItems");
    folder.can_remove_items = right("mayRemoveItems");
    folder.can_create_child = right("mayCreateChild");
    folder.can_rename = right("mayRename");
    folder.can_delete = right("mayDelete");
    folder.can_mark_seen = right("maySetSeen");
    folder.can_mark_keywords = right("maySetKeywords");
    folder.can_submit = right("maySubmit");
    // Marking and submitting do not count as writing: a shared mailbox that grants just
    // "maySetSeen" has can_mark_seen true and can_write false.
    folder.can_write = folder.can_add_items || folder.can_remove_items || folder.can_create_child ||
                       folder.can_rename || folder.can_delete;
    // A shared mailbox the user may not read is shown as not subscribed, whatever the server says.
    if (!own) folder.is_subscribed = subscribed && flag(rights, "mayReadItems");
    folder.is_virtual = false;
    return folder;
}

namespace {

// Builds a folder that stands for no server mailbox: it grants no rights, counts as shared and is
// marked subscribed. The caller sets parent and owner where they apply.
contracts::RemoteFolder virtual_folder(contracts::LocalId local_account, std::string id, std::string name,
                                       std::string path) {
    contracts::RemoteFolder folder;
    folder.remote = contracts::RemoteRef{local_account, std::move(id), std::nullopt};
    folder.name = std::move(name);
    folder.full_path = std::move(path);
    folder.is_shared = true;
    folder.can_write = folder.can_mark_seen = folder.can_mark_keywords = folder.can_add_items = false;
    folder.can_submit = folder.can_remove_items = folder.can_create_child = folder.can_rename = false;
    folder.can_delete = false;
    folder.is_subscribed = true;
    folder.is_virtual = true;
    return folder;
}

}  // namespace

ProviderResult<std::vector<contracts::RemoteFolder>> jmap_read_mailboxes(contracts::LocalId local_account,
                                                                         const JmapConnection& connection,
                                                                         const contracts::CancelToken& cancel) {
    std::vector<contracts::RemoteFolder> folders;
    // Lets the first shared account add the common root and later ones skip it; a session with
    // personal accounts only gets no root.
    bool root_added = false;
    for (const auto& account : connection.session.accounts) {
        JsonValue::Array properties;
        for (auto name : kMailboxProperties) properties.emplace_back(name);
        auto answer =
            jmap_api_call(connection, account.id, "Mailbox/get",
                          JsonValue(JsonValue::Object{{"properties", JsonValue(std::move(properties))}}), {}, cancel);
        if (!answer) return std::unexpected(answer.error());
        // Must run before the lines below, which dereference "list" and each record's "id" without
        // a test of their own. The records it returns are not used further.
        auto records = read_record_list<WireMailbox>(*answer, read_wire_mailbox);
        if (!records) return std::unexpected(records.error());
        const auto& list = *answer->find("list")->if_array();
        MailboxTable table;
        for (const auto& mailbox : list) {
            // The table is filled completely before any folder is made, because a mailbox may be
            // listed ahead of its parent. A repeated id would make the parent lookup ambiguous, so
            // it fails the read.
            if (!table.emplace(*mailbox.find("id")->if_string(), &mailbox).second) {
                return std::unexpected(protocol(texts::kDuplicateFolders));
            }
        }
        // The virtual folders go in ahead of the mailboxes below them, and also when the account
        // has no mailboxes.
        if (!account.personal) {
            if (!root_added) {
                folders.push_back(virtual_folder(local_account, std::string(kSharedRootId),
                                                 std::string(kSharedFoldersName), std::string(kSharedFoldersName)));
                root_added = true;
            }
            auto own = virtual_folder(local_account, jmap_virtual_folder_id(account.id), account.name,
                                      std::string(kSharedFoldersName) + "/" + account.name);
            own.parent = contracts::RemoteRef{local_account, std::string(kSharedRootId), std::nullopt};
            own.owner = account.name;
            folders.push_back(std::move(own));
        }
        for (const auto& mailbox : list) {
            auto folder = jmap_mailbox_folder(local_account, account, table, mailbox);
            if (!folder) return std::unexpected(folder.error());
            folders.push_back(std::move(*folder));
        }
    }
    return folders;
}

// Since each session account is read, a failure in another account than the wanted one fails this
// search as well.
ProviderResult<contracts::RemoteRef> jmap_find_role_mailbox(contracts::LocalId local_account,
                                                            const JmapConnection& connection,
                                                            std::string_view account_id, contracts::FolderRole role,
                                                            const contracts::CancelToken& cancel) {
    auto folders = jmap_read_mailboxes(local_account, connection, cancel);
    if (!folders) return std::unexpected(folders.error());
    for (const auto& folder : *folders) {
        if (folder.role != role && folder.shared_role != role) continue;
        // The list mixes all accounts, so the account is taken back out of the folder's id. A
        // reference that does not resolve is passed over, not reported.
        auto name = resolve_remote_item(local_account, connection.session, folder.remote);
        if (name && name->account_id == account_id) return folder.remote;
    }
    return std::unexpected(protocol(texts::kRoleFolderMissing));
}

}  // namespace quillpost::jmap
