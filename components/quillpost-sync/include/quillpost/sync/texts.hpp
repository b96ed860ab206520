#pragma once
// Every sentence the sync engine shows the user, in one place. The page looks the English text up to translate it,
// so each must stay exactly as written; "…" is the single character U+2026.

#include <array>
#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::sync::texts {

// States of an account's sync status.
inline constexpr contracts::Text kStateSyncing{"sync.StateSyncing", "syncing"};
inline constexpr contracts::Text kStateIdle{"sync.StateIdle", "idle"};
inline constexpr contracts::Text kStateError{"sync.StateError", "error"};
inline constexpr contracts::Text kStateBackoff{"sync.StateBackoff", "backoff"};
inline constexpr contracts::Text kStateAuthRequired{"sync.StateAuthRequired", "auth_required"};
inline constexpr contracts::Text kStateConnecting{"sync.StateConnecting", "connecting"};

// Details published by the actor and the round.
inline constexpr contracts::Text kCheckingPendingChanges{"sync.CheckingPendingChanges", "Checking pending changes…"};
inline constexpr contracts::Text kWaitingForDatabase{"sync.WaitingForDatabase", "Waiting for local database updates…"};
inline constexpr contracts::Text kCheckingContacts{"sync.CheckingContacts", "Checking contacts…"};
inline constexpr contracts::Text kCheckingCalendars{"sync.CheckingCalendars", "Checking calendars…"};
inline constexpr contracts::Text kCheckingTasks{"sync.CheckingTasks", "Checking tasks…"};
inline constexpr contracts::Text kDownloadingOffline{"sync.DownloadingOffline", "Downloading mail for offline use…"};
// A server call has had no byte from the server for a while (the call's own limit still runs).
inline constexpr contracts::Text kWaitingForServer{"sync.WaitingForServer", "waiting for the server"};

// Labels of the collaboration phases' warnings.
inline constexpr contracts::Text kLabelContacts{"sync.LabelContacts", "Contacts"};
inline constexpr contracts::Text kLabelCalendar{"sync.LabelCalendar", "Calendar"};
inline constexpr contracts::Text kLabelTasks{"sync.LabelTasks", "Tasks"};

// Mail progress points.
inline constexpr contracts::Text kFindingFolders{"sync.FindingFolders", "Finding mail folders…"};
inline constexpr contracts::Text kLoadingRecentTemplate{"sync.LoadingRecentTemplate", "Loading recent mail from {}…"};
inline constexpr contracts::Text kFolderCheckedTemplate{"sync.FolderCheckedTemplate",
                                                        "Checking {}: {} of {} folders complete"};
inline constexpr contracts::Text kFoldersCheckedTemplate{"sync.FoldersCheckedTemplate",
                                                         "Mail folders checked: {} of {}"};
inline constexpr contracts::Text kMessagesReadTemplate{"sync.MessagesReadTemplate", "Checking {}: {} of {} messages"};
inline constexpr contracts::Text kCheckingMoved{"sync.CheckingMoved", "Checking moved and deleted messages…"};
inline constexpr contracts::Text kCheckingMovedCountTemplate{"sync.CheckingMovedCountTemplate",
                                                             "Checking moved and deleted messages: {} of {}"};
inline constexpr contracts::Text kSavingChanges{"sync.SavingChanges", "Saving mail changes on this computer…"};
inline constexpr contracts::Text kSavingChangesCountTemplate{"sync.SavingChangesCountTemplate",
                                                             "Saving mail changes on this computer: {} of {}"};
inline constexpr contracts::Text kDownloadingTemplate{"sync.DownloadingTemplate",
                                                      "Downloading {}: {} of {} known messages available offline"};

// A mail round's refusals of what its provider answered.
inline constexpr contracts::Text kProviderAccountMismatch{"sync.ProviderAccountMismatch",
                                                          "Provider does not match account"};
inline constexpr contracts::Text kInvalidAccountReconciliation{"sync.InvalidAccountReconciliation",
                                                               "Invalid account reconciliation response"};
inline constexpr contracts::Text kIncompleteAccountReconciliation{"sync.IncompleteAccountReconciliation",
                                                                  "Incomplete account reconciliation response"};
inline constexpr contracts::Text kInvalidOrphanReconciliation{"sync.InvalidOrphanReconciliation",
                                                              "Invalid orphan reconciliation response"};

// A stored message asked for with the provider of another account.
inline constexpr contracts::Text kMessageAccountMismatch{"sync.MessageAccountMismatch", "Message account mismatch"};
inline constexpr contracts::Text kInvalidAdmissionLimit{"sync.InvalidAdmissionLimit", "Invalid body admission limit"};

