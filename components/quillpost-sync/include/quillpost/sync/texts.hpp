#pragma once
// Every sentence the sync engine shows the user, in one place. The page looks the English text up to translate it,
// so each must stay exactly as written; "…" is the single character U+2026.

#include <array>
#include <string_view>

namespace quillpost::sync::texts {

// States of an account's sync status.
inline constexpr std::string_view kStateSyncing = "syncing";
inline constexpr std::string_view kStateIdle = "idle";
inline constexpr std::string_view kStateError = "error";
inline constexpr std::string_view kStateBackoff = "backoff";
inline constexpr std::string_view kStateAuthRequired = "auth_required";
inline constexpr std::string_view kStateConnecting = "connecting";

// Details published by the actor and the round.
inline constexpr std::string_view kCheckingPendingChanges = "Checking pending changes…";
inline constexpr std::string_view kWaitingForDatabase = "Waiting for local database updates…";
inline constexpr std::string_view kCheckingContacts = "Checking contacts…";
inline constexpr std::string_view kCheckingCalendars = "Checking calendars…";
inline constexpr std::string_view kCheckingTasks = "Checking tasks…";
inline constexpr std::string_view kDownloadingOffline = "Downloading mail for offline use…";
// A server call has had no byte from the server for a while (the call's own limit still runs).
inline constexpr std::string_view kWaitingForServer = "waiting for the server";

// Labels of the collaboration phases' warnings.
inline constexpr std::string_view kLabelContacts = "Contacts";
inline constexpr std::string_view kLabelCalendar = "Calendar";
inline constexpr std::string_view kLabelTasks = "Tasks";

// Mail progress points.
inline constexpr std::string_view kFindingFolders = "Finding mail folders…";
inline constexpr std::string_view kLoadingRecentTemplate = "Loading recent mail from {}…";
inline constexpr std::string_view kFolderCheckedTemplate = "Checking {}: {} of {} folders complete";
inline constexpr std::string_view kFoldersCheckedTemplate = "Mail folders checked: {} of {}";
inline constexpr std::string_view kCheckingMoved = "Checking moved and deleted messages…";
inline constexpr std::string_view kCheckingMovedCountTemplate = "Checking moved and deleted messages: {} of {}";
inline constexpr std::string_view kSavingChanges = "Saving mail changes on this computer…";
inline constexpr std::string_view kDownloadingTemplate = "Downloading {}: {} of {} known messages available offline";

// A mail round's refusals of what its provider answered.
inline constexpr std::string_view kProviderAccountMismatch = "Provider does not match account";
inline constexpr std::string_view kInvalidAccountReconciliation = "Invalid account reconciliation response";
inline constexpr std::string_view kIncompleteAccountReconciliation = "Incomplete account reconciliation response";
inline constexpr std::string_view kInvalidOrphanReconciliation = "Invalid orphan reconciliation response";
// One server calendar whose changes are more than a round takes in.
inline constexpr std::string_view kCalendarSyncLimits = "Calendar synchronization exceeds limits";

// A stored message asked for with the provider of another account.
inline constexpr std::string_view kMessageAccountMismatch = "Message account mismatch";
inline constexpr std::string_view kInvalidAdmissionLimit = "Invalid body admission limit";
// The capability a provider without a mail facet lacks.
inline constexpr std::string_view kMailSynchronization = "Mail synchronization";

// Texts of sync errors.
inline constexpr std::string_view kWorkerStopped = "Sync worker stopped";
inline constexpr std::string_view kPushStreamFailed = "Push stream failed";
inline constexpr std::string_view kSqliteTemplate = "{} (SQLite code {}).";
inline constexpr std::string_view kSqlOther =
    "The local mail database could not process synchronization data. Try reconnecting; if it returns, report this "
    "error.";
inline constexpr std::string_view kSqliteBusy = "The local mail database is busy. Try again shortly";
inline constexpr std::string_view kSqliteReadOnly =
    "Quillpost cannot write to its local mail database. Check profile folder permissions";
inline constexpr std::string_view kSqliteCorrupt =
    "The local mail database could not be read correctly. Keep the profile and report this error";
inline constexpr std::string_view kSqliteFull = "The disk is full. Free space before retrying synchronization";
inline constexpr std::string_view kSqliteConstraint =
    "A local mail database consistency check failed. Try reconnecting; if it returns, report this code";
inline constexpr std::string_view kSqliteOtherCode =
    "The local mail database could not complete synchronization. Try reconnecting; if it returns, report this code";
inline constexpr std::string_view kIoPermissionDenied =
    "Quillpost cannot access its local files. Check the profile folder permissions, then try again.";
inline constexpr std::string_view kIoStorageFull =
    "There is not enough disk space for mail. Free some space, then try again.";
inline constexpr std::string_view kIoOtherTemplate =
    "Local mail files could not be accessed ({}). Check disk availability and permissions, then try again.";
inline constexpr std::string_view kPool = "The local mail database is busy or unavailable. Try again.";
inline constexpr std::string_view kPoolTimeout = "Waiting for an available local database connection.";
inline constexpr std::string_view kJson =
    "Stored synchronization data could not be decoded. Reconnect; if the error returns, report it without removing "
    "the account.";
inline constexpr std::string_view kNotFound = "A local item no longer exists. Try synchronizing again.";
inline constexpr std::string_view kForbidden = "The local calendar is read only. Check calendar permissions.";
inline constexpr std::string_view kUnsupportedTemplate = "Synchronization is not supported for this operation: {}";
inline constexpr std::string_view kBusy = "Account is processing another operation.";
inline constexpr std::string_view kConflictTemplate = "Local synchronization conflict: {}. Try again.";
inline constexpr std::string_view kCacheLimit = "The device mail cache is full.";
inline constexpr std::string_view kInvalidTemplate = "Local synchronization data needs attention: {}";

// A server call or round that ran past its time limit (the Network text's detail).
inline constexpr std::string_view kServerTimedOut = "The server did not answer in time";
inline constexpr std::string_view kRoundTimedOut = "Synchronization took too long and will continue shortly";

// The scheduler: account tasks, provider building, credentials and the connection check.
inline constexpr std::string_view kSchedulerUnavailable = "Sync scheduler unavailable";
inline constexpr std::string_view kAccountSessionUnavailable = "Account session unavailable";
inline constexpr std::string_view kAccountStorageWorkerStopped = "Account storage worker stopped";
inline constexpr std::string_view kStatusNotPersisted = "Could not persist account status";
inline constexpr std::string_view kWaitingForCredentials =
    "Waiting for access to saved credentials. Unlock your system credential store or approve its access prompt. "
    "Quillpost will continue automatically.";
inline constexpr std::string_view kProviderNotImplemented = "This account provider is not implemented yet";
inline constexpr std::string_view kCredentialWorkerStopped = "Credential worker stopped";
inline constexpr std::string_view kCredentialsUndecodable = "Stored credentials could not be decoded; sign in again";
inline constexpr std::string_view kCredentialAccessUnavailable = "Credential access unavailable";
inline constexpr std::string_view kCredentialRetryStateUnavailable = "Credential retry state unavailable";
inline constexpr std::string_view kSharedSignInTooLarge = "Shared sign-in is too large; sign in again";
inline constexpr std::string_view kSharedSignInUnreadable = "Shared sign-in could not be read; sign in again";
// The credential-sharing detail while the synchronized keychain cannot be reached.
inline constexpr std::string_view kKeychainUnavailable =
    "iCloud Keychain could not be accessed. Unlock this device and enable Passwords & Keychain in iCloud settings. "
    "Quillpost will retry automatically; local sign-ins are retained.";
// The credential-sharing detail while an account that arrived from another device still waits for its sign-in.
inline constexpr std::string_view kSharedSignInNotYetAvailable =
    "Account settings have arrived, but a saved sign-in is not yet available from iCloud Keychain. Keep your devices "
    "unlocked and enable Passwords & Keychain in iCloud settings. Quillpost checks again automatically.";
inline constexpr std::string_view kConnectionCheckTimedOut =
    "Connection check timed out. Check the server address and try again.";
inline constexpr std::string_view kExchangeSignInRefused =
    "Exchange did not accept the sign-in. Check the exact EWS URL and use DOMAIN\\username or your Exchange sign-in "
    "address, which can differ from your mailbox email. If these work on another computer, run the Windows EWS "
    "diagnostic to check authentication policy and transport support.";
inline constexpr std::string_view kIdentityChanged = "Account verification changed its identity";
inline constexpr std::string_view kEnterUsernameAndPassword = "Enter a username and password";
inline constexpr std::string_view kLocalFoldersExist = "Local Folders already exists";
inline constexpr std::string_view kEnterValidEmail = "Enter a valid email address";
inline constexpr std::string_view kInvalidUnencryptedAllowance = "Invalid unencrypted connection allowance";
inline constexpr std::string_view kInvalidServerUrl = "Invalid server URL";
inline constexpr std::string_view kServerUrlsMustUseTls =
    "Server URLs must use TLS and contain no credentials or query secrets";
inline constexpr std::string_view kHostnameKindMismatch = "Server hostname does not match the account type";
inline constexpr std::string_view kOAuthAccountSetup = "OAuth account setup";


// The outbound replay's own refusals.
inline constexpr std::string_view kOutboundProviderMismatch = "Outbound provider does not match account";
// A mail round asked for the account that lives only on this computer.
inline constexpr std::string_view kLocalFoldersNotSynced = "Network sync for Local Folders";
inline constexpr std::string_view kPreparedMimeHasBcc = "Prepared wire MIME must not contain Bcc";
inline constexpr std::string_view kInvalidCollaborationEncoding = "Invalid collaboration encoding";
inline constexpr std::string_view kInvalidOutboundBatch = "Invalid outbound batch size";
inline constexpr std::string_view kMailFacet = "Mail synchronization";
inline constexpr std::string_view kCalendarFacet = "Calendar provider";
inline constexpr std::string_view kContactFacet = "Contact provider";
inline constexpr std::string_view kTaskFacet = "Task provider";

// The sentences a final refusal of the outbound replay reports.
inline constexpr std::string_view kDeliveryNotConfirmed =
    "Delivery is not confirmed. Check Sent before sending again to avoid duplicate delivery.";
inline constexpr std::string_view kFlagChangeConflicted =
    "An older mail change conflicted with the server. Server flags were restored.";
inline constexpr std::string_view kFlagChangeTargetsGone =
    "Some mail changes could not be applied because messages no longer exist on the server.";
inline constexpr std::string_view kFlagChangeForbidden =
    "The server did not permit a mail change. Server flags were restored.";
inline constexpr std::string_view kFlagChangeUnsupported =
    "The server does not support a requested mail change. Server flags were restored.";
inline constexpr std::string_view kDeletionRejected =
    "The server rejected permanent deletion. Local messages were retained; other mail synchronization can continue.";
inline constexpr std::string_view kFolderActionRejected =
    "The server rejected the folder action. System folders and folders without deletion permission cannot be "
    "deleted. The local view was restored.";
inline constexpr std::string_view kCollaborationConflict =
    "Calendar, contact or task conflict: local changes were retained. Mail synchronization can continue; conflict "
    "resolution is required.";
// A queued change the replay can never carry was set aside; {} is the store's reason.
inline constexpr std::string_view kChangeSetAsideTemplate =
    "A change made offline could not be sent to the server and was set aside: {}";
inline constexpr std::string_view kSenderRejected = "Sender permission rejected by the server";
inline constexpr std::string_view kGmailDeletionRejected =
    "Gmail rejected permanent deletion or a selected message is no longer in Trash. Local messages were retained; "
    "synchronize and retry.";

// Server calendar resources that do not hold together.
inline constexpr std::string_view kUnparsableCalendarResource = "Cannot parse remote calendar resource";
inline constexpr std::string_view kCalendarResourceUidMismatch = "Remote calendar resource UID mismatch";
inline constexpr std::string_view kDetachedCalendarResource = "Detached calendar resources without a master";
inline constexpr std::string_view kRemoteCalendarMetadata = "Remote calendar metadata";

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
