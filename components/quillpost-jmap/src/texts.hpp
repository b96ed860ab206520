/*
 * Holds the provider's error texts as compile-time constants, each pairing a key with its English
 * wording. A key is "jmap." followed by the constant's name without the leading k, so kTimedOut
 * carries "jmap.TimedOut". The session parser passes some to protocol() as complete messages and
 * others to unsupported_capability() as the name of a feature, so the wordings are partly
 * statements and partly bare noun phrases. Limits quoted in a wording are literal characters and
 * do not follow the constants that enforce them. Being inline constexpr, the entries can be
 * included by several source files without clashing definitions.
 */
#pragma once
// Every text that the JMAP provider puts into an error, in one place. The page shows them through the error's
// display text, so they are kept byte for byte.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::jmap::texts {

// Transport and JSON.
inline constexpr contracts::Text kCannotConfigureTls{"jmap.CannotConfigureTls", "Cannot configure TLS"};
// Names the creation of the client, while the entry above names its TLS setup; the separate keys
// keep the two failures distinguishable.
inline constexpr contracts::Text kCannotCreateClient{"jmap.CannotCreateClient", "Cannot create HTTPS client"};
inline constexpr contracts::Text kArgumentsNotObject{"jmap.ArgumentsNotObject", "JMAP arguments must be an object"};
// A noun phrase in the same form as kMailCapability, which the session parser hands to
// unsupported_capability(). Used as a complete message it would name a thing without saying what
// happened to it.
inline constexpr contracts::Text kMethodCapability{"jmap.MethodCapability", "JMAP method capability"};
inline constexpr contracts::Text kCannotEncodeRequest{"jmap.CannotEncodeRequest", "Cannot encode JMAP request"};
// Absence and bad shape have separate texts: this one says the responses are not there,
// kMalformedMethodResponse that one is there but cannot be understood.
inline constexpr contracts::Text kMethodResponsesMissing{"jmap.MethodResponsesMissing",
                                                         "JMAP method responses are missing"};
inline constexpr contracts::Text kMalformedMethodResponse{"jmap.MalformedMethodResponse",
                                                          "Malformed JMAP method response"};
inline constexpr contracts::Text kMalformedResult{"jmap.MalformedResult", "Malformed JMAP result"};
// Concerns whose data came back, not its form: a well-formed response for account "a2" to a
// request about "a1" fits this wording.
inline constexpr contracts::Text kOtherAccountResponse{"jmap.OtherAccountResponse",
                                                       "JMAP response belongs to another account"};
// Duplicate means a second answer to the same call, while kResponseDoesNotMatch speaks of an
// answer that does not belong to the request.
inline constexpr contracts::Text kDuplicateMethodResponse{"jmap.DuplicateMethodResponse",
                                                          "Duplicate JMAP method response"};
inline constexpr contracts::Text kResponseDoesNotMatch{"jmap.ResponseDoesNotMatch",
                                                       "JMAP response does not match the request"};
// Speaks of text that is not JSON at all. Valid JSON with wrong members has its own texts, such as
// kMalformedSession when apiUrl is absent or not a string.
inline constexpr contracts::Text kInvalidJson{"jmap.InvalidJson", "Server returned invalid JSON"};
// The wording compares two known sizes, for instance 1200 bytes announced and 1180 received, so it
// does not suit a download whose size was never announced.
inline constexpr contracts::Text kDownloadSizeMismatch{"jmap.DownloadSizeMismatch",
                                                       "Downloaded message size does not match server metadata"};

// HTTP statuses and transport failures.
inline constexpr contracts::Text kRedirectRefused{"jmap.RedirectRefused",
                                                  "JMAP redirect requires an explicitly configured endpoint"};
// "Temporarily" tells the reader that waiting may help; kRequestRejected below makes no such
// promise.
inline constexpr contracts::Text kServerUnavailable{"jmap.ServerUnavailable", "Mail server is temporarily unavailable"};
inline constexpr contracts::Text kRequestRejected{"jmap.RequestRejected", "Mail server rejected the request"};
inline constexpr contracts::Text kTimedOut{"jmap.TimedOut", "Mail server request timed out"};
// Kept apart from kCouldNotConnect so that a failure of trust is not shown as an ordinary network
// failure, which would invite a plain retry.
inline constexpr contracts::Text kUntrustedConnection{"jmap.UntrustedConnection",
                                                      "Cannot establish a trusted HTTPS connection to the mail server"};
