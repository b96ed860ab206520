/*
 * Converts agent records between their contract types and JSON through the shared encoding.
 * Writing gives a plain value, while reading a draft can fail and goes through one shared
 * template, so that a bad draft of whatever kind gets the same answer.
 */
#include "tools/records.hpp"

#include "quillpost/agents/texts.hpp"
#include "quillpost/contracts/json/encoding.hpp"

namespace quillpost::agents {

namespace {

// T appears only in the return type, so each caller has to name it. A record is returned whole or
// not at all.
template <class T>
[[nodiscard]] std::expected<T, contracts::CoreError> read_agent_record(const contracts::JsonValue& value) {
    auto read = contracts::json::read_json_value<T>(value);
    // The reader's error is dropped on purpose here; passing it on would show its detail to the
    // agent.
    if (!read) return std::unexpected(contracts::protocol_core_error(texts::kInvalidRequestFields));
    return std::move(*read);
}

}  // namespace

contracts::JsonValue message_to_json(const contracts::Message& message) {
    return contracts::json::to_json_value(message);
}

contracts::JsonValue event_to_json(const contracts::Event& event) {
    return contracts::json::to_json_value(event);
}

contracts::JsonValue event_detail_to_json(const contracts::EventDetail& detail) {
    return contracts::json::to_json_value(detail);
}

contracts::JsonValue draft_to_json(const contracts::Draft& draft) {
    return contracts::json::to_json_value(draft);
}

std::expected<contracts::Draft, contracts::CoreError> draft_from_json(const contracts::JsonValue& value) {
    return read_agent_record<contracts::Draft>(value);
}

std::expected<contracts::EventDraft, contracts::CoreError> event_draft_from_json(const contracts::JsonValue& value) {
    return read_agent_record<contracts::EventDraft>(value);
}

std::expected<contracts::ContactDraft, contracts::CoreError> contact_draft_from_json(const contracts::JsonValue& value) {
    return read_agent_record<contracts::ContactDraft>(value);
}

std::expected<contracts::TaskDraft, contracts::CoreError> task_draft_from_json(const contracts::JsonValue& value) {
    return read_agent_record<contracts::TaskDraft>(value);
}

}  // namespace quillpost::agents
