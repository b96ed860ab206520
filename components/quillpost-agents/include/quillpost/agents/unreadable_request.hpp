#pragma once
// What the stdio bridge can still read of a line that its JSON reader refuses. A line can be JSON and still be
// refused: nested deeper than the reader goes, or holding a lone UTF-16 surrogate ("\ud800"), which is no Unicode
// text. Its request's id is then read by a scan of one pass without recursion, so that the agent's client can match
// the error to its request instead of waiting for it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::agents {

enum class UnreadableJson : std::uint8_t {
    NotJson,        // not JSON at all (or not UTF-8)
    TooDeep,        // JSON nested deeper than the reader goes
    LoneSurrogate,  // JSON whose text holds a lone UTF-16 surrogate
    Other,          // JSON the reader refuses for another reason (a number it cannot hold)
};

struct UnreadableRequest {
    UnreadableJson reason = UnreadableJson::NotJson;
    // The id of a JSON object whose "jsonrpc" is "2.0" and whose "id" is a string (of Unicode text) or an integer;
    // none otherwise.
    std::optional<contracts::JsonValue> id;
};

// Nesting the JSON reader reads; deeper is `TooDeep`.
inline constexpr std::size_t kReadableJsonDepth = 128;

[[nodiscard]] UnreadableRequest inspect_unreadable_request(std::string_view line);

}  // namespace quillpost::agents
