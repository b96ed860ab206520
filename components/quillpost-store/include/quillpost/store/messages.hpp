#pragma once
// The store's fixed user-facing sentences. Each text lives here once; the error kinds that carry a sentence take
// these constants, never a text built at run time.

#include <string_view>

namespace quillpost::store::messages {

inline constexpr std::string_view kWriterRegistryUnavailable = "Writer registry unavailable";
inline constexpr std::string_view kWriterQueueUnavailable = "Writer queue unavailable";
inline constexpr std::string_view kWriterSequenceExhausted = "Writer sequence exhausted";
inline constexpr std::string_view kStorageWorkerStopped = "Storage worker stopped";
inline constexpr std::string_view kRemoteTaskUnreadable = "Cannot parse remote VTODO";
inline constexpr std::string_view kRemoteContactUnreadable = "Cannot parse remote vCard";
inline constexpr std::string_view kAccountMigrationBrokeReferences = "Account migration broke references";
inline constexpr std::string_view kIncompleteSharedFolderMigration = "Incomplete shared folder migration";
inline constexpr std::string_view kUnsupportedSchemaVersion = "Unsupported schema version";
inline constexpr std::string_view kConfigurationRevisionLimit = "Configuration revision limit reached";
inline constexpr std::string_view kConfigurationSharingChanged =
    "Configuration synchronization was stopped or reconfigured";
inline constexpr std::string_view kLocalIdsExhausted = "Local IDs exhausted";
inline constexpr std::string_view kAccountIdsExhausted = "Account IDs exhausted";
inline constexpr std::string_view kPositiveRowId = "ID must be a positive SQLite row ID";

// Accounts and identities.
inline constexpr std::string_view kLocalAccountExists = "Local account already exists";
inline constexpr std::string_view kAccountPositionOutOfRange = "Account position is out of range";
inline constexpr std::string_view kSignatureOutOfRange = "Enter a signature of up to 16 KiB";
inline constexpr std::string_view kAccountNameOutOfRange = "Enter an account name of 1 to 256 bytes";
inline constexpr std::string_view kAccountColourInvalid = "Account colour must be a six-digit hex colour";
inline constexpr std::string_view kOfflineWindowTooShort = "Choose at least one day of offline mail";
inline constexpr std::string_view kLocalSettingsManaged = "Local Folders settings are managed by Quillpost";
inline constexpr std::string_view kGoogleStateTooLarge = "Google state exceeds storage limits";
inline constexpr std::string_view kServerSyncLocalAccount = "Server sync cannot overwrite Local Folders";

// Preferences.
inline constexpr std::string_view kSettingsMustBeObject = "Settings must be an object";
inline constexpr std::string_view kUnknownPreference = "Unknown or unavailable preference";
inline constexpr std::string_view kInvalidPreference = "Invalid preference value";

// Folders.
inline constexpr std::string_view kFolderNameInvalid = "Folder name is empty or contains a separator";
inline constexpr std::string_view kVirtualParentFolder = "Cannot create a child of a virtual folder";
inline constexpr std::string_view kFolderExists = "Folder already exists";
inline constexpr std::string_view kRoleFolderRename = "Role folders cannot be renamed";
inline constexpr std::string_view kRoleFolderDelete = "Role folders cannot be deleted";
inline constexpr std::string_view kFolderNotEmpty = "Folder is not empty";

// Messages and drafts.
inline constexpr std::string_view kNotManagedDraft = "Message is not a managed draft";
inline constexpr std::string_view kDraftNotEditable = "Draft is not editable";
inline constexpr std::string_view kThreadContextLimit = "Thread context limit is out of range";
inline constexpr std::string_view kStyleSampleLimit = "Style sample limit is out of range";
inline constexpr std::string_view kInvalidCanonicalTask = "Invalid canonical task";

// Calendars and events.
inline constexpr std::string_view kEventUidTaken = "An event with this UID already exists with different content";
inline constexpr std::string_view kCalendarCatalogLimits = "Calendar catalog exceeds limits";
inline constexpr std::string_view kCalendarCheckpointChanged = "Calendar checkpoint changed";
inline constexpr std::string_view kCalendarNotInCatalog = "Calendar is no longer in the catalog";
inline constexpr std::string_view kCalendarSyncLimits = "Calendar synchronization exceeds limits";
inline constexpr std::string_view kOccurrenceWithoutSeries = "Create a series before editing an occurrence";
inline constexpr std::string_view kDeleteSplitSeries = "Deleting a series split across event records";
inline constexpr std::string_view kEditSplitSeries = "Editing a series split across event records";
inline constexpr std::string_view kEventBlobNotRetained = "Event blob is not retained";
inline constexpr std::string_view kEventChangedBeforeDelete = "Event changed in another editor; reload before deleting";
inline constexpr std::string_view kEventChangedBeforeSave = "Event changed in another editor; reload before saving";
inline constexpr std::string_view kInvalidCalendarCatalog = "Invalid calendar catalog";
inline constexpr std::string_view kInvalidEventSnapshot = "Invalid event snapshot";
inline constexpr std::string_view kInvalidRemoteCalendarResource = "Invalid remote calendar resource";
inline constexpr std::string_view kMissingStagedCalendarBody = "Missing staged calendar body";
inline constexpr std::string_view kPendingCalendarChanges =
    "Pending calendar changes must finish before inbound synchronization";
inline constexpr std::string_view kRemoteCalendarWritesNotDurable =
    "Remote calendar writes require durable synchronization";
inline constexpr std::string_view kCalendarInvitationsUnsupported = "Calendar invitations for this account";
inline constexpr std::string_view kCalendarColour = "Choose a colour from the calendar palette";
inline constexpr std::string_view kCalendarCancellationsUnsupported =
    "Calendar cancellation notifications for this account";
inline constexpr std::string_view kCreatedEventRemoved = "The original created event was removed; start a new draft";
inline constexpr std::string_view kImportedEventUidTaken = "An imported event already uses this UID; open it for editing";
inline constexpr std::string_view kInvalidEventUid = "Invalid event UID";
inline constexpr std::string_view kEventInTransfer = "Appointment is being transferred; wait or cancel its job";
inline constexpr std::string_view kEventResourceMismatch = "Event UID does not match the existing event";
inline constexpr std::string_view kCalendarQueryLimits = "Calendar query exceeds resource limits";
inline constexpr std::string_view kCalendarBodyNotCached = "Calendar body is not cached";
inline constexpr std::string_view kInvalidCalendarBodySize = "Invalid calendar body size";
inline constexpr std::string_view kCalendarQueryTooLarge = "Calendar query is too large";
inline constexpr std::string_view kInvalidInvitationUid = "Invalid invitation UID";

// Contacts.
inline constexpr std::string_view kContactProvider = "Contact provider";
inline constexpr std::string_view kContactChangedBeforeSave = "Contact changed; reload before saving";
inline constexpr std::string_view kContactChangedBeforeDelete = "Contact changed; reload before deleting";
inline constexpr std::string_view kContactCreationTokenUsed =
    "Creation token already used with different contact content";
inline constexpr std::string_view kCreatedContactDeleted = "The created contact was deleted; start a new contact";
inline constexpr std::string_view kContactResourceMismatch = "Contact UID does not match the existing contact";

// Changes of appointments, contacts and tasks on their way to the server, and server deltas of contacts and tasks.
inline constexpr std::string_view kItemContentUnavailable = "Item content is unavailable";
inline constexpr std::string_view kInvalidCollaborationCollection = "Invalid collaboration collection";
inline constexpr std::string_view kInvalidCollaborationResource = "Invalid collaboration resource";
inline constexpr std::string_view kCollaborationSyncLimits = "Collaboration sync exceeds limits";
inline constexpr std::string_view kPendingCollaborationChanges =
    "Pending collaboration changes must finish before inbound synchronization";
inline constexpr std::string_view kCollaborationCheckpointChanged = "Collaboration checkpoint changed";
inline constexpr std::string_view kMissingStagedCollaborationBody = "Missing staged collaboration body";
inline constexpr std::string_view kRemoteUidChanged = "Remote resource UID changed";

// Tasks.
inline constexpr std::string_view kTaskProvider = "Task provider";
inline constexpr std::string_view kGoogleTasksLimits =
    "Google Tasks supports title, notes, date-only due dates and completion";
inline constexpr std::string_view kTaskChangedBeforeSave = "Task changed; reload before saving";
inline constexpr std::string_view kTaskChangedBeforeDelete = "Task changed; reload before deleting";
inline constexpr std::string_view kTaskCreationDifferent = "Task creation token has different content";
inline constexpr std::string_view kTaskCreationUsed = "Task creation was already used; start a new task";
inline constexpr std::string_view kOnlyRejectedGoogleTask = "Only a locally rejected Google task can be corrected";
inline constexpr std::string_view kInvalidTaskEncoding = "Invalid task encoding";
inline constexpr std::string_view kCanonicalTaskNotRejected = "Canonical task does not prove a local Google rejection";
inline constexpr std::string_view kPendingTaskChangeFirst = "The pending task change must finish first";
inline constexpr std::string_view kPendingTaskChangeUnsafe = "The pending task change cannot be replaced safely";

// Server folders and mail deltas.
inline constexpr std::string_view kTooManyServerFolders = "Too many server folders";
inline constexpr std::string_view kInvalidServerFolder = "Invalid or duplicate server folder";
inline constexpr std::string_view kCyclicServerFolders = "Cyclic or overly deep server folders";
inline constexpr std::string_view kServerFolderParentMissing = "Server folder parent is missing";
inline constexpr std::string_view kJmapUpgradePendingWork = "Finish pending mail work before the JMAP ID upgrade";

// Account removal, sign-in identities and the shared configuration.
inline constexpr std::string_view kLocalAccountNotRemovable = "Local Folders cannot be removed";
inline constexpr std::string_view kAccountRemovalNotQueued = "Account removal was not queued";
inline constexpr std::string_view kInvalidAccountRemovalReceipt = "Invalid account removal receipt";
inline constexpr std::string_view kSharedRemovalNoLongerPending = "Shared account removal is no longer pending";
inline constexpr std::string_view kSharedRemovalUnsyncedWork =
    "An account removed on another computer still has unsynchronized local drafts or unsent changes. Resolve them or "
    "remove the account here to finish";
inline constexpr std::string_view kProfileSelectionOnlyWhenAdding =
    "Profile selection is only available when adding an account";
inline constexpr std::string_view kInvalidGoogleIdentity = "Invalid Google account identity";
inline constexpr std::string_view kGoogleAccountChanged = "Google account was changed or removed";
inline constexpr std::string_view kGoogleAccountAlreadyAdded =
    "This Google account is already added. Sign in to the existing account.";
inline constexpr std::string_view kInvalidMicrosoftIdentity = "Invalid Microsoft identity";
inline constexpr std::string_view kMicrosoftIdentityChanged = "Microsoft account identity changed";
inline constexpr std::string_view kMicrosoftAccountAlreadyAdded =
    "This Microsoft account is already added. Reconnect the saved account.";

// The assistant's receipts and rules.
inline constexpr std::string_view kInvalidAssistantActionKey = "Invalid assistant action key";
inline constexpr std::string_view kInvalidAssistantReceiptState = "Invalid assistant receipt state";
inline constexpr std::string_view kInvalidAssistantReceipt = "Invalid assistant receipt";
inline constexpr std::string_view kAssistantRulesChangedReviewPlan = "Assistant rules changed. Review the plan again";
inline constexpr std::string_view kAssistantSendLimitReached = "Daily assistant send limit reached";
inline constexpr std::string_view kAssistantActionAlreadyResolved = "Assistant action was already resolved";
inline constexpr std::string_view kAssistantRulesChangedReload = "Assistant rules changed. Reload them first";

// The shared configuration document and the shared account records in it.
inline constexpr std::string_view kConfigurationNeedsNewerVersion =
    "This configuration format needs a newer Quillpost version";
inline constexpr std::string_view kSharedConfigurationTooLarge = "Shared configuration exceeds its size limit";
inline constexpr std::string_view kInvalidPortableProfileId = "Invalid portable profile ID";
inline constexpr std::string_view kInvalidSharedProfileRemoval = "Invalid shared profile removal";
inline constexpr std::string_view kTooManyLiveProfiles = "Shared configuration exceeds 64 live profiles";
inline constexpr std::string_view kInvalidConfigurationRevision = "Invalid configuration revision";
inline constexpr std::string_view kUnknownSharedConfigurationField = "Unknown shared configuration field";
inline constexpr std::string_view kInvalidPortableAccountId = "Invalid portable account ID";
inline constexpr std::string_view kInvalidAccountRemovalRecord = "Invalid account removal record";
inline constexpr std::string_view kSharedServerIdentityChanged =
    "A shared account's server identity changed. No saved credentials were used";
inline constexpr std::string_view kConflictingConfigurationRecords =
    "Conflicting configuration records share a revision";
inline constexpr std::string_view kUnknownSharedAccountField = "Unknown shared account field";
inline constexpr std::string_view kInvalidSharedAccountSettings = "Invalid shared account settings";
inline constexpr std::string_view kInvalidUnencryptedAllowance = "Invalid shared unencrypted connection allowance";
inline constexpr std::string_view kUnsupportedSharedEndpoint = "Unsupported shared server endpoint";
inline constexpr std::string_view kInvalidSharedServerUrl = "Invalid shared server URL";
inline constexpr std::string_view kSharedUrlsNeedTls = "Shared server URLs must use TLS and contain no credentials";
inline constexpr std::string_view kDeviceLocalPreference = "Device-local preference cannot be shared";

}  // namespace quillpost::store::messages