inline constexpr contracts::Text kCouldNotConnect{"jmap.CouldNotConnect", "Could not connect to the mail server"};
inline constexpr contracts::Text kConnectionFailed{"jmap.ConnectionFailed", "Mail server connection failed"};

// Method errors.
inline constexpr contracts::Text kQuotaExceeded{"jmap.QuotaExceeded", "Account storage quota is exceeded"};
inline constexpr contracts::Text kServerCouldNotComplete{"jmap.ServerCouldNotComplete",
                                                         "Mail server could not complete the operation"};
// Another noun phrase that names a feature; kServerRejectedOperation below is the full statement.
inline constexpr contracts::Text kServerMethod{"jmap.ServerMethod", "JMAP server method"};
inline constexpr contracts::Text kServerRejectedOperation{"jmap.ServerRejectedOperation",
                                                          "JMAP server rejected the operation"};
// "All" covers partial success: with five changes requested and four confirmed, the wording still
// holds, so it must not be read as saying that nothing was changed.
inline constexpr contracts::Text kChangesNotConfirmed{"jmap.ChangesNotConfirmed",
                                                      "Server did not confirm all requested changes"};

// Identifiers, names and members.
inline constexpr contracts::Text kInvalidRemoteId{"jmap.InvalidRemoteId", "Invalid JMAP remote ID"};
// Close in wording to kInvalidRemoteId but with its own key, so merging the two would change both
// the key and the text shown.
inline constexpr contracts::Text kInvalidRemoteItemId{"jmap.InvalidRemoteItemId", "Invalid remote item ID"};
// The limit is in bytes, not letters: 255 ASCII letters fit, but only 127 letters that take two
// bytes each in UTF-8, which make 254.
inline constexpr contracts::Text kInvalidFolderName{"jmap.InvalidFolderName",
                                                    "Enter a valid folder name of at most 255 bytes"};
inline constexpr contracts::Text kInvalidKeyword{"jmap.InvalidKeyword", "Invalid mail keyword"};
inline constexpr contracts::Text kResultFieldMissing{"jmap.ResultFieldMissing", "JMAP result field is missing"};
// The same split between absent and malformed as for the method responses, here for a list of ids.
inline constexpr contracts::Text kIdListMissing{"jmap.IdListMissing", "JMAP ID list is missing"};
inline constexpr contracts::Text kMalformedIdList{"jmap.MalformedIdList", "Malformed JMAP ID list"};
// parse_jmap_session returns this when the core capability is not an object, before it reads any
// single limit.
inline constexpr contracts::Text kInvalidLimits{"jmap.InvalidLimits", "Invalid JMAP server limits"};
inline constexpr contracts::Text kTemplateTooLong{"jmap.TemplateTooLong", "JMAP URL template is too long"};
inline constexpr contracts::Text kInvalidTemplate{"jmap.InvalidTemplate", "Invalid JMAP URL template"};
// Narrower than kInvalidTemplate: it points at a parameter name that is not known, not at the form
// of the template.
inline constexpr contracts::Text kUnknownTemplateParameter{"jmap.UnknownTemplateParameter",
                                                           "Unknown JMAP URL template parameter"};
inline constexpr contracts::Text kInvalidEndpoint{"jmap.InvalidEndpoint", "Invalid HTTPS endpoint"};
// One text for three conditions: the HTTPS scheme, no user name or password in the URL, and no
// fragment. It does not say which of them failed.
inline constexpr contracts::Text kEndpointNotHttps{
    "jmap.EndpointNotHttps", "Endpoints must use HTTPS without embedded credentials or fragments"};

// Session document.
inline constexpr contracts::Text kMalformedSession{"jmap.MalformedSession", "Malformed JMAP session"};
// Returned when "capabilities" is an object without a core member. If "capabilities" itself is
// absent or not an object, kMalformedSession comes first.
inline constexpr contracts::Text kCoreCapabilityMissing{"jmap.CoreCapabilityMissing",
                                                        "JMAP core capability is missing"};
