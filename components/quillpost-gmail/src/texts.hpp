/*
 * Pairs a stable id with English words for each detail that the provider reports. Every id is the
 * constant's name with the leading k replaced by "gmail.", so the two are renamed together and no
 * id may serve two texts. The constants hold no logic: code such as transport.cpp picks one and
 * wraps it in a ProviderError, whose kind (Network, Protocol) is chosen there and not here.
 * Because they are inline constexpr, every source file that includes them shares one object.
 * Limits named in the words are not enforced here, so a changed limit needs its words changed too.
 */
#pragma once
// The Gmail provider's fixed texts: every error detail it answers, in one place.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::gmail::texts {

// GoogleTransport::create answers this in two cases: when it is given no token source, and when
// constructing the HTTP client throws.
inline constexpr contracts::Text kCouldNotInitializeHttps{"gmail.CouldNotInitializeHttps",
                                                          "Could not initialize Google HTTPS"};
inline constexpr contracts::Text kInvalidApiAddress{"gmail.InvalidApiAddress", "Invalid API address"};
// google_build_url answers this for a path segment that is empty, ".", "..", or longer than
// kGoogleMaxSegmentBytes. Other characters are percent-encoded instead of refused.
inline constexpr contracts::Text kInvalidResourceIdentifier{"gmail.InvalidResourceIdentifier",
                                                            "Invalid Google resource identifier"};
inline constexpr contracts::Text kInvalidRequest{"gmail.InvalidRequest", "Invalid Google request"};
// Wrapped as a Network error when no response head was seen, when the wait at the pacing gate was
// cancelled, or when the request's send_by instant had passed. It does not prove that Google never
// received the request, since a connection can fail after the request went out.
inline constexpr contracts::Text kRequestNotCompleted{"gmail.RequestNotCompleted",
                                                      "Google request could not be completed"};
// Kept apart from kRequestNotCompleted: here a status line and headers had arrived and the
// transfer failed afterwards, so Google had certainly answered.
inline constexpr contracts::Text kIncompleteResponse{"gmail.IncompleteResponse", "Incomplete Google response"};
// Chosen for a 403 whose error list has the reason accessNotConfigured. It is a Protocol error and
// not an Auth one, because signing in again would not switch the service on.
inline constexpr contracts::Text kServiceNotEnabled{"gmail.ServiceNotEnabled",
                                                    "This Google service is not enabled for this Quillpost build"};
// The last resort for a status outside 200 to 299 that has no mapping of its own, for example a
// 400 for which no words from Google were kept.
inline constexpr contracts::Text kRejectedOperation{"gmail.RejectedOperation", "Google rejected this operation"};
// For a success body that does not parse. An empty body is not an error, and a body that breaks
// the parser's limits gets contracts::kJsonAnswerExceedsLimits instead.
inline constexpr contracts::Text kInvalidJsonResponse{"gmail.InvalidJsonResponse", "Invalid Google JSON response"};

// About a whole collection. One answer that is too long is reported differently:
// google_send_request returns TooLarge with the byte limit and uses no text from here.
inline constexpr contracts::Text kCollectionTooLarge{"gmail.CollectionTooLarge",
                                                     "Google collection exceeds the safe synchronization limit"};
inline constexpr contracts::Text kPaginationIncomplete{"gmail.PaginationIncomplete",
                                                       "Google pagination did not complete"};
inline constexpr contracts::Text kPaginationContextChanged{"gmail.PaginationContextChanged",
                                                           "Google pagination context changed"};

inline constexpr contracts::Text kInvalidCheckpoint{"gmail.InvalidCheckpoint", "Invalid Google checkpoint"};
// The words tell the user to resynchronize, so this text suits only a state that a fresh
// synchronization repairs.
inline constexpr contracts::Text kCheckpointMissing{"gmail.CheckpointMissing",
                                                    "Google checkpoint is missing; resynchronize this account"};
inline constexpr contracts::Text kInvalidResourceReference{"gmail.InvalidResourceReference",
                                                           "Invalid Google resource reference"};

inline constexpr contracts::Text kInvalidGmailCheckpoint{"gmail.InvalidGmailCheckpoint", "Invalid Gmail checkpoint"};
inline constexpr contracts::Text kMissingCheckpointToken{"gmail.MissingCheckpointToken",
                                                         "Missing Gmail checkpoint token"};
inline constexpr contracts::Text kInvalidBaseline{"gmail.InvalidBaseline", "Invalid Gmail baseline"};
inline constexpr contracts::Text kOversizedSyncPage{"gmail.OversizedSyncPage",
                                                    "Gmail returned an oversized synchronization page"};
inline constexpr contracts::Text kFolderTooLarge{"gmail.FolderTooLarge",
                                                 "Gmail folder exceeds the safe synchronization limit"};
inline constexpr contracts::Text kPaginationDidNotAdvance{"gmail.PaginationDidNotAdvance",
                                                          "Google pagination did not advance"};

