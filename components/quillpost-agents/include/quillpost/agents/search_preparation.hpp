#pragma once
// The folders a mail search preparation may walk for one account: those the grant reaches, or the one folder the
// agent named. Brings in the Core (and Boost.Asio).

#include <expected>
#include <optional>
#include <vector>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

inline constexpr std::size_t kMaxSearchScopeFolders = 500;

// The account's folders within the grant that are not store-only, ascending; only the named folder when one is
// given (a folder of another account is Forbidden). More than 500 asks the agent to name one folder.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::LocalId>, contracts::CoreError>>
check_search_scope_size(std::optional<contracts::LocalId> folder, core::Core core, Grant grant,
                        contracts::LocalId account);

}  // namespace quillpost::agents
