#pragma once
// The records that cross the assistant's boundaries: the form the local model must give its plan in (the schema and
// its strict reader, the limits of one action), the user's choices read from the page, and the outcomes stored as
// the results of action receipts.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/json/error.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/assistant_execution.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::ai {

// One action as the model returns it. Every field is required; an empty text means "not given".
struct RawAction {
    contracts::AssistantActionKind kind{};
    // "draft", or "send" for a mail kind; it grants nothing, the assistant rules decide what may be sent.
    std::string delivery;
    std::string recipient;
    std::string account;
    std::string subject;
    std::string body;
    std::string title;
    std::string start;
    std::string end;
    std::string calendar;
    std::vector<std::string> attendees;
    std::string location;
    std::string meeting_url;
    std::string question;
    std::string search_query;
    friend bool operator==(const RawAction&, const RawAction&) = default;
};
QUILLPOST_RECORD(RawAction, (kind, delivery, recipient, account, subject, body, title, start, end, calendar, attendees,
                             location, meeting_url, question, search_query))

// The model's answer: its actions in order; an action's position is its `index` in choices and outcomes.
struct RawPlan {
    std::vector<RawAction> actions;
    friend bool operator==(const RawPlan&, const RawPlan&) = default;
};
QUILLPOST_RECORD(RawPlan, (actions))

inline constexpr std::size_t kMaxRawTextBytes = 8'000;
inline constexpr std::size_t kMaxRawAttendees = 20;
inline constexpr std::size_t kMaxRawAttendeeBytes = 128;
inline constexpr std::size_t kMaxPlanActions = 3;

// ComposeMail, ReplyMail or ReviseDraft.
[[nodiscard]] bool is_mail_kind(contracts::AssistantActionKind kind) noexcept;

// The JSON schema the planning request names as the required form of the answer; built at each call.
[[nodiscard]] contracts::JsonValue assistant_plan_schema();

// Reads the model's answer strictly: one member "actions" (or an array holding only the actions array), each action
// with exactly the fifteen fields (or an array of their values in order), nothing after the value but white space.
// The first fault refuses the whole answer; nothing is repaired.
[[nodiscard]] std::expected<RawPlan, contracts::json::JsonError> read_raw_plan(std::string_view text);

// `delivery` is "draft", or "send" with a mail kind; every other text at most 8,000 bytes; at most 20 attendees of
// at most 128 bytes each; no NUL anywhere.
[[nodiscard]] bool raw_action_within_limits(const RawAction& action) noexcept;

// The user's choices, from the `choices` member of an execution request.
[[nodiscard]] std::expected<std::vector<contracts::AssistantActionChoice>, contracts::json::JsonError>
read_action_choices(const contracts::JsonValue& choices);
// The same from JSON text, where a member given twice is refused too.
[[nodiscard]] std::expected<std::vector<contracts::AssistantActionChoice>, contracts::json::JsonError>
read_action_choices_text(std::string_view text);

// The stored form of an outcome, the result JSON of its action's receipt: members in ascending order of their names.
[[nodiscard]] contracts::JsonValue outcome_to_json(const contracts::AssistantActionOutcome& outcome);

// Reads a stored result back; members of other names are ignored, a member given twice is refused.
[[nodiscard]] std::expected<contracts::AssistantActionOutcome, contracts::json::JsonError> read_stored_outcome_text(
    std::string_view text);
// The same from the receipt's result as the store hands it back (a parsed value, whose repeats are already gone).
[[nodiscard]] std::expected<contracts::AssistantActionOutcome, contracts::json::JsonError> read_stored_outcome(
    const contracts::JsonValue& value);

// A JSON array holding each text as a string, in order.
[[nodiscard]] contracts::JsonValue text_list_value(const std::vector<std::string>& texts);

}  // namespace quillpost::ai

namespace quillpost::contracts::json {

template <>
struct RecordTraits<ai::RawAction> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

template <>
struct RecordTraits<ai::RawPlan> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 0> defaulted_fields{};
};

}  // namespace quillpost::contracts::json
