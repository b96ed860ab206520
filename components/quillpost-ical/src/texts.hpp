/*
 * Pairs each text with a dotted key made of "ical." and the constant's name without its leading k.
 * The constants are kept in alphabetical order, and a new one should keep both habits so that it
 * is easy to find and its key stays unique. They are inline, so every source file that includes
 * the header shares one object for each.
 */
#pragma once
// The user-facing texts of the calendar format, each once. Most name what failed; an Unsupported failure
// carries the feature that is not offered.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::ical::texts {

// Covers attachments being added; the text for changing existing ones is separate, further down.
inline constexpr contracts::Text kAddingCalendarAttachmentsRequiresSource{
    "ical.AddingCalendarAttachmentsRequiresSource", "Adding calendar attachments requires source content"};
inline constexpr contracts::Text kAlarmDurationOverflow{"ical.AlarmDurationOverflow", "Alarm duration overflow"};
// An all-day date stands for a calendar day, not a moment. Midnight UTC read in a zone five hours
// behind would be 19:00 on the day before, hence no timezone beside it.
inline constexpr contracts::Text kAllDayDatesUtcMidnight{"ical.AllDayDatesUtcMidnight",
                                                         "All-day dates use UTC midnight with no timezone"};
// "Follow" rules out an end equal to the start as well as an earlier one. The DTEND text below
// states the same rule in terms of the iCalendar properties.
inline constexpr contracts::Text kAppointmentEndMustFollowStart{"ical.AppointmentEndMustFollowStart",
                                                                "Appointment end must follow its start"};
// Worded as the thing that is not offered, as are the attendee kind and role texts after it, so it
// reads as a feature and not as a complaint about malformed input.
inline constexpr contracts::Text kCalendarAddressesOtherThanMailto{"ical.CalendarAddressesOtherThanMailto",
                                                                   "Calendar addresses other than mailto"};
inline constexpr contracts::Text kCalendarAttendeeKind{"ical.CalendarAttendeeKind", "Calendar attendee kind"};
inline constexpr contracts::Text kCalendarAttendeeRole{"ical.CalendarAttendeeRole", "Calendar attendee role"};
// About the number of components, where the content text below is about size.
inline constexpr contracts::Text kCalendarComponentLimitExceeded{"ical.CalendarComponentLimitExceeded",
                                                                 "Calendar component limit exceeded"};
inline constexpr contracts::Text kCalendarComponentNotFoundEdit{"ical.CalendarComponentNotFoundEdit",
                                                                "Calendar component not found for edit"};
inline constexpr contracts::Text kCalendarContentTooLarge{"ical.CalendarContentTooLarge",
                                                          "Calendar content is too large"};
// An iCalendar date-time has four digits for the year and two for the second, so half a second or
// the year 10000 could not be written.
inline constexpr contracts::Text kCalendarDatesRequireWholeSeconds{
    "ical.CalendarDatesRequireWholeSeconds", "Calendar dates require whole seconds and years 1 through 9999"};
// A calendar day lasts 23 or 25 hours when the clocks change, so a trigger counted in days is not
// the same as a fixed number of minutes.
inline constexpr contracts::Text kCalendarDayAlarmTrigger{"ical.CalendarDayAlarmTrigger", "Calendar-day alarm trigger"};
inline constexpr contracts::Text kCalendarEventIdentityMismatch{"ical.CalendarEventIdentityMismatch",
                                                                "Calendar event identity mismatch"};
inline constexpr contracts::Text kCalendarEventStatus{"ical.CalendarEventStatus", "Calendar event status"};
inline constexpr contracts::Text kCalendarParticipationStatus{"ical.CalendarParticipationStatus",
                                                              "Calendar participation status"};
inline constexpr contracts::Text kCalendarTransparency{"ical.CalendarTransparency", "Calendar transparency"};
inline constexpr contracts::Text kCannotSerializeCalendarProperty{"ical.CannotSerializeCalendarProperty",
                                                                  "Cannot serialize calendar property"};
inline constexpr contracts::Text kCannotSerializeChangedCalendarProperty{"ical.CannotSerializeChangedCalendarProperty",
                                                                         "Cannot serialize changed calendar property"};
