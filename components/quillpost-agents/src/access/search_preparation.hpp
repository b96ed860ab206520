#pragma once
// The mail search preparation: the bodies of one account scope's uncached messages brought into the local cache in
// small bounded batches (at most 25 messages, 25 MiB and 20 s a call), walked in ascending id order under a cursor
// bound to the scope, so that a later search finds their text. Brings in the Core (and Boost.Asio).

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

inline constexpr std::size_t kMaxSearchScopeFolders = 500;
inline constexpr std::uint64_t kPreparationMessages = 10;
inline constexpr std::uint64_t kMaxPreparationMessages = 25;
inline constexpr std::uint64_t kPreparationBytes = 10'485'760;
inline constexpr std::uint64_t kMaxPreparationBytes = 26'214'400;
inline constexpr std::uint64_t kPreparationSeconds = 10;
inline constexpr std::uint64_t kMaxPreparationSeconds = 20;

// The account's folders within the grant that are not store-only, ascending; only the named folder when one is
// given (a folder of another account is Forbidden). More than 500 asks the agent to name one folder. One storage
// step.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::LocalId>, contracts::CoreError>>
check_search_scope_size(std::optional<contracts::LocalId> folder, core::Core core, Grant grant,
                        contracts::LocalId account);
// The same on a reader connection the caller holds, for a search that reads its page in the same step. Blocking.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, contracts::CoreError> read_search_scope(
    sqlite3& db, std::optional<contracts::LocalId> folder, const Grant& grant, contracts::LocalId account);

// The tool `mail_search_prepare`, which checks its own arguments. One batch: the candidates after the cursor's
// position, each authorised again and downloaded within what is left of the byte budget and the deadline; the
// outcomes, the next cursor and the scope's coverage after the downloads. A candidate the grant does not reach is
// recorded as refused and passed over, so that the traversal still moves on.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
prepare_mail_search(core::Core core, Grant grant, contracts::JsonValue arguments);

}  // namespace quillpost::agents
