#pragma once
// The mail search of the agent tools: one account's stored headers and cached text, paged folder by folder (folders
// in ascending id order, newest received first within each) under a cursor bound to everything that shapes the
// traversal, and the coverage report of the searched scope. It never reaches a server.

#include <expected>
#include <string>
#include <vector>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

using contracts::runtime::Awaitable;

inline constexpr std::size_t kSearchQueryLimit = 4096;
inline constexpr std::size_t kSearchCursorLimit = 1024;

// The `content_coverage` object of the scope: known, cached and remaining counts and what the report cannot promise.
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> search_coverage(
    const core::Core& core, std::vector<contracts::LocalId> folders, contracts::LocalId account);

// SHA-256 (64 lower-case digits) of [grant, account, folder or null, query or null, folder list]: a cursor is
// accepted back only by a call of the same digest.
[[nodiscard]] std::string search_scope_digest(const Grant& grant, contracts::LocalId account,
                                              std::optional<contracts::LocalId> folder,
                                              const std::optional<std::string>& query,
                                              const std::vector<contracts::LocalId>& folders);

// The `mail_search` tool; it checks its own arguments.
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> agent_mail_search(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);

}  // namespace quillpost::agents