inline constexpr contracts::Text kChangingCalendarAttachmentsRequiresSource{
    "ical.ChangingCalendarAttachmentsRequiresSource", "Changing calendar attachments requires source content"};
// An override names the original start of the occurrence it replaces. If a weekly rule moves from
// Tuesday to Wednesday, an override for a Tuesday no longer matches any occurrence.
inline constexpr contracts::Text kChangingRecurrenceWithDetachedOverrides{
    "ical.ChangingRecurrenceWithDetachedOverrides", "Changing a recurrence pattern with existing detached overrides"};
inline constexpr contracts::Text kDtendMustFollowDtstart{"ical.DtendMustFollowDtstart", "DTEND must follow DTSTART"};
// A start of 20240131 is a day and an end of 20240131T100000 is a moment; mixing them leaves the
// length of the event undefined.
inline constexpr contracts::Text kDtstartDtendSameValueType{"ical.DtstartDtendSameValueType",
                                                            "DTSTART and DTEND must use the same value type"};
// Events refer to an embedded timezone by its TZID, so two definitions under one name leave the
// offset open.
inline constexpr contracts::Text kDuplicateEmbeddedCalendarTimezone{"ical.DuplicateEmbeddedCalendarTimezone",
                                                                    "Duplicate embedded calendar timezone"};
// When a property that should occur once is there twice, an edit cannot tell which of the two
// holds the value to replace.
inline constexpr contracts::Text kDuplicateEventPropertyPreventsEditing{
    "ical.DuplicateEventPropertyPreventsEditing", "Duplicate event property prevents safe editing"};
// The sequence number tells newer revisions of an event from older ones, which two different
// numbers would leave undecided.
inline constexpr contracts::Text kDuplicateEventSequence{"ical.DuplicateEventSequence", "Duplicate event sequence"};
// A series and its overrides share one UID, so only the UID together with the recurrence ID tells
// the entries apart.
inline constexpr contracts::Text kDuplicateEventUidRecurrenceId{"ical.DuplicateEventUidRecurrenceId",
                                                                "Duplicate event UID and recurrence ID"};
inline constexpr contracts::Text kEditingDuplicateCalendarParticipants{"ical.EditingDuplicateCalendarParticipants",
                                                                       "Editing duplicate calendar participants"};
inline constexpr contracts::Text kEditingDuplicateCalendarProperties{"ical.EditingDuplicateCalendarProperties",
                                                                     "Editing duplicate calendar properties"};
inline constexpr contracts::Text kEditingMixedUidCalendarResources{
    "ical.EditingMixedUidCalendarResources", "Editing unsupported or mixed-UID calendar resources"};
inline constexpr contracts::Text kEditingMultipleEventUids{"ical.EditingMultipleEventUids",
                                                           "Editing multiple event UIDs"};
inline constexpr contracts::Text kEditingRecurrenceDatesExtraParameters{
    "ical.EditingRecurrenceDatesExtraParameters", "Editing recurrence dates with extra parameters"};
inline constexpr contracts::Text kEditingRemindersWithUnrepresentedAlarms{
    "ical.EditingRemindersWithUnrepresentedAlarms", "Editing reminders with unrepresented alarm properties"};
// An alternate representation is a second rendering of the same text, kept elsewhere. Changing
// only the plain text would leave the two saying different things.
inline constexpr contracts::Text kEditingTextAlternateRepresentation{"ical.EditingTextAlternateRepresentation",
                                                                     "Editing text with an alternate representation"};
inline constexpr contracts::Text kEditingTextNonTextValue{"ical.EditingTextNonTextValue",
                                                          "Editing text with a non-text value type"};
inline constexpr contracts::Text kEditingValuelessCalendarParameters{"ical.EditingValuelessCalendarParameters",
                                                                     "Editing valueless calendar parameters"};
// Summer time in the European Union has ended on the last Sunday of October since 1996 and ended
// on other dates before, so today's pair of rules does not describe earlier years.
inline constexpr contracts::Text kEmbeddedEuropeanTimezoneBefore1996{"ical.EmbeddedEuropeanTimezoneBefore1996",
                                                                     "Embedded European timezone before 1996"};
