#pragma once
// Whether the user's own words (quotations removed, lower-cased) ask for what the model proposed: sending now,
// saving a draft, an action of this kind for these people. English and Dutch, with a few French and German sending
// phrases. Nothing the model or a message wrote counts.

#include <string_view>

#include "quillpost/contracts/model/assistant.hpp"

namespace quillpost::ai {

// The instruction names the action's kind, and for a new mail its recipient, for an appointment every attendee.
[[nodiscard]] bool instruction_mentions_action(std::string_view instruction, const contracts::AssistantAction& action);

// The instruction asks that mail be sent, with no delay, condition, time, approval, negation or draft in it.
[[nodiscard]] bool is_explicit_send_request(std::string_view instruction);

// An explicit send request that begins with a send-now phrase followed by more text, in one plain sentence.
[[nodiscard]] bool is_send_now_request(std::string_view instruction);

// The instruction asks that a draft be saved.
[[nodiscard]] bool is_save_draft_request(std::string_view instruction);

}  // namespace quillpost::ai
