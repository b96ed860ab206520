#pragma once
// The Gmail provider's fixed texts: every error detail it answers, in one place.

#include <string_view>

namespace quillpost::gmail::texts {

inline constexpr std::string_view kCouldNotInitializeHttps = "Could not initialize Google HTTPS";
inline constexpr std::string_view kInvalidApiAddress = "Invalid API address";
inline constexpr std::string_view kInvalidResourceIdentifier = "Invalid Google resource identifier";
inline constexpr std::string_view kInvalidRequest = "Invalid Google request";
inline constexpr std::string_view kRequestNotCompleted = "Google request could not be completed";
inline constexpr std::string_view kIncompleteResponse = "Incomplete Google response";
inline constexpr std::string_view kServiceNotEnabled = "This Google service is not enabled for this Quillpost build";
inline constexpr std::string_view kRejectedOperation = "Google rejected this operation";
inline constexpr std::string_view kInvalidJsonResponse = "Invalid Google JSON response";

inline constexpr std::string_view kCollectionTooLarge = "Google collection exceeds the safe synchronization limit";
inline constexpr std::string_view kPaginationIncomplete = "Google pagination did not complete";
inline constexpr std::string_view kPaginationContextChanged = "Google pagination context changed";

inline constexpr std::string_view kInvalidCheckpoint = "Invalid Google checkpoint";
inline constexpr std::string_view kCheckpointMissing = "Google checkpoint is missing; resynchronize this account";
inline constexpr std::string_view kInvalidResourceReference = "Invalid Google resource reference";

inline constexpr std::string_view kInvalidGmailCheckpoint = "Invalid Gmail checkpoint";
inline constexpr std::string_view kMissingCheckpointToken = "Missing Gmail checkpoint token";
inline constexpr std::string_view kInvalidBaseline = "Invalid Gmail baseline";
inline constexpr std::string_view kOversizedSyncPage = "Gmail returned an oversized synchronization page";
inline constexpr std::string_view kFolderTooLarge = "Gmail folder exceeds the safe synchronization limit";
inline constexpr std::string_view kPaginationDidNotAdvance = "Google pagination did not advance";

inline constexpr std::string_view kLabelsUnavailable = "Gmail labels unavailable";
inline constexpr std::string_view kInvalidReceivedDate = "Invalid Gmail received date";
inline constexpr std::string_view kInvalidMessageHeader = "Invalid Gmail message header";
inline constexpr std::string_view kMissingSizeEstimate = "Missing Gmail size estimate";
inline constexpr std::string_view kTooManyLabels = "Too many Gmail labels";
inline constexpr std::string_view kInvalidLabelName = "Enter a Gmail label name of 1 to 225 bytes";
inline constexpr std::string_view kChangingAllMail = "Changing the All Mail folder";
inline constexpr std::string_view kChangingSystemFolder = "Changing a Gmail system folder";
inline constexpr std::string_view kCopyingToAllMail = "Copying to All Mail";
inline constexpr std::string_view kMoveNeedsSource = "Gmail moves require an explicit source folder";
inline constexpr std::string_view kInvalidMimeEncoding = "Invalid Gmail MIME encoding";

inline constexpr std::string_view kInvalidReconciliationBatch = "Invalid Gmail reconciliation batch";
inline constexpr std::string_view kInvalidReconciliationIdentity = "Invalid Gmail reconciliation identity";
inline constexpr std::string_view kIncompleteTrashInventory = "Incomplete Google Trash inventory";
inline constexpr std::string_view kOversizedTrashPage = "Oversized Google Trash page";
inline constexpr std::string_view kTrashEmptyingExceeded =
    "Google Trash emptying exceeded its bounded inventory; synchronize and retry";

// Google Calendar events read as iCalendar.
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
inline constexpr std::string_view kGoogleTaskPropertyUnsafe =
    "This task property cannot be represented by Google safely";
inline constexpr std::string_view kGoogleTaskDueTime = "Google Tasks due dates have no time of day";

// Gmail writes: flags, moves, deletion, drafts, sending, imports, and the event and task writers.
// Deletion and flags.
inline constexpr std::string_view kSelectMessagesToDelete = "Select between 1 and 256 messages";
inline constexpr std::string_view kChangingDraftFlag = "Changing the Gmail draft flag directly";

// Drafts, imports and task writes.
inline constexpr std::string_view kSaveDraftsInDrafts = "Save Google drafts in Drafts";
inline constexpr std::string_view kFingerprintMismatch = "MIME fingerprint mismatch";
inline constexpr std::string_view kInvalidImportReceipt = "Invalid import receipt";
inline constexpr std::string_view kInvalidTaskReceipt = "Invalid task receipt";

// Migration inventory and push.
inline constexpr std::string_view kMigrationPageTooLarge = "Migration page exceeds requested size";
inline constexpr std::string_view kPushNeedsSubscription = "Gmail push requires a server subscription";

inline constexpr std::string_view kWritingNonIanaZone = "Writing a non-IANA Google timezone";

// Sending.
inline constexpr std::string_view kDeliveryReceiptRequests = "Gmail delivery receipt requests";
inline constexpr std::string_view kSubmissionEnvelopeMismatch =
    "Google submission envelope does not match the prepared message";
inline constexpr std::string_view kSubmissionRecipientsMismatch =
    "Google submission recipients do not match the prepared message";
inline constexpr std::string_view kInvalidRecipient = "Invalid Google recipient";

// The Google calendar, contacts and tasks facets.
inline constexpr std::string_view kInvalidCalendarTimezone = "Invalid Google calendar timezone";
inline constexpr std::string_view kFreeBusyNotEnabled = "Google free/busy is not enabled";
inline constexpr std::string_view kExternalMeetingLinks = "Importing external meeting links into Google Calendar";
inline constexpr std::string_view kCalendarUidMismatch = "Calendar UID mismatch";
inline constexpr std::string_view kGoogleContactsBookName = "Google Contacts";
// What an account whose grant does not cover tasks, and every directory search, answer as unsupported.
inline constexpr std::string_view kGoogleTasksCapability = "Google Tasks";
inline constexpr std::string_view kGoogleDirectoryCapability = "Google Workspace administrator directory access";
inline constexpr std::string_view kContactUidMismatch = "Contact UID mismatch";
inline constexpr std::string_view kTaskUidMismatch = "Task UID mismatch";
inline constexpr std::string_view kDirectorySearch = "Google directory search";

}  // namespace quillpost::gmail::texts
