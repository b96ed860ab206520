#pragma once
// The user-facing texts of the Google provider, each once.

#include <string_view>

namespace quillpost::gmail::texts {

// Google Calendar events read as iCalendar.
inline constexpr std::string_view kIncompleteGoogleResponse = "Incomplete Google response";
inline constexpr std::string_view kInvalidGoogleCalendarDate = "Invalid Google calendar date";
inline constexpr std::string_view kInvalidGoogleCalendarTime = "Invalid Google calendar time";
inline constexpr std::string_view kRecurrenceUnknownZone = "Google recurrence with an unrecognized timezone";
inline constexpr std::string_view kRecurrenceInRepeatedHour =
    "Google recurrence starting in the second occurrence of a daylight-saving overlap";
inline constexpr std::string_view kInvalidGoogleRecurrence = "Invalid Google recurrence";
inline constexpr std::string_view kInvalidAllDayRecurrenceEnd = "Invalid Google all-day recurrence end";
inline constexpr std::string_view kUnknownAllDayRecurrenceZone = "Unknown Google all-day recurrence timezone";
inline constexpr std::string_view kInvalidGoogleReminder = "Invalid Google reminder";
inline constexpr std::string_view kInvalidGoogleAttendee = "Invalid Google attendee";

// Events written to Google Calendar.
inline constexpr std::string_view kDetachedExceptions = "Editing or importing a Google series with detached exceptions";
inline constexpr std::string_view kCalendarAttachments = "Adding calendar attachments through Google Drive";
inline constexpr std::string_view kDelegatedAttendance = "Delegated Google attendance";
inline constexpr std::string_view kReminderLimits = "Google supports up to five reminders within four weeks";
inline constexpr std::string_view kCalendarPropertyUnsafe =
    "This calendar property cannot be represented by Google safely";

// Google contacts.
inline constexpr std::string_view kInvalidGoogleContactIdentifier = "Invalid Google contact identifier";

// Google Tasks.
inline constexpr std::string_view kInvalidGoogleTaskDate = "Invalid Google task date";
inline constexpr std::string_view kInvalidGoogleTaskCompletionDate = "Invalid Google task completion date";
inline constexpr std::string_view kGoogleTasksLimits =
    "Google Tasks supports title, notes, date-only due dates and completion";
inline constexpr std::string_view kGoogleTaskPropertyUnsafe = "This task property cannot be represented by Google safely";
inline constexpr std::string_view kGoogleTaskDueTime = "Google Tasks due dates have no time of day";

}  // namespace quillpost::gmail::texts
