#pragma once
// What the page sends to execute an approved assistant plan (the user's choices per action) and what it gets back
// (one outcome per action, gathered in a receipt).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/json/traits.hpp"
#include "quillpost/contracts/model/json_value.hpp"

namespace quillpost::contracts {

// The user's decisions for one action of a plan.
struct AssistantActionChoice {
    // The action's position in the plan, from 0.
    std::uint8_t index = 0;
    std::optional<LocalId> account_id;
    std::optional<LocalId> calendar_id;
    std::optional<std::string> location;
    // The exact address chosen or typed for the mail's recipient.
    std::optional<std::string> recipient_email;
    std::vector<std::string> attendee_emails;
    // Send now (true) or save a draft (false); none when the user made no choice.
    std::optional<bool> send_now;
    // An appointment's times as the user set them, in place of the proposed ones; none keeps the proposal.
    std::optional<DateTime> start;
    std::optional<DateTime> end;
    friend bool operator==(const AssistantActionChoice&, const AssistantActionChoice&) = default;
};
QUILLPOST_RECORD(AssistantActionChoice,
                 (index, account_id, calendar_id, location, recipient_email, attendee_emails, send_now, start, end))

// The result of one action: `status` is "draft_created", "event_created", "queued", "review_required", "summary" or
// "search_results", and `message` the text for the user that goes with it.
struct AssistantActionOutcome {
    std::uint8_t index = 0;
    std::string status;
    std::string message;
    std::optional<LocalId> draft_id;
    std::optional<LocalId> event_id;
    std::vector<LocalId> search_ids;
    // The catalogue id of the message's text and the values of its places, as CoreError carries them; both empty
    // for words the program did not write (a summary, the model's question).
    std::string text;
    std::vector<JsonValue> args;
    friend bool operator==(const AssistantActionOutcome&, const AssistantActionOutcome&) = default;
};
QUILLPOST_RECORD(AssistantActionOutcome, (index, status, message, draft_id, event_id, search_ids, text, args))

// The page's request to carry out actions of a plan the user reviewed.
struct AssistantExecuteInput {
    std::string plan_id;
    // Must be the plan's own; with each action's place it keys the action's receipt.
    std::string request_id;
    std::vector<AssistantActionChoice> choices;
    // The user approved exactly these actions now, which stands in for the rules and the instruction's wording.
    bool approve_once = false;
    // The places of the actions to carry out; none: every action of the plan.
    std::optional<std::vector<std::uint8_t>> action_indices;
    friend bool operator==(const AssistantExecuteInput&, const AssistantExecuteInput&) = default;
};
QUILLPOST_RECORD(AssistantExecuteInput, (plan_id, request_id, choices, approve_once, action_indices))

// The answer of an execution request: one outcome for each action of the request.
struct AssistantReceipt {
    std::string plan_id;
    std::string request_id;
    std::vector<AssistantActionOutcome> outcomes;
    friend bool operator==(const AssistantReceipt&, const AssistantReceipt&) = default;
};
QUILLPOST_RECORD(AssistantReceipt, (plan_id, request_id, outcomes))

}  // namespace quillpost::contracts

namespace quillpost::contracts::json {

template <>
struct RecordTraits<AssistantActionChoice> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    // Only an appointment's choice has times, so every other choice leaves them out, in the array form too.
    static constexpr std::array<std::string_view, 4> defaulted_fields{"location", "send_now", "start", "end"};
};

template <>
struct RecordTraits<AssistantActionOutcome> {
    static constexpr std::array<std::string_view, 2> defaulted_fields{"text", "args"};
    static constexpr std::array<std::string_view, 2> omitted_when_default{"text", "args"};
};

template <>
struct RecordTraits<AssistantExecuteInput> {
    static constexpr bool refuses_unknown_keys = true;
    static constexpr bool write_sorted = false;
    static constexpr std::array<std::string_view, 1> defaulted_fields{"action_indices"};
};

}  // namespace quillpost::contracts::json
