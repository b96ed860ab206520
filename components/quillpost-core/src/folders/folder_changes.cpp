#include <algorithm>

#include "core/store_results.hpp"
#include "folders/provider_calls.hpp"
#include "quillpost/contracts/text/code_points.hpp"
#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/folder_tree.hpp"
#include "quillpost/store/folders/local_folders.hpp"
#include "quillpost/store/mail/folder_purge.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
namespace text = contracts::text;
using contracts::AccountKind;
using contracts::CoreError;
using contracts::LocalId;

std::expected<void, CoreError> check_folder_name(std::string_view name) {
    const auto refused = [] { return std::unexpected(contracts::protocol_core_error(texts::kFolderNameRule)); };
    if (name.empty() || name.size() > kMaxFolderNameBytes) return refused();
    if (text::leading_white_space_length(name) > 0 || text::trailing_white_space_length(name) > 0) return refused();
    if (name == "." || name == "..") return refused();
    for (std::size_t pos = 0; pos < name.size();) {
        const auto cp = text::decode_utf8(name, pos);
        if (!cp || text::is_control(*cp) || *cp == U'/' || *cp == U'\\') return refused();
    }
    return {};
}

rt::Awaitable<std::expected<OutboundSession, CoreError>> acquire_outbound_lock(const Core& core, LocalId account) {
    auto& timers = core.timers();
    const auto deadline = timers.clock().steady_now() + kOutboundLockDeadline;
    for (;;) {
        auto lock = [store = core.store(), account] { return store::lock_account_outbound(store, account); };
        auto task = rt::run_blocking(core.runtime().pool, std::move(lock));
        auto attempt = co_await std::move(task);
        if (!attempt) co_return std::unexpected(contracts::protocol_core_error(texts::kFolderWorkerStopped));
        if (*attempt) {
            OutboundSession session = std::move(**attempt);
            if (auto woken = core.account_sync().wake_account_sync(account, false); !woken)
                co_return std::unexpected(std::move(woken.error()));
            co_return std::move(session);
        }
        const store::StoreError& error = attempt->error();
        if (error.kind() != store::StoreErrorKind::Busy || timers.clock().steady_now() >= deadline)
            co_return std::unexpected(storage_error_to_core(error));
        co_await timers.sleep_for(kOutboundLockRetryPause);
    }
}

namespace {

// The parent must be an ordinary folder of the same account.
[[nodiscard]] std::expected<std::optional<contracts::Folder>, CoreError> read_parent(store::Store& store,
                                                                                     LocalId account,
                                                                                     std::optional<LocalId> parent) {
    if (!parent) return std::optional<contracts::Folder>();
    auto folder = to_core(store::get_folder_record(store, *parent));
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (folder->account_id != account || folder->is_virtual || !folder->can_create_child ||
        folder->role == contracts::FolderRole::Outbox)
        return std::unexpected(contracts::protocol_core_error(texts::kChooseOrdinaryFolder));
    return std::optional(std::move(*folder));
}

bool same_parent(const contracts::RemoteFolder& listed, const std::optional<contracts::Folder>& parent) {
    if (!parent) return !listed.parent;
    return listed.parent && listed.parent->remote_id == parent->remote.remote_id;
}

}  // namespace

