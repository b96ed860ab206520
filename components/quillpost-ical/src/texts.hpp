#pragma once
// The user-facing texts of the calendar format, each once. Most name what failed; an Unsupported failure
// carries the feature that is not offered.

#include <string_view>

namespace quillpost::ical::texts {

inline constexpr std::string_view kAddingCalendarAttachmentsRequiresSource =
    "Adding calendar attachments requires source content";
inline constexpr std::string_view kAlarmDurationOverflow = "Alarm duration overflow";
inline constexpr std::string_view kAllDayDatesUtcMidnight = "All-day dates use UTC midnight with no timezone";
inline constexpr std::string_view kAppointmentEndMustFollowStart = "Appointment end must follow its start";
inline constexpr std::string_view kCalendarAddressesOtherThanMailto = "Calendar addresses other than mailto";
inline constexpr std::string_view kCalendarAttendeeKind = "Calendar attendee kind";
inline constexpr std::string_view kCalendarAttendeeRole = "Calendar attendee role";
inline constexpr std::string_view kCalendarComponentLimitExceeded = "Calendar component limit exceeded";
inline constexpr std::string_view kCalendarComponentNotFoundEdit = "Calendar component not found for edit";
inline constexpr std::string_view kCalendarContainsNoEvents = "Calendar contains no events";
inline constexpr std::string_view kCalendarContentTooLarge = "Calendar content is too large";
inline constexpr std::string_view kCalendarDatesRequireWholeSeconds =
    "Calendar dates require whole seconds and years 1 through 9999";
inline constexpr std::string_view kCalendarDayAlarmTrigger = "Calendar-day alarm trigger";
inline constexpr std::string_view kCalendarEventIdentityMismatch = "Calendar event identity mismatch";
inline constexpr std::string_view kCalendarEventStatus = "Calendar event status";
inline constexpr std::string_view kCalendarParticipationStatus = "Calendar participation status";
inline constexpr std::string_view kCalendarTransparency = "Calendar transparency";
inline constexpr std::string_view kCannotSerializeCalendarProperty = "Cannot serialize calendar property";
inline constexpr std::string_view kCannotSerializeChangedCalendarProperty =
    "Cannot serialize changed calendar property";
inline constexpr std::string_view kChangingCalendarAttachmentsRequiresSource =
    "Changing calendar attachments requires source content";
inline constexpr std::string_view kChangingRecurrenceWithDetachedOverrides =
    "Changing a recurrence pattern with existing detached overrides";
inline constexpr std::string_view kDtendMustFollowDtstart = "DTEND must follow DTSTART";
inline constexpr std::string_view kDtstartDtendSameValueType = "DTSTART and DTEND must use the same value type";
inline constexpr std::string_view kDuplicateEmbeddedCalendarTimezone = "Duplicate embedded calendar timezone";
inline constexpr std::string_view kDuplicateEventPropertyPreventsEditing =
    "Duplicate event property prevents safe editing";
inline constexpr std::string_view kDuplicateEventSequence = "Duplicate event sequence";
inline constexpr std::string_view kDuplicateEventUidRecurrenceId = "Duplicate event UID and recurrence ID";
inline constexpr std::string_view kEditingDuplicateCalendarParticipants = "Editing duplicate calendar participants";
inline constexpr std::string_view kEditingDuplicateCalendarProperties = "Editing duplicate calendar properties";
inline constexpr std::string_view kEditingMixedUidCalendarResources =
    "Editing unsupported or mixed-UID calendar resources";
inline constexpr std::string_view kEditingMultipleEventUids = "Editing multiple event UIDs";
inline constexpr std::string_view kEditingRecurrenceDatesExtraParameters =
    "Editing recurrence dates with extra parameters";
inline constexpr std::string_view kEditingRemindersWithUnrepresentedAlarms =
    "Editing reminders with unrepresented alarm properties";
inline constexpr std::string_view kEditingTextAlternateRepresentation = "Editing text with an alternate representation";
inline constexpr std::string_view kEditingTextNonTextValue = "Editing text with a non-text value type";
inline constexpr std::string_view kEditingValuelessCalendarParameters = "Editing valueless calendar parameters";
inline constexpr std::string_view kEmbeddedEuropeanTimezoneBefore1996 = "Embedded European timezone before 1996";
inline constexpr std::string_view kEventDateOverflow = "Event date overflow";
inline constexpr std::string_view kEventDtstartRequired = "Event DTSTART is required";
inline constexpr std::string_view kEventDurationMustBePositive = "Event duration must be positive";
inline constexpr std::string_view kEventDurationOverflow = "Event duration overflow";
inline constexpr std::string_view kEventUidRequired = "Event UID is required";
inline constexpr std::string_view kExpectedOneCompleteVcalendar = "Expected one complete VCALENDAR";
inline constexpr std::string_view kIncompleteCalendarNesting = "Incomplete calendar nesting";
inline constexpr std::string_view kIncompleteTaskCalendar = "Incomplete task calendar";
inline constexpr std::string_view kInvalidCalendar = "Invalid calendar";
inline constexpr std::string_view kInvalidCalendarAddress = "Invalid calendar address";
inline constexpr std::string_view kInvalidCalendarCreationDate = "Invalid calendar creation date";
inline constexpr std::string_view kInvalidCalendarNesting = "Invalid calendar nesting";
inline constexpr std::string_view kInvalidCalendarNestingEdit = "Invalid calendar nesting for edit";
inline constexpr std::string_view kInvalidCalendarPropertyValue = "Invalid calendar property value";
inline constexpr std::string_view kInvalidCalendarRsvp = "Invalid calendar RSVP";
inline constexpr std::string_view kInvalidCalendarText =
    "Calendar text is too large or contains unsupported control characters";
inline constexpr std::string_view kInvalidEventDuration = "Invalid event duration";
inline constexpr std::string_view kInvalidExhaustedEventSequence = "Invalid or exhausted event sequence";
inline constexpr std::string_view kInvalidIcalendarDate = "Invalid iCalendar date";
inline constexpr std::string_view kInvalidIcalendarDateTimestamp = "Invalid iCalendar date or timestamp";
inline constexpr std::string_view kInvalidIcalendarSyntax = "Invalid iCalendar syntax";
inline constexpr std::string_view kInvalidIcalendarTimestamp = "Invalid iCalendar timestamp";
inline constexpr std::string_view kInvalidOccurrenceRangeLimit = "Invalid occurrence range or limit";
inline constexpr std::string_view kInvalidRecurrenceDate = "Invalid recurrence date";
inline constexpr std::string_view kInvalidRecurrenceIdentity = "Invalid recurrence identity";
inline constexpr std::string_view kInvalidRecurrenceRule = "Invalid recurrence rule";
inline constexpr std::string_view kInvalidReplacementProperty = "Invalid replacement property";
inline constexpr std::string_view kInvalidSourceProperty = "Invalid source property";
inline constexpr std::string_view kInvalidTaskCalendar = "Invalid task calendar";
inline constexpr std::string_view kInvalidTaskDate = "Invalid task date";
inline constexpr std::string_view kInvalidTaskNesting = "Invalid task nesting";
inline constexpr std::string_view kInvalidTaskNumber = "Invalid task number";
inline constexpr std::string_view kInvalidTaskStatus = "Invalid task status";
inline constexpr std::string_view kMeetingLinksMustUseHttps = "Meeting links must use HTTPS";
inline constexpr std::string_view kMeetingRoomMismatch = "Meeting provider and room ID do not match";
inline constexpr std::string_view kMissingAlarmTrigger = "Missing alarm trigger";
inline constexpr std::string_view kMissingReplacementComponent = "Missing replacement component";
inline constexpr std::string_view kMissingSourceComponent = "Missing source component";
inline constexpr std::string_view kNonDisplayRepeatingCalendarAlarm = "Non-display or repeating calendar alarm";
inline constexpr std::string_view kNonRelativeCalendarAlarm = "Non-relative calendar alarm";
inline constexpr std::string_view kOccurrenceLimitReached = "Occurrence limit reached; request a smaller range";
inline constexpr std::string_view kOccurrenceRangeOverflow = "Occurrence range overflow";
inline constexpr std::string_view kOneVtodoPerResource = "One VTODO per resource";
inline constexpr std::string_view kRangeOverridesLegacyExruleRecurrence = "Range overrides or legacy EXRULE recurrence";
inline constexpr std::string_view kRecurrenceDateInDaylightSavingGap = "Recurrence date falls in a daylight-saving gap";
inline constexpr std::string_view kRecurrenceDateOverflow = "Recurrence date overflow";
inline constexpr std::string_view kRecurrenceIdentityWrongType =
    "Recurrence identity uses the wrong value type or timezone";
inline constexpr std::string_view kRecurrenceLimitReached = "Recurrence limit reached; request a smaller range";
// No range helps: the rule needs more work before or inside the range than any expansion may take.
inline constexpr std::string_view kRecurrenceRuleTooCostly = "Recurrence rule needs too much work to expand";
inline constexpr std::string_view kSecondOccurrenceAmbiguousLocalTime = "Second occurrence of an ambiguous local time";
inline constexpr std::string_view kSelectOccurrenceToEditDetached =
    "Select an occurrence when editing a detached event";
inline constexpr std::string_view kStoredEventUidMismatch = "Stored event UID does not match its content";
inline constexpr std::string_view kSubMinuteCalendarAlarm = "Sub-minute calendar alarm";
inline constexpr std::string_view kTaskNestingExceedsLimits = "Task nesting exceeds limits";
inline constexpr std::string_view kTaskNumberOutsideRange = "Task number outside range";
inline constexpr std::string_view kTaskUidRequired = "Task UID is required";
inline constexpr std::string_view kTooManyCalendarParticipantsReminders = "Too many calendar participants or reminders";
inline constexpr std::string_view kTooManyCalendarRecurrenceDates = "Too many calendar recurrence dates";
inline constexpr std::string_view kTransferringThisRecurrenceRule = "Transferring this recurrence rule";
inline constexpr std::string_view kUnknownCalendarTimezone = "Unknown calendar timezone";
inline constexpr std::string_view kUnsupportedIcalendarTimezone = "Unsupported iCalendar timezone";
inline constexpr std::string_view kUnsupportedRecurrenceRuleDate = "Unsupported recurrence rule or date";
inline constexpr std::string_view kUnsupportedRecurrenceTimezone = "Unsupported recurrence timezone";
inline constexpr std::string_view kUntilMustUseDtstartValueType = "UNTIL must use the DTSTART value type";
inline constexpr std::string_view kUseEitherDtendOrDuration = "Use either DTEND or DURATION";
inline constexpr std::string_view kUsePlainCalendarEmailAddress = "Use a plain calendar email address";

}  // namespace quillpost::ical::texts
