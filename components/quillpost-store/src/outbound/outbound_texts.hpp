/*
 * Defines fixed English sentences as compile-time string views, grouped by the stage of outbound
 * work they report on. Each view points at a literal with static storage, so it can be returned or
 * kept without copying, and inline gives all including sources the same single object. Some
 * sentences are short internal conflicts, others are full advice meant to be read by the user.
 * Long ones are split into adjacent literals that the compiler joins, so the space before each
 * break is part of the text.
 */
#pragma once
// The fixed sentences of the offline queue, drafts and sending that the record checks (records/record_messages.hpp)
// do not already hold. Each text lives here once.

#include <string_view>

namespace quillpost::store::outbound_texts {

// Claiming and completing queued operations.
inline constexpr std::string_view kReplayStillActive = "A replay operation is still active";
inline constexpr std::string_view kDiscardedDraftChanged = "Discarded draft changed before deletion";
// States an ordering rule: a draft's pending upload has to finish before its discard can go to the
// server.
inline constexpr std::string_view kDraftUploadBeforeDiscard = "Draft upload must precede discard";
inline constexpr std::string_view kCollaborationSourceChanged = "Collaboration replay source changed";
// Stored as the reason of an operation the claim set aside because it could not be read at all.
inline constexpr std::string_view kUnreadableOperation = "This change could not be read and was not sent to the server";
inline constexpr std::string_view kNoActiveReplay = "No active replay operation";
inline constexpr std::string_view kNotFlagChange = "Active operation is not a flag change";
// Covers a row that is no longer in flight or whose attempt counter has moved on. If attempt 2 was
// claimed and the row now says 3, the late result of attempt 2 must not settle it.
inline constexpr std::string_view kReplayAttemptChanged = "Replay attempt changed";
// This sentence, like the forbidden and unsupported ones, tells the user that server flags are
// back. A path that reports it must therefore make sure the next sync fetches the flags again.
inline constexpr std::string_view kFlagConflict =
    "An older mail change conflicted with the server. Server flags were restored.";
// Promises no restored flags, unlike its neighbours, because a message gone from the server has
// none to restore. It says "some" since one change can name several messages.
inline constexpr std::string_view kFlagNotFound =
    "Some mail changes could not be applied because messages no longer exist on the server.";
inline constexpr std::string_view kFlagForbidden = "The server did not permit a mail change. Server flags were restored.";
inline constexpr std::string_view kFlagUnsupported =
    "The server does not support a requested mail change. Server flags were restored.";

// Draft uploads and collaboration changes.
inline constexpr std::string_view kNotDraftUpload = "Active operation is not a draft";
inline constexpr std::string_view kInvalidDraftServerMapping = "Invalid draft server mapping";
inline constexpr std::string_view kDraftChangedScope = "Draft changed scope during upload";
// About the draft's remote id differing from the one the upload started with, whereas the scope
// text above it is about the folder, account or revision.
inline constexpr std::string_view kDraftMappingChanged = "Draft mapping changed during upload";
// One server id may belong to only one cached message, and the draft being uploaded does not count
// as another.
inline constexpr std::string_view kServerDraftTaken = "Server draft already belongs to another cached message";
// Means the reference the queue should hold on the blob was not there to be released.
inline constexpr std::string_view kDraftBytesNotRetained = "Queued draft bytes are not retained";
inline constexpr std::string_view kDraftNoLongerMatches = "Draft no longer matches its queued operation";
inline constexpr std::string_view kQueuedDraftFolderChanged = "Queued draft folder changed";
inline constexpr std::string_view kUnexpectedServerMapping = "Queued draft has an unexpected server mapping";
inline constexpr std::string_view kNoActiveCollaboration = "No active collaboration change";
inline constexpr std::string_view kNotCollaboration = "Not a collaboration change";
inline constexpr std::string_view kInvalidCollaborationReceipt = "Invalid collaboration receipt";
inline constexpr std::string_view kCollaborationAttemptChanged = "Collaboration attempt changed";
// Tells the reader that the local version was kept, so a path using it must not overwrite or drop
// the local content.
inline constexpr std::string_view kCollaborationConflict = "Collaboration revision conflict; local content retained";

// Queued submissions.
inline constexpr std::string_view kSubmissionLinkInvalid = "Submission link is invalid";
// Concerns a submission already in the queue; the prepared one further down has its own sentence.
inline constexpr std::string_view kInvalidQueuedSubmission = "Invalid queued submission";
inline constexpr std::string_view kInvalidSubmissionState = "Invalid submission state";
inline constexpr std::string_view kSubmissionSourceChanged = "Submission source changed";
inline constexpr std::string_view kSubmissionLinkChanged = "Submission link changed";
// Names two conditions at once: the message bytes must still be held and the draft must already
// have its server copy.
inline constexpr std::string_view kSubmissionNeedsUpload = "Submission requires retained bytes and an uploaded draft";
inline constexpr std::string_view kSubmissionAttemptChanged = "Submission attempt changed";
inline constexpr std::string_view kSubmissionBytesNotRetained = "Submission bytes are not retained";
// Refuses an edit, not a send: once a draft is queued for sending or discard its content has to
// stay as it was queued.
inline constexpr std::string_view kDraftQueuedOrDiscarded = "Draft is queued for sending or discard and cannot be edited";
inline constexpr std::string_view kNoActiveSubmission = "No active submission";
inline constexpr std::string_view kPreparedMessageTaken = "Prepared message belongs to another cached item";
inline constexpr std::string_view kNoConfirmedReceipt = "Submission has no confirmed receipt";
inline constexpr std::string_view kPreparedDraftMissing = "Prepared server draft is missing";
inline constexpr std::string_view kInvalidRecipientCard = "Invalid recipient card";
inline constexpr std::string_view kInvalidSentProjection = "Invalid sent message projection";
// The old index entry can only be removed with the terms it was stored under, so a draft without
// them cannot be replaced in the index.
inline constexpr std::string_view kDraftSearchTermsMissing = "Draft search terms missing";
inline constexpr std::string_view kSentFolderUnavailable = "Sent folder is not available yet";
inline constexpr std::string_view kSentMappingTaken = "Sent message already has another local mapping";
inline constexpr std::string_view kInvalidPreparedSubmission = "Invalid prepared submission";
inline constexpr std::string_view kDraftChangedBeforeSend = "Draft changed before Send; save and retry";
inline constexpr std::string_view kDifferentSubmissionQueued = "A different submission is already queued for this draft";
inline constexpr std::string_view kSenderMismatch = "Submission sender does not match the draft's account identity";

// Send results, as the page shows them.
inline constexpr std::string_view kSenderRefused =
    "You may not send as this address. Choose On behalf, or ask your administrator for permission. The draft is "
    "ready to edit.";
// For an unknown outcome, not a failed one. It must not be swapped for a text that invites a plain
// retry, because the message may already have been delivered.
inline constexpr std::string_view kDeliveryNotConfirmed =
    "Delivery is not confirmed. Check Sent before sending again to avoid duplicate delivery.";
// Says the send stopped before anything was submitted, so it does not fit a send whose request may
// have reached the server.
inline constexpr std::string_view kSendCancelled = "Send cancelled before submission";
inline constexpr std::string_view kSendIncomplete = "The send did not complete. Review the item in Outbox.";
inline constexpr std::string_view kInvalidResultCursor = "Invalid send result cursor";
inline constexpr std::string_view kInvalidResultPageSize = "Invalid send result page size";

// Draft saves.
inline constexpr std::string_view kDraftChangedElsewhere = "Draft changed in another editor; reload before saving";
// The counter is 32 bits wide and would wrap to 0 after 4294967295, so a save at that limit is
// refused.
inline constexpr std::string_view kDraftRevisionExhausted = "Draft revision exhausted";
// Differs from the earlier search terms sentence only by the word "are". They are separate
// constants, so changing one leaves the other as it was.
inline constexpr std::string_view kDraftSaveTermsMissing = "Draft search terms are missing";

// Account removal guards.
inline constexpr std::string_view kAccountTransfersPending =
    "Finish or cancel this account's transfers before removing it";
// The same need for stored terms as with drafts, here for removing an account's messages from the
// search index.
inline constexpr std::string_view kCleanupTermsMissing = "Search terms missing during account cleanup";

}  // namespace quillpost::store::outbound_texts