rt::Awaitable<std::expected<contracts::Folder, CoreError>> create_mail_folder(const Core& core, LocalId account,
                                                                              std::optional<LocalId> parent_id,
                                                                              std::string name) {
    if (auto checked = check_folder_name(name); !checked) co_return std::unexpected(std::move(checked.error()));
    auto parent_read =
        core.run_storage([account, parent_id](store::Store& store) { return read_parent(store, account, parent_id); });
    auto parent = co_await std::move(parent_read);
    if (!parent) co_return std::unexpected(std::move(parent.error()));

    if (account == core.local_account_id()) {
        auto local_creation = core.run_storage([account, parent_id, name](store::Store& store) {
            return to_core(store::create_local_folder(store, account, parent_id, name));
        });
        co_return co_await std::move(local_creation);
    }

    auto provider = core.account_sync().scheduled_provider(account);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    if (!*provider) co_return std::unexpected(new_core_error("Network", texts::kConnectBeforeCreatingFolder, true));
    std::shared_ptr<contracts::AccountProvider> live = *provider;

    auto capability_check =
        detail::call_provider(core, [live](std::stop_token cancel) { return live->capabilities(cancel); });
    auto capabilities = co_await std::move(capability_check);
    if (!capabilities) co_return std::unexpected(std::move(capabilities.error()));
    const bool allowed =
        capabilities->mail_import && (capabilities->folder_hierarchy || live->account_kind() == AccountKind::Gmail);
    if (!allowed) co_return std::unexpected(unsupported_core_error(texts::kCreatingFoldersCapability));

    auto session = co_await acquire_outbound_lock(core, account);
    if (!session) co_return std::unexpected(std::move(session.error()));
    if (!live->mail()) co_return std::unexpected(unsupported_core_error(texts::kMailFoldersCapability));

    auto listing =
        detail::call_provider(core, [live](std::stop_token cancel) { return live->mail()->list_folders(cancel); });
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    std::vector<contracts::RemoteFolder> folders = std::move(*listed);
    auto existing = std::find_if(folders.begin(), folders.end(), [&](const contracts::RemoteFolder& folder) {
        return folder.name == name && same_parent(folder, *parent);
    });
    std::string created_id;
    if (existing != folders.end()) {
        created_id = existing->remote.remote_id;
    } else {
        std::optional<contracts::RemoteRef> parent_ref;
        if (*parent) parent_ref = (*parent)->remote;
        auto creation = detail::call_folder_change(core, [live, parent_ref, name](std::stop_token cancel) {
            return live->mail()->create_folder(parent_ref, name, cancel);
        });
        auto created = co_await std::move(creation);
        if (!created) co_return std::unexpected(std::move(created.error()));
        created_id = created->remote.remote_id;
        std::erase_if(folders, [&](const contracts::RemoteFolder& f) { return f.remote.remote_id == created_id; });
        folders.push_back(std::move(*created));
    }

    auto storing = core.run_storage([account, folders = std::move(folders),
                                     created_id](store::Store& store) -> std::expected<contracts::Folder, CoreError> {
        auto applied = to_core(store::apply_remote_folder_tree(store, account, folders));
        if (!applied) return std::unexpected(std::move(applied.error()));
        for (auto& folder : *applied)
            if (folder.remote.remote_id == created_id) return std::move(folder);
        return std::unexpected(not_found_core_error());
    });
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    (void)core.account_sync().wake_account_sync(account, false);
    co_return std::move(*stored);
}