// Texts of sync errors.
inline constexpr contracts::Text kWorkerStopped{"sync.WorkerStopped", "Sync worker stopped"};
// A failure that concerns one named collection: its name, then the failure.
inline constexpr contracts::Text kLabeledTemplate{"sync.LabeledTemplate", "{}: {}"};
// A resource of a collection that the server serves but that cannot be read: its name, then why.
inline constexpr contracts::Text kLeftOutTemplate{"sync.LeftOutTemplate", "“{}” was left out: {}"};
// Why an item over its size limit was left out, said of the item's own kind: the limit in bytes.
inline constexpr contracts::Text kAppointmentExceedsLimit{"sync.AppointmentExceedsLimit",
                                                          "The appointment exceeds the limit of {} bytes"};
inline constexpr contracts::Text kContactExceedsLimit{"sync.ContactExceedsLimit",
                                                      "The contact exceeds the limit of {} bytes"};
inline constexpr contracts::Text kTaskExceedsLimit{"sync.TaskExceedsLimit", "The task exceeds the limit of {} bytes"};
inline constexpr contracts::Text kPushStreamFailed{"sync.PushStreamFailed", "Push stream failed"};
inline constexpr contracts::Text kSqliteTemplate{"sync.SqliteTemplate", "{} (SQLite code {})."};
inline constexpr contracts::Text kSqlOther{
    "sync.SqlOther",
    "The local mail database could not process synchronization data. Try reconnecting; if it returns, report this "
    "error."};
inline constexpr contracts::Text kSqliteBusy{"sync.SqliteBusy", "The local mail database is busy. Try again shortly"};
inline constexpr contracts::Text kSqliteReadOnly{
    "sync.SqliteReadOnly", "Quillpost cannot write to its local mail database. Check profile folder permissions"};
inline constexpr contracts::Text kSqliteCorrupt{
    "sync.SqliteCorrupt",
    "The local mail database could not be read correctly. Keep the profile and report this error"};
inline constexpr contracts::Text kSqliteFull{"sync.SqliteFull",
                                             "The disk is full. Free space before retrying synchronization"};
inline constexpr contracts::Text kSqliteConstraint{
    "sync.SqliteConstraint",
    "A local mail database consistency check failed. Try reconnecting; if it returns, report this code"};
inline constexpr contracts::Text kSqliteOtherCode{
    "sync.SqliteOtherCode",
    "The local mail database could not complete synchronization. Try reconnecting; if it returns, report this code"};
inline constexpr contracts::Text kIoPermissionDenied{
    "sync.IoPermissionDenied",
    "Quillpost cannot access its local files. Check the profile folder permissions, then try again."};
inline constexpr contracts::Text kIoStorageFull{
    "sync.IoStorageFull", "There is not enough disk space for mail. Free some space, then try again."};
inline constexpr contracts::Text kIoOtherTemplate{
    "sync.IoOtherTemplate",
    "Local mail files could not be accessed ({}). Check disk availability and permissions, then try again."};
inline constexpr contracts::Text kPool{"sync.Pool", "The local mail database is busy or unavailable. Try again."};
inline constexpr contracts::Text kPoolTimeout{"sync.PoolTimeout",
                                              "Waiting for an available local database connection."};
inline constexpr contracts::Text kJson{
    "sync.Json",
    "Stored synchronization data could not be decoded. Reconnect; if the error returns, report it without removing "
    "the account."};
inline constexpr contracts::Text kNotFound{"sync.NotFound", "A local item no longer exists. Try synchronizing again."};
inline constexpr contracts::Text kForbidden{"sync.Forbidden",
                                            "The local calendar is read only. Check calendar permissions."};
inline constexpr contracts::Text kUnsupportedTemplate{"sync.UnsupportedTemplate",
                                                      "Synchronization is not supported for this operation: {}"};
inline constexpr contracts::Text kBusy{"sync.Busy", "Account is processing another operation."};
inline constexpr contracts::Text kConflictTemplate{"sync.ConflictTemplate",
                                                   "Local synchronization conflict: {}. Try again."};
inline constexpr contracts::Text kCacheLimit{"sync.CacheLimit", "The device mail cache is full."};
inline constexpr contracts::Text kInvalidTemplate{"sync.InvalidTemplate",
                                                  "Local synchronization data needs attention: {}"};

// A server call or round that ran past its time limit (the Network text's detail).
inline constexpr contracts::Text kServerTimedOut{"sync.ServerTimedOut", "The server did not answer in time"};
inline constexpr contracts::Text kRoundTimedOut{"sync.RoundTimedOut",
                                                "Synchronization took too long and will continue shortly"};

// The scheduler: account tasks, provider building, credentials and the connection check.
inline constexpr contracts::Text kSchedulerUnavailable{"sync.SchedulerUnavailable", "Sync scheduler unavailable"};
inline constexpr contracts::Text kAccountSessionUnavailable{"sync.AccountSessionUnavailable",
                                                            "Account session unavailable"};
