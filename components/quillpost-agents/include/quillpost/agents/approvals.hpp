#pragma once
// Send approvals in the journal and the owner's review of them. An approval body is a JSON object; it keeps the
// message content (text, html, recipients, attachments) only while it is "pending". Every operation runs on the
// journal connection under the lock its caller holds, except the review, which takes the lock itself.

#include <expected>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

inline constexpr std::size_t kMaxPendingApprovals = 100;

// Inserts or replaces the approval; a body that is not "pending" is stored without its message content. A new
// "pending" body is refused while 100 are pending over all grants.
[[nodiscard]] std::expected<void, contracts::CoreError> save_send_approval(sqlite3& db, std::string_view id,
                                                                           const contracts::JsonValue& body);
// The body as stored; the journal error for an unknown id.
[[nodiscard]] std::expected<contracts::JsonValue, contracts::CoreError> load_approval(sqlite3& db,
                                                                                      std::string_view id);

// The owner's decision on a pending approval. A refusal needs only the approval and its grant's row, so that an
// approval whose grant was since revoked, lost its send permission or its scope can still be cleared; it is
// recorded as "rejected", answered to the agent's waiting call through its receipt, and audited. Approving is not
// offered by this build: it answers "This feature is not available yet." and changes nothing.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
review_agent_send_approval(core::Core core, const AgentRunning& access, std::string id, bool approve);

}  // namespace quillpost::agents
