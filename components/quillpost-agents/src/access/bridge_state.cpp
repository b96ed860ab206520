#include "quillpost/agents/bridge_state.hpp"

#include <boost/asio/any_io_executor.hpp>

#include "quillpost/agents/server.hpp"
#include "quillpost/agents/tools.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/sync/scheduler/credentials.hpp"

namespace quillpost::agents {

AgentBridgeState::AgentBridgeState() : connection(nullptr) {}
AgentBridgeState::~AgentBridgeState() = default;

bool AgentBridgeState::server_running() const noexcept {
    return server != nullptr && server->running();
}

void AgentBridgeState::stop() noexcept {
    if (server) server->stop();
}

std::string agent_profile_key(const core::Core& core) {
    return sync::store_profile_key(*core.store());
}

std::shared_ptr<AgentBridgeState> start_agent_bridge(const boost::asio::any_io_executor& executor,
                                                     const core::Core& core,
                                                     const std::filesystem::path& agent_directory,
                                                     contracts::runtime::Timers* timers) {
    auto state = std::make_shared<AgentBridgeState>();
    auto vault = core.sign_in().vault;
    std::string profile_key = agent_profile_key(core);
    auto started = start_agent_server(executor, agent_directory, core_agent_tools(core), timers);
    if (!started) {
        state->error = std::move(started.error());
        return state;
    }
    state->running = AgentRunning{std::move(profile_key), (*started)->journal(), std::move(vault)};
    state->connection = (*started)->connection();
    state->server = std::move(*started);
    return state;
}

}  // namespace quillpost::agents
