#pragma once
// The program as the stdio bridge of an outside agent ("--agent-stdio --discovery <file>", the token in
// QUILLPOST_AGENT_TOKEN): JSON-RPC 2.0 messages one per line on standard input, answers one per line on standard
// output. The bridge answers malformed input, the initialisation order and notifications itself and hands every
// other request to the running application's agent endpoint. No window, no Core, no database.

#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::desktop {

inline constexpr std::string_view kAgentStdioFlag = "--agent-stdio";
inline constexpr std::string_view kAgentTokenVariable = "QUILLPOST_AGENT_TOKEN";
// Longest line read from the agent, line feed included.
inline constexpr std::size_t kAgentLineLimit = 8 * 1024 * 1024;
// Longest answer written to the agent, line feed not included.
inline constexpr std::size_t kAgentAnswerLimit = 16 * 1024 * 1024;

// Where the bridge's requests go: the running application's loopback endpoint.
class AgentEndpoint {
  public:
    virtual ~AgentEndpoint() = default;
    // The endpoint's JSON-RPC answer to one message as compact JSON text, every object's members in ascending key
    // order, or the text of the failure.
    [[nodiscard]] virtual std::expected<std::string, std::string> forward(const contracts::JsonValue& message) = 0;
    // Called once the answer of the last forward went to the agent: what the endpoint may still do for it.
    virtual void finish() noexcept {}
};

// Makes the endpoint for a discovery file and token.
using AgentEndpointFactory =
    std::function<std::unique_ptr<AgentEndpoint>(const std::filesystem::path& discovery, const std::string& token)>;

// The running application's loopback endpoint, found through the discovery file afresh for every message; each
// message goes over a fresh connection once the server has proved it holds this run's key.
[[nodiscard]] std::unique_ptr<AgentEndpoint> loopback_agent_endpoint(const std::filesystem::path& discovery,
                                                                     const std::string& token);

// True when the first argument after the program is exactly "--agent-stdio".
[[nodiscard]] bool is_agent_stdio_mode(int argc, const char* const* argv) noexcept;

// The mode's entry: checks the arguments (after the program path) and the token (null when the variable is not
// set), runs the bridge and answers the exit code: 0 when standard input ended, 1 when the bridge failed, 2 for
// wrong arguments or a missing token. Texts go to `err`.
[[nodiscard]] int run_agent_stdio_mode(std::span<const std::string> args, const char* token, std::istream& in,
                                       std::ostream& out, std::ostream& err, const AgentEndpointFactory& endpoint);

// The bridge's loop over `in` until it ends; the fatal failure's text otherwise.
[[nodiscard]] std::expected<void, std::string> run_agent_stdio_bridge(std::istream& in, std::ostream& out,
                                                                      AgentEndpoint& endpoint);

}  // namespace quillpost::desktop