inline constexpr contracts::Text kEventDateOverflow{"ical.EventDateOverflow", "Event date overflow"};
inline constexpr contracts::Text kEventDtstartRequired{"ical.EventDtstartRequired", "Event DTSTART is required"};
// The DURATION syntax can also express zero and negative lengths, such as PT0S and -PT1H, which
// would put the end at or before the start.
inline constexpr contracts::Text kEventDurationMustBePositive{"ical.EventDurationMustBePositive",
                                                              "Event duration must be positive"};
inline constexpr contracts::Text kEventDurationOverflow{"ical.EventDurationOverflow", "Event duration overflow"};
inline constexpr contracts::Text kEventUidRequired{"ical.EventUidRequired", "Event UID is required"};
inline constexpr contracts::Text kExpectedOneCompleteVcalendar{"ical.ExpectedOneCompleteVcalendar",
                                                               "Expected one complete VCALENDAR"};
inline constexpr contracts::Text kIncompleteCalendarNesting{"ical.IncompleteCalendarNesting",
                                                            "Incomplete calendar nesting"};
// The task check gives this both for a BEGIN left open and for text that does not start and end
// with the VCALENDAR lines.
inline constexpr contracts::Text kIncompleteTaskCalendar{"ical.IncompleteTaskCalendar", "Incomplete task calendar"};
inline constexpr contracts::Text kInvalidCalendar{"ical.InvalidCalendar", "Invalid calendar"};
inline constexpr contracts::Text kInvalidCalendarAddress{"ical.InvalidCalendarAddress", "Invalid calendar address"};
inline constexpr contracts::Text kInvalidCalendarCreationDate{"ical.InvalidCalendarCreationDate",
                                                              "Invalid calendar creation date"};
inline constexpr contracts::Text kInvalidCalendarNesting{"ical.InvalidCalendarNesting", "Invalid calendar nesting"};
inline constexpr contracts::Text kInvalidCalendarNestingEdit{"ical.InvalidCalendarNestingEdit",
                                                             "Invalid calendar nesting for edit"};
inline constexpr contracts::Text kInvalidCalendarPropertyValue{"ical.InvalidCalendarPropertyValue",
                                                               "Invalid calendar property value"};
inline constexpr contracts::Text kInvalidCalendarRsvp{"ical.InvalidCalendarRsvp", "Invalid calendar RSVP"};
// One text for two causes, size and characters, so the key alone does not tell which of them
// applied.
inline constexpr contracts::Text kInvalidCalendarText{
    "ical.InvalidCalendarText", "Calendar text is too large or contains unsupported control characters"};
inline constexpr contracts::Text kInvalidEventDuration{"ical.InvalidEventDuration", "Invalid event duration"};
// iCalendar integers end at 2147483647; a sequence already there has no higher number left for the
// next revision.
inline constexpr contracts::Text kInvalidExhaustedEventSequence{"ical.InvalidExhaustedEventSequence",
                                                                "Invalid or exhausted event sequence"};
inline constexpr contracts::Text kInvalidIcalendarDate{"ical.InvalidIcalendarDate", "Invalid iCalendar date"};
inline constexpr contracts::Text kInvalidIcalendarDateTimestamp{"ical.InvalidIcalendarDateTimestamp",
                                                                "Invalid iCalendar date or timestamp"};
inline constexpr contracts::Text kInvalidIcalendarSyntax{"ical.InvalidIcalendarSyntax", "Invalid iCalendar syntax"};
inline constexpr contracts::Text kInvalidIcalendarTimestamp{"ical.InvalidIcalendarTimestamp",
                                                            "Invalid iCalendar timestamp"};
inline constexpr contracts::Text kInvalidOccurrenceRangeLimit{"ical.InvalidOccurrenceRangeLimit",
                                                              "Invalid occurrence range or limit"};
inline constexpr contracts::Text kInvalidRecurrenceDate{"ical.InvalidRecurrenceDate", "Invalid recurrence date"};
inline constexpr contracts::Text kInvalidRecurrenceIdentity{"ical.InvalidRecurrenceIdentity",
                                                            "Invalid recurrence identity"};
