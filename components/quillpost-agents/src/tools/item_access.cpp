/*
 * Answers from the grant's own lists, by linear search and without touching the store, whether an
 * account or a folder falls within it.
 */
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
    // An empty folder list covers every folder, while an empty account list covers nothing unless
    // the scope is All.
    return grant.folder_ids.empty() ||
           std::find(grant.folder_ids.begin(), grant.folder_ids.end(), folder) != grant.folder_ids.end();
}

}  // namespace quillpost::agents
