#pragma once
// The tools that read mail already on this machine: accounts, folders, one message, its thread and one attachment,
// and the explicit download of a body not cached yet. Everything they answer is authorised against the grant first;
// mail content is handed over as untrusted data, and reading marks nothing read.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "quillpost/agents/grants.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/contracts/model/attachment.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::agents {

using contracts::runtime::Awaitable;

inline constexpr std::size_t kReadTextLimit = 262'144;  // Unicode scalar values
inline constexpr std::size_t kThreadRowsExamined = 1'000;
inline constexpr std::size_t kThreadRowsAnswered = 100;
inline constexpr std::uint64_t kAgentDownloadLimit = 104'857'600;
inline constexpr std::size_t kPartIdLimit = 256;
inline constexpr std::uint64_t kAgentAttachmentLimit = 4'194'304;

// {id, email, display_name, capabilities} of each account the grant covers, in the given order.
[[nodiscard]] contracts::JsonValue::Array accounts_to_json(const std::vector<contracts::Account>& accounts,
                                                           const Grant& grant);
// {id, account_id, name, role, parent_id, is_virtual} of each folder the grant's folder list covers.
[[nodiscard]] contracts::JsonValue::Array folders_to_json(const std::vector<contracts::Folder>& folders,
                                                          const Grant& grant);
[[nodiscard]] contracts::JsonValue::Array message_rows_to_json(const std::vector<contracts::MessageRow>& rows);
[[nodiscard]] contracts::JsonValue::Array attachment_meta_to_json(
    const std::vector<contracts::AttachmentMeta>& attachments);

// The text cut to its first `limit` scalar values, and whether anything was cut.
[[nodiscard]] std::pair<std::string, bool> cut_text(std::string_view text, std::size_t limit);

// The tools; the dispatcher has matched the name and checked the argument names and the addressed identifier.
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_accounts_tool(
    const core::Core& core, const Grant& grant);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_folders_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_read_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_thread_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> mail_download_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);
[[nodiscard]] Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> attachment_read_tool(
    const core::Core& core, const Grant& grant, const contracts::JsonValue& arguments);

}  // namespace quillpost::agents
