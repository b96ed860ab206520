// The Drafts and Sent folders that saving and sending need. A new user of some servers has only an Inbox, and
// nothing else ever makes the other two: before a draft of an account with server drafts is saved or sent, a
// missing one is created on the server with its role, and the account's folder tree is stored again.

#include <algorithm>
#include <array>

#include "compose/compose_steps.hpp"
#include "compose/role_folders.hpp"
#include "core/store_results.hpp"
#include "folders/provider_calls.hpp"
#include "quillpost/core/folders.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/folders/folder_tree.hpp"

namespace quillpost::core {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::FolderRole;
using contracts::LocalId;

namespace {

struct RoleFolder {
    FolderRole role;
    std::string_view name;  // the folder's name on the server; the window shows it by its role
};
constexpr std::array<RoleFolder, 2> kRoleFolders{{{FolderRole::Drafts, "Drafts"}, {FolderRole::Sent, "Sent"}}};

// The roles of kRoleFolders that the account's own stored folders lack; none for an account without server drafts.
[[nodiscard]] std::expected<std::vector<RoleFolder>, CoreError> missing_role_folders(store::Store& store,
                                                                                     LocalId account_id) {
    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    const auto account = std::ranges::find(*accounts, account_id, &contracts::Account::id);
    if (account == accounts->end() || compose::takes_local_drafts(*account) || !account->capabilities.mail ||
        !account->capabilities.drafts_on_server) {
        return std::vector<RoleFolder>();
    }
    auto folders = to_core(store::list_folder_records(store, account_id));
    if (!folders) return std::unexpected(std::move(folders.error()));
    std::vector<RoleFolder> missing;
    for (const auto& wanted : kRoleFolders) {
        const bool present = std::ranges::any_of(*folders, [&](const contracts::Folder& folder) {
            return !folder.is_shared && !folder.is_virtual && folder.role == wanted.role;
        });
        if (!present) missing.push_back(wanted);
    }
    return missing;
}

bool serves(const contracts::RemoteFolder& folder, FolderRole role) {
    return !folder.is_shared && !folder.is_virtual && folder.role == role;
}

}  // namespace

rt::Awaitable<std::expected<void, CoreError>> ensure_role_folders(const Core& core, LocalId account) {
    auto reading = core.run_storage([account](store::Store& store) { return missing_role_folders(store, account); });
    auto missing = co_await std::move(reading);
    if (!missing) co_return std::unexpected(std::move(missing.error()));
    if (missing->empty()) co_return std::expected<void, CoreError>{};
    // Without a running provider the save is refused as before and the folders come with the next sync.
    auto provider = core.account_sync().scheduled_provider(account);
    if (!provider || !*provider) co_return std::expected<void, CoreError>{};
    std::shared_ptr<contracts::AccountProvider> live = *provider;

    auto session = co_await acquire_outbound_lock(core, account);
    if (!session) co_return std::unexpected(std::move(session.error()));
    if (!live->mail()) co_return std::expected<void, CoreError>{};
    auto listing =
        detail::call_provider(core, [live](std::stop_token cancel) { return live->mail()->list_folders(cancel); });
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    std::vector<contracts::RemoteFolder> folders = std::move(*listed);
    for (const auto& wanted : *missing) {
        // The server may have it already (another client made it, or the store has not synchronised it yet).
        if (std::ranges::any_of(folders, [&](const auto& folder) { return serves(folder, wanted.role); })) continue;
        auto creation = detail::call_provider(core, [live, wanted](std::stop_token cancel) {
            return live->mail()->create_role_folder(wanted.role, wanted.name, cancel);
        });
        auto created = co_await std::move(creation);
        // A service that cannot make the folder leaves the save to refuse as it does without one.
        if (!created && created.error().code == "Unsupported") break;
        if (!created) co_return std::unexpected(std::move(created.error()));
        std::erase_if(folders,
                      [&](const auto& folder) { return folder.remote.remote_id == created->remote.remote_id; });
        folders.push_back(std::move(*created));
    }
    auto storing = core.run_storage(
        [account, folders = std::move(folders)](store::Store& store) -> std::expected<void, CoreError> {
            auto applied = to_core(store::apply_remote_folder_tree(store, account, folders));
            if (!applied) return std::unexpected(std::move(applied.error()));
            return {};
        });
    auto stored = co_await std::move(storing);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_return std::expected<void, CoreError>{};
}

}  // namespace quillpost::core
