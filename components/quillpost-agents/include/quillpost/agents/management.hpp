#pragma once
// What the settings window's agent-connection commands are made of: the two guards, the grant's checks against
// the store, the connection tokens in the credential vault, and the seven operations themselves (create, update,
// rotate, revoke, delete a revoked grant, connection details, status, review of a send). Each operation holds the journal's lock from its
// first journal access to its end, vault work included, so grant changes, status reads and agent tool calls never
// interleave. The token lives only in the vault; the journal keeps its SHA-256.

#include <expected>
#include <string>
#include <string_view>

#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

inline constexpr std::size_t kMaxGrantCount = 100;

// Only the window labelled "settings" manages agent access: Forbidden "Manage agent access in Quillpost Settings."
[[nodiscard]] std::expected<void, contracts::CoreError> require_settings_window(std::string_view window_label);
// The running part of a started, still serving agent access; "Agent access is not running. Restart Quillpost." or
// "Agent access is unavailable. …" otherwise.
[[nodiscard]] std::expected<const AgentRunning*, contracts::CoreError> require_agent_access(
    const AgentBridgeState& state);

// 64 lower-case hexadecimal digits from 32 bytes of the system's secure generator; "Secure random generator
// unavailable" when it fails.
[[nodiscard]] std::expected<std::string, contracts::CoreError> random_hex_token();
// "quillpost/profile-{profile key}/agent-{grant id}/token-{token hash}".
[[nodiscard]] std::string agent_token_entry_name(std::string_view profile_key, std::string_view grant_id,
                                                 std::string_view token_hash);

// The grant the input describes, checked against the live accounts, profiles and folders; created now, generation
// 0, not revoked.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<Grant, contracts::CoreError>> save_agent_grant(
    const core::Core& core, std::string id, GrantInput input);

// The vault entry of a grant's token, on the blocking pool; any failure is the vault's one message.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> store_agent_token(
    const core::Core& core, const AgentRunning& access, std::string grant_id, std::string token_hash,
    std::string token);
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> delete_agent_token(
    const core::Core& core, const AgentRunning& access, std::string grant_id, std::string token_hash);

// The commands' operations, after the guards. `input` is the page's GrantInput as JSON.
// {"grant", "token"}
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
create_agent_grant(core::Core core, const AgentRunning& access, contracts::JsonValue input);
// The changed grant itself.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
update_agent_grant(core::Core core, const AgentRunning& access, std::string id, contracts::JsonValue input);
// {"grant", "token", "credential_cleanup_pending"}
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
rotate_agent_token(core::Core core, const AgentRunning& access, std::string id);
// {"revoked": true, "credential_cleanup_pending"}
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
revoke_agent_grant(core::Core core, const AgentRunning& access, std::string id);
// {"deleted": true}: a revoked grant removed with its receipts, approvals and send records, so that it no longer
// counts towards the limit of connections; an active grant is refused ("Revoke this connection before deleting it").
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
delete_agent_grant(core::Core core, const AgentRunning& access, std::string id);
// {"grant", "retrievable", "rotation_required", "token"}
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
agent_connection_details(core::Core core, const AgentRunning& access, std::string id);
// One page of the audit for the settings, newest first: {"entries", "next"}, "next" the "before" of the following
// page or null after the last. The query's members, each optional or null: "before" (a row id as text), "kind"
// ("owner", "read", "write", "send", "unknown") and "grant_id"; anything else in them is "Invalid agent management
// input". Empty while agent access never started.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
agent_audit_page(const AgentBridgeState& state, contracts::JsonValue query);
// A page of the grants after the last one listed: query {"after": row text from "grants_next" or "next", or null},
// answered as {"grants": [...], "next": row text or null}; anything else is "Invalid agent management input".
// Empty while agent access never started.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
agent_grants_page(const AgentBridgeState& state, contracts::JsonValue query);
// Everything the agent settings show, the first page of the grants with "grants_next" to ask after for the rest;
// answered also while agent access is stopped or never started.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
agent_access_status(core::Core core, const AgentBridgeState& state);

}  // namespace quillpost::agents