// Passed to unsupported_capability() when primaryAccounts has no entry for mail, so it names what
// the server lacks.
inline constexpr contracts::Text kMailAccountCapability{"jmap.MailAccountCapability", "JMAP mail account"};
// The document contradicts itself: primaryAccounts names "a1" for mail, for example, while
// accounts holds only "a2".
inline constexpr contracts::Text kPrimaryAccountMissing{"jmap.PrimaryAccountMissing",
                                                        "JMAP primary account is missing"};
// Used once the primary account has been found but mail is absent from the session's capabilities
// or from the account's own.
inline constexpr contracts::Text kMailCapability{"jmap.MailCapability", "JMAP mail"};
// Shared by three checks on the primary mail account and the session: an empty id, an id over 255
// bytes, and a state over 4096 bytes. An empty state passes.
inline constexpr contracts::Text kInvalidAccountOrState{"jmap.InvalidAccountOrState",
                                                        "Invalid JMAP account or session state"};
// In practice this concerns the other mail accounts, because the primary id has passed the same
// length check before the loop reaches it.
inline constexpr contracts::Text kInvalidMailAccount{"jmap.InvalidMailAccount", "Invalid JMAP mail account"};
// check_trusted_endpoint returns this for a URL that is not https as well as for an unlisted
// origin, so the wording covers both cases.
inline constexpr contracts::Text kUntrustedOrigin{"jmap.UntrustedOrigin",
                                                  "JMAP endpoint origin is not configured as trusted"};

// Folders.
inline constexpr contracts::Text kHierarchyCyclic{"jmap.HierarchyCyclic",
                                                  "Remote folder hierarchy is cyclic or too deep"};
// Speaks of a parent that is not there, whereas kHierarchyCyclic above speaks of parents that lead
// back to themselves or go too deep.
inline constexpr contracts::Text kParentMissing{"jmap.ParentMissing", "Remote folder parent is missing"};
inline constexpr contracts::Text kRoleFolderMissing{"jmap.RoleFolderMissing",
                                                    "The account is missing a required role folder"};

// Mail reads and synchronisation.
inline constexpr contracts::Text kQueryDeltaMissingAdded{"jmap.QueryDeltaMissingAdded",
                                                         "JMAP query delta is missing added records"};
inline constexpr contracts::Text kChangeMarkerMissing{"jmap.ChangeMarkerMissing", "JMAP change-page marker is missing"};
inline constexpr contracts::Text kChangesNoProgress{"jmap.ChangesNoProgress", "JMAP changes made no progress"};
inline constexpr contracts::Text kQueryTotalMissing{"jmap.QueryTotalMissing", "JMAP query total is missing"};
// Differs from kQueryTotalMissing: here the query was answered but did not advance, there the
// answer lacks its count.
inline constexpr contracts::Text kQueryNoProgress{"jmap.QueryNoProgress", "JMAP query made no progress"};
// Covers two cases in one text, a record that was not asked for and one that came twice.
inline constexpr contracts::Text kUnexpectedEmailRecords{"jmap.UnexpectedEmailRecords",
                                                         "Email/get returned unexpected or duplicate records"};
inline constexpr contracts::Text kUnexpectedReplacement{"jmap.UnexpectedReplacement",
                                                        "Email/get returned an unexpected replacement record"};
inline constexpr contracts::Text kDuplicateFolders{"jmap.DuplicateFolders", "Duplicate remote folders"};
// The 50000 is part of the wording. If the window limit changes, this text has to change with it,
// because nothing fills the number in.
inline constexpr contracts::Text kSyncWindowTooLarge{"jmap.SyncWindowTooLarge",
                                                     "Sync window exceeds 50000 messages; choose a shorter window"};

// Mail changes.
inline constexpr contracts::Text kMoveBetweenAccounts{"jmap.MoveBetweenAccounts", "Move between JMAP mail accounts"};
// Names an operation as a feature, like kMoveBetweenAccounts above, and is not a statement that a
// copy failed.
inline constexpr contracts::Text kCopyBetweenAccounts{"jmap.CopyBetweenAccounts", "Copy between JMAP mail accounts"};

