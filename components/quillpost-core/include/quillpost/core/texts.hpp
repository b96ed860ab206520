#pragma once
// The texts of the Core that reach the page; each lives here once.

#include <string_view>

namespace quillpost::core::texts {

inline constexpr std::string_view kStorageWorkerStopped = "Storage worker stopped";
inline constexpr std::string_view kConnectAccountFirst = "Connect this account before using this server feature.";
inline constexpr std::string_view kLocalFoldersCannotBeRemoved = "Local Folders cannot be removed";
inline constexpr std::string_view kRemovedOnAnotherDevice =
    "Removed on another device. Mail synchronization is paused. Local drafts, unfinished changes or active "
    "transfers are protected. Resolve them or confirm removal on this device.";
inline constexpr std::string_view kGroupedQueriesUnavailable = "Conversation and grouped queries are not available yet";
inline constexpr std::string_view kBodyNotCachedCode = "BodyNotCached";
inline constexpr std::string_view kBodyWaitingForDownload = "This message is waiting for its body to download";
inline constexpr std::string_view kDownloadMessageFirst = "Download this message before using its body or attachments";
inline constexpr std::string_view kSelectOneToMaxMessages = "Select between 1 and 256 messages";
inline constexpr std::string_view kFlagChangesUnsupported = "Flag changes are not supported for this provider yet";
inline constexpr std::string_view kSelectOneAccount = "Select messages from one account";
inline constexpr std::string_view kSelectOneMailbox = "Select messages from one mailbox";
inline constexpr std::string_view kNotSpamNeedsJmap = "Not spam requires a writable JMAP account";
inline constexpr std::string_view kSynchronizeInboxFirst =
    "Synchronize this account's Inbox before marking mail as not spam";
inline constexpr std::string_view kGoogleSignInNotConfigured = "Google sign-in is not configured in this build";

// Calendars, events, reminders, tasks, contacts and meeting links.
inline constexpr std::string_view kCalendarNotUtf8 = "Calendar data is not UTF-8";
inline constexpr std::string_view kStoredCalendarUidMismatch = "Stored calendar UID does not match its content";
inline constexpr std::string_view kSelectRangeOf366Days = "Select a calendar range of at most 366 days";
inline constexpr std::string_view kSelectAtMost256Calendars = "Select at most 256 calendars";
inline constexpr std::string_view kSeriesSplitAcrossResources = "Calendar series split across multiple resources";
inline constexpr std::string_view kCalendarOccurrenceLimitExceeded = "Calendar occurrence limit exceeded";
inline constexpr std::string_view kCalendarResultTooLarge = "Calendar result is too large";
inline constexpr std::string_view kCalendarInvitations = "Calendar invitations for this account";
inline constexpr std::string_view kOrganizerMustOwnCalendar = "The organizer must own the selected calendar";
inline constexpr std::string_view kExistingAppointmentsNeedRevision =
    "Existing appointments require a revision and no creation token";
inline constexpr std::string_view kCreateAppointmentFirst =
    "Create the appointment before editing a revision or occurrence";
inline constexpr std::string_view kInvalidMeetingLink = "Invalid meeting link";
inline constexpr std::string_view kMeetingLinksRequireHttps =
    "Meeting links require HTTPS without embedded credentials";
inline constexpr std::string_view kNewAppointmentNeedsToken =
    "A new appointment requires a fresh creation token of 16 through 256 bytes";
inline constexpr std::string_view kEventOwnershipChanged =
    "Event ownership, UID or revision changed; reload before saving";
inline constexpr std::string_view kCalendarContentWithoutEvent = "Calendar contains no events";
inline constexpr std::string_view kEventChangedBeforeDeleting =
    "Event changed in another editor; reload before deleting";
inline constexpr std::string_view kOnlyOneMeetingLink = "Include only the meeting link you want in the appointment";
inline constexpr std::string_view kInvalidReminderKey = "Invalid reminder key";
inline constexpr std::string_view kChooseSnoozeLength = "Choose a snooze between 1 minute and 1 day";
inline constexpr std::string_view kInvalidTaskFields = "Invalid task fields or completion percentage";
inline constexpr std::string_view kExistingTasksNeedRevision =
    "Existing tasks require a revision and no creation token";
inline constexpr std::string_view kTaskTimezoneEditing =
    "Task timezone editing; use a date-only due date or UTC instant";
inline constexpr std::string_view kNewTasksNeedToken = "New tasks require a fresh creation token";
inline constexpr std::string_view kInvalidTaskDate = "Invalid task date";
inline constexpr std::string_view kTaskChanged = "Task changed; reload before saving";
inline constexpr std::string_view kInvalidStoredTaskEncoding = "Invalid stored task encoding";
inline constexpr std::string_view kEditingRecurringTasks = "Editing recurring tasks";
inline constexpr std::string_view kStoredTaskOneVtodo = "Stored task must contain one complete VTODO";
inline constexpr std::string_view kInvalidContactFields = "Invalid contact fields";
inline constexpr std::string_view kExistingContactNeedsRevision = "An existing contact requires its current revision";
inline constexpr std::string_view kNewContactNeedsToken = "A new contact requires a fresh creation token";
inline constexpr std::string_view kContactChanged = "Contact changed; reload before saving";
inline constexpr std::string_view kInvalidStoredVcardEncoding = "Invalid stored vCard encoding";
inline constexpr std::string_view kInvalidRecurrenceOptions = "Invalid recurrence interval, days or end range";
inline constexpr std::string_view kInvalidRecurrenceTimeZone = "Invalid recurrence time zone";
inline constexpr std::string_view kUnsupportedRecurrenceFrequency = "Choose a supported recurrence frequency";
inline constexpr std::string_view kWeekdaysOnlyWeekly = "Weekdays can only be selected for weekly recurrence";
inline constexpr std::string_view kInvalidRecurrenceEndDate = "Choose a valid recurrence end date";
inline constexpr std::string_view kRecurrenceEndsBeforeStart = "Recurrence cannot end before it starts";
inline constexpr std::string_view kRecurrenceEndNotInZone = "Invalid recurrence end date in this time zone";
inline constexpr std::string_view kDiscoveryNotFoundCode = "DiscoveryNotFound";
inline constexpr std::string_view kDiscoveryNotFound =
    "Account settings could not be detected. Enter the incoming and outgoing server hostnames below.";

}  // namespace quillpost::core::texts
