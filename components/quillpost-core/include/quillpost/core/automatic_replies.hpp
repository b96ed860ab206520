#pragma once
// An account's automatic replies, read from and written to its server at once through the live provider; nothing
// is stored locally. Only providers that declare the capability and offer the mailbox-services facet have them (of
// this build's kinds, Exchange Web Services). Brings in Boost.Asio.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::OofSettings, contracts::CoreError>>
read_automatic_replies(const Core& core, contracts::LocalId account);
// Holds the account's outbound lock around the server write, so it never runs beside the account's replay.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> write_automatic_replies(
    const Core& core, contracts::LocalId account, contracts::OofSettings settings);

}  // namespace quillpost::core
