/*
 * Works out which folders of one account a search under a grant may cover, and refuses a scope
 * that is too wide. The account is checked against the grant first, then the named folder if there
 * is one, and only then are the account's folders listed and filtered. The first failure ends the
 * work with its error; otherwise the answer is the sorted folder IDs.
 */
#include "quillpost/agents/search_preparation.hpp"

#include <algorithm>

#include "quillpost/agents/sending.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/core/account_lists.hpp"

namespace quillpost::agents {

namespace rt = contracts::runtime;
using contracts::CoreError;
using contracts::LocalId;

rt::Awaitable<std::expected<std::vector<LocalId>, CoreError>> check_search_scope_size(std::optional<LocalId> folder,
                                                                                      core::Core core, Grant grant,
                                                                                      LocalId account) {
    if (!grant_covers_account(grant, account)) {
        co_return std::unexpected(agent_forbidden_error());
    }
    if (folder) {
        auto loading = load_agent_folder(core, grant, *folder);
        auto named = co_await std::move(loading);
        if (!named) co_return std::unexpected(std::move(named.error()));
        // A folder that loads under this grant but belongs to another account gets the same error
        // as an account the grant does not cover.
        if (named->account_id != account) co_return std::unexpected(agent_forbidden_error());
    }
    auto listing = core::list_folders(core, account);
    auto folders = co_await std::move(listing);
    if (!folders) co_return std::unexpected(std::move(folders.error()));
    std::vector<LocalId> scope;
    for (const auto& listed : *folders) {
        if (listed.is_virtual) continue;
        if (!grant_covers_folder(grant, listed.id)) continue;
        if (folder && listed.id != *folder) continue;
        scope.push_back(listed.id);
    }
    std::sort(scope.begin(), scope.end());
    // Counted after filtering, so virtual and ungranted folders do not use up the limit.
    if (scope.size() > kMaxSearchScopeFolders) {
        co_return std::unexpected(contracts::protocol_core_error(texts::kChooseOneFolder));
    }
    // May be empty, for example when the grant covers no folder of the account; that is an answer,
    // not an error.
    co_return scope;
}

}  // namespace quillpost::agents
