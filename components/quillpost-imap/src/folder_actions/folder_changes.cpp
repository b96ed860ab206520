#include "folder_actions/folder_changes.hpp"

#include <algorithm>

#include "folder_actions/move_plan.hpp"
#include "mail/folder_names.hpp"
#include "mail/folders.hpp"
#include "mail/mailbox.hpp"
#include "protocol/fetch.hpp"
#include "texts.hpp"

#include "quillpost/contracts/texts.hpp"

namespace quillpost::imap {
namespace {

using contracts::ProviderError;
using contracts::ProviderResult;

ProviderError conflict() { return ProviderError::Conflict{}; }
ProviderError permission_denied() { return ProviderError::Auth{contracts::AuthReason::PermissionDenied}; }

bool is_valid_folder_name(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && !has_control_character(name);
}

// One command on a new session of its own.
[[nodiscard]] ProviderResult<void> run_alone(const ImapAccount& account, const std::string& command,
                                             const contracts::CancelToken& cancel) {
    auto session = account.open_imap_session(cancel);
    if (!session) return std::unexpected(session.error());
    if (auto answer = session->client().run(command); !answer) {
        return std::unexpected(folder_command_error(answer.error()));
    }
    return {};
}

[[nodiscard]] ProviderResult<std::string> quoted_name(std::string_view name) {
    auto text = quoted(name);
    if (!text) return std::unexpected(imap_error_to_provider(text.error()));
    return std::move(*text);
}

[[nodiscard]] ProviderResult<void> rename_directly(const ImapAccount& account, const contracts::RemoteRef& folder,
                                                   std::string_view name, const contracts::CancelToken& cancel) {
    auto session = account.open_imap_session(cancel);
    if (!session) return std::unexpected(session.error());
    auto old_name = quoted_name(folder.remote_id);
    if (!old_name) return std::unexpected(old_name.error());
    auto listing = session->client().run("LIST \"\" " + *old_name);
    if (!listing) return std::unexpected(imap_error_to_provider(listing.error()));
    std::optional<std::string> delimiter;
    const auto entries = read_list_entries(listing->untagged);
    if (const auto entry = std::ranges::find(entries, folder.remote_id, &ListEntry::name); entry != entries.end()) {
        if (entry->delimiter && !entry->delimiter->empty()) delimiter = entry->delimiter;
    }
    if (delimiter && name.find(*delimiter) != std::string_view::npos) {
        return std::unexpected(contracts::protocol_error(texts::kNameHasDelimiter));
    }
    std::string target;
    if (delimiter) {
        if (const auto at = folder.remote_id.rfind(*delimiter); at != std::string::npos) {
            target = folder.remote_id.substr(0, at + delimiter->size());
        }
    }
    target += encode_folder_name(name);
    auto new_name = quoted_name(target);
    if (!new_name) return std::unexpected(new_name.error());
    if (auto renamed = session->client().run("RENAME " + *old_name + " " + *new_name); !renamed) {
        return std::unexpected(folder_command_error(renamed.error()));
    }
    return {};
}

// Marks and expunges every message of the folder, 200 UIDs at a time. A batch's UID EXPUNGE goes once its STORE is
// answered, and the STORE of the next batch goes behind it without waiting for its answer: Dovecot emptied a Trash
// of 10,000 a seventh faster so than with every answer waited for. (An EXPUNGE sent behind its own STORE, unanswered,
// left a batch marked but kept now and then.) An EXPUNGE refused leaves the next batch marked \Deleted, as an
// interrupted emptying does; the next attempt's search finds it again.
[[nodiscard]] ProviderResult<void> empty_folder(const ImapAccount& account, const std::string& mailbox,
                                                const contracts::CancelToken& cancel) {
    auto selected = open_selected_folder(account, mailbox, cancel, SelectRefusal::FolderChange);
    if (!selected) return std::unexpected(selected.error());
    ImapClient& client = selected->session.client();
    auto found = search_all_uids(client);
    if (!found) return std::unexpected(found.error());
    const std::vector<std::uint32_t> uids = std::move(*found);
    std::vector<std::string> sets;
    for (std::size_t start = 0; start < uids.size(); start += kTreeBatch) {
        sets.push_back(uid_set(std::span(uids).subspan(start, std::min(kTreeBatch, uids.size() - start))));
    }
    if (sets.empty()) return {};
    const auto store = [](const std::string& set) { return "UID STORE " + set + " +FLAGS.SILENT (\\Deleted)"; };
    if (auto stored = client.run(store(sets.front())); !stored) {
        return std::unexpected(folder_command_error(stored.error()));
    }
    for (std::size_t at = 0; at < sets.size(); ++at) {
        std::vector<std::string> commands{"UID EXPUNGE " + sets[at]};
        if (at + 1 < sets.size()) commands.push_back(store(sets[at + 1]));
        if (auto sent = client.run_pipelined(commands); !sent) {
            return std::unexpected(folder_command_error(sent.error()));
        }
    }
    return {};
}

}  // namespace

ProviderResult<void> imap_rename_folder(const ImapAccount& account, const contracts::RemoteRef& folder,
                                        std::string_view name, const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    if (!is_valid_folder_name(name)) return std::unexpected(contracts::protocol_error(contracts::kInvalidFolderName));
    if (!folder.remote_rev) return rename_directly(account, folder, name, cancel);
    auto plan = imap_move_plan(account, folder);
    if (!plan) return std::unexpected(plan.error());
    if (plan->version != 2) return std::unexpected(conflict());
    auto planned_name = decode_folder_name(last_component(plan->target, plan->delimiter));
    if (!planned_name || *planned_name != name) return std::unexpected(conflict());
    return execute_move_plan(account, folder, cancel);
}

ProviderResult<void> imap_delete_folder(const ImapAccount& account, const contracts::RemoteRef& folder,
                                        const contracts::CancelToken& cancel) {
    auto plan = imap_move_plan(account, folder);
    if (!plan) return std::unexpected(plan.error());
    if (plan->version != 1) return std::unexpected(conflict());
    return execute_move_plan(account, folder, cancel);
}

ProviderResult<void> execute_move_plan(const ImapAccount& account, const contracts::RemoteRef& folder,
                                       const contracts::CancelToken& cancel) {
    auto plan = imap_move_plan(account, folder);
    if (!plan) return std::unexpected(plan.error());
    auto folders = imap_list_folders(account, cancel);
    if (!folders) return std::unexpected(folders.error());
    const auto named = [&folders](std::string_view name) {
        return std::ranges::find_if(*folders, [&](const contracts::RemoteFolder& f) { return f.remote.remote_id == name; });
    };
    if (named(plan->source) == folders->end()) return check_move_completed(account, *plan, cancel);

    std::size_t in_tree = 0;
    for (const auto& listed : *folders) {
        const std::string& name = listed.remote.remote_id;
        if (name == plan->target || lies_below(name, plan->target, plan->delimiter)) return std::unexpected(conflict());
        if (name != plan->source && !lies_below(name, plan->source, plan->delimiter)) continue;
        ++in_tree;
        if (listed.role || std::ranges::find(plan->witnesses, name, &MoveWitness::before) == plan->witnesses.end()) {
            return std::unexpected(conflict());
        }
    }
    if (plan->version == 1) {
        const auto trash = named(plan->trash);
        if (trash == folders->end() || trash->role != contracts::FolderRole::Trash) return std::unexpected(conflict());
    }
    if (in_tree != plan->witnesses.size()) return std::unexpected(conflict());
    for (const auto& witness : plan->witnesses) {
        auto selected = open_selected_folder(account, witness.before, cancel, SelectRefusal::FolderChange);
        if (!selected) return std::unexpected(selected.error());
        if (selected->validity != witness.validity) return std::unexpected(conflict());
    }
    auto source = quoted_name(plan->source);
    if (!source) return std::unexpected(source.error());
    auto target = quoted_name(plan->target);
    if (!target) return std::unexpected(target.error());
    if (auto renamed = run_alone(account, "RENAME " + *source + " " + *target, cancel); !renamed) return renamed;
    return check_move_completed(account, *plan, cancel);
}

ProviderResult<void> imap_delete_folder_tree(const ImapAccount& account, const contracts::RemoteRef& folder,
                                             bool delete_root, const contracts::CancelToken& cancel) {
    if (auto checked = check_folder_ref(account, folder); !checked) return std::unexpected(checked.error());
    auto folders = imap_list_folders(account, cancel);
    if (!folders) return std::unexpected(folders.error());
    const auto root = std::ranges::find_if(
        *folders, [&](const contracts::RemoteFolder& f) { return f.remote.remote_id == folder.remote_id; });
    if (root == folders->end()) {
        if (delete_root) return {};  // already gone
        return std::unexpected(ProviderError(ProviderError::NotFound{}));
    }
    const auto trash = std::ranges::find(*folders, contracts::FolderRole::Trash, &contracts::RemoteFolder::role);
    if (trash == folders->end()) return std::unexpected(conflict());
    const std::string& trash_name = trash->remote.remote_id;
    auto delimiter = folder_delimiter(account, trash_name, cancel);
    if (!delimiter) return std::unexpected(delimiter.error());
    if (delete_root ? root->role.has_value() : folder.remote_id != trash_name) {
        return std::unexpected(permission_denied());
    }
    // Nothing is removed for good outside the Trash: a folder elsewhere goes there first, by a move plan as an
    // ordinary deletion does, and its tree is then removed under its name in the Trash. Interrupted in between, a
    // repeated call finds the folder gone and it waits in the Trash.
    if (delete_root && !lies_below(folder.remote_id, trash_name, *delimiter)) {
        auto prepared = imap_plan_folder_move(account, folder, std::nullopt, cancel);
        if (!prepared) return std::unexpected(prepared.error());
        auto plan = imap_move_plan(account, *prepared);
        if (!plan) return std::unexpected(plan.error());
        if (auto moved = execute_move_plan(account, *prepared, cancel); !moved) return moved;
        contracts::RemoteRef in_trash = folder;
        in_trash.remote_id = plan->target;
        in_trash.remote_rev.reset();
        return imap_delete_folder_tree(account, in_trash, true, cancel);
    }

    std::vector<std::string> tree;
    for (const auto& listed : *folders) {
        const std::string& name = listed.remote.remote_id;
        if (name != folder.remote_id && !lies_below(name, folder.remote_id, *delimiter)) continue;
        if (listed.role && name != trash_name) return std::unexpected(permission_denied());
        tree.push_back(name);
    }
    // Longest names first: every folder before its parent.
    std::ranges::stable_sort(tree, std::ranges::greater{}, &std::string::size);
    for (const auto& name : tree) {
        if (auto emptied = empty_folder(account, name, cancel); !emptied) return emptied;
        if (!delete_root && name == folder.remote_id) continue;
        auto quoted_folder = quoted_name(name);
        if (!quoted_folder) return std::unexpected(quoted_folder.error());
        if (auto deleted = run_alone(account, "DELETE " + *quoted_folder, cancel); !deleted) return deleted;
    }
    return {};
}

}  // namespace quillpost::imap