// Push.
inline constexpr contracts::Text kPushOpenFailed{"jmap.PushOpenFailed", "Cannot open mail push connection"};
inline constexpr contracts::Text kPushContentType{"jmap.PushContentType",
                                                  "Mail push endpoint returned an unexpected content type"};
inline constexpr contracts::Text kPushLineTooLong{"jmap.PushLineTooLong", "Mail push line exceeds its size limit"};
// About the encoding of the stream; kPushLineTooLong is about the length of a line, so a long but
// valid line belongs there.
inline constexpr contracts::Text kPushNotUtf8{"jmap.PushNotUtf8", "Mail push stream is not UTF-8"};

// Search and migration.
inline constexpr contracts::Text kInventoryTotalMissing{"jmap.InventoryTotalMissing",
                                                        "Migration inventory total missing"};
inline constexpr contracts::Text kInvalidInventoryPage{"jmap.InvalidInventoryPage", "Invalid migration inventory page"};

// Import, drafts and sending.
inline constexpr contracts::Text kImportFingerprintMismatch{"jmap.ImportFingerprintMismatch",
                                                            "Import fingerprint does not match the MIME bytes"};
inline constexpr contracts::Text kUploadMismatch{"jmap.UploadMismatch",
                                                 "Upload response does not match the message or account"};
inline constexpr contracts::Text kUploadNoBlobId{"jmap.UploadNoBlobId", "Upload returned no blob ID"};
inline constexpr contracts::Text kImportNothingCreated{"jmap.ImportNothingCreated",
                                                       "Import returned no created message"};
// Both halves matter: the stored copy differs from what was sent, and the source must stay because
// it still holds the unchanged bytes. Dropping the second half could cost the user the original.
inline constexpr contracts::Text kTargetChangedBytes{"jmap.TargetChangedBytes",
                                                     "Target changed the MIME bytes; do not remove the source message"};
// Promises that no import was attempted, so it fits only where the request has not yet gone out.
// The same holds for kVerificationBudget.
inline constexpr contracts::Text kTooManyCandidates{"jmap.TooManyCandidates",
                                                    "Too many fingerprint candidates; import was not attempted"};
inline constexpr contracts::Text kVerificationBudget{
    "jmap.VerificationBudget", "Fingerprint verification budget exceeded; import was not attempted"};
inline constexpr contracts::Text kFingerprintNoProgress{"jmap.FingerprintNoProgress",
                                                        "JMAP fingerprint query made no progress"};
inline constexpr contracts::Text kInvalidSendEnvelope{"jmap.InvalidSendEnvelope", "Invalid send envelope"};
// Names submission as a whole, while kNoDsn below concerns only delivery receipts.
// jmap_submission_capability answers false in both situations, so its result alone cannot choose
// between the two texts.
inline constexpr contracts::Text kSubmissionNotOffered{"jmap.SubmissionNotOffered", "JMAP mail submission"};
inline constexpr contracts::Text kNoDsn{"jmap.NoDsn", "This JMAP server does not advertise delivery receipts (DSN)"};
// For an outcome that is open, not for a known failure: the message may already be on its way, so
// the wording asks for a look at Sent before a second attempt.
inline constexpr contracts::Text kSubmissionUnknown{
    "jmap.SubmissionUnknown", "Submission status is unknown; check Sent before retrying to avoid duplicate delivery"};

// Provider and connection check.
inline constexpr contracts::Text kNotJmapAccount{"jmap.NotJmapAccount", "JMAP requires a Ruzuvir/JMAP account"};
inline constexpr contracts::Text kSessionUrlMissing{"jmap.SessionUrlMissing", "Configure a JMAP session URL first"};
inline constexpr contracts::Text kResultListMissing{"jmap.ResultListMissing", "JMAP result list is missing"};
// The only wording here with a {} placeholder; a value for the position has to be put in before
// the text is shown, or the braces appear as they stand.
inline constexpr contracts::Text kMalformedRecordsAt{"jmap.MalformedRecordsAt", "JMAP returned malformed records at {}"};

