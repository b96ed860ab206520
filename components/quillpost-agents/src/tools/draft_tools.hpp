#pragma once
// The tools through which an agent composes mail without sending it: create, read, update, discard and attach. A
// draft is guarded by its revision: every change names the revision the agent last read, and a stale one is refused
// before anything is written. Every draft about to be saved passes the grant's draft authorisation.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

using contracts::runtime::Awaitable;

// Characters, as the published schemas count them.
inline constexpr std::size_t kAgentDraftTextLimit = 1'048'576;  // text and HTML each
inline constexpr std::size_t kAgentSubjectLimit = 4'096;
inline constexpr std::size_t kAgentRecipientLimit = 100;  // to, cc and bcc together
inline constexpr std::size_t kAgentDraftAttachmentLimit = 32;
// A name of 63 characters is at most 252 bytes: one the file system takes for the staged file.
inline constexpr std::size_t kAttachFileNameLimit = 63;
// What a message's headers may hold in all, as the message writer counts it (the values' bytes).
inline constexpr std::size_t kAgentHeaderBudget = 65'536;
inline constexpr std::size_t kAttachBase64Limit = 6'291'456;
inline constexpr std::size_t kAttachDataLimit = 4'194'304;

// Lays the compose members the arguments hold (to, cc, bcc, subject, text, html, attachments) over the draft, read
// back through the strict draft reader and held to the agent limits. On failure the draft is left as it was.
[[nodiscard]] std::expected<void, contracts::CoreError> apply_compose_arguments(contracts::Draft& draft,
                                                                                const contracts::JsonValue& arguments);

// Standard base64 with padding, in its one canonical spelling: no white space, no missing or extra "=", and the
// bits after the last whole byte zero.
[[nodiscard]] std::optional<std::string> decode_strict_base64(std::string_view text);

// The tools; the dispatcher has matched the name and checked the argument names and the addressed identifier.
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> draft_create_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> draft_get_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> draft_update_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> draft_discard_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> draft_attach_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);

}  // namespace quillpost::agents
