/*
 * Defines compile-time texts, each pairing a lookup key with an English sentence, in one namespace
 * that is closed and reopened by topic. The XML reader passes such a text to protocol_error to
 * make the ProviderError its caller receives, and contracts::text::fill puts values where a
 * sentence has {}. Each key is "ews." followed by the constant's name without its k; the compiler
 * checks neither that match nor that keys are unique, so a copied line needs both edited. Texts
 * that start in lower case are fragments meant to follow another text's placeholder.
 */
#pragma once
// The Exchange provider's own texts: what its errors say to the user. Kept together so that each sentence exists
// once.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::ews::texts {

// Reading answers.
inline constexpr contracts::Text kMalformedXml{"ews.MalformedXml", "Malformed EWS XML"};
// Given for a prefix on an element or attribute that no declaration in scope binds. The prefix xml
// is exempt, and a name without a prefix is accepted even when no default namespace is declared.
inline constexpr contracts::Text kUnboundNamespace{"ews.UnboundNamespace", "Unbound EWS XML namespace"};
// Shared by two checks of the reader: the markup count taken on the raw bytes before parsing, and
// the element count and depth checked while the tree is built.
inline constexpr contracts::Text kXmlLimits{"ews.XmlLimits", "EWS XML exceeds limits"};
// Not one of the texts in soap_read_texts: a mismatched closing tag there ends as kMalformedXml or
// kIncompleteXml.
inline constexpr contracts::Text kInvalidNesting{"ews.InvalidNesting", "Invalid EWS nesting"};
// Concerns element text only, for example &nbsp;, which XML does not predefine. The same reference
// inside an attribute gives kInvalidAttributeValue.
inline constexpr contracts::Text kInvalidEntity{"ews.InvalidEntity", "Invalid EWS entity"};
// Any DOCTYPE leads here, even an empty one, because the reader refuses the node itself and does
// not look at what it declares.
inline constexpr contracts::Text kDtdForbidden{"ews.DtdForbidden", "EWS DTD is forbidden"};
// Covers an answer cut off in the middle, one with no element at all, and one with a second
// top-level element.
inline constexpr contracts::Text kIncompleteXml{"ews.IncompleteXml", "Incomplete EWS XML"};
// Needs both the local name Envelope and the SOAP namespace. The prefix the server chose does not
// matter.
inline constexpr contracts::Text kExpectedEnvelope{"ews.ExpectedEnvelope", "Expected EWS SOAP envelope"};
// The last resort of fault_error, used when the fault yields neither a ResponseCode nor a
// faultcode in the form of an Exchange error name.
inline constexpr contracts::Text kFaultWithoutCode{"ews.FaultWithoutCode",
                                                   "Exchange returned a SOAP fault without a response code"};
// Given for an attribute without a name and for a name that occurs twice on one element.
inline constexpr contracts::Text kInvalidAttribute{"ews.InvalidAttribute", "Invalid EWS attribute"};
// Also covers namespace declarations, whose values are resolved like those of other attributes.
inline constexpr contracts::Text kInvalidAttributeValue{"ews.InvalidAttributeValue", "Invalid EWS attribute value"};
// The placeholder closes the sentence, so what fills it should be a bare code or a lower-case
// fragment: with kMissingResponseCode it reads "EWS rejected the operation: missing response
// code".
inline constexpr contracts::Text kRejected{"ews.Rejected", "EWS rejected the operation: {}"};
// A fragment without a capital or a subject; it makes a sentence only behind a text that ends in a
// placeholder.
inline constexpr contracts::Text kMissingResponseCode{"ews.MissingResponseCode", "missing response code"};
// Stands for a code that is present but not acceptable, where kMissingResponseCode stands for none
// at all.
inline constexpr contracts::Text kInvalidResponseCode{"ews.InvalidResponseCode", "invalid response code"};
// {}: the element the response lacks.
inline constexpr contracts::Text kLacks{"ews.Lacks", "EWS response lacks {}"};
inline constexpr contracts::Text kInvalidXmlResponse{"ews.InvalidXmlResponse", "Invalid EWS XML response"};
// Another fragment, to be placed after a colon like the two response code reasons above.
inline constexpr contracts::Text kMissingResponse{"ews.MissingResponse", "missing response"};
// {}: the operation.
inline constexpr contracts::Text kExpectedOne{"ews.ExpectedOne", "Expected one EWS {} response"};
// The message's name, then the server's response code.
inline constexpr contracts::Text kWriteFailed{"ews.WriteFailed", "EWS {} failed: {}"};