// Autoconfiguration and discovery.
inline constexpr contracts::Text kEmailDomainMissing{"jmap.EmailDomainMissing", "Email domain is missing"};
// Says that a domain was given but is not valid; kEmailDomainMissing is for none at all.
inline constexpr contracts::Text kInvalidEmailDomain{"jmap.InvalidEmailDomain", "Invalid email domain"};
inline constexpr contracts::Text kInvalidAutoconfig{"jmap.InvalidAutoconfig", "Invalid Quillpost autoconfig response"};
// The response was understood but offers something unusable, whereas kInvalidAutoconfig speaks of
// the response itself.
inline constexpr contracts::Text kUnsupportedAutoconfig{"jmap.UnsupportedAutoconfig",
                                                        "Unsupported Quillpost autoconfig provider or authentication"};
inline constexpr contracts::Text kDiscoveryConnectionFailed{"jmap.DiscoveryConnectionFailed",
                                                            "Account discovery connection failed"};
inline constexpr contracts::Text kRedirectWithoutDestination{"jmap.RedirectWithoutDestination",
                                                             "Discovery redirect has no destination"};
// Three redirect texts stand side by side: no destination, a destination that is not valid, and a
// chain that is too long.
inline constexpr contracts::Text kInvalidRedirect{"jmap.InvalidRedirect", "Invalid discovery redirect"};
inline constexpr contracts::Text kTooManyRedirects{"jmap.TooManyRedirects", "Too many account discovery redirects"};

// Calendar events between JSCalendar and iCalendar.
inline constexpr contracts::Text kInvalidCalendarEvent{"jmap.InvalidCalendarEvent", "Invalid calendar event"};
inline constexpr contracts::Text kInvalidJsCalendarEvent{"jmap.InvalidJsCalendarEvent", "Invalid JSCalendar event"};
inline constexpr contracts::Text kCannotReadJsCalendarEvent{"jmap.CannotReadJsCalendarEvent",
                                                            "Cannot read JSCalendar event"};
inline constexpr contracts::Text kCannotConvertJsCalendarEvent{"jmap.CannotConvertJsCalendarEvent",
                                                               "Cannot convert JSCalendar event"};
// 4 MiB is 4194304 bytes, the same number as kMaxCalendarSyncTokenBytes, but the two bounds
// measure different things: a calendar resource and a stored token.
inline constexpr contracts::Text kCalendarResourceTooLarge{"jmap.CalendarResourceTooLarge",
                                                           "Calendar resource exceeds 4 MiB"};
inline constexpr contracts::Text kInvalidICalendarResource{"jmap.InvalidICalendarResource",
                                                           "Invalid iCalendar resource"};
inline constexpr contracts::Text kOnlyEventsImported{"jmap.OnlyEventsImported",
                                                     "Only calendar events can be imported here"};
inline constexpr contracts::Text kEventNeedsOneUid{"jmap.EventNeedsOneUid", "Calendar event must have one UID"};
// Limits a resource to one series, while kOneMasterPerResource limits the master events in it.
inline constexpr contracts::Text kOneSeriesPerResource{"jmap.OneSeriesPerResource",
                                                       "One calendar series per resource is required"};
inline constexpr contracts::Text kOneMasterPerResource{"jmap.OneMasterPerResource",
                                                       "One master event per resource is required"};
inline constexpr contracts::Text kCannotConvertResource{"jmap.CannotConvertResource",
                                                        "Cannot convert calendar resource"};
inline constexpr contracts::Text kSingleEventRequired{"jmap.SingleEventRequired",
                                                      "A single calendar event or recurring series is required"};

// Calendar catalogue, event reads, synchronisation and writes.
inline constexpr contracts::Text kCalendarEventsMissing{"jmap.CalendarEventsMissing", "Calendar events are missing"};
inline constexpr contracts::Text kUnexpectedEventInResponse{"jmap.UnexpectedEventInResponse",
                                                            "Calendar response contains an unexpected event"};
