#pragma once
// Graph event resources read as iCalendar: one event object becomes one VCALENDAR with one VEVENT. Every read of
// events asks Graph for UTC times, so the start and end are UTC wall-clock times.

#include <string>
#include <string_view>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/date_range.hpp"
#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/collab_requests.hpp"

namespace quillpost::graph {

// The single-value extended property that carries the UID the application gave an event it created.
inline constexpr std::string_view kCalendarUidPropertyId =
    "String {bf1f8742-cb4b-4b2b-b350-55902e4712b9} Name QuillpostCalendarUid";
// Marks text made from one occurrence or changed occurrence of a recurring series.
inline constexpr std::string_view kOccurrenceMarker = "X-QUILLPOST-GRAPH-OCCURRENCE:TRUE";
inline constexpr std::string_view kGraphProdId = "-//Quillpost//Microsoft Graph//EN";
// Longest reminder Graph keeps: 28 days.
inline constexpr std::int64_t kMaxReminderMinutes = 40320;

// The event as the store keeps it: this account's reference (revision: the "changeKey"), its UID (the application's
// UID property, else "iCalUId") and its iCalendar text. Every structural defect is the invalid-response error.
[[nodiscard]] contracts::ProviderResult<contracts::ResourceChange> graph_event_to_ical(
    contracts::LocalId account, const contracts::JsonValue& event);

// The event's description as plain text: an HTML body is read as a message would be, any other body as it is.
[[nodiscard]] contracts::ProviderResult<std::string> graph_event_body_text(const contracts::JsonValue& event);

// A dateTimeTimeZone in UTC ("UTC" or "Etc/UTC"; "%Y-%m-%dT%H:%M:%S" with an optional fraction, no offset).
[[nodiscard]] contracts::ProviderResult<contracts::DateTime> graph_parse_utc_date_time(
    const contracts::JsonValue& value);

// The member's text when `value` is an object and the member a string; otherwise empty.
[[nodiscard]] std::string graph_text_field(const contracts::JsonValue& value, std::string_view key);

// A quoted iCalendar parameter value with RFC 6868 caret escapes.
[[nodiscard]] std::string graph_ical_escape_param(std::string_view text);
// An iCalendar TEXT value (carriage returns dropped).
[[nodiscard]] std::string graph_ical_escape_text(std::string_view text);

}  // namespace quillpost::graph

namespace quillpost::graph {
class GraphProvider;
// One delta pass over the default calendar's window; the checkpoint is a DeltaCursor text.
[[nodiscard]] contracts::ProviderResult<contracts::ResourceDelta> graph_calendar_sync(
    const GraphProvider& provider, const std::string& calendar, const contracts::DateRange& window,
    const std::optional<std::string>& checkpoint, const contracts::CancelToken& cancel);
}  // namespace quillpost::graph
