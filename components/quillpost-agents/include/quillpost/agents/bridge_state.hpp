#pragma once
// This run's agent access as the program keeps it in its managed state: what the agent-connection commands need
// (the profile key that names the vault entries, the journal, the vault), the running server, and the start-up
// failure's text. Agent access is optional: a bridge that could not start keeps only its message.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quillpost/contracts/credential_store.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace boost::asio {
class any_io_executor;
}

namespace quillpost::contracts::runtime {
class Timers;
}

namespace quillpost::core {
class Core;
}

namespace quillpost::agents {

class AgentJournal;
class AgentServer;

// Present only when the server started.
struct AgentRunning {
    // 64 lower-case hexadecimal digits: the profile part of every vault entry name of this profile.
    std::string profile_key;
    std::shared_ptr<AgentJournal> journal;
    std::shared_ptr<contracts::CredentialStore> vault;
};

struct AgentBridgeState {
    AgentBridgeState();
    ~AgentBridgeState();
    AgentBridgeState(const AgentBridgeState&) = delete;
    AgentBridgeState& operator=(const AgentBridgeState&) = delete;

    std::optional<AgentRunning> running;
    std::unique_ptr<AgentServer> server;
    // Why the server did not start, with its text's id.
    std::optional<contracts::UserText> error;
    // {"args":[...],"command":...,"discovery_path":...} while the server runs, null otherwise.
    contracts::JsonValue connection;

    // The server exists and its accept loop has not ended. Safe from any thread.
    [[nodiscard]] bool server_running() const noexcept;
    // Ends the accept loop and removes this run's "bridge.json"; the commands then see agent access as stopped.
    void stop() noexcept;
};

// Starts agent access for the Core's profile in `agent_directory` ("agent-access" in the profile folder) on
// `executor`: the journal, the loopback server with the Core's agent tools, "bridge.json". Never fails: a failure
// is the state's `error`. Blocking file work: call it during start-up. `timers` as for start_agent_server.
[[nodiscard]] std::shared_ptr<AgentBridgeState> start_agent_bridge(const boost::asio::any_io_executor& executor,
                                                                   const core::Core& core,
                                                                   const std::filesystem::path& agent_directory,
                                                                   contracts::runtime::Timers* timers = nullptr);

// The Core's profile key: SHA-256 of its profile context, as the Core names its own vault entries.
[[nodiscard]] std::string agent_profile_key(const core::Core& core);

}  // namespace quillpost::agents