inline constexpr contracts::Text kAccountStorageWorkerStopped{"sync.AccountStorageWorkerStopped",
                                                              "Account storage worker stopped"};
inline constexpr contracts::Text kStatusNotPersisted{"sync.StatusNotPersisted", "Could not persist account status"};
inline constexpr contracts::Text kWaitingForCredentials{
    "sync.WaitingForCredentials",
    "Waiting for access to saved credentials. Unlock your system credential store or approve its access prompt. "
    "Quillpost will continue automatically."};
inline constexpr contracts::Text kProviderNotImplemented{"sync.ProviderNotImplemented",
                                                         "This account provider is not implemented yet"};
inline constexpr contracts::Text kCredentialWorkerStopped{"sync.CredentialWorkerStopped", "Credential worker stopped"};
inline constexpr contracts::Text kCredentialsUndecodable{"sync.CredentialsUndecodable",
                                                         "Stored credentials could not be decoded; sign in again"};
inline constexpr contracts::Text kCredentialAccessUnavailable{"sync.CredentialAccessUnavailable",
                                                              "Credential access unavailable"};
inline constexpr contracts::Text kCredentialRetryStateUnavailable{"sync.CredentialRetryStateUnavailable",
                                                                  "Credential retry state unavailable"};
inline constexpr contracts::Text kSharedSignInTooLarge{"sync.SharedSignInTooLarge",
                                                       "Shared sign-in is too large; sign in again"};
inline constexpr contracts::Text kSharedSignInUnreadable{"sync.SharedSignInUnreadable",
                                                         "Shared sign-in could not be read; sign in again"};
// The credential-sharing detail while the synchronized keychain cannot be reached.
inline constexpr contracts::Text kKeychainUnavailable{
    "sync.KeychainUnavailable",
    "iCloud Keychain could not be accessed. Unlock this device and enable Passwords & Keychain in iCloud settings. "
    "Quillpost will retry automatically; local sign-ins are retained."};
// The credential-sharing detail while an account that arrived from another device still waits for its sign-in.
inline constexpr contracts::Text kSharedSignInNotYetAvailable{
    "sync.SharedSignInNotYetAvailable",
    "Account settings have arrived, but a saved sign-in is not yet available from iCloud Keychain. Keep your devices "
    "unlocked and enable Passwords & Keychain in iCloud settings. Quillpost checks again automatically."};
inline constexpr contracts::Text kConnectionCheckTimedOut{
    "sync.ConnectionCheckTimedOut", "Connection check timed out. Check the server address and try again."};
inline constexpr contracts::Text kExchangeSignInRefused{
    "sync.ExchangeSignInRefused",
    "Exchange did not accept the sign-in. Check the exact EWS URL and use DOMAIN\\username or your Exchange sign-in "
    "address, which can differ from your mailbox email."};
inline constexpr contracts::Text kIdentityChanged{"sync.IdentityChanged", "Account verification changed its identity"};
inline constexpr contracts::Text kEnterUsernameAndPassword{"sync.EnterUsernameAndPassword",
                                                           "Enter a username and password"};
inline constexpr contracts::Text kLocalFoldersExist{"sync.LocalFoldersExist", "Local Folders already exists"};
inline constexpr contracts::Text kInvalidUnencryptedAllowance{"sync.InvalidUnencryptedAllowance",
                                                              "Invalid unencrypted connection allowance"};
inline constexpr contracts::Text kInvalidServerUrl{"sync.InvalidServerUrl", "Invalid server URL"};
inline constexpr contracts::Text kServerUrlsMustUseTls{
    "sync.ServerUrlsMustUseTls", "Server URLs must use TLS and contain no credentials or query secrets"};
inline constexpr contracts::Text kHostnameKindMismatch{"sync.HostnameKindMismatch",
                                                       "Server hostname does not match the account type"};
inline constexpr contracts::Text kOAuthAccountSetup{"sync.OAuthAccountSetup", "OAuth account setup"};

// The outbound replay's own refusals.
inline constexpr contracts::Text kOutboundProviderMismatch{"sync.OutboundProviderMismatch",
                                                           "Outbound provider does not match account"};
// A mail round asked for the account that lives only on this computer.
inline constexpr contracts::Text kLocalFoldersNotSynced{"sync.LocalFoldersNotSynced", "Network sync for Local Folders"};
inline constexpr contracts::Text kPreparedMimeHasBcc{"sync.PreparedMimeHasBcc",
                                                     "Prepared wire MIME must not contain Bcc"};
inline constexpr contracts::Text kInvalidCollaborationEncoding{"sync.InvalidCollaborationEncoding",
                                                               "Invalid collaboration encoding"};