inline constexpr contracts::Text kInvalidReplacementProperty{"ical.InvalidReplacementProperty",
                                                             "Invalid replacement property"};
inline constexpr contracts::Text kInvalidSourceProperty{"ical.InvalidSourceProperty", "Invalid source property"};
// Stands in for whatever error the calendar parser reports on a task, so the parser's own detail
// is not passed on.
inline constexpr contracts::Text kInvalidTaskCalendar{"ical.InvalidTaskCalendar", "Invalid task calendar"};
// Given for an END with no BEGIN open before it. A BEGIN that is never closed gets the
// incomplete-calendar text instead.
inline constexpr contracts::Text kInvalidTaskNesting{"ical.InvalidTaskNesting", "Invalid task nesting"};
// Covers values that are not plain digits after an optional plus, and also numbers above 255,
// whatever the property's own maximum is.
inline constexpr contracts::Text kInvalidTaskNumber{"ical.InvalidTaskNumber", "Invalid task number"};
// Not given for a missing or empty STATUS, which reads as a task still to be done.
inline constexpr contracts::Text kInvalidTaskStatus{"ical.InvalidTaskStatus", "Invalid task status"};
inline constexpr contracts::Text kMeetingLinksMustUseHttps{"ical.MeetingLinksMustUseHttps",
                                                           "Meeting links must use HTTPS"};
inline constexpr contracts::Text kMeetingRoomMismatch{"ical.MeetingRoomMismatch",
                                                      "Meeting provider and room ID do not match"};
inline constexpr contracts::Text kMissingAlarmTrigger{"ical.MissingAlarmTrigger", "Missing alarm trigger"};
inline constexpr contracts::Text kMissingReplacementComponent{"ical.MissingReplacementComponent",
                                                              "Missing replacement component"};
inline constexpr contracts::Text kMissingSourceComponent{"ical.MissingSourceComponent", "Missing source component"};
// Names two features in one phrase: alarms that do something other than display a message, and
// alarms that repeat.
inline constexpr contracts::Text kNonDisplayRepeatingCalendarAlarm{"ical.NonDisplayRepeatingCalendarAlarm",
                                                                   "Non-display or repeating calendar alarm"};
// An absolute trigger is a fixed moment and would stay where it is when the event moves, unlike an
// offset from the start or end.
inline constexpr contracts::Text kNonRelativeCalendarAlarm{"ical.NonRelativeCalendarAlarm",
                                                           "Non-relative calendar alarm"};
// Advises a smaller range, as the recurrence limit text below does; the text on rules that are too
// costly leaves that advice out on purpose.
inline constexpr contracts::Text kOccurrenceLimitReached{"ical.OccurrenceLimitReached",
                                                         "Occurrence limit reached; request a smaller range"};
inline constexpr contracts::Text kOccurrenceRangeOverflow{"ical.OccurrenceRangeOverflow", "Occurrence range overflow"};
// Returned as an Unsupported failure. It covers a resource with no VTODO, one with two, and one
// where another component such as a VEVENT stands beside the task.
inline constexpr contracts::Text kOneVtodoPerResource{"ical.OneVtodoPerResource", "One VTODO per resource"};
// Two older or rarer ways to alter a series: one override that also applies to later occurrences,
// and a rule that removes dates instead of adding them.
inline constexpr contracts::Text kRangeOverridesLegacyExruleRecurrence{"ical.RangeOverridesLegacyExruleRecurrence",
                                                                       "Range overrides or legacy EXRULE recurrence"};
// When the clocks jump from 02:00 to 03:00, a date at 02:30 does not exist on that day.
inline constexpr contracts::Text kRecurrenceDateInDaylightSavingGap{"ical.RecurrenceDateInDaylightSavingGap",
                                                                    "Recurrence date falls in a daylight-saving gap"};
inline constexpr contracts::Text kRecurrenceDateOverflow{"ical.RecurrenceDateOverflow", "Recurrence date overflow"};
inline constexpr contracts::Text kRecurrenceIdentityWrongType{
    "ical.RecurrenceIdentityWrongType", "Recurrence identity uses the wrong value type or timezone"};