namespace {

[[nodiscard]] std::expected<store::FolderPurgeQueued, CoreError> queue_purge(store::Store& store,
                                                                             const store::FolderPurgeRequest& request) {
    return to_core(store::queue_folder_purge(store, request));
}

rt::Awaitable<std::expected<void, CoreError>> delete_gmail_label(const Core& core, const contracts::Folder& folder) {
    auto reread = core.run_storage(
        [id = folder.id](store::Store& store) { return to_core(store::get_folder_record(store, id)); });
    auto again = co_await std::move(reread);
    if (!again) co_return std::unexpected(std::move(again.error()));
    if (again->role || again->shared_role || again->is_virtual)
        co_return std::unexpected(contracts::protocol_core_error(texts::kBuiltInFoldersCannotBeDeleted));
    auto provider = core.account_sync().scheduled_provider(again->account_id);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    if (!*provider) co_return std::unexpected(contracts::protocol_core_error(texts::kConnectBeforeDeletingLabel));
    std::shared_ptr<contracts::AccountProvider> live = *provider;
    {
        auto session = co_await acquire_outbound_lock(core, again->account_id);
        if (!session) co_return std::unexpected(std::move(session.error()));
        if (!live->mail()) co_return std::unexpected(unsupported_core_error(texts::kMailFoldersCapability));
        auto deletion = detail::call_folder_change(core, [live, ref = again->remote](std::stop_token cancel) {
            return live->mail()->delete_folder(ref, cancel);
        });
        auto deleted = co_await std::move(deletion);
        if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    }
    // The label is gone on the server: a failed wake-up only delays the synchronisation that drops it locally.
    (void)co_await request_account_sync(core, again->account_id);
    co_return std::expected<void, CoreError>{};
}

rt::Awaitable<std::expected<void, CoreError>> move_imap_folder_to_trash(const Core& core,
                                                                        const contracts::Folder& folder) {
    auto provider = core.account_sync().scheduled_provider(folder.account_id);
    if (!provider) co_return std::unexpected(std::move(provider.error()));
    if (!*provider) co_return std::unexpected(contracts::protocol_core_error(texts::kConnectImapBeforeMovingFolder));
    std::shared_ptr<contracts::AccountProvider> live = *provider;
    {
        auto session = co_await acquire_outbound_lock(core, folder.account_id);
        if (!session) co_return std::unexpected(std::move(session.error()));
        if (!live->mail()) co_return std::unexpected(unsupported_core_error(texts::kMailFoldersCapability));
        auto move_planning = detail::call_provider(core, [live, ref = folder.remote](std::stop_token cancel) {
            return live->mail()->prepare_folder_rename(ref, cancel);
        });
        auto plan = co_await std::move(move_planning);
        if (!plan) co_return std::unexpected(std::move(plan.error()));
        store::FolderPurgeRequest request;
        request.folder_id = folder.id;
        request.delete_root = true;
        request.move_to_trash = true;
        request.root = std::move(*plan);
        auto purge_queueing = core.run_storage([request](store::Store& store) { return queue_purge(store, request); });
        auto queued = co_await std::move(purge_queueing);
        if (!queued) co_return std::unexpected(std::move(queued.error()));
    }
    (void)co_await request_account_sync(core, folder.account_id);
    co_return std::expected<void, CoreError>{};
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> delete_mail_folder(const Core& core, LocalId folder_id, bool permanent) {
    if (permanent) {
        store::FolderPurgeRequest request;
        request.folder_id = folder_id;
        request.delete_root = true;
        request.move_to_trash = false;
        auto purge_queueing = core.run_storage([request](store::Store& store) { return queue_purge(store, request); });
        auto queued = co_await std::move(purge_queueing);
        if (!queued) co_return std::unexpected(std::move(queued.error()));
        if (queued->account_id != core.local_account_id())
            (void)co_await request_account_sync(core, queued->account_id);
        co_return std::expected<void, CoreError>{};
    }

    auto folder_read = core.run_storage(
        [folder_id](store::Store& store) { return to_core(store::get_folder_record(store, folder_id)); });
    auto folder = co_await std::move(folder_read);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (!folder->can_delete || folder->shared_role) co_return std::unexpected(permission_denied_core_error());
    if (folder->account_id == core.local_account_id()) {
        auto local_deletion = core.run_storage(
            [folder_id](store::Store& store) { return to_core(store::delete_local_folder(store, folder_id)); });
        co_return co_await std::move(local_deletion);
    }
    auto settings_read = core.run_storage([account = folder->account_id](store::Store& store) {
        return to_core(store::get_account_settings(store, account));
    });
    auto settings = co_await std::move(settings_read);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    if (settings->kind == AccountKind::Gmail) co_return co_await delete_gmail_label(core, *folder);
    if (settings->kind == AccountKind::Imap) co_return co_await move_imap_folder_to_trash(core, *folder);

    store::FolderPurgeRequest request;
    request.folder_id = folder_id;
    request.delete_root = true;
    request.move_to_trash = true;
    auto purge_queueing = core.run_storage([request](store::Store& store) { return queue_purge(store, request); });
    auto queued = co_await std::move(purge_queueing);
    if (!queued) co_return std::unexpected(std::move(queued.error()));
    (void)co_await request_account_sync(core, queued->account_id);
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
