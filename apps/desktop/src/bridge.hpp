#pragma once
// The web view's side of the bridge: a request is one JSON text {"id", "cmd", "args"} posted to the script message
// handler "quillpost"; its answer, and every event, go back as a script evaluated in the page. The commands
// themselves are the dispatcher's (quillpost-ipc). Light header.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/ipc/invoke.hpp"

namespace quillpost::desktop {

// The name of the script message handler the page posts to.
inline constexpr std::string_view kBridgeHandlerName = "quillpost";

struct BridgeRequest {
    std::uint64_t id = 0;
    std::string command;
    contracts::JsonValue args;  // always an object
};

// An error when the text is no object with a positive integer "id", a string "cmd" and an object (or absent)
// "args".
[[nodiscard]] std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text);

// The script that settles request `id` in the page.
[[nodiscard]] std::string answer_script(std::uint64_t id, const ipc::Answer& answer);
// The script that delivers an event to the page's listeners.
[[nodiscard]] std::string event_script(std::string_view name, std::string_view payload_json);

}  // namespace quillpost::desktop
