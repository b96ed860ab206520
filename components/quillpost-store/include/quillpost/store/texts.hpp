#pragma once
// The store's fixed user-facing sentences, all of them in this one file. Each text lives here once; the error kinds
// that carry a sentence take these constants, never a text built at run time.

#include <string_view>

namespace quillpost::store::texts {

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
inline constexpr std::string_view kImportedEventUidTaken =
    "An imported event already uses this UID; open it for editing";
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
inline constexpr std::string_view kInvalidAssistantRecipientSearch = "Invalid assistant recipient search";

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

// Stored records: the offline queue, transfer plans, download policies and profiles.
inline constexpr std::string_view kAccountBeingRemoved = "This account is being removed";
inline constexpr std::string_view kOutboundNotSupported = "Outbound operation is not supported yet";
inline constexpr std::string_view kInvalidDeletionReplay = "Invalid deletion replay";
inline constexpr std::string_view kReplayAttemptsExhausted = "Replay attempts exhausted";
inline constexpr std::string_view kCorrectedGoogleTask = "Locally unsupported Google task corrected before transport";

inline constexpr std::string_view kInvalidSubmissionVersion = "Invalid queued submission version";
inline constexpr std::string_view kSubmissionAlreadyBegan = "Submission attempt already began";
inline constexpr std::string_view kSubmissionNotAwaitingReceipt = "Submission is not awaiting a receipt";
inline constexpr std::string_view kInvalidSubmissionReceipt = "Invalid submission receipt";

inline constexpr std::string_view kInvalidQueuedDraftSnapshot = "Invalid queued draft snapshot";
inline constexpr std::string_view kInvalidDraftDiscard = "Invalid queued draft discard";
inline constexpr std::string_view kInvalidFlagOperation = "Invalid outbound flag operation";
inline constexpr std::string_view kForeignDraftFlagTarget = "Foreign draft flag target";
inline constexpr std::string_view kDraftUploadMustPrecedeFlags = "Draft upload must precede its flag changes";

inline constexpr std::string_view kInvalidTrashOperation = "Invalid trash emptying operation";
inline constexpr std::string_view kCollaborationKindMismatch = "Collaboration kind mismatch";
inline constexpr std::string_view kInvalidCollaborationTarget = "Invalid collaboration replay target";
inline constexpr std::string_view kPendingServerChange =
    "This item has a pending server change; synchronize before editing again";
inline constexpr std::string_view kItemNotOnServer = "The new item has not reached the server yet";

inline constexpr std::string_view kNotMessageTransfer = "This is not a message transfer";
inline constexpr std::string_view kNotCalendarTransfer = "Not a calendar transfer";
inline constexpr std::string_view kUnsupportedTransferPlan = "Unsupported transfer plan";
inline constexpr std::string_view kUnsupportedCalendarTransfer = "Unsupported calendar transfer";

inline constexpr std::string_view kInvalidDownloadPolicy = "Invalid download policy";
inline constexpr std::string_view kNoMailDownloadPolicy = "This account has no mail download policy";
inline constexpr std::string_view kInvalidSavedDownloadPolicy = "Invalid saved download policy";
inline constexpr std::string_view kPositiveDownloadPeriod = "Choose a positive download period";

inline constexpr std::string_view kInvalidCreationTime = "Invalid creation time";
inline constexpr std::string_view kProfileRequestChanged =
    "Profile creation request changed. Try adding the account again.";
inline constexpr std::string_view kInvalidSharedProfile = "Invalid shared profile";
inline constexpr std::string_view kInvalidSharedAccountOrder = "Invalid shared account order";

// The blob store and the mail store.
inline constexpr std::string_view kBlobLockPoisoned = "Blob lock poisoned";
inline constexpr std::string_view kBlobPath = "Blob path";
inline constexpr std::string_view kBlobContentMismatch = "Blob content does not match address";
inline constexpr std::string_view kBlobIntegrityFailed = "Blob integrity check failed";
inline constexpr std::string_view kResourceExceedsLimit = "Resource exceeds size limit";
inline constexpr std::string_view kBlobNotRetained = "Blob is not retained";
inline constexpr std::string_view kBlobHashLength = "Blob hash length";
inline constexpr std::string_view kBlobBatchFinished = "Blob batch already finished";

inline constexpr std::string_view kRemoteRefInvalid = "Remote reference crosses an account boundary or is invalid";

inline constexpr std::string_view kPageSizeRange = "Page size must be between 1 and 500";
inline constexpr std::string_view kFolderOrVirtual = "Choose a folder or a virtual view, not both";
inline constexpr std::string_view kUnknownVirtualView = "Unknown virtual view";
inline constexpr std::string_view kUnknownMessageSort = "Unknown message sort";
inline constexpr std::string_view kInvalidPageCursor = "Invalid page cursor";
inline constexpr std::string_view kCursorViewMismatch = "Page cursor does not match this view";
inline constexpr std::string_view kCursorOffsetZero = "Cursor pages require offset zero";

inline constexpr std::string_view kInvalidBodyBatch = "Invalid body batch size";
inline constexpr std::string_view kInvalidCoverageBounds = "Invalid search coverage bounds";

inline constexpr std::string_view kCannotPruneLocal = "Server sync cannot prune Local Folders";

inline constexpr std::string_view kServerDeletionPinned = "Server deletion is waiting for pinned local work";

inline constexpr std::string_view kServerDeltaTooLarge = "Server delta exceeds its size limit";
inline constexpr std::string_view kInboxPreviewNotEmpty = "Inbox preview no longer targets an empty account";
inline constexpr std::string_view kOutboundBeforeInbound = "Outbound work appeared before inbound sync committed";
inline constexpr std::string_view kDuplicateSyncFolder = "Duplicate folder in sync batch";
inline constexpr std::string_view kFolderSyncCrossesAccount = "Folder sync crosses an account boundary";
inline constexpr std::string_view kFolderSyncTokenChanged = "Folder sync token changed";
inline constexpr std::string_view kDuplicateDeltaMessage = "Duplicate message in server delta";
inline constexpr std::string_view kInvalidServerRemoval = "Invalid or overlapping server removal";
inline constexpr std::string_view kEnvelopeOfOtherFolder = "Envelope belongs to another folder or has invalid size";
inline constexpr std::string_view kInboxPreviewTooLarge = "Inbox preview exceeds 50 messages";

inline constexpr std::string_view kMessageBatchSize = "Select between 1 and 256 messages";
inline constexpr std::string_view kRemoteMovesNotDurable = "Remote moves require durable synchronization";
inline constexpr std::string_view kOrdinaryFolderRequired = "Choose an ordinary mail folder";
inline constexpr std::string_view kActiveDraftOrTransfer = "This message has an active draft or transfer operation";
inline constexpr std::string_view kFolderActionTooLarge =
    "Folder action exceeds 10000 messages; select smaller batches";
inline constexpr std::string_view kDeleteDraftsInComposer = "Delete managed drafts from the composer";
inline constexpr std::string_view kRemoteDeletionProvider = "Remote deletion provider";
inline constexpr std::string_view kMessageNotOnServer = "Message has not reached the server";
inline constexpr std::string_view kMessageInTransfer =
    "Message is being transferred; cancel its job or wait for completion";
inline constexpr std::string_view kPurgeTermsMissing = "Search terms missing during trash emptying";

inline constexpr std::string_view kTransferItemsUnfinished = "Transfer still has unfinished items";
inline constexpr std::string_view kTransferPartlyDone =
    "Some messages were not transferred. Review failed or skipped items.";
inline constexpr std::string_view kIncompleteTransferJournal = "Incomplete transfer journal";
inline constexpr std::string_view kInvalidTransferItem = "Invalid transfer item";
inline constexpr std::string_view kSourceMimeChanged = "Source MIME changed before transfer staging";
inline constexpr std::string_view kTransferCheckpointChanged = "Transfer checkpoint changed";

inline constexpr std::string_view kNoDeletionActive = "No deletion active";
inline constexpr std::string_view kDeletionAttemptChanged = "Deletion attempt changed";
inline constexpr std::string_view kServerRejectedDeletion =
    "Server rejected permanent deletion. Local messages retained.";
inline constexpr std::string_view kDiscardedDraftChangedOwner = "Discarded draft changed owner";
inline constexpr std::string_view kDraftSearchTermsMissing = "Draft search terms are missing";
inline constexpr std::string_view kNoFolderActionActive = "No folder action active";
inline constexpr std::string_view kNoTrashEmptyingActive = "No trash emptying active";
inline constexpr std::string_view kTrashAttemptChanged = "Trash attempt changed";
inline constexpr std::string_view kServerRejectedFolderAction =
    "Server rejected the folder action. The local view was restored.";
inline constexpr std::string_view kMissingRelocationReceipt = "Missing IMAP folder relocation receipt";
inline constexpr std::string_view kIncompleteRelocationReceipt = "Incomplete folder relocation receipt";
inline constexpr std::string_view kInvalidRelocationReference = "Invalid folder relocation reference";
inline constexpr std::string_view kRelocationIdentityChanged = "Folder relocation identity changed";

inline constexpr std::string_view kUseDraftOperations = "Use the draft send or discard operation";
inline constexpr std::string_view kMessageWithoutServerMapping = "Message has no server mapping";
inline constexpr std::string_view kMimeFingerprintMismatch = "MIME fingerprint mismatch";
inline constexpr std::string_view kImportIntoVirtualFolder = "Cannot import into a virtual folder";
inline constexpr std::string_view kSourceDeletionNeedsVerifiedMove = "Source deletion requires an active verified move";

inline constexpr std::string_view kStagingSliceTooLarge =
    "Header staging requires at most 200 non-destructive envelopes";

inline constexpr std::string_view kRecursiveTrashDeletion = "Recursive trash deletion";
inline constexpr std::string_view kPrepareImapFolderMove = "Prepare the IMAP folder move before queueing";
inline constexpr std::string_view kSynchronizeDeletedItems = "Synchronize Deleted Items before deleting a folder";
inline constexpr std::string_view kWaitForTransferJobs =
    "Wait for this account's transfer jobs before deleting folders or emptying Deleted Items";
inline constexpr std::string_view kFolderProtectedOrPending = "A folder is protected or already waiting for deletion";
inline constexpr std::string_view kDiscardOpenDraft = "Discard an open draft before emptying Deleted Items";
inline constexpr std::string_view kWaitForPendingActions =
    "Wait for this account's pending actions before changing folders or emptying Deleted Items";
inline constexpr std::string_view kMessageCountOverflow = "Message count overflow";
inline constexpr std::string_view kInvalidFolderName = "Invalid folder name";

inline constexpr std::string_view kDraftChangedBeforeDiscard =
    "Draft changed in another editor; reload before discarding";
inline constexpr std::string_view kDraftDiscardProvider = "Draft discard provider";
inline constexpr std::string_view kInvalidDraftSnapshot = "Invalid canonical draft snapshot";
inline constexpr std::string_view kDraftTargetNotDrafts = "Draft target must be this account's Drafts folder";

// The content cache: staging, the body and image caches, the budget and the device policy.
inline constexpr std::string_view kDevicePeriodChanged = "Device mail period changed during synchronization";
inline constexpr std::string_view kMobilePlanAccountMismatch = "Mobile plan account mismatch";
inline constexpr std::string_view kReservationConsumed = "Cache reservation already consumed";
inline constexpr std::string_view kReservationUnavailable = "Cache reservation unavailable";
inline constexpr std::string_view kMessageChangedBeforeCaching = "Message changed before body caching completed";
inline constexpr std::string_view kCanonicalMimeFixed = "Canonical MIME cannot be overwritten";
inline constexpr std::string_view kSearchTermsNeedReconciliation =
    "Cached search terms need reconciliation before deletion";
inline constexpr std::string_view kDeviceContentBudget = "Device content budget";
inline constexpr std::string_view kInvalidContentBudget = "Invalid content budget";
inline constexpr std::string_view kBodySizeRange = "Body size exceeds supported range";
inline constexpr std::string_view kInvalidReceivedDate = "Invalid received date";
inline constexpr std::string_view kMissingPruneTerms = "Missing original search terms for cache pruning";
inline constexpr std::string_view kImageBodyChanged = "Message body changed during image loading";
inline constexpr std::string_view kImageSizeLimit = "Image exceeds the supported size limit";
inline constexpr std::string_view kUnsupportedImageFormat = "Unsupported image format";
inline constexpr std::string_view kImageSourceCached = "Image source is already cached";
inline constexpr std::string_view kImageCacheLimit = "Message image cache limit reached";

// Job records, message and appointment transfers, and reminder states.
inline constexpr std::string_view kInvalidTransferControl = "Invalid transfer control";
inline constexpr std::string_view kTransferAlreadyFinished = "Transfer already finished";
inline constexpr std::string_view kCompletedTransferCannotFail = "Completed transfer cannot fail";
inline constexpr std::string_view kTransferNotReadyToRetry = "Transfer is not ready to retry";
inline constexpr std::string_view kTransferHasNoFailedItems = "Transfer has no failed items";
inline constexpr std::string_view kTransferItemAlreadySettled = "Transfer item already settled";
inline constexpr std::string_view kTransferNotCancelled = "Transfer is not cancelled";
inline constexpr std::string_view kFinishSourceCleanupFirst =
    "Finish confirmed source cleanup before settling cancellation";
inline constexpr std::string_view kTransferCancelled = "Transfer cancelled";

inline constexpr std::string_view kOrdinaryDestinationFolder = "Choose an ordinary destination folder";
inline constexpr std::string_view kFinishActiveDraft = "Finish or discard the active draft before transferring it";
inline constexpr std::string_view kAlreadyInDestination = "Message is already in the destination folder";
inline constexpr std::string_view kOneSourceAccount = "Transfer messages from one source account at a time";
inline constexpr std::string_view kInvalidSourceBlob = "Invalid source blob";

inline constexpr std::string_view kInvalidCheckpointTransition = "Invalid transfer checkpoint transition";
inline constexpr std::string_view kReceiptImmutable = "Destination receipt is immutable";
inline constexpr std::string_view kInvalidReceipt = "Invalid destination receipt";
inline constexpr std::string_view kNoActiveImportReceipt = "Destination has no active import receipt";
inline constexpr std::string_view kMissingDestinationReceipt = "Missing destination receipt";
inline constexpr std::string_view kMissingStagedMime = "Missing staged MIME";
inline constexpr std::string_view kDestinationMimeMismatch = "Destination MIME does not match the staged source";
inline constexpr std::string_view kMissingDestinationFolder = "Missing destination folder";
inline constexpr std::string_view kReceiptInOtherFolder = "Destination receipt belongs to another folder";
inline constexpr std::string_view kDestinationMimeUnparsable = "Destination MIME cannot be parsed";
inline constexpr std::string_view kSourceCleanupUnconfirmed = "Source cleanup has not been confirmed";
inline constexpr std::string_view kMissingTargetFolder = "Missing target folder";
inline constexpr std::string_view kSourceIdentityChanged = "Source identity changed before cleanup";
inline constexpr std::string_view kMissingSourceSearchIndex = "Missing source search index";

inline constexpr std::string_view kDestinationBusy = "Destination message has another active operation";
inline constexpr std::string_view kDestinationContentFixed = "Destination canonical MIME cannot be overwritten";
inline constexpr std::string_view kMissingDestinationIndex = "Missing destination search index";

inline constexpr std::string_view kAppointmentSelectionSize = "Select between 1 and 256 appointments";
inline constexpr std::string_view kChooseDifferentCalendar = "Choose a different calendar";
inline constexpr std::string_view kOneAppointmentAccount = "Transfer appointments from one account at a time";
inline constexpr std::string_view kAppointmentContentUnavailable = "Appointment content is unavailable";
inline constexpr std::string_view kInvalidCalendarCheckpoint = "Invalid calendar transfer checkpoint";
inline constexpr std::string_view kInvalidCalendarReceipt = "Invalid calendar destination receipt";
inline constexpr std::string_view kCalendarTransferChanged = "Calendar transfer changed";
inline constexpr std::string_view kCalendarRepairIdentity = "Calendar repair cannot change destination identity";
inline constexpr std::string_view kCalendarReceiptImmutable = "Calendar receipt is immutable";
inline constexpr std::string_view kSourceAppointmentChangedCleanup =
    "Source appointment changed; refresh before cleanup";
inline constexpr std::string_view kSourceAppointmentChanged = "Source appointment changed during transfer";
inline constexpr std::string_view kDestinationNotImported = "Destination has not been imported";
inline constexpr std::string_view kDestinationUidChanged = "Destination UID changed";
inline constexpr std::string_view kFinishConfirmedDeletion = "Finish confirmed deletion before cancellation";
inline constexpr std::string_view kInvalidJobControl = "Invalid job control";
inline constexpr std::string_view kCalendarTransferFinished = "Calendar transfer already finished";
inline constexpr std::string_view kAppointmentsNotTransferred =
    "Some appointments were not transferred. Review the details.";

inline constexpr std::string_view kInvalidReminderGroup = "Invalid reminder group size";
inline constexpr std::string_view kInvalidStoredReminderTime = "Invalid stored reminder time";

// The offline queue, drafts and sending.
// Claiming and completing queued operations.
inline constexpr std::string_view kReplayStillActive = "A replay operation is still active";
inline constexpr std::string_view kDiscardedDraftChanged = "Discarded draft changed before deletion";
inline constexpr std::string_view kDraftUploadBeforeDiscard = "Draft upload must precede discard";
inline constexpr std::string_view kCollaborationSourceChanged = "Collaboration replay source changed";
// Stored as the reason of an operation the claim set aside because it could not be read at all.
inline constexpr std::string_view kUnreadableOperation = "This change could not be read and was not sent to the server";
inline constexpr std::string_view kNoActiveReplay = "No active replay operation";
inline constexpr std::string_view kNotFlagChange = "Active operation is not a flag change";
inline constexpr std::string_view kReplayAttemptChanged = "Replay attempt changed";
inline constexpr std::string_view kFlagConflict =
    "An older mail change conflicted with the server. Server flags were restored.";
inline constexpr std::string_view kFlagNotFound =
    "Some mail changes could not be applied because messages no longer exist on the server.";
inline constexpr std::string_view kFlagForbidden =
    "The server did not permit a mail change. Server flags were restored.";
inline constexpr std::string_view kFlagUnsupported =
    "The server does not support a requested mail change. Server flags were restored.";

// Draft uploads and collaboration changes.
inline constexpr std::string_view kNotDraftUpload = "Active operation is not a draft";
inline constexpr std::string_view kInvalidDraftServerMapping = "Invalid draft server mapping";
inline constexpr std::string_view kDraftChangedScope = "Draft changed scope during upload";
inline constexpr std::string_view kDraftMappingChanged = "Draft mapping changed during upload";
inline constexpr std::string_view kServerDraftTaken = "Server draft already belongs to another cached message";
inline constexpr std::string_view kDraftBytesNotRetained = "Queued draft bytes are not retained";
inline constexpr std::string_view kDraftNoLongerMatches = "Draft no longer matches its queued operation";
inline constexpr std::string_view kQueuedDraftFolderChanged = "Queued draft folder changed";
inline constexpr std::string_view kUnexpectedServerMapping = "Queued draft has an unexpected server mapping";
inline constexpr std::string_view kNoActiveCollaboration = "No active collaboration change";
inline constexpr std::string_view kNotCollaboration = "Not a collaboration change";
inline constexpr std::string_view kInvalidCollaborationReceipt = "Invalid collaboration receipt";
inline constexpr std::string_view kCollaborationAttemptChanged = "Collaboration attempt changed";
inline constexpr std::string_view kCollaborationConflict = "Collaboration revision conflict; local content retained";

// Queued submissions.
inline constexpr std::string_view kSubmissionLinkInvalid = "Submission link is invalid";
inline constexpr std::string_view kInvalidQueuedSubmission = "Invalid queued submission";
inline constexpr std::string_view kInvalidSubmissionState = "Invalid submission state";
inline constexpr std::string_view kSubmissionSourceChanged = "Submission source changed";
inline constexpr std::string_view kSubmissionLinkChanged = "Submission link changed";
inline constexpr std::string_view kSubmissionNeedsUpload = "Submission requires retained bytes and an uploaded draft";
inline constexpr std::string_view kSubmissionAttemptChanged = "Submission attempt changed";
inline constexpr std::string_view kSubmissionBytesNotRetained = "Submission bytes are not retained";
inline constexpr std::string_view kDraftQueuedOrDiscarded =
    "Draft is queued for sending or discard and cannot be edited";
inline constexpr std::string_view kNoActiveSubmission = "No active submission";
inline constexpr std::string_view kPreparedMessageTaken = "Prepared message belongs to another cached item";
inline constexpr std::string_view kNoConfirmedReceipt = "Submission has no confirmed receipt";
inline constexpr std::string_view kPreparedDraftMissing = "Prepared server draft is missing";
inline constexpr std::string_view kInvalidRecipientCard = "Invalid recipient card";
inline constexpr std::string_view kInvalidSentProjection = "Invalid sent message projection";
inline constexpr std::string_view kSentFolderUnavailable = "Sent folder is not available yet";
inline constexpr std::string_view kSentMappingTaken = "Sent message already has another local mapping";
inline constexpr std::string_view kInvalidPreparedSubmission = "Invalid prepared submission";
inline constexpr std::string_view kDraftChangedBeforeSend = "Draft changed before Send; save and retry";
inline constexpr std::string_view kDifferentSubmissionQueued =
    "A different submission is already queued for this draft";
inline constexpr std::string_view kSenderMismatch = "Submission sender does not match the draft's account identity";
inline constexpr std::string_view kSendNeverBegan = "The server did not take the message for sending";
inline constexpr std::string_view kNotInOutbox = "This message is not waiting in the Outbox";
inline constexpr std::string_view kSendStillRunning = "This message is being sent now; wait for the result";
inline constexpr std::string_view kSendNotFailed = "Only a send that did not complete can be tried again";

// Send results, as the page shows them.
inline constexpr std::string_view kSenderRefused =
    "You may not send as this address. Choose On behalf, or ask your administrator for permission. The draft is "
    "ready to edit.";
inline constexpr std::string_view kDeliveryNotConfirmed =
    "Delivery is not confirmed. Check Sent before sending again to avoid duplicate delivery.";
inline constexpr std::string_view kSendCancelled = "Send cancelled before submission";
inline constexpr std::string_view kSendIncomplete = "The send did not complete. Review the item in Outbox.";
inline constexpr std::string_view kInvalidResultCursor = "Invalid send result cursor";
inline constexpr std::string_view kInvalidResultPageSize = "Invalid send result page size";

// Draft saves.
inline constexpr std::string_view kDraftChangedElsewhere = "Draft changed in another editor; reload before saving";
inline constexpr std::string_view kDraftRevisionExhausted = "Draft revision exhausted";

// Account removal guards.
inline constexpr std::string_view kAccountTransfersPending =
    "Finish or cancel this account's transfers before removing it";
inline constexpr std::string_view kCleanupTermsMissing = "Search terms missing during account cleanup";

// Account profiles.
inline constexpr std::string_view kChooseDifferentProfiles = "Choose different profiles";
inline constexpr std::string_view kProfileNameOutOfRange = "Choose a profile name of 1 to 128 characters";
inline constexpr std::string_view kProfileNotInCatalogue = "Choose an icon and colour from the profile catalog";
inline constexpr std::string_view kInvalidProfileRequest = "Invalid profile creation request";
inline constexpr std::string_view kProfileLimitReached = "You can create up to 64 profiles";
inline constexpr std::string_view kTooManyProfileAccounts = "Choose up to 256 different accounts";
inline constexpr std::string_view kProfilesChangedReorder = "Profiles changed. Refresh and try reordering again.";

// Applying the shared configuration to the local accounts.
inline constexpr std::string_view kKnownAccountServerChanged = "A shared account's server identity changed";

}  // namespace quillpost::store::texts
