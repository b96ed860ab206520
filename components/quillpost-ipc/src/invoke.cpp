/*
 * Makes a Payload from text, as a JSON value where it parses and as raw bytes otherwise, and words
 * the answer for an unknown command.
 */
#include "quillpost/ipc/invoke.hpp"

#include <cstring>

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::ipc {

Payload payload_from_text(std::string_view text) {
    auto parsed = contracts::json::parse_json_value(text);
    if (parsed) return Payload(std::move(*parsed));
    RawPayload raw;
    raw.bytes.resize(text.size());
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!text.empty()) std::memcpy(raw.bytes.data(), text.data(), text.size());
    return Payload(std::move(raw));
}

std::string command_not_found_text(std::string_view command) {
    std::string text = "Command ";
    text += command;
    text += " not found";
    return text;
}

}  // namespace quillpost::ipc
