/*
 * Defines fixed sentences as compile-time string views, grouped by subject with blank lines. Each
 * view points at a string literal that lives as long as the program, so it can be passed on
 * without copying or owning the text. The constants are inline, so the translation units that
 * include this header share one definition of each.
 */
#pragma once
// The fixed sentences of the stored records' checks. Each text lives here once.

#include <string_view>

namespace quillpost::store::records::messages {

inline constexpr std::string_view kAccountBeingRemoved = "This account is being removed";
inline constexpr std::string_view kOutboundNotSupported = "Outbound operation is not supported yet";
inline constexpr std::string_view kInvalidDeletionReplay = "Invalid deletion replay";
inline constexpr std::string_view kReplayAttemptsExhausted = "Replay attempts exhausted";
inline constexpr std::string_view kCorrectedGoogleTask = "Locally unsupported Google task corrected before transport";

// The constants of these names in texts are what the send payload steps return. The first covers
// an unknown version, a revision below 1 and a version 1 payload that has left Preparing. The next
// two are conflicts, for a step taken from the wrong state, and the last refuses a message id that
// is too long or holds a control character.
inline constexpr std::string_view kInvalidSubmissionVersion = "Invalid queued submission version";
inline constexpr std::string_view kSubmissionAlreadyBegan = "Submission attempt already began";
inline constexpr std::string_view kSubmissionNotAwaitingReceipt = "Submission is not awaiting a receipt";
inline constexpr std::string_view kInvalidSubmissionReceipt = "Invalid submission receipt";

inline constexpr std::string_view kInvalidDraftSnapshot = "Invalid queued draft snapshot";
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

inline constexpr std::string_view kJmapUpgradePendingWork = "Finish pending mail work before the JMAP ID upgrade";

// In the transfer plan readers, the texts constants named kNot... answer a job of the wrong kind,
// and those named kUnsupported... a plan of the right kind whose version or number of sources is
// refused.
inline constexpr std::string_view kNotMessageTransfer = "This is not a message transfer";
inline constexpr std::string_view kNotCalendarTransfer = "Not a calendar transfer";
inline constexpr std::string_view kUnsupportedTransferPlan = "Unsupported transfer plan";
inline constexpr std::string_view kUnsupportedCalendarTransfer = "Unsupported calendar transfer";

inline constexpr std::string_view kInvalidDownloadPolicy = "Invalid download policy";
inline constexpr std::string_view kNoMailDownloadPolicy = "This account has no mail download policy";
inline constexpr std::string_view kInvalidSavedDownloadPolicy = "Invalid saved download policy";
inline constexpr std::string_view kPositiveDownloadPeriod = "Choose a positive download period";

// The profile records return the texts constants of these names: a year outside 0 to 9999, a retry
// whose account or request differs, and shared values that read as JSON but break a rule.
inline constexpr std::string_view kInvalidCreationTime = "Invalid creation time";
inline constexpr std::string_view kProfileRequestChanged =
    "Profile creation request changed. Try adding the account again.";
inline constexpr std::string_view kInvalidSharedProfile = "Invalid shared profile";
inline constexpr std::string_view kInvalidSharedAccountOrder = "Invalid shared account order";

}  // namespace quillpost::store::records::messages