inline constexpr contracts::Text kLabelsUnavailable{"gmail.LabelsUnavailable", "Gmail labels unavailable"};
inline constexpr contracts::Text kInvalidReceivedDate{"gmail.InvalidReceivedDate", "Invalid Gmail received date"};
inline constexpr contracts::Text kInvalidMessageHeader{"gmail.InvalidMessageHeader", "Invalid Gmail message header"};
inline constexpr contracts::Text kMissingSizeEstimate{"gmail.MissingSizeEstimate", "Missing Gmail size estimate"};
inline constexpr contracts::Text kTooManyLabels{"gmail.TooManyLabels", "Too many Gmail labels"};
// The bound counts bytes, not characters: in UTF-8, 112 letters "é" take 224 bytes and fit, while
// 113 take 226 and do not.
inline constexpr contracts::Text kInvalidLabelName{"gmail.InvalidLabelName",
                                                   "Enter a Gmail label name of 1 to 225 bytes"};
// A phrase that names an operation, not a full sentence, as are the next two texts. It reads
// properly only where the surrounding message says what became of that operation.
inline constexpr contracts::Text kChangingAllMail{"gmail.ChangingAllMail", "Changing the All Mail folder"};
inline constexpr contracts::Text kChangingSystemFolder{"gmail.ChangingSystemFolder", "Changing a Gmail system folder"};
inline constexpr contracts::Text kCopyingToAllMail{"gmail.CopyingToAllMail", "Copying to All Mail"};
// A Gmail message can carry several labels at once, so a move means adding one and removing
// another. Without the source folder nothing says which label to remove.
inline constexpr contracts::Text kMoveNeedsSource{"gmail.MoveNeedsSource",
                                                  "Gmail moves require an explicit source folder"};
inline constexpr contracts::Text kInvalidMimeEncoding{"gmail.InvalidMimeEncoding", "Invalid Gmail MIME encoding"};

inline constexpr contracts::Text kInvalidReconciliationBatch{"gmail.InvalidReconciliationBatch",
                                                             "Invalid Gmail reconciliation batch"};
inline constexpr contracts::Text kInvalidReconciliationIdentity{"gmail.InvalidReconciliationIdentity",
                                                                "Invalid Gmail reconciliation identity"};
inline constexpr contracts::Text kIncompleteTrashInventory{"gmail.IncompleteTrashInventory",
                                                           "Incomplete Google Trash inventory"};
inline constexpr contracts::Text kOversizedTrashPage{"gmail.OversizedTrashPage", "Oversized Google Trash page"};
// The words give the remedy, synchronize and then retry, so they must stay true for the place that
// answers them.
inline constexpr contracts::Text kTrashEmptyingExceeded{
    "gmail.TrashEmptyingExceeded", "Google Trash emptying exceeded its bounded inventory; synchronize and retry"};

// Google Calendar events read as iCalendar.
inline constexpr contracts::Text kInvalidGoogleCalendarDate{"gmail.InvalidGoogleCalendarDate",
                                                            "Invalid Google calendar date"};
inline constexpr contracts::Text kInvalidGoogleCalendarTime{"gmail.InvalidGoogleCalendarTime",
                                                            "Invalid Google calendar time"};
inline constexpr contracts::Text kRecurrenceUnknownZone{"gmail.RecurrenceUnknownZone",
                                                        "Google recurrence with an unrecognized timezone"};
// When clocks go back from 03:00 to 02:00, the time 02:30 occurs twice that day. An iCalendar
// local time with a zone means the first of the two, so a series starting in the second cannot be
// expressed by its local start.
inline constexpr contracts::Text kRecurrenceInRepeatedHour{
    "gmail.RecurrenceInRepeatedHour",
    "Google recurrence starting in the second occurrence of a daylight-saving overlap"};
inline constexpr contracts::Text kInvalidGoogleRecurrence{"gmail.InvalidGoogleRecurrence", "Invalid Google recurrence"};
inline constexpr contracts::Text kInvalidAllDayRecurrenceEnd{"gmail.InvalidAllDayRecurrenceEnd",
                                                             "Invalid Google all-day recurrence end"};
// An instant becomes a calendar day only through a zone: 22:00 UTC on 30 June is already 1 July in
// Berlin. With an unknown zone the last day of an all-day series could be off by one.
inline constexpr contracts::Text kUnknownAllDayRecurrenceZone{"gmail.UnknownAllDayRecurrenceZone",
                                                              "Unknown Google all-day recurrence timezone"};
inline constexpr contracts::Text kInvalidGoogleReminder{"gmail.InvalidGoogleReminder", "Invalid Google reminder"};
inline constexpr contracts::Text kInvalidGoogleAttendee{"gmail.InvalidGoogleAttendee", "Invalid Google attendee"};

// Events written to Google Calendar.
inline constexpr contracts::Text kDetachedExceptions{"gmail.DetachedExceptions",
                                                     "Editing or importing a Google series with detached exceptions"};
// An attachment of a Google event is a link to a file, not the file's bytes, which is why the
// phrase mentions Drive.
inline constexpr contracts::Text kCalendarAttachments{"gmail.CalendarAttachments",
                                                      "Adding calendar attachments through Google Drive"};
