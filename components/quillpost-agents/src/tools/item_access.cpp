#include "tools/item_access.hpp"

#include <algorithm>

#include "quillpost/agents/texts.hpp"
#include "quillpost/core/account_lists.hpp"
#include "quillpost/core/agent_mail.hpp"

namespace quillpost::agents {

using contracts::CoreError;
using contracts::LocalId;

bool grant_covers_account(const Grant& grant, LocalId account) noexcept {
    if (grant.account_scope == GrantAccountScope::All) return true;
    return std::find(grant.account_ids.begin(), grant.account_ids.end(), account) != grant.account_ids.end();
}

bool grant_covers_folder(const Grant& grant, LocalId folder) noexcept {
    return grant.folder_ids.empty() ||
           std::find(grant.folder_ids.begin(), grant.folder_ids.end(), folder) != grant.folder_ids.end();
}

Awaitable<std::expected<contracts::Folder, CoreError>> load_agent_folder(const core::Core& core, LocalId folder,
                                                                         const Grant& grant) {
    auto loaded = co_await core::load_folder_record(core, folder);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    if (!grant_covers_account(grant, loaded->account_id) || !grant_covers_folder(grant, loaded->id))
        co_return std::unexpected(agent_forbidden_error());
    co_return std::move(*loaded);
}

Awaitable<std::expected<contracts::MessageRow, CoreError>> load_agent_message(const core::Core& core, LocalId message,
                                                                              const Grant& grant) {
    auto row = co_await core::load_message_row(core, message);
    if (!row) co_return std::unexpected(std::move(row.error()));
    auto folder = co_await load_agent_folder(core, row->folder_id, grant);
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    if (!grant_covers_account(grant, row->account_id)) co_return std::unexpected(agent_forbidden_error());
    co_return std::move(*row);
}

Awaitable<std::expected<std::vector<LocalId>, CoreError>> check_search_scope_size(std::optional<LocalId> folder,
                                                                                 const core::Core& core,
                                                                                 const Grant& grant, LocalId account) {
    using Result = std::expected<std::vector<LocalId>, CoreError>;
    if (!grant_covers_account(grant, account)) co_return std::unexpected(agent_forbidden_error());
    if (folder) {
        auto loaded = co_await load_agent_folder(core, *folder, grant);
        if (!loaded) co_return std::unexpected(std::move(loaded.error()));
        if (loaded->account_id != account) co_return std::unexpected(agent_forbidden_error());
        if (loaded->is_virtual) co_return Result(std::vector<LocalId>{});
        co_return Result(std::vector<LocalId>{loaded->id});
    }
    auto folders = co_await core::list_folders(core, account);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    std::vector<LocalId> ids;
    for (const auto& listed : *folders) {
        if (listed.account_id == account && !listed.is_virtual && grant_covers_folder(grant, listed.id))
            ids.push_back(listed.id);
    }
    if (ids.size() > kMaxSearchScopeFolders)
        co_return std::unexpected(contracts::protocol_core_error(texts::kChooseOneFolder));
    std::sort(ids.begin(), ids.end());
    co_return Result(std::move(ids));
}

}  // namespace quillpost::agents