inline constexpr contracts::Text kInvalidOutboundBatch{"sync.InvalidOutboundBatch", "Invalid outbound batch size"};
inline constexpr contracts::Text kMailFacet{"sync.MailFacet", "Mail synchronization"};
inline constexpr contracts::Text kCalendarFacet{"sync.CalendarFacet", "Calendar provider"};

// The sentences a final refusal of the outbound replay reports.
inline constexpr contracts::Text kDeletionRejected{
    "sync.DeletionRejected",
    "The server rejected permanent deletion. Local messages were retained; other mail synchronization can continue."};
inline constexpr contracts::Text kFolderActionRejected{
    "sync.FolderActionRejected",
    "The server rejected the folder action. System folders and folders without deletion permission cannot be "
    "deleted. The local view was restored."};
inline constexpr contracts::Text kCollaborationConflict{
    "sync.CollaborationConflict",
    "Calendar, contact or task conflict: local changes were retained. Mail synchronization can continue; conflict "
    "resolution is required."};
// A queued change the replay can never carry was set aside; {} is the store's reason.
inline constexpr contracts::Text kFolderActionRefusedTemplate{
    "sync.FolderActionRefusedTemplate",
    "The server refused the folder action and the folder was put back as the server has it. The server said: {}"};
// The same refused for a reason the server named by a code alone, which a sentence of ours ({}) says.
inline constexpr contracts::Text kFolderActionRefusedForReasonTemplate{
    "sync.FolderActionRefusedForReasonTemplate",
    "The server refused the folder action and the folder was put back as the server has it. {}"};
inline constexpr contracts::Text kChangeSetAsideTemplate{
    "sync.ChangeSetAsideTemplate", "A change made offline could not be sent to the server and was set aside: {}"};
// A permanent deletion whose messages were no longer where it was queued and could not be found again for certain;
// the second names their folder ({}).
inline constexpr contracts::Text kDeletionNotFoundAgain{
    "sync.DeletionNotFoundAgain",
    "A permanent deletion was not made: the server renumbered the folder's messages and these could not be found "
    "again for certain. They are shown again; delete them again if you still want them gone."};
inline constexpr contracts::Text kDeletionInFolderNotFoundAgainTemplate{
    "sync.DeletionInFolderNotFoundAgainTemplate",
    "A permanent deletion in “{}” was not made: the server renumbered the folder's messages and these could not be "
    "found again for certain. They are shown again; delete them again if you still want them gone."};
inline constexpr contracts::Text kSenderRejected{"sync.SenderRejected", "Sender permission rejected by the server"};
inline constexpr contracts::Text kGmailDeletionRejected{
    "sync.GmailDeletionRejected",
    "Gmail rejected permanent deletion or a selected message is no longer in Trash. Local messages were retained; "
    "synchronize and retry."};
// {} is Google's answer.
inline constexpr contracts::Text kGmailDeletionRefusedTemplate{
    "sync.GmailDeletionRefusedTemplate",
    "Gmail refused to delete the messages for good; they were kept and are shown again. Gmail said: {}"};

// Server calendar resources that do not hold together.
inline constexpr contracts::Text kUnparsableCalendarResource{"sync.UnparsableCalendarResource",
                                                             "Cannot parse remote calendar resource"};
inline constexpr contracts::Text kCalendarResourceUidMismatch{"sync.CalendarResourceUidMismatch",
                                                              "Remote calendar resource UID mismatch"};
inline constexpr contracts::Text kDetachedCalendarResource{"sync.DetachedCalendarResource",
                                                           "Detached calendar resources without a master"};
inline constexpr contracts::Text kRemoteCalendarMetadata{"sync.RemoteCalendarMetadata", "Remote calendar metadata"};

// The 42 I/O error kind names, in the order of the kind enumeration.
inline constexpr std::array<std::string_view, 42> kIoKindNames{
    "NotFound",          "PermissionDenied",    "ConnectionRefused", "ConnectionReset",
    "HostUnreachable",   "NetworkUnreachable",  "ConnectionAborted", "NotConnected",
    "AddrInUse",         "AddrNotAvailable",    "NetworkDown",       "BrokenPipe",
    "AlreadyExists",     "WouldBlock",          "NotADirectory",     "IsADirectory",
    "DirectoryNotEmpty", "ReadOnlyFilesystem",  "FilesystemLoop",    "StaleNetworkFileHandle",
    "InvalidInput",      "InvalidData",         "TimedOut",          "WriteZero",
    "StorageFull",       "NotSeekable",         "QuotaExceeded",     "FileTooLarge",
    "ResourceBusy",      "ExecutableFileBusy",  "Deadlock",          "CrossesDevices",
    "TooManyLinks",      "InvalidFilename",     "ArgumentListTooLong", "Interrupted",
    "Unsupported",       "UnexpectedEof",       "OutOfMemory",       "InProgress",
    "TooManyOpenFiles",  "Other"};

}  // namespace quillpost::sync::texts