// iCalendar knows a delegated participation status, whereas a Google attendee's response is one of
// needsAction, declined, tentative and accepted.
inline constexpr contracts::Text kDelegatedAttendance{"gmail.DelegatedAttendance", "Delegated Google attendance"};
// Four weeks are 28 days, or 40320 minutes, the unit in which Google Calendar states reminder lead
// times.
inline constexpr contracts::Text kReminderLimits{"gmail.ReminderLimits",
                                                 "Google supports up to five reminders within four weeks"};
inline constexpr contracts::Text kCalendarPropertyUnsafe{
    "gmail.CalendarPropertyUnsafe", "This calendar property cannot be represented by Google safely"};

// Google contacts.
inline constexpr contracts::Text kInvalidGoogleContactIdentifier{"gmail.InvalidGoogleContactIdentifier",
                                                                 "Invalid Google contact identifier"};

// Google Tasks.
inline constexpr contracts::Text kInvalidGoogleTaskDate{"gmail.InvalidGoogleTaskDate", "Invalid Google task date"};
inline constexpr contracts::Text kInvalidGoogleTaskCompletionDate{"gmail.InvalidGoogleTaskCompletionDate",
                                                                  "Invalid Google task completion date"};
inline constexpr contracts::Text kGoogleTaskPropertyUnsafe{"gmail.GoogleTaskPropertyUnsafe",
                                                           "This task property cannot be represented by Google safely"};
// The Tasks API keeps only the date of a due value, so a task due at 17:00 would silently lose its
// hour.
inline constexpr contracts::Text kGoogleTaskDueTime{"gmail.GoogleTaskDueTime",
                                                    "Google Tasks due dates have no time of day"};

// Gmail writes: flags, moves, deletion, drafts, sending, imports, and the event and task writers.
// Deletion and flags.
inline constexpr contracts::Text kChangingDraftFlag{"gmail.ChangingDraftFlag",
                                                    "Changing the Gmail draft flag directly"};

// Drafts, imports and task writes.
inline constexpr contracts::Text kSaveDraftsInDrafts{"gmail.SaveDraftsInDrafts", "Save Google drafts in Drafts"};
inline constexpr contracts::Text kInvalidImportReceipt{"gmail.InvalidImportReceipt", "Invalid import receipt"};
// The receipt of an earlier creation is what lets google_upsert_task answer AlreadyPresent instead
// of creating the task twice, so an unreadable one cannot simply count as absent.
inline constexpr contracts::Text kInvalidTaskReceipt{"gmail.InvalidTaskReceipt", "Invalid task receipt"};

// Migration inventory and push.
inline constexpr contracts::Text kPushNeedsSubscription{"gmail.PushNeedsSubscription",
                                                        "Gmail push requires a server subscription"};

// Google Calendar takes IANA names such as "Europe/Berlin". A Windows name such as "W. Europe
// Standard Time" is not one.
inline constexpr contracts::Text kWritingNonIanaZone{"gmail.WritingNonIanaZone", "Writing a non-IANA Google timezone"};

// Sending.
inline constexpr contracts::Text kDeliveryReceiptRequests{"gmail.DeliveryReceiptRequests",
                                                          "Gmail delivery receipt requests"};
// Gmail takes the recipients from the message's own headers and accepts no separate envelope, so
// any difference between the two would change who receives the mail.
inline constexpr contracts::Text kSubmissionEnvelopeMismatch{
    "gmail.SubmissionEnvelopeMismatch", "Google submission envelope does not match the prepared message"};
inline constexpr contracts::Text kSubmissionRecipientsMismatch{
    "gmail.SubmissionRecipientsMismatch", "Google submission recipients do not match the prepared message"};
inline constexpr contracts::Text kInvalidRecipient{"gmail.InvalidRecipient", "Invalid Google recipient"};

// The Google calendar, contacts and tasks facets.
inline constexpr contracts::Text kInvalidCalendarTimezone{"gmail.InvalidCalendarTimezone",
                                                          "Invalid Google calendar timezone"};
inline constexpr contracts::Text kFreeBusyNotEnabled{"gmail.FreeBusyNotEnabled", "Google free/busy is not enabled"};
inline constexpr contracts::Text kExternalMeetingLinks{"gmail.ExternalMeetingLinks",
                                                       "Importing external meeting links into Google Calendar"};
// A plain name and not an error sentence, so it has to read well on its own.
inline constexpr contracts::Text kGoogleContactsBookName{"gmail.GoogleContactsBookName", "Google Contacts"};
// What an account whose grant does not cover tasks, and every directory search, answer as unsupported.
inline constexpr contracts::Text kGoogleTasksCapability{"gmail.GoogleTasksCapability", "Google Tasks"};
inline constexpr contracts::Text kGoogleDirectoryCapability{"gmail.GoogleDirectoryCapability",
                                                            "Google Workspace administrator directory access"};
// Google Tasks stores no UID, so the UID on Google's side is the one that google_task_uid finds in
// the record or derives from the remote id.
inline constexpr contracts::Text kTaskUidMismatch{"gmail.TaskUidMismatch", "Task UID mismatch"};
inline constexpr contracts::Text kDirectorySearch{"gmail.DirectorySearch", "Google directory search"};

}  // namespace quillpost::gmail::texts