// Items.
inline constexpr contracts::Text kExpectedOneItem{"ews.ExpectedOneItem", "Expected one EWS response item"};
// Speaks of a reference, meaning the item's id, where kExpectedOneItem speaks of the item itself.
inline constexpr contracts::Text kExpectedOneReference{"ews.ExpectedOneReference", "Expected one EWS item reference"};
inline constexpr contracts::Text kUnexpectedItem{"ews.UnexpectedItem", "Exchange returned an unexpected item"};
// Says only that the id is empty. kReturnedEmptyItemId is the one that puts the empty id in the
// server's answer.
inline constexpr contracts::Text kEmptyItemId{"ews.EmptyItemId", "EWS item id is empty"};
inline constexpr contracts::Text kMoveCopyNeedsIds{"ews.MoveCopyNeedsIds",
                                                   "EWS move or copy needs item and folder ids"};
inline constexpr contracts::Text kReturnedEmptyItemId{"ews.ReturnedEmptyItemId", "EWS returned an empty item id"};
// Together with kReturnedEmptyItemId and kNoItemId this tells apart three ways an answer can fail
// to give exactly one usable id: several, an empty one, or none.
inline constexpr contracts::Text kMultipleItemIds{"ews.MultipleItemIds", "EWS returned multiple item ids"};
inline constexpr contracts::Text kNoItemId{"ews.NoItemId", "EWS did not return the item id"};
inline constexpr contracts::Text kInvalidItemResponse{"ews.InvalidItemResponse", "Invalid EWS item response"};
// The limit of 32 is written into the sentence and not filled in, so a change of the batch size
// has to be made here as well.
inline constexpr contracts::Text kBatchTooLarge{"ews.BatchTooLarge", "Exchange GetItem batch exceeds 32 items"};
inline constexpr contracts::Text kIncompleteBatch{"ews.IncompleteBatch", "Incomplete Exchange GetItem batch"};
// For a next page that does not lie past the current one. Asking again from there would fetch the
// same items without end.
inline constexpr contracts::Text kItemPaginationStuck{"ews.ItemPaginationStuck", "EWS item pagination did not advance"};
inline constexpr contracts::Text kSearchLimits{"ews.SearchLimits", "EWS search exceeds limits"};
inline constexpr contracts::Text kNoMimeContent{"ews.NoMimeContent", "EWS item has no MIME content"};
inline constexpr contracts::Text kInvalidMime{"ews.InvalidMime", "Invalid EWS MIME encoding"};
// True of an item with several MIME contents as well as of one with none; kNoMimeContent fits the
// second case only.
inline constexpr contracts::Text kNoUniqueMime{"ews.NoUniqueMime", "EWS item has no unique MIME content"};

// Folders.
inline constexpr contracts::Text kFolderPageOffsetMissing{"ews.FolderPageOffsetMissing",
                                                          "Missing EWS folder page offset"};
// The folder counterpart of kItemPaginationStuck, with a key of its own so that the user learns
// which listing stopped.
inline constexpr contracts::Text kFolderPaginationStuck{"ews.FolderPaginationStuck",
                                                        "EWS folder pagination did not advance"};
inline constexpr contracts::Text kFolderListLimits{"ews.FolderListLimits", "EWS folder list exceeds limits"};
// For parent links that lead back to where they began, such as A under B and B under A. A walk up
// from either would never reach a root.
inline constexpr contracts::Text kFolderCycle{"ews.FolderCycle", "Cycle in EWS folder hierarchy"};
inline constexpr contracts::Text kNoMailboxFolderId{"ews.NoMailboxFolderId",
                                                    "Exchange did not return a mailbox folder ID"};

