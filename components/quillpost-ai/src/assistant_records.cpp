/*
 * Defines the JSON side of assistant records: the schema for a plan answer, the readers that turn
 * JSON into typed values, and the limits applied after parsing. An answer shaped by
 * assistant_plan_schema goes through read_raw_plan, and raw_action_within_limits then judges one
 * parsed action at a time. Choices and outcomes can be read either from text or from an already
 * parsed JsonValue. Nothing here keeps state, and readers report failure as a JsonError.
 */
#include "quillpost/ai/assistant_records.hpp"

#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::ai {

using contracts::AssistantActionKind;
using contracts::JsonValue;

namespace {

// Feeds both the property list and the required list of the schema, so a name added here becomes a
// mandatory string unless action_schema gives it another type. A field that does not apply to an
// action can still be sent as an empty string, because the schema sets no minimum length.
constexpr std::string_view kActionFields[] = {"kind",     "delivery", "attendees",   "recipient", "account",
                                              "subject",  "body",     "title",       "start",     "end",
                                              "calendar", "location", "meeting_url", "question",  "search_query"};

JsonValue string_type() {
    return JsonValue::Object{{"type", "string"}};
}

JsonValue action_schema() {
    JsonValue::Array kinds;
    for (const auto kind :
         {AssistantActionKind::ComposeMail, AssistantActionKind::ReplyMail, AssistantActionKind::ReviseDraft,
          AssistantActionKind::CreateEvent, AssistantActionKind::SummarizeThread, AssistantActionKind::FindMail,
          AssistantActionKind::NeedsClarification}) {
        kinds.emplace_back(contracts::json::enum_json_name(kind));
    }
    JsonValue::Object properties;
    // Gives every field the plain string type first; the three assignments after the loop replace
    // the entries for kind, delivery and attendees.
    for (const auto field : kActionFields) properties.emplace(std::string(field), string_type());
    properties["kind"] = JsonValue::Object{{"type", "string"}, {"enum", std::move(kinds)}};
    // The schema accepts "send" for every kind. That it belongs to mail alone is checked later, in
    // raw_action_within_limits.
    properties["delivery"] = JsonValue::Object{{"type", "string"}, {"enum", JsonValue::Array{"draft", "send"}}};
    properties["attendees"] = JsonValue::Object{
        {"type", "array"}, {"items", string_type()}, {"maxItems", static_cast<std::uint64_t>(kMaxRawAttendees)}};
    JsonValue::Array required;
    for (const auto field : kActionFields) required.emplace_back(field);
    return JsonValue::Object{{"type", "object"},
                             {"properties", std::move(properties)},
                             {"required", std::move(required)},
                             {"additionalProperties", false}};
}

// The limit counts bytes, not characters, and is inclusive. A NUL anywhere in the text refuses it,
// however short it is.
bool text_within_limit(std::string_view text, std::size_t limit) noexcept {
    return text.size() <= limit && text.find('\0') == std::string_view::npos;
}

}  // namespace

// Decides which kinds may carry the delivery "send"; an action of another kind passes the limits
// only as "draft".
bool is_mail_kind(AssistantActionKind kind) noexcept {
    return kind == AssistantActionKind::ComposeMail || kind == AssistantActionKind::ReplyMail ||
           kind == AssistantActionKind::ReviseDraft;
}

// An empty actions array does not match, and an object may hold no member besides actions.
// NeedsClarification is among the kinds, so a request that cannot be planned yet still fits in one
// action.
JsonValue assistant_plan_schema() {
    JsonValue actions = JsonValue::Object{{"type", "array"},
                                          {"items", action_schema()},
                                          {"minItems", std::uint64_t{1}},
                                          {"maxItems", static_cast<std::uint64_t>(kMaxPlanActions)}};
    return JsonValue::Object{{"type", "object"},
                             {"properties", JsonValue::Object{{"actions", std::move(actions)}}},
                             {"required", JsonValue::Array{"actions"}},
                             {"additionalProperties", false}};
}

std::expected<RawPlan, contracts::json::JsonError> read_raw_plan(std::string_view text) {
    return contracts::json::read_json_text<RawPlan>(text);
}

// The schema puts no length on strings, so sizes are checked here on the parsed values. The
// attendee count is checked again, which makes the limit hold whether or not the answer followed
// the schema.
bool raw_action_within_limits(const RawAction& action) noexcept {
    // ReplyMail with "send" passes and CreateEvent with "send" fails. Any other spelling, such as
    // "Send", fails for every kind.
    if (action.delivery != "draft" && !(action.delivery == "send" && is_mail_kind(action.kind))) return false;
    for (const std::string* text :
         {&action.recipient, &action.account, &action.subject, &action.body, &action.title, &action.start, &action.end,
          &action.calendar, &action.location, &action.meeting_url, &action.question, &action.search_query}) {
        if (!text_within_limit(*text, kMaxRawTextBytes)) return false;
    }
    // Counting first bounds the loop below, where each attendee has a byte limit separate from
    // that of the other texts.
    if (action.attendees.size() > kMaxRawAttendees) return false;
    for (const auto& attendee : action.attendees) {
        if (!text_within_limit(attendee, kMaxRawAttendeeBytes)) return false;
    }
    return true;
}

std::expected<std::vector<contracts::AssistantActionChoice>, contracts::json::JsonError> read_action_choices(
    const JsonValue& choices) {
    return contracts::json::read_json_value<std::vector<contracts::AssistantActionChoice>>(choices);
}

std::expected<std::vector<contracts::AssistantActionChoice>, contracts::json::JsonError> read_action_choices_text(
    std::string_view text) {
    return contracts::json::read_json_text<std::vector<contracts::AssistantActionChoice>>(text);
}

JsonValue outcome_to_json(const contracts::AssistantActionOutcome& outcome) {
    // A JsonValue object keeps its members in ascending order of their names: the stored form.
    return contracts::json::to_json_value(outcome);
}

std::expected<contracts::AssistantActionOutcome, contracts::json::JsonError> read_stored_outcome_text(
    std::string_view text) {
    return contracts::json::read_json_text<contracts::AssistantActionOutcome>(text);
}

std::expected<contracts::AssistantActionOutcome, contracts::json::JsonError> read_stored_outcome(
    const JsonValue& value) {
    return contracts::json::read_json_value<contracts::AssistantActionOutcome>(value);
}

// Order and duplicates are kept, and an empty list becomes an empty array, not null.
JsonValue text_list_value(const std::vector<std::string>& texts) {
    JsonValue::Array out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.emplace_back(text);
    return out;
}

}  // namespace quillpost::ai
