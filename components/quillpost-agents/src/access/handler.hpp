#pragma once
// The request handler every connection of the endpoint calls: the token check, the tool list and the tool-call
// envelope (size limits, grant, scope, permission, request_id, receipt, tool, receipt finished, audit). The journal's
// lock is held for the journal's own reads and writes only, so the calls of every grant run at once; a running call
// is counted in the journal's `calls()`, which a change of its grant waits for. The tools themselves sit behind
// `AgentTools`. Internal: brings in Boost.Asio.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "access/grant_calls.hpp"
#include "quillpost/agents/journal.hpp"
#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::agents {

using contracts::runtime::Awaitable;

// What a tool run is given: the arguments as received, the grant, the tool's name, the journal connection and the
// request_id of a mutation. The connection is held under the journal's lock only for the tools that keep journal
// rows of their own (`tool_keeps_journal_rows`); no other tool may touch it.
struct ToolDispatch {
    const contracts::JsonValue& arguments;
    const Grant& grant;
    std::string_view name;
    sqlite3& journal;
    std::optional<std::string_view> request_id;
};

// The agent tools as the envelope sees them.
class AgentTools {
  public:
    virtual ~AgentTools() = default;
    // Whether the grant's scope still stands (revoked grants, accounts or profiles gone: Forbidden).
    virtual Awaitable<std::expected<void, contracts::CoreError>> resolve_grant_scope(const Grant& grant) = 0;
    // Whether the tool is a mutation; Forbidden for an unknown tool or a permission the grant lacks.
    [[nodiscard]] virtual std::expected<bool, contracts::CoreError> check_tool_permission(const Grant& grant,
                                                                                          std::string_view name) = 0;
    // Whether the arguments fit the input schema that the catalogue publishes for this grant and tool ("Protocol",
    // "Invalid tool arguments: " and the first argument that does not); `request_id`, which a reading tool ignores,
    // is never held against it. Default: every argument fits.
    [[nodiscard]] virtual std::expected<void, contracts::CoreError> check_arguments(
        const Grant& grant, std::string_view name, const contracts::JsonValue& arguments);
    // The tool records the grant allows, in catalogue order.
    [[nodiscard]] virtual contracts::JsonValue::Array catalogue(const Grant& grant) = 0;
    virtual Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> dispatch_agent_tool(
        const ToolDispatch& call) = 0;
    // Where a call's answer is written out as text: a page of rows is tens of kilobytes, whose writing would hold a
    // runtime thread that other connections' reads and writes wait for. Default: none, written where the call ran.
    [[nodiscard]] virtual std::optional<contracts::runtime::Executor> answer_executor() { return std::nullopt; }
};

// The tools of a server started without any: an empty catalogue, every call Forbidden; only a revoked grant fails
// its scope.
[[nodiscard]] std::shared_ptr<AgentTools> no_agent_tools();

// The member of an object as a string of 1 to `limit` characters (UTF-8 sequences counted as one, as JSON Schema's
// maxLength counts them) without NUL; a refusal names the member: "<member>: Required string field is missing",
// "...: String field must not be empty", "...: String field exceeds its limit".
[[nodiscard]] std::size_t count_characters(std::string_view text) noexcept;
[[nodiscard]] std::expected<std::string, contracts::CoreError> check_string_limit(const contracts::JsonValue& arguments,
                                                                                  std::string_view member,
                                                                                  std::size_t limit);
// "key:number" for each of id, source_id, account_id, folder_id, calendar_id, addressbook_id, list_id whose value is
// a string of a positive decimal integer.
[[nodiscard]] std::vector<std::string> collect_argument_ids(const contracts::JsonValue& arguments);
// SHA-256 of the compact JSON of [grant, name, arguments], members sorted at every level.
[[nodiscard]] std::string tool_call_digest(const Grant& grant, std::string_view name,
                                           const contracts::JsonValue& arguments);

// The sending tools, whose submissions and approvals are journal rows written between their steps in the Core:
// the envelope holds the journal's lock through their run, as the owner's review of an approval does.
[[nodiscard]] bool tool_keeps_journal_rows(std::string_view name) noexcept;

inline constexpr std::size_t kToolNameLimit = 100;
inline constexpr std::size_t kToolArgumentsLimit = 6 * 1024 * 1024;
inline constexpr std::size_t kTokenLimit = 512;

// A request's proved grant, counted as a running call of it from the token check to the end of its tool list or
// call, so that no change of the grant (revocation above all) comes between its check and its call, and the change
// waits for it. Dropping it ends the call.
struct AgentSession {
    GrantHold running;
    Grant grant;
};

class AgentRequestHandler {
  public:
    AgentRequestHandler(std::shared_ptr<AgentJournal> journal, std::shared_ptr<AgentTools> tools,
                        const contracts::Clock& clock)
        : journal_(std::move(journal)), tools_(std::move(tools)), clock_(clock) {}

    // The token's grant, its scope resolved, counted as running until the session is dropped. A token whose grant
    // is being changed waits for the change and is checked again.
    Awaitable<std::expected<AgentSession, contracts::CoreError>> open_agent_session(std::string token);
    Awaitable<std::expected<void, contracts::CoreError>> find_grant_by_token(std::string token);
    Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> list_agent_tools(std::string token);
    Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> list_agent_tools(const AgentSession& session);
    Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> handle_agent_tool_call(
        std::string token, std::string name, contracts::JsonValue arguments);
    Awaitable<std::expected<contracts::JsonValue, contracts::CoreError>> handle_agent_tool_call(
        const AgentSession& session, std::string name, contracts::JsonValue arguments);

    [[nodiscard]] const std::shared_ptr<AgentJournal>& journal() const noexcept { return journal_; }
    [[nodiscard]] std::optional<contracts::runtime::Executor> answer_executor() const { return tools_->answer_executor(); }

  private:
    std::shared_ptr<AgentJournal> journal_;
    std::shared_ptr<AgentTools> tools_;
    const contracts::Clock& clock_;
};

}  // namespace quillpost::agents
