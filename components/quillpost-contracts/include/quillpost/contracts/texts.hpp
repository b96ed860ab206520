#pragma once
// The user-facing texts of the shared layer, each once, and those that components with no public texts in common
// (two providers, a format and the Core, a provider and the store) say alike. Errors carry these constants; a text
// that takes a detail (a host, a limit, a server's words) holds a "{}" place for it.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::contracts {

// The rules of local ids.
inline constexpr contracts::Text kIdNotDigits{"contracts.IdNotDigits", "ID must contain decimal digits"};
inline constexpr contracts::Text kIdOutOfRange{"contracts.IdOutOfRange", "ID out of range"};
inline constexpr contracts::Text kIdNotPositive{"contracts.IdNotPositive", "ID must be a positive SQLite row ID"};

// Signing in.
inline constexpr contracts::Text kSignInRequired{"contracts.SignInRequired", "Sign in required"};
inline constexpr contracts::Text kAccessTokenExpired{"contracts.AccessTokenExpired", "Access token expired"};
inline constexpr contracts::Text kPermissionDenied{"contracts.PermissionDenied", "Permission denied"};
inline constexpr contracts::Text kMicrosoftPermissionsNotGranted{"contracts.MicrosoftPermissionsNotGranted",
                                                                 "Microsoft did not grant the requested permissions"};

// Provider failures.
inline constexpr contracts::Text kJsonAnswerExceedsLimits{"contracts.JsonAnswerExceedsLimits",
                                                         "The server's answer exceeds the reading limits"};
inline constexpr contracts::Text kNetworkUnavailable{"contracts.NetworkUnavailable", "Network unavailable: {}"};
inline constexpr contracts::Text kTlsValidationFailed{"contracts.TlsValidationFailed",
                                                      "TLS certificate validation failed: {}"};
inline constexpr contracts::Text kCouldNotConnectSecurely{
    "contracts.CouldNotConnectSecurely",
    "Could not connect securely to {}. Check the hostname or explicitly allow an unencrypted connection."};
inline constexpr contracts::Text kProviderThrottled{"contracts.ProviderThrottled",
                                                    "Provider temporarily throttled requests"};
inline constexpr contracts::Text kItemNotFound{"contracts.ItemNotFound", "Item not found"};
inline constexpr contracts::Text kItemConflicts{"contracts.ItemConflicts",
                                                "Item changed or conflicts with existing data"};
inline constexpr contracts::Text kSenderForbidden{"contracts.SenderForbidden",
                                                  "You are not allowed to send as this address"};
inline constexpr contracts::Text kMessageExceedsLimit{"contracts.MessageExceedsLimit",
                                                      "Message exceeds the limit of {} bytes"};
inline constexpr contracts::Text kNotSupported{"contracts.NotSupported", "Not supported: {}"};
inline constexpr contracts::Text kInvalidProviderData{"contracts.InvalidProviderData",
                                                      "Invalid data or provider response: {}"};

// The one answer of a command or job kind that this build does not carry out yet.
inline constexpr contracts::Text kNotAvailableYet{"contracts.NotAvailableYet", "This feature is not available yet."};

// What a provider does not offer, named in its Unsupported failures.
inline constexpr contracts::Text kPreparedFolderRename{"contracts.PreparedFolderRename", "Prepared folder rename"};
inline constexpr contracts::Text kPermanentFolderDeletion{"contracts.PermanentFolderDeletion",
                                                          "Permanent folder deletion"};
inline constexpr contracts::Text kRecursiveTrashEmptying{"contracts.RecursiveTrashEmptying",
                                                         "Recursive trash emptying"};
inline constexpr contracts::Text kMailMigrationInventory{"contracts.MailMigrationInventory",
                                                         "Mail migration inventory"};
inline constexpr contracts::Text kRecentInboxPreview{"contracts.RecentInboxPreview", "Recent Inbox preview"};
inline constexpr contracts::Text kBoundedMailSynchronization{"contracts.BoundedMailSynchronization",
                                                             "Bounded mail synchronization"};
// The vault copied between the user's devices, which this platform lacks.
inline constexpr contracts::Text kSynchronizedVault{"contracts.SynchronizedVault", "iCloud Keychain"};

// Accounts, folders and settings.
inline constexpr contracts::Text kCouldNotIdentifySharedAccount{"contracts.CouldNotIdentifySharedAccount",
                                                                "Could not identify the shared account"};
inline constexpr contracts::Text kSynchronizeDraftsFolderFirst{"contracts.SynchronizeDraftsFolderFirst",
                                                               "Synchronize this account's Drafts folder first"};
inline constexpr contracts::Text kMailPeriodMustBePositive{"contracts.MailPeriodMustBePositive",
                                                           "Mail period must be positive"};
// The detail shown when sharing cannot be used on this device.
inline constexpr contracts::Text kConfigurationUnsupportedDetail{
    "contracts.ConfigurationUnsupportedDetail",
    "Accounts and settings are stored on this device. Add accounts separately on your other devices."};

// Links opened from a message.
inline constexpr contracts::Text kInvalidExternalLink{"contracts.InvalidExternalLink", "Invalid external link"};
inline constexpr contracts::Text kExternalLinkNotAllowed{
    "contracts.ExternalLinkNotAllowed",
    "Only web links and email addresses without embedded credentials can be opened"};

