#pragma once
// The start of the agent access server for the desktop program: the journal, the loopback listener, this run's
// key and "bridge.json", and the accept loop on the application's task runtime. Stopping it (or dropping it)
// ends the accept loop and removes "bridge.json" when the file still holds this run's key.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/user_text.hpp"

namespace boost::asio {
class any_io_executor;
}

namespace quillpost::contracts::runtime {
class Timers;
}

namespace quillpost::agents {

class AgentJournal;
class AgentTools;

class AgentServer {
  public:
    struct State;
    explicit AgentServer(std::unique_ptr<State> state);
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;
    [[nodiscard]] const std::filesystem::path& discovery_path() const noexcept;
    [[nodiscard]] const std::string& server_key() const noexcept;
    [[nodiscard]] const std::shared_ptr<AgentJournal>& journal() const noexcept;
    // How an agent client starts the stdio bridge: {"args":[...],"command":...,"discovery_path":...}.
    [[nodiscard]] const contracts::JsonValue& connection() const noexcept;

    // Whether the accept loop still serves: started, not stopped, not ended. Safe from any thread.
    [[nodiscard]] bool running() const noexcept;

    // Ends the accept loop and removes this run's discovery file; idempotent.
    void stop() noexcept;

  private:
    std::unique_ptr<State> state_;
};

// Starts the server in the agent directory; the failure is one of the three texts for the settings page (the cause
// is dropped). `tools` may be null: then no tool is known yet. `timers` (the connection and request limits, and the
// audit's clock) default to the system's and must outlive the server's runtime. Blocking file work: call it during
// start-up.
[[nodiscard]] std::expected<std::unique_ptr<AgentServer>, contracts::Text> start_agent_server(
    const boost::asio::any_io_executor& executor, const std::filesystem::path& agent_directory,
    std::shared_ptr<AgentTools> tools = nullptr, contracts::runtime::Timers* timers = nullptr);

}  // namespace quillpost::agents
