#pragma once
// The stdio bridge's side of the loopback endpoint: each message is forwarded on a fresh connection after the
// discovery file is checked afresh (and read again once it is another file or was rewritten) and the server has
// proved that it holds this run's key. Runs its own
// single-threaded task runtime; one message at a time.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts::runtime {
class Timers;
}

namespace quillpost::agents {

inline constexpr std::size_t kBridgeRequestLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kBridgeResponseLimit = 16 * 1024 * 1024;

class AgentBridgeClient {
  public:
    AgentBridgeClient(std::filesystem::path discovery, std::string token);
    // Each message's exchange ends after 60 s of `timers`' clock (which must outlive the client).
    AgentBridgeClient(std::filesystem::path discovery, std::string token, contracts::runtime::Timers& timers);
    ~AgentBridgeClient();
    AgentBridgeClient(const AgentBridgeClient&) = delete;
    AgentBridgeClient& operator=(const AgentBridgeClient&) = delete;

    // The endpoint's JSON-RPC answer as compact JSON text, every object's members in ascending key order, or the
    // failure's text for the agent. Never repeats a request by itself.
    [[nodiscard]] std::expected<std::string, std::string> forward(const contracts::JsonValue& message);
    // Closes the connection of the last answer, which `forward` leaves open so that its close comes after the
    // answer went to the agent; the next `forward` and the destructor close it too.
    void finish() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillpost::agents