inline constexpr contracts::Text kRecurrenceLimitReached{"ical.RecurrenceLimitReached",
                                                         "Recurrence limit reached; request a smaller range"};
// No range helps: the rule needs more work before or inside the range than any expansion may take.
inline constexpr contracts::Text kRecurrenceRuleTooCostly{"ical.RecurrenceRuleTooCostly",
                                                          "Recurrence rule needs too much work to expand"};
// When the clocks go back from 03:00 to 02:00, 02:30 happens twice. A local time with a zone name
// means the first of them, so the second has no way to be written in that form.
inline constexpr contracts::Text kSecondOccurrenceAmbiguousLocalTime{"ical.SecondOccurrenceAmbiguousLocalTime",
                                                                     "Second occurrence of an ambiguous local time"};
inline constexpr contracts::Text kSelectOccurrenceToEditDetached{"ical.SelectOccurrenceToEditDetached",
                                                                 "Select an occurrence when editing a detached event"};
inline constexpr contracts::Text kStoredEventUidMismatch{"ical.StoredEventUidMismatch",
                                                         "Stored event UID does not match its content"};
// A trigger such as -PT90S is not a whole number of minutes.
inline constexpr contracts::Text kSubMinuteCalendarAlarm{"ical.SubMinuteCalendarAlarm", "Sub-minute calendar alarm"};
// Given only once the depth passes the limit; a task nested exactly as deep as the limit is
// accepted.
inline constexpr contracts::Text kTaskNestingExceedsLimits{"ical.TaskNestingExceedsLimits",
                                                           "Task nesting exceeds limits"};
// For numbers that were read but are too high for their property, such as a percentage of 101 or a
// priority of 10.
inline constexpr contracts::Text kTaskNumberOutsideRange{"ical.TaskNumberOutsideRange", "Task number outside range"};
// Given for a UID that is present but empty as well as for one that is absent.
inline constexpr contracts::Text kTaskUidRequired{"ical.TaskUidRequired", "Task UID is required"};
inline constexpr contracts::Text kTooManyCalendarParticipantsReminders{"ical.TooManyCalendarParticipantsReminders",
                                                                       "Too many calendar participants or reminders"};
inline constexpr contracts::Text kTooManyCalendarRecurrenceDates{"ical.TooManyCalendarRecurrenceDates",
                                                                 "Too many calendar recurrence dates"};
inline constexpr contracts::Text kTransferringThisRecurrenceRule{"ical.TransferringThisRecurrenceRule",
                                                                 "Transferring this recurrence rule"};
inline constexpr contracts::Text kUnknownCalendarTimezone{"ical.UnknownCalendarTimezone", "Unknown calendar timezone"};
inline constexpr contracts::Text kUnsupportedIcalendarTimezone{"ical.UnsupportedIcalendarTimezone",
                                                               "Unsupported iCalendar timezone"};
inline constexpr contracts::Text kUnsupportedRecurrenceRuleDate{"ical.UnsupportedRecurrenceRuleDate",
                                                                "Unsupported recurrence rule or date"};
inline constexpr contracts::Text kUnsupportedRecurrenceTimezone{"ical.UnsupportedRecurrenceTimezone",
                                                                "Unsupported recurrence timezone"};
// A series starting on a DATE needs a DATE as its UNTIL, and one starting at a time needs a time;
// otherwise it is unclear whether the last day still counts.
inline constexpr contracts::Text kUntilMustUseDtstartValueType{"ical.UntilMustUseDtstartValueType",
                                                               "UNTIL must use the DTSTART value type"};
// Both fix the end of the event and could disagree: from 10:00, a DTEND of 11:00 and a DURATION of
// PT2H give two different ends.
inline constexpr contracts::Text kUseEitherDtendOrDuration{"ical.UseEitherDtendOrDuration",
                                                           "Use either DTEND or DURATION"};
inline constexpr contracts::Text kUsePlainCalendarEmailAddress{"ical.UsePlainCalendarEmailAddress",
                                                               "Use a plain calendar email address"};

}  // namespace quillpost::ical::texts
