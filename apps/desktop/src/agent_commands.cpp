/*
 * Turns calls from the settings window into the agent access server's management operations: a
 * handler builds a Frame, answers its refusal if there is one, then starts the operation and
 * passes on what it yields. Handlers bound with add_typed take their arguments as parameters and
 * refuse with a CoreError through typed_frame; those bound with add_task read their arguments from
 * the call and refuse with a finished Answer through open_frame. Both openers check in the same
 * order: window, Core, state, then running access if asked for. The Frame is a local of the
 * handler's coroutine, so what it holds outlasts the awaited operation.
 */
#include "agent_commands.hpp"

#include "quillpost/agents/approvals.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/management.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/ipc/typed_command.hpp"

namespace quillpost::desktop {

namespace {

namespace rt = contracts::runtime;
using contracts::JsonValue;
using ipc::Answer;
using ipc::CommandCall;

// What every command needs once the window is checked: the Core, the agent state and, unless only reading, the
// running agent access.
struct Frame {
    // Shared ownership keeps the Core, and likewise the state below, alive while a handler is
    // suspended in an operation that was given references to them.
    std::shared_ptr<core::Core> core;
    std::shared_ptr<agents::AgentBridgeState> state;
    // Borrowed, not owned, and null unless the frame was opened with needs_access true; a handler
    // that passes false must not dereference it.
    const agents::AgentRunning* access = nullptr;
};

// Ends at the first refusal and returns it already shaped as the command's Answer, so a handler
// can return it unchanged.
std::expected<Frame, Answer> open_frame(const CommandCall& call, bool needs_access) {
    // This comes before any managed state is looked up, so a call from another window is told
    // about the window alone and not whether the Core or agent access is there.
    if (auto window = agents::require_settings_window(call.window()); !window) {
        return std::unexpected(ipc::reject(window.error()));
    }
    auto core = call.state<core::Core>("core");
    if (!core) return std::unexpected(ipc::reject(core.error()));
    auto state = call.state<agents::AgentBridgeState>("runtime");
    if (!state) return std::unexpected(ipc::reject(state.error()));
    Frame frame{std::move(*core), std::move(*state), nullptr};
    if (needs_access) {
        // The lookup goes through frame.state because the local state was moved from when the
        // frame was built.
        auto access = agents::require_agent_access(*frame.state);
        if (!access) return std::unexpected(ipc::reject(access.error()));
        frame.access = *access;
    }
    return frame;
}

// The "id" argument: a grant's or, for the review, an approval's identifier.
std::expected<std::string, Answer> grant_id(const CommandCall& call) {
    auto id = call.arg<std::string>("id");
    if (!id) return std::unexpected(ipc::reject(id.error()));
    return std::move(*id);
}

// The frame of a command bound through the signature table: its refusals as the CoreError it answers.
std::expected<Frame, contracts::CoreError> typed_frame(const CommandCall& call, bool needs_access) {
    // The window's error is a CoreError already and passes through as it is; the two lookups below
    // fail with another error type, so their text is wrapped as a protocol CoreError. Keep the
    // checks in step with open_frame, or the two kinds of command would refuse differently.
    if (auto window = agents::require_settings_window(call.window()); !window) return std::unexpected(window.error());
    auto core = call.state<core::Core>("core");
    if (!core) return std::unexpected(contracts::protocol_core_error(contracts::UserText(core.error().text)));
    auto state = call.state<agents::AgentBridgeState>("runtime");
    if (!state) return std::unexpected(contracts::protocol_core_error(contracts::UserText(state.error().text)));
    Frame frame{std::move(*core), std::move(*state), nullptr};
    if (needs_access) {
        auto access = agents::require_agent_access(*frame.state);
        if (!access) return std::unexpected(access.error());
        frame.access = *access;
    }
    return frame;
}

// Passing false leaves access null, so the status can also be read while agent access is not
// running.
ipc::CommandTask<JsonValue> status(CommandCall call) {
    auto frame = typed_frame(call, false);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    // The operation gets references into the frame and is awaited in the next statement; the frame
    // must stay a local of this coroutine, since those references are used until the wait ends.
    auto reading = agents::agent_access_status(*frame->core, *frame->state);
    co_return co_await std::move(reading);
}

ipc::CommandTask<JsonValue> connection(CommandCall call, std::string id) {
    auto frame = typed_frame(call, true);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto reading = agents::agent_connection_details(*frame->core, *frame->access, std::move(id));
    co_return co_await std::move(reading);
}

// The page's grant input, as any JSON value; its reading as a GrantInput comes later, under the journal's lock.
ipc::CommandTask<JsonValue> create_grant(CommandCall call, JsonValue input) {
    auto frame = typed_frame(call, true);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto creating = agents::create_agent_grant(*frame->core, *frame->access, std::move(input));
    co_return co_await std::move(creating);
}

// Only the frame is checked here: the identifier and the input go on as they came, and a refusal
// of either comes back as the operation's own result.
ipc::CommandTask<JsonValue> update_grant(CommandCall call, std::string id, JsonValue input) {
    auto frame = typed_frame(call, true);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto updating = agents::update_agent_grant(*frame->core, *frame->access, std::move(id), std::move(input));
    co_return co_await std::move(updating);
}

ipc::CommandTask<JsonValue> revoke_grant(CommandCall call, std::string id) {
    auto frame = typed_frame(call, true);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto revoking = agents::revoke_agent_grant(*frame->core, *frame->access, std::move(id));
    co_return co_await std::move(revoking);
}

ipc::CommandTask<JsonValue> rotate_token(CommandCall call, std::string id) {
    auto frame = typed_frame(call, true);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto rotating = agents::rotate_agent_token(*frame->core, *frame->access, std::move(id));
    co_return co_await std::move(rotating);
}

// Both outcomes of a review take this path: approve false is handed to the same operation as true,
// and id names the approval rather than a grant.
ipc::CommandTask<JsonValue> review_approval(CommandCall call, std::string id, bool approve) {
    auto frame = typed_frame(call, true);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto reviewing = agents::review_agent_send_approval(*frame->core, *frame->access, std::move(id), approve);
    co_return co_await std::move(reviewing);
}

// The deletion of a grant stands outside the page's catalogue.
rt::Awaitable<Answer> delete_grant(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    // The identifier is read only after the frame has opened, so a call from the wrong window is
    // refused for its window even when its id is missing too.
    auto id = grant_id(call);
    if (!id) co_return std::move(id.error());
    auto deleting = agents::delete_agent_grant(*frame->core, *frame->access, std::move(*id));
    // The wrapping turns the operation's result, success or error, into the Answer that a task
    // added with add_task has to return.
    co_return ipc::answer(co_await std::move(deleting));
}

// A page of the audit for the activity list, read also while agent access is stopped; stands outside the page's
// catalogue like the deletion.
rt::Awaitable<Answer> audit(CommandCall call) {
    auto frame = open_frame(call, false);
    if (!frame) co_return std::move(frame.error());
    auto query = call.arg<JsonValue>("query");
    if (!query) co_return ipc::reject(query.error());
    // Needs the state alone, so frame.access, null here, is never touched.
    auto reading = agents::agent_audit_page(*frame->state, std::move(*query));
    co_return ipc::answer(co_await std::move(reading));
}

// A page of the grants after those the settings list, read also while agent access is stopped; stands outside the
// page's catalogue like the audit's pages.
rt::Awaitable<Answer> grants(CommandCall call) {
    auto frame = open_frame(call, false);
    if (!frame) co_return std::move(frame.error());
    auto query = call.arg<JsonValue>("query");
    if (!query) co_return ipc::reject(query.error());
    auto reading = agents::agent_grants_page(*frame->state, std::move(*query));
    co_return ipc::answer(co_await std::move(reading));
}

}  // namespace

// Binds each command name to its handler and reports whether all of them were accepted.
bool register_agent_commands(ipc::CommandRegistry& registry) {
    using ipc::add_typed;
    using ipc::kUsesCore;
    bool ok = true;
    // The call stands to the left of "&& ok" so that it runs even after an earlier refusal. If the
    // second of the ten is refused, the other eight are still tried and the result stays false;
    // with the operands swapped they would be skipped.
    ok = add_typed<"agents.status", status, kUsesCore>(registry) && ok;
    ok = add_typed<"agents.connection", connection, kUsesCore>(registry) && ok;
    ok = add_typed<"agents.create_grant", create_grant, kUsesCore>(registry) && ok;
    ok = add_typed<"agents.update_grant", update_grant, kUsesCore>(registry) && ok;
    ok = add_typed<"agents.revoke_grant", revoke_grant, kUsesCore>(registry) && ok;
    ok = registry.add_task(ipc::kAgentsDeleteGrantCommand, delete_grant) && ok;
    ok = registry.add_task(ipc::kAgentsAuditCommand, audit) && ok;
    ok = registry.add_task(ipc::kAgentsGrantsCommand, grants) && ok;
    ok = add_typed<"agents.rotate_token", rotate_token, kUsesCore>(registry) && ok;
    ok = add_typed<"agents.review_approval", review_approval, kUsesCore>(registry) && ok;
    return ok;
}

}  // namespace quillpost::desktop
