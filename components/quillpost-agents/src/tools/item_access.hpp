#pragma once
// What a grant covers, tested against the items a tool addresses: an account by the grant's account scope, a folder
// by its account and the grant's folder list, a message through its display folder, and the folders a mail search
// traverses. Every item the grant does not cover answers the one Forbidden error, naming nothing.

#include <expected>
#include <optional>
#include <vector>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

using contracts::runtime::Awaitable;

// The account scope: every account for "all", else the listed ones.
[[nodiscard]] bool grant_covers_account(const Grant& grant, contracts::LocalId account) noexcept;
// The folder scope, the account aside: every folder when the list is empty, else the listed ones.
[[nodiscard]] bool grant_covers_folder(const Grant& grant, contracts::LocalId folder) noexcept;

// The folder, when the grant covers its account and the folder itself.
[[nodiscard]] Awaitable<std::expected<contracts::Folder, contracts::CoreError>> load_agent_folder(
    const core::Core& core, contracts::LocalId folder, const Grant& grant);
// The message's row, when the grant covers its display folder and its account. A missing message answers the
// store's not-found error.
[[nodiscard]] Awaitable<std::expected<contracts::MessageRow, contracts::CoreError>> load_agent_message(
    const core::Core& core, contracts::LocalId message, const Grant& grant);

inline constexpr std::size_t kMaxSearchScopeFolders = 500;

// The folders a search of the account traverses, ascending: the account's real (not virtual) folders the grant's
// folder list covers, or the one given folder (none when it is virtual). Without a folder, more than 500 of them
// are refused; an account being removed has none.
[[nodiscard]] Awaitable<std::expected<std::vector<contracts::LocalId>, contracts::CoreError>> check_search_scope_size(
    std::optional<contracts::LocalId> folder, const core::Core& core, const Grant& grant, contracts::LocalId account);

}  // namespace quillpost::agents
