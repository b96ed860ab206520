#pragma once
// What an agent may reach of the mail store, and its sends. An item is reachable when its account is one the grant
// names (or the grant covers all accounts) and its folder is one the grant lists (or the list is empty); a message
// is judged by the folder it is shown in. A send either waits as a pending approval for the owner, or, under the
// automatic policy, goes out at once to allowed recipients within the grant's daily limit. Every send that goes out
// is recorded in the journal against that limit before the Core queues it. Brings in the Core (and Boost.Asio).

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

// The folder, when the grant reaches it; the store's error for an unknown folder, Forbidden otherwise.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Folder, contracts::CoreError>> load_agent_folder(
    core::Core core, Grant grant, contracts::LocalId folder_id);
// The message's row, when the grant reaches its account and the folder it is shown in. One storage step.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::MessageRow, contracts::CoreError>>
load_agent_message(core::Core core, Grant grant, contracts::LocalId message_id);
// The same on the calling thread, for a tool that reads more in the same storage step. Blocking.
[[nodiscard]] std::expected<contracts::MessageRow, contracts::CoreError> read_agent_message(
    store::Store& store, const Grant& grant, contracts::LocalId message_id);
// The message's row and the folder it is shown in, after the same check. Blocking.
struct AgentMessage {
    contracts::MessageRow row;
    contracts::Folder folder;
};
[[nodiscard]] std::expected<AgentMessage, contracts::CoreError> read_agent_message_in_folder(
    store::Store& store, const Grant& grant, contracts::LocalId message_id);
// The message's record (its headers) and the folder it is shown in, after the same check, the three reads in one
// read transaction. Blocking.
struct AgentMessageRecord {
    contracts::Message record;
    contracts::Folder folder;
};
[[nodiscard]] std::expected<AgentMessageRecord, contracts::CoreError> read_agent_message_record(
    store::Store& store, const Grant& grant, contracts::LocalId message_id);
// Whether the grant reaches the draft: its account, its stored message, the account's own Drafts folder and the
// source of every attachment (which needs the attachments permission).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> authorize_agent_draft(
    core::Core core, Grant grant, contracts::Draft draft);

// SHA-256 hex of the grant's stored JSON text: any change of the grant gives another hash.
[[nodiscard]] std::string agent_policy_hash(const Grant& grant);
// SHA-256 hex of the compact JSON [draft, send time or null]: what the owner approves.
[[nodiscard]] std::expected<std::string, contracts::CoreError> draft_snapshot_hash(
    const contracts::Draft& draft, const std::optional<contracts::DateTime>& send_at);

// Counts a send against the grant's daily limit of the UTC day of `now`, once per request id.
[[nodiscard]] std::expected<void, contracts::CoreError> record_agent_submission(
    sqlite3& db, const Grant& grant, std::string_view request_id, contracts::LocalId draft_id,
    std::chrono::system_clock::time_point now);
// Whether the grant, exactly as it is now, recorded a send of the draft.
[[nodiscard]] std::expected<bool, contracts::CoreError> agent_submission_exists(sqlite3& db, const Grant& grant,
                                                                                contracts::LocalId draft_id);

// {draft_id, status "not_queued"} or {delivery_guaranteed false, draft_id, operation_id, send_at_unix, status
// "queued" / "server_accepted" / "uncertain_or_failed"}. Never claims delivery.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
agent_send_status(core::Core core, Grant grant, contracts::LocalId draft_id);

// The send step both policies end in: the draft authorised, the send recorded against the daily limit, queued
// through the Core's send path at the draft's revision, and its status answered. The caller holds the journal lock.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
submit_agent_send(core::Core core, Grant grant, sqlite3& db, std::string request_id, contracts::Draft draft,
                  std::optional<contracts::DateTime> send_at);

// The tool `mail_send`, for the dispatcher, under the journal lock the tool call holds: the stored draft at the
// revision the agent read is either stored as a pending approval ({approval_id, draft_id, status
// "pending_approval"}) or, under the automatic policy, submitted (its send status).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> agent_mail_send(
    core::Core core, Grant grant, sqlite3& db, std::string request_id, contracts::LocalId draft_id,
    std::uint32_t revision, std::optional<contracts::DateTime> send_at);

// The tool `mail_send_status`, for the dispatcher: a draft this grant sent under its current terms stays
// answerable after it left the grant's folders; any other must still be visible to the grant.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>>
agent_mail_send_status(core::Core core, Grant grant, sqlite3& db, contracts::LocalId draft_id);

}  // namespace quillpost::agents