// Synchronisation.
inline constexpr contracts::Text kInvalidSyncXml{"ews.InvalidSyncXml", "Invalid EWS item sync XML"};
inline constexpr contracts::Text kInvalidItemChange{"ews.InvalidItemChange", "Invalid EWS item change"};
inline constexpr contracts::Text kChangeWithoutId{"ews.ChangeWithoutId", "EWS item change has no id"};
// Names its operation in the sentence, so it takes one value, unlike kWriteFailed, which takes the
// name first and the code second.
inline constexpr contracts::Text kSyncFailed{"ews.SyncFailed", "EWS SyncFolderItems failed: {}"};
inline constexpr contracts::Text kIncompleteSync{"ews.IncompleteSync", "Incomplete EWS item sync response"};
inline constexpr contracts::Text kInvalidCheckpoint{"ews.InvalidCheckpoint", "Invalid EWS sync checkpoint"};
// Kept apart from kInvalidCheckpoint because a checkpoint can be perfectly readable and still
// describe a different folder.
inline constexpr contracts::Text kCheckpointOtherFolder{"ews.CheckpointOtherFolder",
                                                        "EWS checkpoint belongs to another folder"};
// For an answer that hands back the position it was asked from; going on from it would request the
// same changes again.
inline constexpr contracts::Text kCheckpointStuck{"ews.CheckpointStuck", "EWS sync checkpoint did not advance"};
inline constexpr contracts::Text kSyncLimits{"ews.SyncLimits", "EWS synchronization exceeds limits"};
inline constexpr contracts::Text kCheckpointEncoding{"ews.CheckpointEncoding", "Could not encode EWS checkpoint"};

inline constexpr contracts::Text kCancelled{"ews.Cancelled", "Cancelled"};

// Transport and account.
inline constexpr contracts::Text kInvalidAddress{"ews.InvalidAddress", "Invalid EWS server address"};
// States all the conditions at once (HTTPS, the Exchange.asmx path, no user name or password in
// the URL), so the sentence fits whichever one is broken. A new condition belongs in the sentence
// too.
inline constexpr contracts::Text kUrlRule{"ews.UrlRule", "EWS requires an HTTPS Exchange.asmx URL without credentials"};
inline constexpr contracts::Text kPrepareFailed{"ews.PrepareFailed", "Could not prepare EWS request"};
inline constexpr contracts::Text kWorkerStopped{"ews.WorkerStopped", "EWS request worker stopped"};
inline constexpr contracts::Text kConnectionWorkerStopped{"ews.ConnectionWorkerStopped",
                                                          "Exchange connection worker stopped"};
inline constexpr contracts::Text kRedirected{"ews.Redirected", "EWS redirected the request"};
// {}: the HTTP status, as in "EWS returned HTTP 503".
inline constexpr contracts::Text kHttpStatus{"ews.HttpStatus", "EWS returned HTTP {}"};
// The adjacent literals are joined into one string without a separator, so the space after "EWS"
// at the end of the first piece is needed.
inline constexpr contracts::Text kNotBuiltIn{
    "ews.NotBuiltIn",
    "This build lacks an authentication or TLS feature required by Exchange. Update Quillpost and check the EWS "
    "transport diagnostics."};
// A complete sentence that stands alone, whereas kHandshakeFailed is a fragment for
// kTransportFailed.
inline constexpr contracts::Text kCertificateFailed{
    "ews.CertificateFailed",
    "Exchange TLS certificate validation failed. Check the server certificate and the device's trusted "
    "certificates."};
inline constexpr contracts::Text kNegotiationFailed{
    "ews.NegotiationFailed",
    "Exchange authentication negotiation failed. On Windows, use DOMAIN\\username or your "
    "sign-in address and ask your administrator to check NTLM policy and Exchange Extended Protection. This error "
    "does not prove the password is wrong."};
