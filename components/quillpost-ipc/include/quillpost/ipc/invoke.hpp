#pragma once
// How a call of the page enters the bridge: the command's name, its arguments and a one-shot reply. The transport
// (the desktop shell's web view, or an in-process one in tests) builds an Invoke for every call of the page and
// hands it to the Dispatcher. Light header: no Boost, no Asio.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::ipc {

// A payload that is not JSON: no argument can be read from it.
struct RawPayload {
    std::vector<std::byte> bytes;
};

// Normally a JSON object whose members are the command's arguments by key.
using Payload = std::variant<contracts::JsonValue, RawPayload>;

// The single answer to a call: resolved with the JSON text of the result ("null" when there is none), or rejected
// with a JSON value: a CoreError object {"code","message","retryable"}, or a JSON string holding the text of a
// failure of the command frame itself.
struct Answer {
    bool resolved = false;
    std::string json;

    friend bool operator==(const Answer&, const Answer&) = default;
};

// Called exactly once per served call, from whichever thread the command ends on. The transport takes it back to
// the page's pending call.
using Reply = std::move_only_function<void(Answer)>;

struct Invoke {
    std::string command;  // compared byte for byte
    Payload payload;
    Reply reply;
    // The label of the window whose page called ("main", "settings", …); empty when the caller is no window.
    std::string window;
};

// The payload from the JSON text the page sent; text that does not parse as JSON becomes a raw payload.
[[nodiscard]] Payload payload_from_text(std::string_view text);

// The text the transport rejects a call with when the dispatcher did not take it.
[[nodiscard]] std::string command_not_found_text(std::string_view command);

}  // namespace quillpost::ipc