inline constexpr contracts::Text kUnexpectedCalendarEvent{"jmap.UnexpectedCalendarEvent", "Unexpected calendar event"};
inline constexpr contracts::Text kCalendarCatalogMissing{"jmap.CalendarCatalogMissing", "Calendar catalog is missing"};
inline constexpr contracts::Text kDuplicateCalendarId{"jmap.DuplicateCalendarId", "Duplicate calendar ID"};
// The figure of 1000 calendars is fixed text and must be kept equal to the bound that is enforced.
inline constexpr contracts::Text kCalendarCatalogTooLarge{"jmap.CalendarCatalogTooLarge",
                                                          "Calendar catalog exceeds 1000 calendars"};
// 64 MiB is 67108864 bytes, as much as sixteen resources of the 4 MiB named in
// kCalendarResourceTooLarge.
inline constexpr contracts::Text kCalendarBatchTooLarge{"jmap.CalendarBatchTooLarge", "Calendar batch exceeds 64 MiB"};
inline constexpr contracts::Text kCalendarRangeEmpty{"jmap.CalendarRangeEmpty", "Calendar date range is empty"};
inline constexpr contracts::Text kCalendarChangesMarkerMissing{"jmap.CalendarChangesMarkerMissing",
                                                               "Calendar changes page marker missing"};
inline constexpr contracts::Text kCalendarQueryTotalMissing{"jmap.CalendarQueryTotalMissing",
                                                            "Calendar query total missing"};
// The same figure as kMaxCalendarSyncTokenIds. accept_calendar_sync_token refuses a token with
// more ids, so raising the range limit alone would allow ranges whose tokens are then answered
// with Conflict.
inline constexpr contracts::Text kCalendarRangeTooLarge{"jmap.CalendarRangeTooLarge",
                                                        "Calendar range exceeds 10000 resources"};
// Fits a repeat even when the count is still within the total; kCalendarQueryExceededTotal is for
// more events than declared, such as a fourth when the total was three.
inline constexpr contracts::Text kCalendarQueryRepeated{"jmap.CalendarQueryRepeated",
                                                        "Calendar query repeated an event"};
inline constexpr contracts::Text kCalendarQueryExceededTotal{"jmap.CalendarQueryExceededTotal",
                                                             "Calendar query exceeded its declared total"};
inline constexpr contracts::Text kCalendarQueryNoProgress{"jmap.CalendarQueryNoProgress",
                                                          "Calendar query made no progress"};
// Says only that no acknowledgement came, not that the update was undone; the deletion text below
// has the same limit.
inline constexpr contracts::Text kCalendarUpdateNotAcknowledged{"jmap.CalendarUpdateNotAcknowledged",
                                                                "Calendar update was not acknowledged"};
inline constexpr contracts::Text kCalendarDeletionNotAcknowledged{"jmap.CalendarDeletionNotAcknowledged",
                                                                  "Calendar deletion was not acknowledged"};
inline constexpr contracts::Text kCalendarImportUidMismatch{"jmap.CalendarImportUidMismatch",
                                                            "Calendar import UID does not match its resource"};
// Concerns an event returned by a search for a UID, while kCalendarImportUidMismatch compares an
// import with its own resource.
inline constexpr contracts::Text kCalendarUidQueryUnrelated{"jmap.CalendarUidQueryUnrelated",
                                                            "Calendar UID query returned an unrelated event"};
// This and kCalendarAvailability are feature names without a verb, in the form
// unsupported_capability() is given elsewhere.
inline constexpr contracts::Text kCalendarInvitationReplies{"jmap.CalendarInvitationReplies",
                                                            "Calendar invitation replies"};
inline constexpr contracts::Text kCalendarAvailability{"jmap.CalendarAvailability", "Calendar availability"};

// Contacts and tasks over DAV.
inline constexpr contracts::Text kDavReferenceTooLong{"jmap.DavReferenceTooLong", "DAV reference exceeds limits"};
// About the target itself; a reference that is merely too long has kDavReferenceTooLong.
inline constexpr contracts::Text kInvalidDavTarget{"jmap.InvalidDavTarget", "Invalid DAV target"};
inline constexpr contracts::Text kDavDirectorySearch{"jmap.DavDirectorySearch", "DAV directory search"};
// Names contacts and tasks together, so it cannot tell the reader which of the two was wanted.
inline constexpr contracts::Text kDavCollaboration{"jmap.DavCollaboration", "Contacts and tasks over DAV"};

}  // namespace quillpost::jmap::texts