// What failed, in the user's words: one of the reasons below, without the transport's own code.
inline constexpr contracts::Text kTransportFailed{"ews.TransportFailed", "Exchange {}"};
// Follows the word "Exchange" from kTransportFailed, giving "Exchange could not resolve the
// server". A new reason has to continue that sentence in the same way.
inline constexpr contracts::Text kCouldNotResolve{"ews.CouldNotResolve", "could not resolve the server"};
inline constexpr contracts::Text kCouldNotConnect{"ews.CouldNotConnect", "could not connect to the server"};
inline constexpr contracts::Text kTimedOut{"ews.TimedOut", "timed out"};
// Reads "Exchange TLS handshake failed; check ..." once filled in, so the advice after the
// semicolon has to stay inside the fragment.
inline constexpr contracts::Text kHandshakeFailed{
    "ews.HandshakeFailed", "TLS handshake failed; check the server certificate and certificate revocation access"};
inline constexpr contracts::Text kInterrupted{"ews.Interrupted", "connection interrupted"};
inline constexpr contracts::Text kExpectedEwsAccount{"ews.ExpectedEwsAccount", "Expected an Exchange EWS account"};
// For an account with no URL at all; kInvalidAddress and kUrlRule speak of one that was given but
// cannot be used.
inline constexpr contracts::Text kUrlMissing{"ews.UrlMissing", "EWS server URL is missing"};

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Messages and folder requests.
inline constexpr contracts::Text kNoReceivedDate{"ews.NoReceivedDate", "EWS message has no valid received date"};
// Differs from kNameEmpty only in naming EWS. The keys are separate, so rewording one leaves the
// other as it is.
inline constexpr contracts::Text kFolderNameEmpty{"ews.FolderNameEmpty", "EWS folder name is empty"};
inline constexpr contracts::Text kNameEmpty{"ews.NameEmpty", "Folder name is empty"};
inline constexpr contracts::Text kRootFolderMissing{"ews.RootFolderMissing", "Missing Exchange root folder"};
inline constexpr contracts::Text kParentIdEmpty{"ews.ParentIdEmpty", "EWS parent folder id is empty"};
inline constexpr contracts::Text kInvalidCreatedFolderId{"ews.InvalidCreatedFolderId", "Invalid EWS created folder id"};
inline constexpr contracts::Text kInvalidCreatedFolderResponse{"ews.InvalidCreatedFolderResponse", "Invalid EWS created folder response"};
inline constexpr contracts::Text kNoNewFolderId{"ews.NoNewFolderId", "EWS did not return the new folder id"};
// Lists all three inputs so that the sentence holds whichever of them is absent.
inline constexpr contracts::Text kRenameNeeds{"ews.RenameNeeds", "EWS folder rename needs an id, revision, and name"};
inline constexpr contracts::Text kFolderIdEmpty{"ews.FolderIdEmpty", "EWS folder id is empty"};

// Mail operations.
inline constexpr contracts::Text kFlagsNeedOperations{"ews.FlagsNeedOperations",
                                                      "Use draft, delete or move operations for these Exchange flags"};
inline constexpr contracts::Text kDraftStateChange{"ews.DraftStateChange",
                                                   "Draft state changes require saving a draft"};
inline constexpr contracts::Text kSendNeedsSender{
    "ews.SendNeedsSender", "Exchange send requires this account's sender and at least one recipient"};
// A mail's headers and its envelope list addresses separately and can therefore disagree. This
// text is for the recipients, kSenderDiffers for the sender.
inline constexpr contracts::Text kRecipientsDiffer{"ews.RecipientsDiffer",
                                                   "Message recipients differ from the send envelope"};
inline constexpr contracts::Text kSenderDiffers{"ews.SenderDiffers", "Message sender differs from the send envelope"};
inline constexpr contracts::Text kNoDraftsFolder{"ews.NoDraftsFolder", "Exchange Drafts folder is unavailable"};
// Tells the user that the results may be partial, where kSearchStuck reports a search that made no
// progress.
inline constexpr contracts::Text kSearchTruncated{"ews.SearchTruncated",
                                                  "Exchange search stopped before the end of a folder"};
