#pragma once
// The records an agent receives and sends, in their JSON forms: every record through the shared encoding, its
// objects written with their keys in ascending byte order, identifiers as decimal strings, digests as arrays of 32
// numbers, instants as UTC text ending in Z. A record argument that does not read is "Invalid agent request fields"
// (the reader's own detail never reaches an agent).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/event_input.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/task.hpp"

namespace quillpost::agents {

namespace detail {
inline void add_members(contracts::JsonValue::Object&) {}
template <class... Rest>
void add_members(contracts::JsonValue::Object& object, std::string_view key, contracts::JsonValue value,
                 Rest&&... rest) {
    object.insert_or_assign(std::string(key), std::move(value));
    add_members(object, std::forward<Rest>(rest)...);
}
}  // namespace detail

// An object of keys and values given in turn, each value moved in: an initializer list would copy every value, a
// page of rows or a message's text among them.
template <class... Members>
[[nodiscard]] contracts::JsonValue object_of(Members&&... members) {
    contracts::JsonValue::Object object;
    detail::add_members(object, std::forward<Members>(members)...);
    return contracts::JsonValue(std::move(object));
}

// The 28 keys of a stored message.
[[nodiscard]] contracts::JsonValue message_to_json(const contracts::Message& message);
// The 26 keys of an event.
[[nodiscard]] contracts::JsonValue event_to_json(const contracts::Event& event);
// {"event", "revision"}: the event and the revision an edit must send back.
[[nodiscard]] contracts::JsonValue event_detail_to_json(const contracts::EventDetail& detail);
// The 14 keys of a draft, its options with all six keys.
[[nodiscard]] contracts::JsonValue draft_to_json(const contracts::Draft& draft);

// A draft: an object or a positional array; unknown keys refused, options and attachments alike.
[[nodiscard]] std::expected<contracts::Draft, contracts::CoreError> draft_from_json(const contracts::JsonValue& value);
// An event draft: every one of its 21 keys given, unknown keys refused at the top.
[[nodiscard]] std::expected<contracts::EventDraft, contracts::CoreError> event_draft_from_json(
    const contracts::JsonValue& value);

// The drafts of contacts_upsert and tasks_upsert, whose member names the dispatcher has checked.
[[nodiscard]] std::expected<contracts::ContactDraft, contracts::CoreError> contact_draft_from_json(
    const contracts::JsonValue& value);
[[nodiscard]] std::expected<contracts::TaskDraft, contracts::CoreError> task_draft_from_json(
    const contracts::JsonValue& value);

}  // namespace quillpost::agents
