#pragma once
// The texts of the Core that reach the page; each lives here once.

#include <string_view>

namespace quillpost::core::texts {

inline constexpr std::string_view kStorageWorkerStopped = "Storage worker stopped";
inline constexpr std::string_view kConnectAccountFirst = "Connect this account before using this server feature.";
inline constexpr std::string_view kLocalFoldersCannotBeRemoved = "Local Folders cannot be removed";
inline constexpr std::string_view kRemovedOnAnotherDevice =
    "Removed on another device. Mail synchronization is paused. Local drafts, unfinished changes or active "
    "transfers are protected. Resolve them or confirm removal on this device.";
inline constexpr std::string_view kGroupedQueriesUnavailable = "Conversation and grouped queries are not available yet";
inline constexpr std::string_view kBodyNotCachedCode = "BodyNotCached";
inline constexpr std::string_view kBodyWaitingForDownload = "This message is waiting for its body to download";
inline constexpr std::string_view kDownloadMessageFirst = "Download this message before using its body or attachments";
inline constexpr std::string_view kSelectOneToMaxMessages = "Select between 1 and 256 messages";
inline constexpr std::string_view kFlagChangesUnsupported = "Flag changes are not supported for this provider yet";
inline constexpr std::string_view kSelectOneAccount = "Select messages from one account";
inline constexpr std::string_view kSelectOneMailbox = "Select messages from one mailbox";
inline constexpr std::string_view kNotSpamNeedsJmap = "Not spam requires a writable JMAP account";
inline constexpr std::string_view kSynchronizeInboxFirst =
    "Synchronize this account's Inbox before marking mail as not spam";
inline constexpr std::string_view kGoogleSignInNotConfigured = "Google sign-in is not configured in this build";

// Composing: files and pictures the user attaches.
inline constexpr std::string_view kFileNotChosen = "Choose this file again with the file picker";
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

// Background jobs and transfers.
inline constexpr std::string_view kPhaseOneTransferEngine = "Transfer engine is implemented in Phase 1";
inline constexpr std::string_view kCalendarTransferUnavailable = "Calendar transfers are not part of this build";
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
inline constexpr std::string_view kRemoteImportsPhaseOne = "Remote imports are implemented in Phase 1";
inline constexpr std::string_view kInvalidImportJob = "Invalid import job";
inline constexpr std::string_view kImportHasNoTarget = "Import job has no target folder";
inline constexpr std::string_view kOnlyEmlFiles = "Only .eml files can be imported in Phase 0";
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

}  // namespace quillpost::core::texts
