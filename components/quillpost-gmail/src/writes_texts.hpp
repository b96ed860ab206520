#pragma once
// The user-facing texts of the Gmail writes (flags, moves, deletion, drafts, sending, imports) and of the Google
// event and task writers, each once. The texts every Google operation shares are in texts.hpp.

#include <string_view>

namespace quillpost::gmail::texts {

// Deletion and flags.
inline constexpr std::string_view kSelectMessagesToDelete = "Select between 1 and 256 messages";
inline constexpr std::string_view kChangingDraftFlag = "Changing the Gmail draft flag directly";

// Drafts, imports and task writes.
inline constexpr std::string_view kSaveDraftsInDrafts = "Save Google drafts in Drafts";
inline constexpr std::string_view kFingerprintMismatch = "MIME fingerprint mismatch";
inline constexpr std::string_view kInvalidImportReceipt = "Invalid import receipt";
inline constexpr std::string_view kInvalidTaskReceipt = "Invalid task receipt";

// Migration inventory and push.
inline constexpr std::string_view kMigrationPageTooLarge = "Migration page exceeds requested size";
inline constexpr std::string_view kPushNeedsSubscription = "Gmail push requires a server subscription";

inline constexpr std::string_view kWritingNonIanaZone = "Writing a non-IANA Google timezone";

// Sending.
inline constexpr std::string_view kDeliveryReceiptRequests = "Gmail delivery receipt requests";
inline constexpr std::string_view kSubmissionEnvelopeMismatch =
    "Google submission envelope does not match the prepared message";
inline constexpr std::string_view kSubmissionRecipientsMismatch =
    "Google submission recipients do not match the prepared message";
inline constexpr std::string_view kInvalidRecipient = "Invalid Google recipient";

}  // namespace quillpost::gmail::texts
