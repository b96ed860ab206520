/*
 * Holds message wording as compile-time constants and contains no logic. Each constant is a view
 * of a string literal, which lives as long as the program, so a view may be kept or passed on
 * without copying the text. Being inline, a constant is one object however many sources include
 * the header. Limits quoted in a sentence are plain characters, tied to no numeric constant here.
 */
#pragma once
// The fixed sentences of the blob store and the mail store. Each text lives here once.

#include <string_view>

#include "content_cache/cache_texts.hpp"  // kSearchTermsNeedReconciliation

namespace quillpost::store::messages {

inline constexpr std::string_view kBlobLockPoisoned = "Blob lock poisoned";
// A bare noun phrase that names the thing concerned, unlike the full statements around it.
// kBlobHashLength, kRemoteDeletionProvider, kRecursiveTrashDeletion and kDraftDiscardProvider are
// of the same kind, so they say little when shown without context.
inline constexpr std::string_view kBlobPath = "Blob path";
inline constexpr std::string_view kBlobContentMismatch = "Blob content does not match address";
inline constexpr std::string_view kBlobIntegrityFailed = "Blob integrity check failed";
inline constexpr std::string_view kResourceExceedsLimit = "Resource exceeds size limit";
inline constexpr std::string_view kBlobNotRetained = "Blob is not retained";
inline constexpr std::string_view kBlobHashLength = "Blob hash length";

inline constexpr std::string_view kRemoteRefInvalid = "Remote reference crosses an account boundary or is invalid";

// The range is spelled out in the text, so a change of the page limit has to be made here as well.
// As worded, 1 and 500 are both accepted, while 0 and 501 are not.
inline constexpr std::string_view kPageSizeRange = "Page size must be between 1 and 500";
inline constexpr std::string_view kFolderOrVirtual = "Choose a folder or a virtual view, not both";
inline constexpr std::string_view kUnknownVirtualView = "Unknown virtual view";
inline constexpr std::string_view kUnknownMessageSort = "Unknown message sort";
// The three cursor texts keep separate cases apart: a cursor that is invalid in itself, one that
// belongs to a different view, and one combined with a nonzero offset.
inline constexpr std::string_view kInvalidPageCursor = "Invalid page cursor";
inline constexpr std::string_view kCursorViewMismatch = "Page cursor does not match this view";
inline constexpr std::string_view kCursorOffsetZero = "Cursor pages require offset zero";

inline constexpr std::string_view kInvalidBodyBatch = "Invalid body batch size";
inline constexpr std::string_view kInvalidCoverageBounds = "Invalid search coverage bounds";

inline constexpr std::string_view kCannotPruneLocal = "Server sync cannot prune Local Folders";

inline constexpr std::string_view kServerDeletionPinned = "Server deletion is waiting for pinned local work";

inline constexpr std::string_view kServerDeltaTooLarge = "Server delta exceeds its size limit";
// Speaks of a condition that held earlier and has since ceased, which sets it apart from
// kInboxPreviewTooLarge, where the size of the preview itself is the trouble.
inline constexpr std::string_view kInboxPreviewNotEmpty = "Inbox preview no longer targets an empty account";
inline constexpr std::string_view kOutboundBeforeInbound = "Outbound work appeared before inbound sync committed";
inline constexpr std::string_view kDuplicateSyncFolder = "Duplicate folder in sync batch";
inline constexpr std::string_view kFolderSyncCrossesAccount = "Folder sync crosses an account boundary";
inline constexpr std::string_view kFolderSyncTokenChanged = "Folder sync token changed";
inline constexpr std::string_view kDuplicateDeltaMessage = "Duplicate message in server delta";
inline constexpr std::string_view kInvalidServerRemoval = "Invalid or overlapping server removal";
inline constexpr std::string_view kEnvelopeOfOtherFolder = "Envelope belongs to another folder or has invalid size";
// By this wording 50 messages still fit and 51 are too many.
inline constexpr std::string_view kInboxPreviewTooLarge = "Inbox preview exceeds 50 messages";

// One sentence serves both ends of the range: an empty selection and one of 257 messages are each
// answered by it.
inline constexpr std::string_view kMessageBatchSize = "Select between 1 and 256 messages";
inline constexpr std::string_view kRemoteMovesNotDurable = "Remote moves require durable synchronization";
inline constexpr std::string_view kOrdinaryFolderRequired = "Choose an ordinary mail folder";
inline constexpr std::string_view kActiveDraftOrTransfer = "This message has an active draft or transfer operation";
// The figure is the largest size still allowed, as the text says "exceeds": 10000 messages fit and
// 10001 do not.
inline constexpr std::string_view kFolderActionTooLarge =
    "Folder action exceeds 10000 messages; select smaller batches";
inline constexpr std::string_view kDeleteDraftsInComposer = "Delete managed drafts from the composer";
inline constexpr std::string_view kRemoteDeletionProvider = "Remote deletion provider";
inline constexpr std::string_view kMessageNotOnServer = "Message has not reached the server";
inline constexpr std::string_view kMessageInTransfer =
    "Message is being transferred; cancel its job or wait for completion";
inline constexpr std::string_view kPurgeTermsMissing = "Search terms missing during trash emptying";

inline constexpr std::string_view kTransferItemsUnfinished = "Transfer still has unfinished items";
// Tells of a partial result, where kTransferItemsUnfinished tells of items still open. The two are
// not interchangeable, since this one asks the reader to look at failed or skipped items.
inline constexpr std::string_view kTransferPartlyDone =
    "Some messages were not transferred. Review failed or skipped items.";
inline constexpr std::string_view kIncompleteTransferJournal = "Incomplete transfer journal";
inline constexpr std::string_view kInvalidTransferItem = "Invalid transfer item";
inline constexpr std::string_view kSourceMimeChanged = "Source MIME changed before transfer staging";
inline constexpr std::string_view kTransferCheckpointChanged = "Transfer checkpoint changed";

// Here nothing is running, while the next text is for a deletion whose attempt is no longer the
// expected one. The trash texts further down make the same distinction.
inline constexpr std::string_view kNoDeletionActive = "No deletion active";
inline constexpr std::string_view kDeletionAttemptChanged = "Deletion attempt changed";
// The second sentence states an outcome, so the text is true only where the local messages were in
// fact kept.
inline constexpr std::string_view kServerRejectedDeletion =
    "Server rejected permanent deletion. Local messages retained.";
inline constexpr std::string_view kDiscardedDraftChangedOwner = "Discarded draft changed owner";
inline constexpr std::string_view kDraftSearchTermsMissing = "Draft search terms are missing";
inline constexpr std::string_view kNoFolderActionActive = "No folder action active";
inline constexpr std::string_view kNoTrashEmptyingActive = "No trash emptying active";
inline constexpr std::string_view kTrashAttemptChanged = "Trash attempt changed";
// Promises that the local view is back as it was, so it fits only after that has been done.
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

// Covers two conditions at once, more than 200 envelopes or a destructive one among them, and does
// not tell the reader which applied.
inline constexpr std::string_view kStagingSliceTooLarge =
    "Header staging requires at most 200 non-destructive envelopes";

inline constexpr std::string_view kRecursiveTrashDeletion = "Recursive trash deletion";
inline constexpr std::string_view kPrepareImapFolderMove = "Prepare the IMAP folder move before queueing";
inline constexpr std::string_view kSynchronizeDeletedItems = "Synchronize Deleted Items before deleting a folder";
// Names transfer jobs as the obstacle; kWaitForPendingActions names pending actions and also
// covers other folder changes.
inline constexpr std::string_view kWaitForTransferJobs =
    "Wait for this account's transfer jobs before deleting folders or emptying Deleted Items";
inline constexpr std::string_view kFolderProtectedOrPending = "A folder is protected or already waiting for deletion";
inline constexpr std::string_view kDiscardOpenDraft = "Discard an open draft before emptying Deleted Items";
inline constexpr std::string_view kWaitForPendingActions =
    "Wait for this account's pending actions before changing folders or emptying Deleted Items";
inline constexpr std::string_view kMessageCountOverflow = "Message count overflow";
inline constexpr std::string_view kInvalidFolderName = "Invalid folder name";

// Tells the reader to reload, since the draft on screen is older than the stored one.
inline constexpr std::string_view kDraftChangedBeforeDiscard = "Draft changed in another editor; reload before discarding";
inline constexpr std::string_view kDraftDiscardProvider = "Draft discard provider";
inline constexpr std::string_view kInvalidDraftSnapshot = "Invalid canonical draft snapshot";
inline constexpr std::string_view kDraftTargetNotDrafts = "Draft target must be this account's Drafts folder";

}  // namespace quillpost::store::messages
