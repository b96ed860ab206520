#pragma once
// Google Calendar event resources as iCalendar: one event (a series master or one changed or cancelled occurrence)
// becomes the content lines of one VEVENT. Pure: nothing here sends a request.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/model/json_value.hpp"
#include "quillpost/contracts/provider_error.hpp"
#include "quillpost/ical/zone.hpp"

namespace quillpost::gmail {

// The content lines of one VEVENT (without BEGIN/END and without line ends, not folded), in a fixed order.
// `default_reminders` are the calendar's defaults, used when the event says "useDefault".
[[nodiscard]] std::expected<std::vector<std::string>, contracts::ProviderError> google_event_to_ical(
    const contracts::JsonValue& event, std::string_view uid, const std::vector<contracts::JsonValue>& default_reminders,
    std::optional<std::string_view> calendar_time_zone);

// An event resource's iCalendar text as the body of a Google Calendar event, with the UID of its one VEVENT.
// What Google cannot hold faithfully is refused with Unsupported rather than cut down.
struct GoogleEventBody {
    std::string uid;
    contracts::JsonValue body;
};
[[nodiscard]] std::expected<GoogleEventBody, contracts::ProviderError> google_event_json(std::string_view ical);

// One DTSTART, DTEND or RECURRENCE-ID line from a Google time object ("date", or "dateTime" with "timeZone").
// A recurring start must name a zone the database knows and must not lie in the second pass of a repeated hour;
// any other time that cannot keep its zone is written in UTC.
[[nodiscard]] std::expected<std::string, contracts::ProviderError> google_time_property(
    std::string_view name, const contracts::JsonValue& time, bool recurring);

// A zone of the database by its exact name (links included), or a fixed "GMT+hh:00"/"GMT-hh:00" as Etc/GMT-h/+h.
[[nodiscard]] std::optional<ical::Zone> resolve_google_timezone(std::string_view name);

[[nodiscard]] std::expected<std::string, contracts::ProviderError> check_google_attendee_email(std::string_view text);

// TEXT value escaping: backslash, ";", "," and line feeds escaped, carriage returns dropped.
[[nodiscard]] std::string escape_ical_text(std::string_view text);
// Parameter value escaping (RFC 6868 carets), without the quotes: "^" "^^", '"' "^'", LF "^n", CR dropped.
[[nodiscard]] std::string escape_ical_param(std::string_view text);

}  // namespace quillpost::gmail
