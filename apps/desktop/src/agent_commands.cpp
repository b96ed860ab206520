#include "agent_commands.hpp"

#include "quillpost/agents/approvals.hpp"
#include "quillpost/agents/bridge_state.hpp"
#include "quillpost/agents/management.hpp"
#include "quillpost/agents/texts.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::desktop {

namespace {

namespace rt = contracts::runtime;
using contracts::JsonValue;
using ipc::Answer;
using ipc::CommandCall;

// What every command needs once the window is checked: the Core, the agent state and, unless only reading, the
// running agent access.
struct Frame {
    std::shared_ptr<core::Core> core;
    std::shared_ptr<agents::AgentBridgeState> state;
    const agents::AgentRunning* access = nullptr;
};

std::expected<Frame, Answer> open_frame(const CommandCall& call, bool needs_access) {
    if (auto window = agents::require_settings_window(call.window()); !window) {
        return std::unexpected(ipc::reject(window.error()));
    }
    auto core = call.state<core::Core>("core");
    if (!core) return std::unexpected(ipc::reject(core.error()));
    auto state = call.state<agents::AgentBridgeState>("runtime");
    if (!state) return std::unexpected(ipc::reject(state.error()));
    Frame frame{std::move(*core), std::move(*state), nullptr};
    if (needs_access) {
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

// The page's grant input, as any JSON value; its reading as a GrantInput comes later, under the journal's lock.
std::expected<JsonValue, Answer> management_input(const CommandCall& call) {
    auto input = call.arg<JsonValue>("input");
    if (!input) return std::unexpected(ipc::reject(contracts::protocol_core_error(agents::texts::kManagementInput)));
    return std::move(*input);
}

rt::Awaitable<Answer> status(CommandCall call) {
    auto frame = open_frame(call, false);
    if (!frame) co_return std::move(frame.error());
    auto reading = agents::agent_access_status(*frame->core, *frame->state);
    co_return ipc::answer(co_await std::move(reading));
}

rt::Awaitable<Answer> connection(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    auto id = grant_id(call);
    if (!id) co_return std::move(id.error());
    auto reading = agents::agent_connection_details(*frame->core, *frame->access, std::move(*id));
    co_return ipc::answer(co_await std::move(reading));
}

rt::Awaitable<Answer> create(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    auto input = management_input(call);
    if (!input) co_return std::move(input.error());
    auto creating = agents::create_agent_grant(*frame->core, *frame->access, std::move(*input));
    co_return ipc::answer(co_await std::move(creating));
}

rt::Awaitable<Answer> update(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    auto id = grant_id(call);
    if (!id) co_return std::move(id.error());
    auto input = management_input(call);
    if (!input) co_return std::move(input.error());
    auto updating = agents::update_agent_grant(*frame->core, *frame->access, std::move(*id), std::move(*input));
    co_return ipc::answer(co_await std::move(updating));
}

rt::Awaitable<Answer> revoke(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    auto id = grant_id(call);
    if (!id) co_return std::move(id.error());
    auto revoking = agents::revoke_agent_grant(*frame->core, *frame->access, std::move(*id));
    co_return ipc::answer(co_await std::move(revoking));
}

rt::Awaitable<Answer> rotate(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    auto id = grant_id(call);
    if (!id) co_return std::move(id.error());
    auto rotating = agents::rotate_agent_token(*frame->core, *frame->access, std::move(*id));
    co_return ipc::answer(co_await std::move(rotating));
}

rt::Awaitable<Answer> remove(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    auto id = grant_id(call);
    if (!id) co_return std::move(id.error());
    auto deleting = agents::delete_agent_grant(*frame->core, *frame->access, std::move(*id));
    co_return ipc::answer(co_await std::move(deleting));
}

rt::Awaitable<Answer> review(CommandCall call) {
    auto frame = open_frame(call, true);
    if (!frame) co_return std::move(frame.error());
    auto id = grant_id(call);
    if (!id) co_return std::move(id.error());
    auto approve = call.arg<bool>("approve");
    if (!approve) co_return ipc::reject(approve.error());
    auto reviewing = agents::review_agent_send_approval(*frame->core, *frame->access, std::move(*id), *approve);
    co_return ipc::answer(co_await std::move(reviewing));
}

}  // namespace

bool register_agent_commands(ipc::CommandRegistry& registry) {
    bool ok = true;
    ok = registry.add_task("agents_status", status) && ok;
    ok = registry.add_task("agents_connection", connection) && ok;
    ok = registry.add_task("agents_create_grant", create) && ok;
    ok = registry.add_task("agents_update_grant", update) && ok;
    ok = registry.add_task("agents_revoke_grant", revoke) && ok;
    ok = registry.add_task("agents_delete_grant", remove) && ok;
    ok = registry.add_task("agents_rotate_token", rotate) && ok;
    ok = registry.add_task("agents_review_approval", review) && ok;
    return ok;
}

}  // namespace quillpost::desktop