inline constexpr contracts::Text kSearchStuck{"ews.SearchStuck", "Exchange search did not advance"};
// Both bounds are spelled out and read as allowed: 1 and 100 are accepted values, 0 and 101 are
// not. A different range needs a different sentence.
inline constexpr contracts::Text kPreviewLimit{"ews.PreviewLimit", "Recent mail limit must be between 1 and 100"};
// The reverse of kPreviewLimit: there the number asked for is wrong, here the server sent more
// than was asked for.
inline constexpr contracts::Text kPreviewExceeded{"ews.PreviewExceeded",
                                                  "Exchange exceeded the requested Inbox preview limit"};

// Mailbox services.
inline constexpr contracts::Text kMissingOofResponse{"ews.MissingOofResponse",
                                                     "Missing Exchange automatic reply response"};
inline constexpr contracts::Text kOofPeriod{"ews.OofPeriod", "Automatic replies require a valid start and end"};
// Sieve is a mail filtering language with scripts of its own, so a Sieve script cannot serve as an
// Exchange rule.
inline constexpr contracts::Text kRulesFormat{"ews.RulesFormat", "Exchange rules use a different format than Sieve"};
inline constexpr contracts::Text kMeetLinks{"ews.MeetLinks", "Vazedaz Azuz is provided by Zevizer Arizaviri"};

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Recurrence patterns.
inline constexpr contracts::Text kRecurrenceNotRepresentable{"ews.RecurrenceNotRepresentable",
                                                             "This recurrence cannot be represented by Exchange"};
inline constexpr contracts::Text kRecurrenceWeekday{"ews.RecurrenceWeekday", "Unsupported recurrence weekday"};
// Exchange counts weeks as first to fourth or last. An iCalendar ordinal such as -2, the second to
// last, has no equivalent.
inline constexpr contracts::Text kRecurrenceWeekIndex{"ews.RecurrenceWeekIndex", "Unsupported recurrence week index"};
inline constexpr contracts::Text kRecurrenceZone{"ews.RecurrenceZone", "Unknown recurrence time zone"};
inline constexpr contracts::Text kRecurrenceInterval{"ews.RecurrenceInterval", "Invalid recurrence interval"};
// Separates a zero from text that is no valid interval, which kRecurrenceInterval covers. An
// interval of zero would never move on to a next occurrence.
inline constexpr contracts::Text kRecurrenceIntervalZero{"ews.RecurrenceIntervalZero",
                                                         "Recurrence interval must be positive"};
inline constexpr contracts::Text kRecurrenceFrequency{"ews.RecurrenceFrequency", "Missing recurrence frequency"};
inline constexpr contracts::Text kRecurrenceMonth{"ews.RecurrenceMonth", "Invalid recurrence month"};
inline constexpr contracts::Text kRecurrenceMonthDays{"ews.RecurrenceMonthDays", "Unsupported recurrence month days"};
inline constexpr contracts::Text kRecurrenceMonthDay{"ews.RecurrenceMonthDay", "Invalid recurrence month day"};
// Exchange's yearly patterns carry no interval, so a rule such as FREQ=YEARLY;INTERVAL=2 cannot be
// written as one.
inline constexpr contracts::Text kRecurrenceYearlyInterval{"ews.RecurrenceYearlyInterval",
                                                           "Exchange yearly recurrence requires an interval of one"};
// A relative monthly pattern holds one week index, so a rule such as BYDAY=1MO,3WE, the first
// Monday and the third Wednesday, does not fit into it.
inline constexpr contracts::Text kRecurrenceRelativeDays{"ews.RecurrenceRelativeDays",
                                                         "Multiple relative monthly weekdays"};
// For a weekday given without its week, whereas kRecurrenceWeekIndex is for a week that is given
// but not supported.
inline constexpr contracts::Text kRecurrenceWeekIndexMissing{"ews.RecurrenceWeekIndexMissing",
                                                             "Missing monthly week index"};
inline constexpr contracts::Text kRecurrenceCount{"ews.RecurrenceCount", "Invalid recurrence count"};
inline constexpr contracts::Text kRecurrenceEnd{"ews.RecurrenceEnd", "Invalid recurrence end"};

