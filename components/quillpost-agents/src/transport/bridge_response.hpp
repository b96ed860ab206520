#pragma once
// The bridge's strict reader of one endpoint answer: status line, a head of at most 8 KiB, a Content-Length of at
// most 16 MiB, no transfer encoding, a JSON body. Internal: brings in Boost.Asio.

#include <expected>
#include <string>

#include "transport/http.hpp"

namespace quillpost::agents::transport {

// The JSON body of a 200 answer as compact JSON text, every object's members in ascending key order (the body
// itself when it is already so written), or the failure's text for the agent.
Awaitable<std::expected<std::string, std::string>> read_bridge_response(BufferedReader& reader);

}  // namespace quillpost::agents::transport
