// Renaming a mail folder. Local Folders change in the store only. A server folder is checked against the server's
// live folder list while the account's outbound lock is held, so the rename never overlaps a replay of queued work:
// the folder must still exist there, carry no role, and no sibling may already have the name. IMAP renames are only
// prepared here and completed by the account's synchronisation; the other kinds rename at once and the server's new
// tree replaces the stored one.

#include <algorithm>

#include "core/store_results.hpp"
#include "folders/provider_calls.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/mail/folder_purge.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::LocalId;

namespace {

[[nodiscard]] bool is_built_in(const contracts::Folder& folder) {
    return !folder.can_rename || folder.role || folder.shared_role || folder.is_virtual;
}

[[nodiscard]] bool same_parent(const contracts::RemoteFolder& a, const contracts::RemoteFolder& b) {
    if (!a.parent || !b.parent) return !a.parent && !b.parent;
    return a.parent->remote_id == b.parent->remote_id;
}

// The steps that need the server, with the outbound lock held by the caller. True when the rename was queued for
// the account's synchronisation (IMAP), false when the server renamed at once and the new tree is stored.
rt::Awaitable<std::expected<bool, CoreError>> rename_on_server(const Core& core,
                                                               std::shared_ptr<contracts::AccountProvider> live,
                                                               contracts::Folder folder, std::string name) {
    if (!live->mail()) co_return std::unexpected(unsupported_core_error(texts::kMailFoldersCapability));
    auto listing =
        detail::call_provider(core, [live](std::stop_token cancel) { return live->mail()->list_folders(cancel); });
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    const auto found = std::find_if(listed->begin(), listed->end(), [&](const contracts::RemoteFolder& f) {
        return f.remote.remote_id == folder.remote.remote_id;
    });
    if (found == listed->end()) co_return std::unexpected(contracts::protocol_core_error(texts::kFolderGoneFromServer));
    if (found->role) co_return std::unexpected(contracts::protocol_core_error(texts::kBuiltInFoldersCannotBeRenamed));
    // Exact comparison: names that differ only in case are left to the server to judge.
    const bool clash = std::any_of(listed->begin(), listed->end(), [&](const contracts::RemoteFolder& f) {
        return f.remote.remote_id != found->remote.remote_id && f.name == name && same_parent(f, *found);
    });
    if (clash) co_return std::unexpected(contracts::protocol_core_error(texts::kFolderNameTaken));

    if (found->name != name) {
        if (live->account_kind() == AccountKind::Imap) {
            // A rename plan under the new name; a plain move plan would send the folder into Trash.
            auto move_planning = detail::call_provider(core, [live, ref = folder.remote, name](std::stop_token cancel) {
                return live->mail()->rename_folder_prepared(ref, name, cancel);
            });
            auto plan = co_await std::move(move_planning);
            if (!plan) co_return std::unexpected(std::move(plan.error()));
            auto rename_queueing =
                core.run_storage([id = folder.id, name, plan = std::move(*plan)](store::Store& store) {
                    return to_core(store::queue_folder_rename(store, id, name, plan));
                });
            auto queued = co_await std::move(rename_queueing);
            if (!queued) co_return std::unexpected(std::move(queued.error()));
            co_return true;
        }
        auto renaming = detail::call_folder_change(core, [live, ref = folder.remote, name](std::stop_token cancel) {
            return live->mail()->rename_folder(ref, name, cancel);
        });
        auto renamed = co_await std::move(renaming);
        if (!renamed) co_return std::unexpected(std::move(renamed.error()));
    }
    // The server's tree after the change (or unchanged, when the name was already the server's).
    auto reread =
        detail::call_provider(core, [live](std::stop_token cancel) { return live->mail()->list_folders(cancel); });
    auto fresh = co_await std::move(reread);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    auto storing = core.run_storage(
        [account = folder.account_id, tree = std::move(*fresh)](store::Store& store) -> std::expected<void, CoreError> {
            auto applied = to_core(store::apply_remote_folder_tree(store, account, tree));
            if (!applied) return std::unexpected(std::move(applied.error()));
            return {};
        });
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return false;
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> rename_mail_folder(const Core& core, LocalId folder_id,
                                                                 std::string name) {
    if (auto checked = check_folder_name(name); !checked) co_return std::unexpected(std::move(checked.error()));
    auto folder_read = core.run_storage(
        [folder_id](store::Store& store) { return to_core(store::get_folder_record(store, folder_id)); });
    auto folder = co_await std::move(folder_read);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (is_built_in(*folder))
        co_return std::unexpected(contracts::protocol_core_error(texts::kBuiltInFoldersCannotBeRenamed));

    if (folder->account_id == core.local_account_id()) {
        auto local_rename = core.run_storage([folder_id, name](store::Store& store) {
            return to_core(store::rename_local_folder(store, folder_id, name));
        });
        co_return co_await std::move(local_rename);
    }

    auto provider = core.account_sync().scheduled_provider(folder->account_id);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    if (!*provider) co_return std::unexpected(contracts::protocol_core_error(texts::kConnectBeforeRenamingFolder));
    std::expected<bool, CoreError> outcome;
    {
        auto session = co_await acquire_outbound_lock(core, folder->account_id);
        if (!session) co_return std::unexpected(std::move(session.error()));
        auto renaming = rename_on_server(core, *provider, *folder, std::move(name));
        outcome = co_await std::move(renaming);
    }  // the lock is released before the account's synchronisation is asked for
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    // A queued IMAP rename waits for the synchronisation; a wake-up that fails only delays it.
    if (*outcome) (void)co_await request_account_sync(core, folder->account_id);
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