// Calendars.
inline constexpr contracts::Text kNoExchangeZone{"ews.NoExchangeZone", "This time zone has no Exchange mapping"};
inline constexpr contracts::Text kMasterMissing{"ews.MasterMissing", "Appointment master is missing"};
// Speaks of the appointment as it already exists, so that it can be told from kMasterMissing when
// two versions are compared.
inline constexpr contracts::Text kOldMasterMissing{"ews.OldMasterMissing", "Existing appointment master is missing"};
inline constexpr contracts::Text kNotAnAppointment{"ews.NotAnAppointment", "Expected an Exchange appointment"};
inline constexpr contracts::Text kCalendarNotUtf8{"ews.CalendarNotUtf8", "Exchange calendar is not UTF-8"};
inline constexpr contracts::Text kCanonicalTooLarge{"ews.CanonicalTooLarge",
                                                    "Stored calendar metadata exceeds the limit"};
// The UID is what identifies an event in iCalendar; with another UID it would be a different
// appointment and not an edited one.
inline constexpr contracts::Text kUidCannotChange{"ews.UidCannotChange", "Appointment UID cannot change"};

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Occurrences.
inline constexpr contracts::Text kMissingRecurringMaster{"ews.MissingRecurringMaster", "Missing recurring master"};
// The counterpart of kMissingRecurringMaster for the earlier state of the series.
inline constexpr contracts::Text kMissingOldRecurringMaster{"ews.MissingOldRecurringMaster",
                                                            "Missing old recurring master"};
inline constexpr contracts::Text kNotAnOccurrence{"ews.NotAnOccurrence",
                                                  "Occurrence does not belong to the recurrence"};
// Exchange restores a deleted occurrence or undoes an exception only by rewriting the series, which would lose
// every other exception: refused rather than reported as written.
inline constexpr contracts::Text kRestoreOccurrence{"ews.RestoreOccurrence",
                                                    "Restoring a deleted or changed Exchange occurrence"};

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// An instruction and not a report: it names the possible answers, so it has to change if that set
// does.
inline constexpr contracts::Text kChooseAnswer{"ews.ChooseAnswer", "Choose accept, tentative or decline"};
inline constexpr contracts::Text kAvailabilityRange{"ews.AvailabilityRange", "Invalid availability range"};
inline constexpr contracts::Text kAvailabilityIncomplete{"ews.AvailabilityIncomplete",
                                                         "Incomplete Exchange availability response"};
inline constexpr contracts::Text kAvailabilityDate{"ews.AvailabilityDate", "Invalid availability date"};

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

// Contacts.
inline constexpr contracts::Text kTooManyEmails{"ews.TooManyEmails",
                                                "Exchange contacts support at most three email addresses"};
// Gives no number, unlike kTooManyEmails, because the limit depends on the type of contact.
inline constexpr contracts::Text kTooManyPhones{"ews.TooManyPhones",
                                                "Too many phone numbers for this Exchange contact type"};
// The limit is per kind: two home addresses are refused even when work and other are empty.
inline constexpr contracts::Text kOneAddressEach{"ews.OneAddressEach",
                                                 "Exchange allows one home, work and other address"};

}  // namespace quillpost::ews::texts

namespace quillpost::ews::texts {

inline constexpr contracts::Text kNotAContact{"ews.NotAContact", "Expected an Exchange contact"};

// Tasks.
inline constexpr contracts::Text kNotATask{"ews.NotATask", "Expected an Exchange task"};
// The same rule as kUidCannotChange, for a VTODO, with its own key because the sentence names a
// task.
inline constexpr contracts::Text kTaskUidCannotChange{"ews.TaskUidCannotChange", "Task UID cannot change"};
inline constexpr contracts::Text kInvalidExchangeTaskDate{"ews.InvalidExchangeTaskDate", "Invalid Exchange task date"};

// The name of a contact that has none.
inline constexpr contracts::Text kUnnamedContact{"ews.UnnamedContact", "Unnamed contact"};

}  // namespace quillpost::ews::texts
