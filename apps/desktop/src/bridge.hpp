#pragma once
// The bridge's transport between the page and the native side: a request is one JSON text {"id", "cmd", "args"}
// posted to the web view's script message handler; its answer, and every event, go back as a script evaluated in
// the page. The commands behind it are a CommandHandler. Brings in Boost.Asio.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/runtime/wait_queue.hpp"

namespace quillpost::desktop {

// The name of the script message handler the page posts to.
inline constexpr std::string_view kBridgeHandlerName = "quillpost";

struct BridgeRequest {
    std::uint64_t id = 0;
    std::string command;
    contracts::JsonValue args;  // always an object
};

// An answer: the result's JSON text, the command's error record, or a frame error text for a request that no
// command took (unknown name, unreadable arguments).
struct CommandAnswer {
    std::expected<std::string, contracts::CoreError> outcome;
    static CommandAnswer frame(std::string message);
    bool is_frame_error = false;
    std::string frame_message;
};

class CommandHandler {
  public:
    virtual ~CommandHandler() = default;
    // Runs the command on the runtime.
    [[nodiscard]] virtual contracts::runtime::Awaitable<CommandAnswer> invoke(std::string command,
                                                                              contracts::JsonValue args) = 0;
};

// Nothing when the text is no object with a positive integer "id", a string "cmd" and an object (or absent)
// "args".
[[nodiscard]] std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text);

// The script that settles request `id` in the page.
[[nodiscard]] std::string answer_script(std::uint64_t id, const CommandAnswer& answer);
// The script that delivers an event to the page's listeners.
[[nodiscard]] std::string event_script(std::string_view name, std::string_view payload_json);

}  // namespace quillpost::desktop
