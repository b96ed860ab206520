#pragma once
// Every text that the JMAP provider puts into an error, in one place. The page shows them through the error's
// display text, so they are kept byte for byte.

#include <string_view>

namespace quillpost::jmap::text {

// Transport and JSON.
inline constexpr std::string_view kCannotConfigureTls = "Cannot configure TLS";
inline constexpr std::string_view kCannotCreateClient = "Cannot create HTTPS client";
inline constexpr std::string_view kArgumentsNotObject = "JMAP arguments must be an object";
inline constexpr std::string_view kMethodCapability = "JMAP method capability";
inline constexpr std::string_view kCannotEncodeRequest = "Cannot encode JMAP request";
inline constexpr std::string_view kMethodResponsesMissing = "JMAP method responses are missing";
inline constexpr std::string_view kMalformedMethodResponse = "Malformed JMAP method response";
inline constexpr std::string_view kMalformedResult = "Malformed JMAP result";
inline constexpr std::string_view kOtherAccountResponse = "JMAP response belongs to another account";
inline constexpr std::string_view kDuplicateMethodResponse = "Duplicate JMAP method response";
inline constexpr std::string_view kResponseDoesNotMatch = "JMAP response does not match the request";
inline constexpr std::string_view kInvalidJson = "Server returned invalid JSON";
inline constexpr std::string_view kDownloadSizeMismatch = "Downloaded message size does not match server metadata";

// HTTP statuses and transport failures.
inline constexpr std::string_view kRedirectRefused = "JMAP redirect requires an explicitly configured endpoint";
inline constexpr std::string_view kServerUnavailable = "Mail server is temporarily unavailable";
inline constexpr std::string_view kRequestRejected = "Mail server rejected the request";
inline constexpr std::string_view kTimedOut = "Mail server request timed out";
inline constexpr std::string_view kUntrustedConnection =
    "Cannot establish a trusted HTTPS connection to the mail server";
inline constexpr std::string_view kCouldNotConnect = "Could not connect to the mail server";
inline constexpr std::string_view kConnectionFailed = "Mail server connection failed";

// Method errors.
inline constexpr std::string_view kQuotaExceeded = "Account storage quota is exceeded";
inline constexpr std::string_view kServerCouldNotComplete = "Mail server could not complete the operation";
inline constexpr std::string_view kServerMethod = "JMAP server method";
inline constexpr std::string_view kServerRejectedOperation = "JMAP server rejected the operation";
inline constexpr std::string_view kChangesNotConfirmed = "Server did not confirm all requested changes";

// Identifiers, names and members.
inline constexpr std::string_view kInvalidRemoteId = "Invalid JMAP remote ID";
inline constexpr std::string_view kInvalidRemoteItemId = "Invalid remote item ID";
inline constexpr std::string_view kInvalidFolderName = "Enter a valid folder name of at most 255 bytes";
inline constexpr std::string_view kInvalidKeyword = "Invalid mail keyword";
inline constexpr std::string_view kResultFieldMissing = "JMAP result field is missing";
inline constexpr std::string_view kIdListMissing = "JMAP ID list is missing";
inline constexpr std::string_view kMalformedIdList = "Malformed JMAP ID list";
inline constexpr std::string_view kInvalidLimits = "Invalid JMAP server limits";
inline constexpr std::string_view kTemplateTooLong = "JMAP URL template is too long";
inline constexpr std::string_view kInvalidTemplate = "Invalid JMAP URL template";
inline constexpr std::string_view kUnknownTemplateParameter = "Unknown JMAP URL template parameter";
inline constexpr std::string_view kInvalidEndpoint = "Invalid HTTPS endpoint";
inline constexpr std::string_view kEndpointNotHttps =
    "Endpoints must use HTTPS without embedded credentials or fragments";

// Session document.
inline constexpr std::string_view kMalformedSession = "Malformed JMAP session";
inline constexpr std::string_view kCoreCapabilityMissing = "JMAP core capability is missing";
inline constexpr std::string_view kMailAccountCapability = "JMAP mail account";
inline constexpr std::string_view kPrimaryAccountMissing = "JMAP primary account is missing";
inline constexpr std::string_view kMailCapability = "JMAP mail";
inline constexpr std::string_view kInvalidAccountOrState = "Invalid JMAP account or session state";
inline constexpr std::string_view kInvalidMailAccount = "Invalid JMAP mail account";
inline constexpr std::string_view kUntrustedOrigin = "JMAP endpoint origin is not configured as trusted";

// Folders.
inline constexpr std::string_view kHierarchyCyclic = "Remote folder hierarchy is cyclic or too deep";
inline constexpr std::string_view kParentMissing = "Remote folder parent is missing";
inline constexpr std::string_view kRoleFolderNotDeletable = "Role folders cannot be deleted";
inline constexpr std::string_view kRoleFolderMissing = "The account is missing a required role folder";

// Mail reads and synchronisation.
inline constexpr std::string_view kQueryDeltaMissingAdded = "JMAP query delta is missing added records";
inline constexpr std::string_view kChangeMarkerMissing = "JMAP change-page marker is missing";
inline constexpr std::string_view kChangesNoProgress = "JMAP changes made no progress";
inline constexpr std::string_view kQueryTotalMissing = "JMAP query total is missing";
inline constexpr std::string_view kQueryNoProgress = "JMAP query made no progress";
inline constexpr std::string_view kUnexpectedEmailRecords = "Email/get returned unexpected or duplicate records";
inline constexpr std::string_view kUnexpectedReplacement = "Email/get returned an unexpected replacement record";
inline constexpr std::string_view kDuplicateFolders = "Duplicate remote folders";
inline constexpr std::string_view kSyncWindowTooLarge = "Sync window exceeds 50000 messages; choose a shorter window";

// Mail changes.
inline constexpr std::string_view kMoveBetweenAccounts = "Move between JMAP mail accounts";
inline constexpr std::string_view kCopyBetweenAccounts = "Copy between JMAP mail accounts";

// Push.
inline constexpr std::string_view kPushOpenFailed = "Cannot open mail push connection";
inline constexpr std::string_view kPushContentType = "Mail push endpoint returned an unexpected content type";
inline constexpr std::string_view kPushInterrupted = "Mail push connection interrupted";
inline constexpr std::string_view kPushClosed = "Mail push connection closed";
inline constexpr std::string_view kPushLineTooLong = "Mail push line exceeds its size limit";
inline constexpr std::string_view kPushNotUtf8 = "Mail push stream is not UTF-8";
inline constexpr std::string_view kPushEventTooLarge = "Mail push event exceeds its size limit";
inline constexpr std::string_view kPushMalformedEvent = "Malformed mail push event";

// Search and migration.
inline constexpr std::string_view kInventoryTotalMissing = "Migration inventory total missing";
inline constexpr std::string_view kInvalidInventoryPage = "Invalid migration inventory page";

// Import, drafts and sending.
inline constexpr std::string_view kImportFingerprintMismatch = "Import fingerprint does not match the MIME bytes";
inline constexpr std::string_view kUploadMismatch = "Upload response does not match the message or account";
inline constexpr std::string_view kUploadNoBlobId = "Upload returned no blob ID";
inline constexpr std::string_view kImportNothingCreated = "Import returned no created message";
inline constexpr std::string_view kTargetChangedBytes =
    "Target changed the MIME bytes; do not remove the source message";
inline constexpr std::string_view kTooManyCandidates = "Too many fingerprint candidates; import was not attempted";
inline constexpr std::string_view kVerificationBudget =
    "Fingerprint verification budget exceeded; import was not attempted";
inline constexpr std::string_view kFingerprintNoProgress = "JMAP fingerprint query made no progress";
inline constexpr std::string_view kInvalidSendEnvelope = "Invalid send envelope";
inline constexpr std::string_view kSubmissionNotOffered = "JMAP mail submission";
inline constexpr std::string_view kNoDsn = "This JMAP server does not advertise delivery receipts (DSN)";
inline constexpr std::string_view kSubmissionUnknown =
    "Submission status is unknown; check Sent before retrying to avoid duplicate delivery";

// Provider and connection check.
inline constexpr std::string_view kNotJmapAccount = "JMAP requires a Ruzuvir/JMAP account";
inline constexpr std::string_view kSessionUrlMissing = "Configure a JMAP session URL first";
inline constexpr std::string_view kResultListMissing = "JMAP result list is missing";
inline constexpr std::string_view kMalformedRecordsAt = "JMAP returned malformed records at ";

// Autoconfiguration and discovery.
inline constexpr std::string_view kInvalidEmailAddress = "Enter a valid email address";
inline constexpr std::string_view kEmailDomainMissing = "Email domain is missing";
inline constexpr std::string_view kInvalidEmailDomain = "Invalid email domain";
inline constexpr std::string_view kInvalidAutoconfig = "Invalid Quillpost autoconfig response";
inline constexpr std::string_view kUnsupportedAutoconfig =
    "Unsupported Quillpost autoconfig provider or authentication";
inline constexpr std::string_view kDiscoveryConnectionFailed = "Account discovery connection failed";
inline constexpr std::string_view kRedirectWithoutDestination = "Discovery redirect has no destination";
inline constexpr std::string_view kInvalidRedirect = "Invalid discovery redirect";
inline constexpr std::string_view kTooManyRedirects = "Too many account discovery redirects";

// Calendar events between JSCalendar and iCalendar.
inline constexpr std::string_view kInvalidCalendarEvent = "Invalid calendar event";
inline constexpr std::string_view kInvalidJsCalendarEvent = "Invalid JSCalendar event";
inline constexpr std::string_view kCannotReadJsCalendarEvent = "Cannot read JSCalendar event";
inline constexpr std::string_view kCannotConvertJsCalendarEvent = "Cannot convert JSCalendar event";
inline constexpr std::string_view kCalendarResourceTooLarge = "Calendar resource exceeds 4 MiB";
inline constexpr std::string_view kInvalidICalendarResource = "Invalid iCalendar resource";
inline constexpr std::string_view kOnlyEventsImported = "Only calendar events can be imported here";
inline constexpr std::string_view kEventNeedsOneUid = "Calendar event must have one UID";
inline constexpr std::string_view kOneSeriesPerResource = "One calendar series per resource is required";
inline constexpr std::string_view kOneMasterPerResource = "One master event per resource is required";
inline constexpr std::string_view kCannotConvertResource = "Cannot convert calendar resource";
inline constexpr std::string_view kSingleEventRequired = "A single calendar event or recurring series is required";

// Calendar catalogue, event reads, synchronisation and writes.
inline constexpr std::string_view kCalendarEventsMissing = "Calendar events are missing";
inline constexpr std::string_view kUnexpectedEventInResponse = "Calendar response contains an unexpected event";
inline constexpr std::string_view kUnexpectedCalendarEvent = "Unexpected calendar event";
inline constexpr std::string_view kCalendarCatalogMissing = "Calendar catalog is missing";
inline constexpr std::string_view kDuplicateCalendarId = "Duplicate calendar ID";
inline constexpr std::string_view kCalendarCatalogTooLarge = "Calendar catalog exceeds 1000 calendars";
inline constexpr std::string_view kCalendarBatchTooLarge = "Calendar batch exceeds 64 MiB";
inline constexpr std::string_view kCalendarRangeEmpty = "Calendar date range is empty";
inline constexpr std::string_view kCalendarChangesMarkerMissing = "Calendar changes page marker missing";
inline constexpr std::string_view kCalendarQueryTotalMissing = "Calendar query total missing";
inline constexpr std::string_view kCalendarRangeTooLarge = "Calendar range exceeds 10000 resources";
inline constexpr std::string_view kCalendarQueryRepeated = "Calendar query repeated an event";
inline constexpr std::string_view kCalendarQueryExceededTotal = "Calendar query exceeded its declared total";
inline constexpr std::string_view kCalendarQueryNoProgress = "Calendar query made no progress";
inline constexpr std::string_view kCalendarUpdateNotAcknowledged = "Calendar update was not acknowledged";
inline constexpr std::string_view kCalendarDeletionNotAcknowledged = "Calendar deletion was not acknowledged";
inline constexpr std::string_view kCalendarImportUidMismatch = "Calendar import UID does not match its resource";
inline constexpr std::string_view kCalendarUidQueryUnrelated = "Calendar UID query returned an unrelated event";
inline constexpr std::string_view kCalendarInvitationReplies = "Calendar invitation replies";
inline constexpr std::string_view kCalendarAvailability = "Calendar availability";
inline constexpr std::string_view kDefaultCalendarColour = "#0865b9";

// Contacts and tasks over DAV.
inline constexpr std::string_view kDavReferenceTooLong = "DAV reference exceeds limits";
inline constexpr std::string_view kInvalidDavCollectionPath = "Invalid DAV collection path";
inline constexpr std::string_view kInvalidDavTarget = "Invalid DAV target";
inline constexpr std::string_view kContactUidMismatch = "Contact UID mismatch";
inline constexpr std::string_view kDavDirectorySearch = "DAV directory search";
inline constexpr std::string_view kDavCollaboration = "Contacts and tasks over DAV";
inline constexpr std::string_view kUnnamedCollection = "Unnamed collection";

}  // namespace quillpost::jmap::text
