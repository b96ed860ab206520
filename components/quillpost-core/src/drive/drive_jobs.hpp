#pragma once
// What the drive link's sign-in and host confirmation tell the save-to-drive jobs. Brings in Boost.Asio.

#include <expected>
#include <optional>
#include <string>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

// Hands the account's paused saves back to the job worker: every one, or with `paused_by` only those whose error was
// made from that text (the saves that waited for what has just happened), known by the text's id.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> wake_paused_drive_saves(
    Core core, contracts::LocalId account, std::optional<contracts::Text> paused_by);

}  // namespace quillpost::core
