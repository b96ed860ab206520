#pragma once
// Downloading one stored message's body on the user's request: nothing happens when the body is cached already;
// otherwise the account's live provider fetches the raw message, at most the largest admitted size, and the body
// goes into the store's body cache. An account without a live session is offline. Brings in Boost.Asio.

#include <expected>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> download_message(
    const Core& core, contracts::LocalId message_id);

}  // namespace quillpost::core
