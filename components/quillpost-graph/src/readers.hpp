#pragma once
// Readers of Graph JSON resources: required members, messages as summaries, recipients, listed references, and the
// small value rules they share. All are pure; every defect is the invalid-response error unless noted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"

namespace quillpost::graph {

// The members asked for wherever a message is read as a summary.
inline constexpr std::string_view kGraphMessageSelect =
    "id,changeKey,parentFolderId,internetMessageId,conversationId,receivedDateTime,sentDateTime,from,toRecipients,"
    "ccRecipients,bccRecipients,replyTo,subject,bodyPreview,isRead,isDraft,flag,categories,importance,hasAttachments";

// The member's text when `value` is an object and the member a non-empty string.
[[nodiscard]] contracts::ProviderResult<std::string> graph_string_field(const contracts::JsonValue& value,
                                                                        std::string_view name);

// The value, or the invalid-response error when absent.
template <class T>
[[nodiscard]] contracts::ProviderResult<T> require_graph_value(std::optional<T> value);

// The member as an RFC 3339 date-time in UTC: "T", "t" or a space between date and time, an optional fraction, and
// "Z", "z" or a numeric offset required.
[[nodiscard]] contracts::ProviderResult<contracts::DateTime> graph_required_date_time(
    const contracts::JsonValue& object, std::string_view name);
[[nodiscard]] std::optional<contracts::DateTime> read_graph_date_time(std::string_view text);

// Every "<" and ">" removed from both ends; the middle is kept.
[[nodiscard]] std::string trim_message_id_brackets(std::string_view text);

// True when the event's "changeKey" is not the expected one (a missing or non-text key counts as different).
[[nodiscard]] bool change_key_differs(const std::optional<std::string>& expected, const contracts::JsonValue& event);

// null or absent: none; an array: its elements; any other value: one recipient.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::Address>> graph_read_recipients(
    const contracts::JsonValue* value);

// One Graph message read under `folder`. A message of another parent folder is Conflict.
[[nodiscard]] contracts::ProviderResult<contracts::MessageSummary> graph_read_message(
    contracts::LocalId account, const contracts::RemoteRef& folder, const contracts::JsonValue& message);

// One element of a message listing as a reference without revision.
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> graph_read_message_ref(
    contracts::LocalId account, const contracts::JsonValue& element);

template <class T>
contracts::ProviderResult<T> require_graph_value(std::optional<T> value) {
    if (!value) return std::unexpected(invalid_graph_response());
    return std::move(*value);
}

}  // namespace quillpost::graph
