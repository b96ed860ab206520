#pragma once
// The tools through which an agent changes mail and sends its drafts: flags, moves (to a named folder, the Archive
// or the Trash, always within the message's account) and sends under the grant's send policy. "saved" and "queued"
// mean recorded here: a server account learns of a flag at its next synchronisation, and every move outside Local
// Folders is a verified transfer job that copies, checks and only then removes.

#include <expected>

#include <sqlite3.h>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

using contracts::runtime::Awaitable;

// The tools; the dispatcher has matched the name and checked the argument names and the addressed identifier.
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_set_flags_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
// `mail_move`, `mail_archive` and `mail_trash`, by `name`.
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_move_tool(
    const core::Core& core, const Grant& grant, std::string_view name, const contracts::JsonValue& arguments);
// Under the journal lock the tool call holds; `request_id` is the call's own.
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_send_tool(
    const core::Core& core, const Grant& grant, sqlite3& journal, std::optional<std::string_view> request_id,
    const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_send_status_tool(
    const core::Core& core, const Grant& grant, sqlite3& journal, const contracts::JsonValue& arguments);

}  // namespace quillpost::agents
