#pragma once
// The texts of the Core that reach the page; each lives here once.

#include <string_view>

namespace quillpost::core::texts {

// Store failures as the page receives them.
inline constexpr std::string_view kCoreDatabaseBusy = "The local database is busy. Quillpost will try again shortly.";
inline constexpr std::string_view kCoreAccountBusy =
    "This account is still processing another operation. Try again shortly.";
inline constexpr std::string_view kCoreStorageFailed = "Local storage operation failed";
inline constexpr std::string_view kCoreCacheLimit =
    "The device mail cache is full. Increase the downloaded content budget in Settings, then retry. Protected "
    "drafts and unfinished work are kept.";

inline constexpr std::string_view kStorageWorkerStopped = "Storage worker stopped";
inline constexpr std::string_view kConnectAccountFirst = "Connect this account before using this server feature.";
inline constexpr std::string_view kLocalFoldersCannotBeRemoved = "Local Folders cannot be removed";
inline constexpr std::string_view kRemovedOnAnotherDevice =
    "Removed on another device. Mail synchronization is paused. Local drafts, unfinished changes or active "
    "transfers are protected. Resolve them or confirm removal on this device.";
inline constexpr std::string_view kGroupedQueriesUnavailable = "Conversation and grouped queries are not available yet";
inline constexpr std::string_view kSearchTooLong = "Search text is too long. Use at most 1,000 characters.";
inline constexpr std::string_view kBodyNotCachedCode = "BodyNotCached";
inline constexpr std::string_view kBodyWaitingForDownload = "This message is waiting for its body to download";
inline constexpr std::string_view kDownloadMessageFirst = "Download this message before using its body or attachments";
inline constexpr std::string_view kConnectToDownload = "Connect this account to download the message.";
inline constexpr std::string_view kMessageDownloadStopped = "Message download stopped. Try again.";
inline constexpr std::string_view kSelectOneToMaxMessages = "Select between 1 and 256 messages";
inline constexpr std::string_view kFlagChangesUnsupported = "Flag changes are not supported for this provider yet";
inline constexpr std::string_view kSelectOneAccount = "Select messages from one account";
inline constexpr std::string_view kSelectOneMailbox = "Select messages from one mailbox";
inline constexpr std::string_view kNotSpamNeedsJmap = "Not spam requires a writable JMAP account";
inline constexpr std::string_view kSynchronizeInboxFirst =
    "Synchronize this account's Inbox before marking mail as not spam";
inline constexpr std::string_view kGoogleSignInNotConfigured = "Google sign-in is not configured in this build";

// Accounts and their saved sign-ins.
inline constexpr std::string_view kAccountWorkerStopped = "Account worker stopped";
inline constexpr std::string_view kInvalidSharedAccountIdentity = "Invalid shared account identity";
inline constexpr std::string_view kLocalFoldersNeedNoCredentials = "Local Folders needs no credentials";
inline constexpr std::string_view kCouldNotStoreCredentials = "Could not store credentials in the OS keychain";
inline constexpr std::string_view kCouldNotReadCredentials = "Could not read credentials from the OS keychain";
inline constexpr std::string_view kCouldNotRemoveCredentials = "Could not remove credentials from the OS keychain";
inline constexpr std::string_view kDeviceContentBudget = "Device content budget";

// Attachments and the preview cache.
inline constexpr std::string_view kSelectOneToMaxAttachments = "Select between 1 and 256 attachments";
inline constexpr std::string_view kCouldNotWriteAttachment =
    "Could not write the attachment. Check folder access and free disk space.";
inline constexpr std::string_view kTooManyFilesWithName = "Too many files with this name. Choose another folder.";
inline constexpr std::string_view kChooseExistingFolder = "Choose an existing folder, not a link";
inline constexpr std::string_view kAttachmentWorkerUnavailable = "Attachment worker unavailable";
inline constexpr std::string_view kAttachmentCannotBeOpened =
    "This attachment type cannot be opened directly. Save it to inspect it yourself.";
inline constexpr std::string_view kAttachmentContentMismatch =
    "This attachment's contents do not match its name, so it is not opened. Save it to inspect it yourself.";
inline constexpr std::string_view kAttachmentCacheUnavailable = "Attachment cache unavailable";
inline constexpr std::string_view kCouldNotRemoveAttachment = "Could not remove a cached attachment";
inline constexpr std::string_view kTemporaryAttachmentChanged =
    "The temporary attachment was changed or removed. Save a fresh copy, or restart Quillpost to clear the preview "
    "cache.";
inline constexpr std::string_view kPreviewCacheFull =
    "Attachment preview cache is full. Close Quillpost to clear it, or save the attachment.";
inline constexpr std::string_view kNoViewerForAttachment =
    "No viewer could open this attachment. Save it and choose an application.";

// Folders.
inline constexpr std::string_view kFolderNameRule =
    "Enter a folder name of 1 to 255 bytes without slashes or control characters";
inline constexpr std::string_view kChooseOrdinaryFolder = "Choose an ordinary folder in this account";
inline constexpr std::string_view kConnectBeforeCreatingFolder =
    "Connect this account before creating a folder. Your entered name is retained.";
inline constexpr std::string_view kCreatingFoldersCapability = "Creating folders in this account";
inline constexpr std::string_view kMailFoldersCapability = "Mail folders";
inline constexpr std::string_view kFolderWorkerStopped = "Folder worker stopped";
inline constexpr std::string_view kBuiltInFoldersCannotBeDeleted = "Built-in folders cannot be deleted";
inline constexpr std::string_view kConnectBeforeDeletingLabel = "Connect this account before deleting a label";
inline constexpr std::string_view kConnectImapBeforeMovingFolder = "Connect this IMAP account before moving a folder";
inline constexpr std::string_view kConnectBeforeRenamingFolder = "Connect this account before renaming a folder";
inline constexpr std::string_view kBuiltInFoldersCannotBeRenamed = "Built-in folders cannot be renamed";
inline constexpr std::string_view kFolderGoneFromServer = "Folder no longer exists on the server";
inline constexpr std::string_view kFolderNameTaken = "A folder with this name already exists";
inline constexpr std::string_view kPermanentEmptyOnlyInTrash =
    "Permanent folder emptying is only available in Deleted Items";

// Remote images (their download error is kImageDownloadCode / kImagesNotDownloaded).
inline constexpr std::string_view kAutomaticImagesOff = "Automatic image downloads are turned off";
inline constexpr std::string_view kTooManyImageSources = "This message exceeds the limit of 32 external image sources";
// Composing: files and pictures the user attaches.
inline constexpr std::string_view kFileNotChosen = "Choose this file again with the file picker";
inline constexpr std::string_view kFolderNotChosen = "Choose this folder again with the folder picker";
inline constexpr std::string_view kSelectedFileUnavailable = "Selected file is unavailable";
inline constexpr std::string_view kSelectRegularFileNotLink = "Select a regular file, not a link or directory";
inline constexpr std::string_view kSelectedFileNotOpened = "Selected file could not be opened";
inline constexpr std::string_view kSelectedFileMetadataUnavailable = "Selected file metadata is unavailable";
inline constexpr std::string_view kSelectRegularFile = "Select a regular file";
inline constexpr std::string_view kSelectedFileNotRead = "Selected file could not be read";
inline constexpr std::string_view kImageDownloadCode = "ImageDownload";
inline constexpr std::string_view kImagesNotDownloaded =
    "Some images could not be downloaded. Check your connection and try again. Only supported public HTTPS images "
    "within the size limits can be loaded.";

inline constexpr std::string_view kAttachmentSourceChanged = "An attachment source changed; reopen it before attaching";
inline constexpr std::string_view kDuplicateAttachment = "Duplicate attachment reference";
inline constexpr std::string_view kAttachmentNameInvalid =
    "Attachment filename must be valid text without control characters";
inline constexpr std::string_view kTooManyAttachments = "Too many attachments";
inline constexpr std::string_view kChooseSupportedImage =
    "Choose a PNG, JPEG, GIF or WebP image up to 2 MiB and 2048 pixels per side";
inline constexpr std::string_view kTooManyInlineImages =
    "Use at most 32 inline pictures with a combined size up to 8 MiB";
inline constexpr std::string_view kImageNameInvalid = "Choose an image with a valid filename";
inline constexpr std::string_view kSelectFilesCount = "Select between 1 and 256 files";
inline constexpr std::string_view kTooManyDraftItems = "Too many recipients, references or attachments";
inline constexpr std::string_view kEditorContentTooLarge = "Editor content exceeds 16 MiB";
inline constexpr std::string_view kDraftIdAndRevisionTogether = "Draft ID and revision must be supplied together";
inline constexpr std::string_view kDraftsNeedServerDrafts =
    "Drafts require a connected mail provider with server drafts";
inline constexpr std::string_view kChooseAccountIdentity = "Choose an identity belonging to this account";
inline constexpr std::string_view kClearDelegatedSender = "Clear the delegated sender before using your own identity";
inline constexpr std::string_view kChooseDelegatedMailbox = "Choose a delegated mailbox";
inline constexpr std::string_view kDelegationUnavailable = "Delegated sending permission is no longer available";
inline constexpr std::string_view kSynchronizeDraftsFirst = "Synchronize this account's Drafts folder first";
inline constexpr std::string_view kDraftChangedReopen =
    "Draft changed or belongs to another account; reopen before saving";
inline constexpr std::string_view kDraftChangedWhileAttaching = "Draft changed while attaching files";
inline constexpr std::string_view kIdentityInvalidSender = "The account identity has an invalid sender address";
inline constexpr std::string_view kDraftHasNoSender = "Draft has no sender";
inline constexpr std::string_view kDraftSavedSyncNotStarted = "Draft saved locally; synchronization could not start";
inline constexpr std::string_view kChooseSavedDraftToDiscard = "Choose a saved draft to discard";
inline constexpr std::string_view kDiscardQueuedSyncNotStarted =
    "Draft discard queued locally; synchronization could not start";
inline constexpr std::string_view kSendQueuedSyncNotStarted = "Message queued locally; synchronization could not start";
inline constexpr std::string_view kApprovedRevisionChanged = "The approved draft revision changed";
inline constexpr std::string_view kSendingNeedsServerDrafts = "Sending requires a connected account with server drafts";
inline constexpr std::string_view kSynchronizeSentFirst = "Synchronize this account's Sent folder before sending";
inline constexpr std::string_view kSenderNotOfAccount = "The draft sender no longer belongs to this account";
inline constexpr std::string_view kGmailNoDeliveryReceipts =
    "Gmail cannot request delivery receipts. Turn off the delivery receipt request before sending.";
inline constexpr std::string_view kSendFailedReview =
    "This send failed or needs delivery reconciliation. Review Outbox before trying again.";
inline constexpr std::string_view kDifferentSendRecorded = "A different send is already recorded for this draft";
inline constexpr std::string_view kChooseMessageToAnswer = "Choose a message to reply to or forward";
inline constexpr std::string_view kAddEmailAccountFirst = "Add an email account before composing";
inline constexpr std::string_view kMessageTooLargeToQuote = "This message is too large to quote in the editor";
// Calendars, events, reminders, tasks, contacts and meeting links.
inline constexpr std::string_view kCalendarNotUtf8 = "Calendar data is not UTF-8";
inline constexpr std::string_view kStoredCalendarUidMismatch = "Stored calendar UID does not match its content";
inline constexpr std::string_view kSelectRangeOf366Days = "Select a calendar range of at most 366 days";
inline constexpr std::string_view kSelectAtMost256Calendars = "Select at most 256 calendars";
inline constexpr std::string_view kSeriesSplitAcrossResources = "Calendar series split across multiple resources";
inline constexpr std::string_view kCalendarOccurrenceLimitExceeded = "Calendar occurrence limit exceeded";
inline constexpr std::string_view kCalendarResultTooLarge = "Calendar result is too large";
inline constexpr std::string_view kCalendarInvitations = "Calendar invitations for this account";
inline constexpr std::string_view kOrganizerMustOwnCalendar = "The organizer must own the selected calendar";
inline constexpr std::string_view kExistingAppointmentsNeedRevision =
    "Existing appointments require a revision and no creation token";
inline constexpr std::string_view kCreateAppointmentFirst =
    "Create the appointment before editing a revision or occurrence";
inline constexpr std::string_view kInvalidMeetingLink = "Invalid meeting link";
inline constexpr std::string_view kMeetingLinksRequireHttps =
    "Meeting links require HTTPS without embedded credentials";
inline constexpr std::string_view kNewAppointmentNeedsToken =
    "A new appointment requires a fresh creation token of 16 through 256 bytes";
inline constexpr std::string_view kEventOwnershipChanged =
    "Event ownership, UID or revision changed; reload before saving";
inline constexpr std::string_view kCalendarContentWithoutEvent = "Calendar contains no events";
inline constexpr std::string_view kEventChangedBeforeDeleting =
    "Event changed in another editor; reload before deleting";
inline constexpr std::string_view kOnlyOneMeetingLink = "Include only the meeting link you want in the appointment";
inline constexpr std::string_view kInvalidReminderKey = "Invalid reminder key";
inline constexpr std::string_view kChooseSnoozeLength = "Choose a snooze between 1 minute and 1 day";
inline constexpr std::string_view kInvalidTaskFields = "Invalid task fields or completion percentage";
inline constexpr std::string_view kExistingTasksNeedRevision =
    "Existing tasks require a revision and no creation token";
inline constexpr std::string_view kTaskTimezoneEditing =
    "Task timezone editing; use a date-only due date or UTC instant";
inline constexpr std::string_view kNewTasksNeedToken = "New tasks require a fresh creation token";
inline constexpr std::string_view kInvalidTaskDate = "Invalid task date";
inline constexpr std::string_view kTaskChanged = "Task changed; reload before saving";
inline constexpr std::string_view kInvalidStoredTaskEncoding = "Invalid stored task encoding";
inline constexpr std::string_view kEditingRecurringTasks = "Editing recurring tasks";
inline constexpr std::string_view kStoredTaskOneVtodo = "Stored task must contain one complete VTODO";
inline constexpr std::string_view kInvalidContactFields = "Invalid contact fields";
inline constexpr std::string_view kExistingContactNeedsRevision = "An existing contact requires its current revision";
inline constexpr std::string_view kNewContactNeedsToken = "A new contact requires a fresh creation token";
inline constexpr std::string_view kContactChanged = "Contact changed; reload before saving";
inline constexpr std::string_view kInvalidStoredVcardEncoding = "Invalid stored vCard encoding";
inline constexpr std::string_view kInvalidRecurrenceOptions = "Invalid recurrence interval, days or end range";
inline constexpr std::string_view kInvalidRecurrenceTimeZone = "Invalid recurrence time zone";
inline constexpr std::string_view kUnsupportedRecurrenceFrequency = "Choose a supported recurrence frequency";
inline constexpr std::string_view kWeekdaysOnlyWeekly = "Weekdays can only be selected for weekly recurrence";
inline constexpr std::string_view kInvalidRecurrenceEndDate = "Choose a valid recurrence end date";
inline constexpr std::string_view kRecurrenceEndsBeforeStart = "Recurrence cannot end before it starts";
inline constexpr std::string_view kRecurrenceEndNotInZone = "Invalid recurrence end date in this time zone";
inline constexpr std::string_view kDiscoveryNotFoundCode = "DiscoveryNotFound";
inline constexpr std::string_view kDiscoveryNotFound =
    "Account settings could not be detected. Enter the incoming and outgoing server hostnames below.";
inline constexpr std::string_view kEwsUrlRefused = "The EWS URL did not answer as a secure Exchange endpoint.";

// Background jobs and transfers.
// Calendar transfers.
inline constexpr std::string_view kSelectAppointments = "Select between 1 and 256 appointments";
inline constexpr std::string_view kInvalidCalendarTransferPlan = "Invalid calendar transfer plan";
inline constexpr std::string_view kMissingCalendarTransferItem = "Missing calendar transfer item";
inline constexpr std::string_view kCalendarResourceOverTransferLimit = "Calendar resource exceeds the transfer limit";
inline constexpr std::string_view kStoredAppointmentUidDiffers =
    "Stored appointment UID differs from its calendar resource";
inline constexpr std::string_view kCalendarImportExport = "Calendar import/export for this account";
inline constexpr std::string_view kDestinationCalendar = "Destination calendar";
inline constexpr std::string_view kSourceCalendar = "Source calendar";
inline constexpr std::string_view kSourceChangedBeforeCopy =
    "The source appointment changed. Cancel this job and move the updated appointment.";
inline constexpr std::string_view kOriginalIdentityReturned = "Destination returned the original appointment identity";
inline constexpr std::string_view kMissingRepairedReceipt = "Missing repaired destination receipt";
inline constexpr std::string_view kDestinationLostDetails =
    "The destination did not preserve all appointment details. The original was retained; review the destination "
    "copy before retrying.";
inline constexpr std::string_view kCalendarResourceWithoutAppointment = "Calendar resource has no appointment";
inline constexpr std::string_view kSourceChangedAfterCopy =
    "The source appointment changed after copying. Both appointments were retained.";
inline constexpr std::string_view kCalendarAccountUnavailable =
    "The account is unavailable. The original is retained. Reconnect, then retry this appointment.";
// An import that finds the UID already taken at the destination by an appointment that is not this one's copy.
inline constexpr std::string_view kDestinationUidTaken =
    "The destination calendar already holds a different appointment with this UID. The original was retained; "
    "review both appointments before retrying.";
inline constexpr std::string_view kDriveSaveUnavailable = "Saving to Drive is not part of this build";
inline constexpr std::string_view kTransferWorkerStopped = "Transfer worker stopped";
inline constexpr std::string_view kImportWorkerStopped = "Import worker stopped";
inline constexpr std::string_view kExportWorkerStopped = "Export worker stopped";
inline constexpr std::string_view kCannotEncodeJob = "Cannot encode job";
inline constexpr std::string_view kExportOneAccount = "Export messages from one account at a time";
inline constexpr std::string_view kInvalidExportJob = "Invalid export job";
inline constexpr std::string_view kChooseExistingExportFolder = "Choose an existing export folder";
inline constexpr std::string_view kCannotReadExistingExport = "Cannot read existing export";
inline constexpr std::string_view kExportExistsWithOtherContent = "Export file already exists with different content";
inline constexpr std::string_view kCannotCreateExportFile = "Cannot create export file";
inline constexpr std::string_view kCannotWriteExportFile = "Cannot write export file";
inline constexpr std::string_view kExportWouldOverwrite = "Could not finish export without overwriting a file";
inline constexpr std::string_view kSelectOneToMaxFiles = "Select between 1 and 256 EML files";
inline constexpr std::string_view kInvalidImportJob = "Invalid import job";
inline constexpr std::string_view kImportHasNoTarget = "Import job has no target folder";
inline constexpr std::string_view kOnlyEmlFiles = "Only .eml files can be imported";
inline constexpr std::string_view kNotAMessageFile = "This file is not an email message";
inline constexpr std::string_view kImportNotStaged = "Import was not staged";
inline constexpr std::string_view kImportHasNoDate = "Import has no date";
inline constexpr std::string_view kNoMailTransfer = "This account does not support mail transfer";
inline constexpr std::string_view kNotAMessageTransfer = "Not a message transfer";
inline constexpr std::string_view kInvalidTransferPlan = "Invalid transfer plan";
inline constexpr std::string_view kReadOnlySourcesRequireCopy = "Read-only sources require Copy";
inline constexpr std::string_view kMailImportExport = "Mail import/export";
inline constexpr std::string_view kMailTransfer = "Mail transfer";
inline constexpr std::string_view kMissingStagedMime = "Missing staged MIME";
inline constexpr std::string_view kMissingDestinationReceipt = "Missing destination receipt";
inline constexpr std::string_view kDestinationOwnershipMismatch = "Destination ownership or membership mismatch";
inline constexpr std::string_view kDestinationSizeMismatch = "Destination size mismatch";
inline constexpr std::string_view kDestinationFingerprintMismatch = "Destination fingerprint mismatch";
inline constexpr std::string_view kGmailMoveChangedIdentity = "Gmail move changed message identity";
inline constexpr std::string_view kMicrosoftMoveChangedIdentity = "Microsoft move changed immutable identity";
inline constexpr std::string_view kMoveReturnedUnexpectedIdentity = "Move returned an unexpected identity";
inline constexpr std::string_view kTransferAuthRequired =
    "Account authentication or permission is required. Transfer progress is retained.";
inline constexpr std::string_view kTransferAccountUnavailable =
    "The account is temporarily unavailable. Verified copies and transfer progress are retained.";
inline constexpr std::string_view kTransferItemNotFound =
    "A source or destination item could not be found. No unverified source was removed.";
inline constexpr std::string_view kTransferChanged =
    "The message or destination changed during transfer. The original was retained; refresh and retry.";
inline constexpr std::string_view kTransferTooLarge =
    "Message exceeds the destination size limit. Source mail was retained.";
inline constexpr std::string_view kTransferIncompleteDestination =
    "The destination returned incomplete message data. The original was retained; retry the transfer.";
inline constexpr std::string_view kTransferCopyDiffers =
    "The destination copy differs from the original message. The original was retained.";
inline constexpr std::string_view kTransferNotVerified =
    "The transfer could not be verified. No unverified source was removed.";
inline constexpr std::string_view kInvalidDriveJobAction = "Invalid Drive job action";
inline constexpr std::string_view kInvalidDriveJob = "Invalid Drive job";
inline constexpr std::string_view kDriveJobCannotBeRetried = "Drive job cannot be retried";
inline constexpr std::string_view kTransferDidNotComplete = "Transfer did not complete";

// Server directory search.
inline constexpr std::string_view kDirectoryQueryRule = "Enter between 2 and 256 characters to search the directory.";
inline constexpr std::string_view kNoServerDirectory = "This account has no server directory.";
inline constexpr std::string_view kDirectorySearchCapability = "Directory search";

// Setting up an account: attempts, presets and discovery.
inline constexpr std::string_view kInvalidSetupAttempt = "Invalid account setup attempt";
inline constexpr std::string_view kChooseSetupForm = "Choose new account settings or an existing account";
inline constexpr std::string_view kChooseSharingFolderFirst = "Enable iCloud Drive and choose its folder first";
inline constexpr std::string_view kChooseExistingSharingFolder = "Choose an existing iCloud Drive folder";
inline constexpr std::string_view kSharingFolderUnavailable = "The selected folder is unavailable";
inline constexpr std::string_view kSharingFolderNotUnicode = "The selected folder path is not valid Unicode";
inline constexpr std::string_view kSetupUnavailable = "Account setup unavailable";
inline constexpr std::string_view kSetupAttemptUsed = "Account setup attempt already used";
inline constexpr std::string_view kTooManySetupAttempts = "Too many account setup attempts. Try again shortly.";
inline constexpr std::string_view kSetupCancelled = "Account setup cancelled. No account was saved.";
inline constexpr std::string_view kProvideAccountSettings = "Provide account settings";
inline constexpr std::string_view kUseSupportedSignInRoute = "Use the supported account sign-in route";
inline constexpr std::string_view kEnterUsernameAndPassword = "Enter a username and password";
inline constexpr std::string_view kCredentialWorkerStopped = "Credential worker stopped";
inline constexpr std::string_view kInvalidICloudAddress = "Enter a valid iCloud Mail email address";
inline constexpr std::string_view kWorkspaceNotFound =
    "Het Workspace JMAP-adres is niet automatisch gevonden. Controleer je e-mailadres, probeer opnieuw of stel de "
    "server handmatig in.";
inline constexpr std::string_view kWorkspaceNeedsOAuth =
    "Deze Workspace-server vereist OAuth-aanmelding. De migrator ondersteunt hier alleen een wachtwoord of "
    "app-wachtwoord.";

inline constexpr std::string_view kPasswordAccountKinds =
    "Account setup supports JMAP, Exchange EWS, IMAP/SMTP, and standalone CalDAV";
inline constexpr std::string_view kProvideAccountChanges = "Provide account settings to update";
inline constexpr std::string_view kProvideNonNullAccountChanges = "Provide non-null account settings to update";
inline constexpr std::string_view kProvideValidAccountChanges = "Provide valid account settings or credentials";
inline constexpr std::string_view kSaveSignInSeparately = "Save account settings separately from sign-in credentials";
inline constexpr std::string_view kSaveOrderSeparately = "Save account order separately from account settings";
inline constexpr std::string_view kInvalidPreferences = "Invalid preferences";
inline constexpr std::string_view kAutomaticReplies = "Automatic replies";
inline constexpr std::string_view kConfigurationSharingPlatform = "iCloud configuration synchronization on this platform";
// Removing an account: cancelling its jobs, and the background removal of what it left.
inline constexpr std::string_view kTransferStillFinishing =
    "A transfer is still finishing. Wait a moment, then try removing the account again.";
inline constexpr std::string_view kFileWorkerStopped = "File worker stopped";
inline constexpr std::string_view kUnsupportedUnfinishedJob =
    "This account has an unsupported unfinished job. Cancel it before removing the account.";
inline constexpr std::string_view kAttachmentWorkerStopped = "Attachment worker stopped";
inline constexpr std::string_view kAttachmentCleanupWorkerStopped = "Attachment cleanup worker stopped";
inline constexpr std::string_view kAccountCleanupWorkerStopped = "Account cleanup worker stopped";
inline constexpr std::string_view kDriveKeychainCleanupStopped = "Drive keychain cleanup stopped";
inline constexpr std::string_view kSyncSchedulerUnavailable = "Sync scheduler unavailable";
inline constexpr std::string_view kMicrosoftInvalidResponse = "Microsoft sign-in returned an invalid response";
inline constexpr std::string_view kGoogleSignInInvalid = "Google sign-in configuration or response is invalid.";
inline constexpr std::string_view kGoogleKeychainUnavailable =
    "Could not access the local Google sign-in in the OS keychain.";
inline constexpr std::string_view kCredentialStorageCode = "CredentialStorage";

// The drive link.
inline constexpr std::string_view kDriveLinkAgain = "Link Ruzuvir Drive again";
inline constexpr std::string_view kDriveNoAccess = "No access to Ruzuvir Drive";
inline constexpr std::string_view kDriveReadOnly = "This Drive folder is read only";
inline constexpr std::string_view kDriveItemGone = "This Drive item is no longer available";
inline constexpr std::string_view kDriveMailTooLarge = "This email is too large for Drive";
inline constexpr std::string_view kDriveRefusedMail = "Drive could not accept this email";
inline constexpr std::string_view kDriveLegalHold = "This folder is under legal hold";
inline constexpr std::string_view kDriveTemporarilyUnavailable = "Drive is temporarily unavailable";
inline constexpr std::string_view kDriveFull = "Drive is full";
inline constexpr std::string_view kDriveRequestFailed = "Drive could not complete this request";
inline constexpr std::string_view kDriveRequiresRuzuvir = "Ruzuvir Drive requires a Ruzuvir account";
inline constexpr std::string_view kDriveEnterValidUrl = "Enter a valid Drive HTTPS URL";
inline constexpr std::string_view kDriveUrlRules = "Enter a Drive HTTPS URL without sign-in details or a query";
inline constexpr std::string_view kInvalidDriveRequest = "Invalid Drive request";
inline constexpr std::string_view kInvalidDriveItem = "Invalid Drive item";
inline constexpr std::string_view kInvalidDriveUrl = "Invalid Drive URL";
inline constexpr std::string_view kDriveHostUnconfirmed = "Confirm this Drive address before Quillpost signs in to it";
inline constexpr std::string_view kCouldNotOpenDrive = "Could not open Drive";
inline constexpr std::string_view kDriveJobAccountChanged = "Drive job account changed";
inline constexpr std::string_view kDriveChooseLinkedAccount = "Choose messages from the linked account";
inline constexpr std::string_view kDriveLinkFirst = "Link Ruzuvir Drive first";
inline constexpr std::string_view kDriveSelectMessages = "Select 1 to 50 messages";
inline constexpr std::string_view kDriveCannotSaveGrant = "Cannot save Drive sign-in";
inline constexpr std::string_view kDriveKeychainStopped = "Keychain worker stopped";
inline constexpr std::string_view kDriveGrantInvalid = "Saved Drive sign-in is invalid";
inline constexpr std::string_view kDriveGrantOutdated = "Saved Drive sign-in is outdated";
inline constexpr std::string_view kDriveLinkToAccount = "Link Ruzuvir Drive to this account";
inline constexpr std::string_view kDriveIdentityChanged = "Drive identity changed; link it again";
inline constexpr std::string_view kDriveIssuerUnreachable = "Mail sign-in server is unreachable";
inline constexpr std::string_view kDriveUnreachable = "Drive is unreachable";
inline constexpr std::string_view kDriveUnreachableRetry = "Drive is unreachable; work will retry";
inline constexpr std::string_view kDriveClientFailed = "Drive connection could not be started";
inline constexpr std::string_view kDriveResponseTooLarge = "Drive response is too large";
inline constexpr std::string_view kDriveResponseInterrupted = "Drive response was interrupted";
inline constexpr std::string_view kDriveInvalidTokenResponse = "Invalid mail sign-in response";
inline constexpr std::string_view kDriveInvalidExchange = "Invalid Drive sign-in response";
inline constexpr std::string_view kDriveInvalidIssuer = "Invalid mail issuer";
inline constexpr std::string_view kDriveBrowserStopped = "Browser worker stopped";
inline constexpr std::string_view kDriveInvalidCallback = "Invalid Drive sign-in callback";
inline constexpr std::string_view kDriveSignInNotStarted = "Drive sign-in was not started";
inline constexpr std::string_view kDriveSignInExpired = "Drive sign-in expired or did not match";
inline constexpr std::string_view kDriveSignInCancelled = "Drive sign-in was cancelled";
inline constexpr std::string_view kDriveNoRefreshToken = "Mail server did not provide a refresh token";
inline constexpr std::string_view kDriveOtherEmail = "Drive sign-in belongs to another email account";
inline constexpr std::string_view kInvalidDriveResponse = "Invalid Drive response";
inline constexpr std::string_view kInvalidDriveLinkResponse = "Invalid Drive link response";
inline constexpr std::string_view kDriveNoLink = "Drive returned no link";
inline constexpr std::string_view kDriveChooseDays = "Choose 1 to 30 days";
inline constexpr std::string_view kDriveShortSearch = "Enter a short Drive search";
inline constexpr std::string_view kInvalidDriveImport = "Invalid Drive import response";
inline constexpr std::string_view kDriveAttachTooLarge = "This Drive file is too large to attach";
inline constexpr std::string_view kDriveFileChanged = "Drive file changed while attaching";
inline constexpr std::string_view kInvalidDriveFileName = "Invalid Drive file name";
inline constexpr std::string_view kDriveCouldNotStage = "Could not stage Drive file";
inline constexpr std::string_view kDriveWorkerStopped = "Drive worker stopped";

}  // namespace quillpost::core::texts