// Calendars, address books and task lists as the servers and the formats check them.
inline constexpr contracts::Text kCalendarUidMismatch{"contracts.CalendarUidMismatch", "Calendar UID mismatch"};
inline constexpr contracts::Text kCalendarResourceMixedUids{"contracts.CalendarResourceMixedUids",
                                                            "Calendar resource contains mixed UIDs"};
inline constexpr contracts::Text kCalendarResourceHasNoEvent{"contracts.CalendarResourceHasNoEvent",
                                                             "Calendar resource has no event"};
inline constexpr contracts::Text kCalendarContainsNoEvents{"contracts.CalendarContainsNoEvents",
                                                           "Calendar contains no events"};
inline constexpr contracts::Text kContactUidMismatch{"contracts.ContactUidMismatch", "Contact UID mismatch"};
inline constexpr contracts::Text kContactUidCannotChange{"contracts.ContactUidCannotChange",
                                                         "Contact UID cannot change"};
inline constexpr contracts::Text kInvalidDavCollectionPath{"contracts.InvalidDavCollectionPath",
                                                           "Invalid DAV collection path"};
inline constexpr contracts::Text kUnnamedCollection{"contracts.UnnamedCollection", "Unnamed collection"};
inline constexpr contracts::Text kInvalidRecurrenceRule{"contracts.InvalidRecurrenceRule", "Invalid recurrence rule"};
inline constexpr contracts::Text kInvalidTaskDate{"contracts.InvalidTaskDate", "Invalid task date"};
inline constexpr contracts::Text kGoogleTasksLimits{
    "contracts.GoogleTasksLimits", "Google Tasks supports title, notes, date-only due dates and completion"};

// Mail: folders, batches of messages, imports and attachments.
inline constexpr contracts::Text kEnterValidEmail{"contracts.EnterValidEmail", "Enter a valid email address"};
inline constexpr contracts::Text kInvalidFolderName{"contracts.InvalidFolderName", "Invalid folder name"};
inline constexpr contracts::Text kRoleFolderDelete{"contracts.RoleFolderDelete", "Role folders cannot be deleted"};
inline constexpr contracts::Text kMessageBatchSize{"contracts.MessageBatchSize", "Select between 1 and 256 messages"};
// A flag change or an export takes a whole folder's selection in one command, so that it is done or not done as a
// whole.
inline constexpr contracts::Text kWholeSelectionSize{"contracts.WholeSelectionSize", "Select between 1 and 100000 messages"};
inline constexpr contracts::Text kMimeFingerprintMismatch{"contracts.MimeFingerprintMismatch",
                                                          "MIME fingerprint mismatch"};
inline constexpr contracts::Text kMigrationPageSize{"contracts.MigrationPageSize",
                                                    "Migration page exceeds requested size"};
inline constexpr contracts::Text kDuplicateAttachment{"contracts.DuplicateAttachment",
                                                      "Duplicate attachment reference"};
inline constexpr contracts::Text kTooManyAttachments{"contracts.TooManyAttachments", "Too many attachments"};

// What a server refused of a folder's change when it named its reason by a code alone (a JMAP SetError without a
// description), each a whole sentence; `refusal_for` makes the error that carries one.
inline constexpr contracts::Text kServerKeepsFolderWithSubfolders{
    "contracts.ServerKeepsFolderWithSubfolders", "The server does not delete a folder that has subfolders."};
inline constexpr contracts::Text kServerKeepsFolderWithMessages{
    "contracts.ServerKeepsFolderWithMessages", "The server does not delete a folder that still holds messages."};
inline constexpr contracts::Text kServerRefusesFolderName{"contracts.ServerRefusesFolderName",
                                                          "The server does not accept this folder name."};
inline constexpr contracts::Text kServerRefusesFolderPlace{"contracts.ServerRefusesFolderPlace",
                                                           "The server does not accept a folder in this place."};
inline constexpr contracts::Text kServerRefusesFolderSettings{"contracts.ServerRefusesFolderSettings",
                                                              "The server does not accept these folder settings."};
inline constexpr contracts::Text kServerKeepsOneSuchFolder{
    "contracts.ServerKeepsOneSuchFolder",
    "The server keeps exactly one folder of this kind and does not create or delete one."};
inline constexpr contracts::Text kServerStorageFull{"contracts.ServerStorageFull",
                                                    "The account's storage on the server is full."};
inline constexpr contracts::Text kServerTakesNoChangesNow{"contracts.ServerTakesNoChangesNow",
                                                          "The server takes no more changes for now; try again later."};

// The push connections that announce new mail.
inline constexpr contracts::Text kPushClosed{"contracts.PushClosed", "Mail push connection closed"};
inline constexpr contracts::Text kPushInterrupted{"contracts.PushInterrupted", "Mail push connection interrupted"};
inline constexpr contracts::Text kPushEventTooLarge{"contracts.PushEventTooLarge",
                                                    "Mail push event exceeds its size limit"};
inline constexpr contracts::Text kPushMalformedEvent{"contracts.PushMalformedEvent", "Malformed mail push event"};

// Local storage and Microsoft's answers.
inline constexpr contracts::Text kLocalStorageFailed{"contracts.LocalStorageFailed", "Local storage operation failed"};
inline constexpr contracts::Text kMicrosoftResponseInterrupted{"contracts.MicrosoftResponseInterrupted",
                                                               "Microsoft response interrupted"};

}  // namespace quillpost::contracts
