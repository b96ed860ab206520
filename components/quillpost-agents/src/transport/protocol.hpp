#pragma once
// What one connection of the loopback endpoint says: the identity proof, the token check and one JSON-RPC request
// of the agent tool protocol; and the accept loop that serves the connections. Internal: brings in Boost.Asio.

#include <memory>
#include <string>
#include <string_view>

#include "access/handler.hpp"
#include "quillpost/contracts/runtime/semaphore.hpp"
#include "quillpost/contracts/runtime/timers.hpp"
#include "transport/http.hpp"
#include "transport/unproven_connections.hpp"

namespace quillpost::agents::transport {

inline constexpr std::string_view kServerProtocolVersion = "2025-11-25";

// True for the four protocol revisions the server speaks.
[[nodiscard]] bool is_supported_protocol_version(std::string_view version) noexcept;

[[nodiscard]] contracts::JsonValue jsonrpc_result(contracts::JsonValue id, contracts::JsonValue result);
[[nodiscard]] contracts::JsonValue jsonrpc_error(contracts::JsonValue id, std::int32_t code, std::string_view message);
[[nodiscard]] contracts::JsonValue tool_call_result(contracts::JsonValue value, bool is_error);
// The compact JSON text of jsonrpc_result(id, tool_call_result(value, is_error)), written without building it or
// changing the value, which the caller may free wherever it costs no one a wait.
[[nodiscard]] std::string tool_call_answer(const contracts::JsonValue& id, const contracts::JsonValue& value,
                                           bool is_error);
// A failed tool call's error as agent clients read it: code, message and retryable; the id of the message's text
// and its values are the page's, never the agent protocol's.
[[nodiscard]] contracts::JsonValue agent_error_value(const contracts::CoreError& error);

// The answer to one parsed JSON-RPC body as compact JSON text, in the session of the request's token; none for a
// message that takes none (a JSON-RPC response).
Awaitable<std::optional<std::string>> handle_jsonrpc(AgentRequestHandler& handler, const AgentSession& session,
                                                     const contracts::JsonValue& body);

// The places one connection holds: an unproven one until its token proved a grant, then a served one taken from
// `served_permits` (none there: the connection is answered that the server is busy).
struct ConnectionSlots {
    UnprovenConnections::Place unproven;
    std::optional<contracts::runtime::SemaphorePermit> served;
    std::shared_ptr<contracts::runtime::FairSemaphore> served_permits;
};

// One connection: identity request, then the JSON-RPC request; ends after the answer.
Awaitable<void> serve_agent_connection(tcp::socket& socket, ConnectionSlots& slots, std::string server_key,
                                       std::string bound_host, std::shared_ptr<AgentRequestHandler> handler,
                                       contracts::runtime::Timers& timers);

// Accepts until the listener fails (running out of descriptors is no failure: the oldest unproven connection is
// ended to free one): loopback peers only. A connection that has not yet proven a grant holds no served place; of
// those, at most unproven_connection_cap() are open at once, each head within 2 s, and a newcomer over the cap ends
// the oldest, which is answered 503 with the busy text. At most 16 that proved a grant are served at once; a client
// over that limit is answered 503 with the busy text. Each connection lives at most 60 s from its acceptance.
// `timers` must outlive the loop and its connections.
Awaitable<void> accept_agent_connections(tcp::acceptor listener, std::string server_key,
                                         std::shared_ptr<AgentRequestHandler> handler,
                                         contracts::runtime::Timers& timers);

}  // namespace quillpost::agents::transport
