#pragma once
// The Exchange provider's own texts: what its errors say to the user. Kept together so that each sentence exists
// once.

#include <string_view>

namespace quillpost::ews::texts {

// Reading answers.
inline constexpr std::string_view kMalformedXml = "Malformed EWS XML";
inline constexpr std::string_view kUnboundNamespace = "Unbound EWS XML namespace";
inline constexpr std::string_view kXmlLimits = "EWS XML exceeds limits";
inline constexpr std::string_view kInvalidNesting = "Invalid EWS nesting";
inline constexpr std::string_view kInvalidEntity = "Invalid EWS entity";
inline constexpr std::string_view kDtdForbidden = "EWS DTD is forbidden";
inline constexpr std::string_view kIncompleteXml = "Incomplete EWS XML";
inline constexpr std::string_view kExpectedEnvelope = "Expected EWS SOAP envelope";
inline constexpr std::string_view kFaultWithoutCode = "Exchange returned a SOAP fault without a response code";
inline constexpr std::string_view kInvalidAttribute = "Invalid EWS attribute";
inline constexpr std::string_view kInvalidAttributeValue = "Invalid EWS attribute value";
inline constexpr std::string_view kRejectedPrefix = "EWS rejected the operation: ";
inline constexpr std::string_view kMissingResponseCode = "missing response code";
inline constexpr std::string_view kInvalidResponseCode = "invalid response code";
inline constexpr std::string_view kLacksPrefix = "EWS response lacks ";
inline constexpr std::string_view kInvalidXmlResponse = "Invalid EWS XML response";
inline constexpr std::string_view kMissingResponse = "missing response";
// "Expected one EWS {operation} response"
inline constexpr std::string_view kExpectedOnePrefix = "Expected one EWS ";
inline constexpr std::string_view kExpectedOneSuffix = " response";
// "EWS {message name} failed: {code}"
inline constexpr std::string_view kWriteFailedPrefix = "EWS ";
inline constexpr std::string_view kWriteFailedInfix = " failed: ";

// Items.
inline constexpr std::string_view kExpectedOneItem = "Expected one EWS response item";
inline constexpr std::string_view kExpectedOneReference = "Expected one EWS item reference";
inline constexpr std::string_view kUnexpectedItem = "Exchange returned an unexpected item";
inline constexpr std::string_view kEmptyItemId = "EWS item id is empty";
inline constexpr std::string_view kMoveCopyNeedsIds = "EWS move or copy needs item and folder ids";
inline constexpr std::string_view kReturnedEmptyItemId = "EWS returned an empty item id";
inline constexpr std::string_view kMultipleItemIds = "EWS returned multiple item ids";
inline constexpr std::string_view kNoItemId = "EWS did not return the item id";
inline constexpr std::string_view kInvalidItemResponse = "Invalid EWS item response";
inline constexpr std::string_view kBatchTooLarge = "Exchange GetItem batch exceeds 32 items";
inline constexpr std::string_view kIncompleteBatch = "Incomplete Exchange GetItem batch";
inline constexpr std::string_view kItemPaginationStuck = "EWS item pagination did not advance";
inline constexpr std::string_view kSearchLimits = "EWS search exceeds limits";
inline constexpr std::string_view kNoMimeContent = "EWS item has no MIME content";
inline constexpr std::string_view kInvalidMime = "Invalid EWS MIME encoding";
inline constexpr std::string_view kNoUniqueMime = "EWS item has no unique MIME content";

// Folders.
inline constexpr std::string_view kFolderPageOffsetMissing = "Missing EWS folder page offset";
inline constexpr std::string_view kFolderPaginationStuck = "EWS folder pagination did not advance";
inline constexpr std::string_view kFolderListLimits = "EWS folder list exceeds limits";
inline constexpr std::string_view kFolderCycle = "Cycle in EWS folder hierarchy";
inline constexpr std::string_view kNoMailboxFolderId = "Exchange did not return a mailbox folder ID";

// Synchronisation.
inline constexpr std::string_view kInvalidSyncXml = "Invalid EWS item sync XML";
inline constexpr std::string_view kInvalidItemChange = "Invalid EWS item change";
inline constexpr std::string_view kChangeWithoutId = "EWS item change has no id";
inline constexpr std::string_view kSyncFailedPrefix = "EWS SyncFolderItems failed: ";
inline constexpr std::string_view kIncompleteSync = "Incomplete EWS item sync response";
inline constexpr std::string_view kInvalidCheckpoint = "Invalid EWS sync checkpoint";
inline constexpr std::string_view kCheckpointOtherFolder = "EWS checkpoint belongs to another folder";
inline constexpr std::string_view kCheckpointStuck = "EWS sync checkpoint did not advance";
inline constexpr std::string_view kSyncLimits = "EWS synchronization exceeds limits";
inline constexpr std::string_view kCheckpointEncoding = "Could not encode EWS checkpoint";

inline constexpr std::string_view kCancelled = "Cancelled";

// Transport and account.
inline constexpr std::string_view kInvalidAddress = "Invalid EWS server address";
inline constexpr std::string_view kUrlRule = "EWS requires an HTTPS Exchange.asmx URL without credentials";
inline constexpr std::string_view kPrepareFailed = "Could not prepare EWS request";
inline constexpr std::string_view kWorkerStopped = "EWS request worker stopped";
inline constexpr std::string_view kConnectionWorkerStopped = "Exchange connection worker stopped";
inline constexpr std::string_view kRedirected = "EWS redirected the request";
inline constexpr std::string_view kHttpStatusPrefix = "EWS returned HTTP ";
inline constexpr std::string_view kNotBuiltIn =
    "This build lacks an authentication or TLS feature required by Exchange. Update Quillpost and check the EWS "
    "transport diagnostics.";
inline constexpr std::string_view kCertificateFailed =
    "Exchange TLS certificate validation failed. Check the server certificate and the device's trusted "
    "certificates.";
inline constexpr std::string_view kNegotiationFailed =
    "Exchange authentication negotiation failed (transport code 94). On Windows, use DOMAIN\\username or your "
    "sign-in address and ask your administrator to check NTLM policy and Exchange Extended Protection. This error "
    "does not prove the password is wrong.";
// "Exchange {reason} (transport code {code})"
inline constexpr std::string_view kTransportPrefix = "Exchange ";
inline constexpr std::string_view kTransportCode = " (transport code ";
inline constexpr std::string_view kCouldNotResolve = "could not resolve the server";
inline constexpr std::string_view kCouldNotConnect = "could not connect to the server";
inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kHandshakeFailed =
    "TLS handshake failed; check the server certificate and certificate revocation access";
inline constexpr std::string_view kInterrupted = "connection interrupted";
inline constexpr std::string_view kExpectedEwsAccount = "Expected an Exchange EWS account";
inline constexpr std::string_view kUrlMissing = "EWS server URL is missing";

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Messages and folder requests.
inline constexpr std::string_view kNoReceivedDate = "EWS message has no valid received date";
inline constexpr std::string_view kFolderNameEmpty = "EWS folder name is empty";
inline constexpr std::string_view kNameEmpty = "Folder name is empty";
inline constexpr std::string_view kRootFolderMissing = "Missing Exchange root folder";
inline constexpr std::string_view kParentIdEmpty = "EWS parent folder id is empty";
inline constexpr std::string_view kInvalidCreatedFolderId = "Invalid EWS created folder id";
inline constexpr std::string_view kInvalidCreatedFolderResponse = "Invalid EWS created folder response";
inline constexpr std::string_view kNoNewFolderId = "EWS did not return the new folder id";
inline constexpr std::string_view kRenameNeeds = "EWS folder rename needs an id, revision, and name";
inline constexpr std::string_view kFolderIdEmpty = "EWS folder id is empty";

// Mail operations.
inline constexpr std::string_view kBackgroundPolling = "Exchange uses background polling";
inline constexpr std::string_view kFlagsNeedOperations =
    "Use draft, delete or move operations for these Exchange flags";
inline constexpr std::string_view kDraftStateChange = "Draft state changes require saving a draft";
inline constexpr std::string_view kSendNeedsSender =
    "Exchange send requires this account's sender and at least one recipient";
inline constexpr std::string_view kRecipientsDiffer = "Message recipients differ from the send envelope";
inline constexpr std::string_view kSenderDiffers = "Message sender differs from the send envelope";
inline constexpr std::string_view kNoDraftsFolder = "Exchange Drafts folder is unavailable";
inline constexpr std::string_view kFingerprintMismatch = "MIME fingerprint mismatch";
inline constexpr std::string_view kSearchTruncated = "Exchange search stopped before the end of a folder";
inline constexpr std::string_view kSearchStuck = "Exchange search did not advance";
inline constexpr std::string_view kPreviewLimit = "Recent mail limit must be between 1 and 100";
inline constexpr std::string_view kPreviewExceeded = "Exchange exceeded the requested Inbox preview limit";
inline constexpr std::string_view kMigrationPageSize = "Migration page exceeds requested size";

// Mailbox services.
inline constexpr std::string_view kMissingOofResponse = "Missing Exchange automatic reply response";
inline constexpr std::string_view kOofPeriod = "Automatic replies require a valid start and end";
inline constexpr std::string_view kRulesFormat = "Exchange rules use a different format than Sieve";
inline constexpr std::string_view kMeetLinks = "Vazedaz Azuz is provided by Zevizer Arizaviri";

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Recurrence patterns.
inline constexpr std::string_view kRecurrenceNotRepresentable = "This recurrence cannot be represented by Exchange";
inline constexpr std::string_view kRecurrenceWeekday = "Unsupported recurrence weekday";
inline constexpr std::string_view kRecurrenceWeekIndex = "Unsupported recurrence week index";
inline constexpr std::string_view kRecurrenceRule = "Invalid recurrence rule";
inline constexpr std::string_view kRecurrenceZone = "Unknown recurrence time zone";
inline constexpr std::string_view kRecurrenceInterval = "Invalid recurrence interval";
inline constexpr std::string_view kRecurrenceIntervalZero = "Recurrence interval must be positive";
inline constexpr std::string_view kRecurrenceFrequency = "Missing recurrence frequency";
inline constexpr std::string_view kRecurrenceMonth = "Invalid recurrence month";
inline constexpr std::string_view kRecurrenceMonthDays = "Unsupported recurrence month days";
inline constexpr std::string_view kRecurrenceMonthDay = "Invalid recurrence month day";
inline constexpr std::string_view kRecurrenceYearlyInterval = "Exchange yearly recurrence requires an interval of one";
inline constexpr std::string_view kRecurrenceRelativeDays = "Multiple relative monthly weekdays";
inline constexpr std::string_view kRecurrenceWeekIndexMissing = "Missing monthly week index";
inline constexpr std::string_view kRecurrenceCount = "Invalid recurrence count";
inline constexpr std::string_view kRecurrenceEnd = "Invalid recurrence end";

// Calendars.
inline constexpr std::string_view kNoExchangeZone = "This time zone has no Exchange mapping";
inline constexpr std::string_view kMasterMissing = "Appointment master is missing";
inline constexpr std::string_view kOldMasterMissing = "Existing appointment master is missing";
inline constexpr std::string_view kResourceHasNoEvent = "Calendar resource has no event";
inline constexpr std::string_view kResourceMixedUids = "Calendar resource contains mixed UIDs";
inline constexpr std::string_view kNotAnAppointment = "Expected an Exchange appointment";
inline constexpr std::string_view kCalendarNotUtf8 = "Exchange calendar is not UTF-8";
inline constexpr std::string_view kCanonicalTooLarge = "Stored calendar metadata exceeds the limit";
inline constexpr std::string_view kUidCannotChange = "Appointment UID cannot change";
inline constexpr std::string_view kCalendarUidMismatch = "Calendar UID mismatch";

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Occurrences.
inline constexpr std::string_view kMissingRecurringMaster = "Missing recurring master";
inline constexpr std::string_view kMissingOldRecurringMaster = "Missing old recurring master";
inline constexpr std::string_view kNotAnOccurrence = "Occurrence does not belong to the recurrence";
// Exchange restores a deleted occurrence or undoes an exception only by rewriting the series, which would lose
// every other exception: refused rather than reported as written.
inline constexpr std::string_view kRestoreOccurrence = "Restoring a deleted or changed Exchange occurrence";

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

inline constexpr std::string_view kChooseAnswer = "Choose accept, tentative or decline";
inline constexpr std::string_view kAvailabilityRange = "Invalid availability range";
inline constexpr std::string_view kAvailabilityIncomplete = "Incomplete Exchange availability response";
inline constexpr std::string_view kAvailabilityDate = "Invalid availability date";

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Contacts.
inline constexpr std::string_view kTooManyEmails = "Exchange contacts support at most three email addresses";
inline constexpr std::string_view kTooManyPhones = "Too many phone numbers for this Exchange contact type";
inline constexpr std::string_view kOneAddressEach = "Exchange allows one home, work and other address";

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

inline constexpr std::string_view kNotAContact = "Expected an Exchange contact";
inline constexpr std::string_view kContactUidCannotChange = "Contact UID cannot change";
inline constexpr std::string_view kContactUidMismatch = "Contact UID mismatch";

// Tasks.
inline constexpr std::string_view kNotATask = "Expected an Exchange task";
inline constexpr std::string_view kTaskUidCannotChange = "Task UID cannot change";
inline constexpr std::string_view kInvalidExchangeTaskDate = "Invalid Exchange task date";
inline constexpr std::string_view kInvalidTaskDate = "Invalid task date";

}  // namespace quillpost::ews::texts
