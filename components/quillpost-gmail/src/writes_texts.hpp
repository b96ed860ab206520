#pragma once
// The user-facing texts of the Gmail writes (flags, moves, deletion, drafts, sending, imports) and of the Google
// event and task writers, each once.

#include <string_view>

namespace quillpost::gmail::texts {

inline constexpr std::string_view kWritingNonIanaZone = "Writing a non-IANA Google timezone";

// Sending.
inline constexpr std::string_view kDeliveryReceiptRequests = "Gmail delivery receipt requests";
inline constexpr std::string_view kSubmissionEnvelopeMismatch =
    "Google submission envelope does not match the prepared message";
inline constexpr std::string_view kSubmissionRecipientsMismatch =
    "Google submission recipients do not match the prepared message";
inline constexpr std::string_view kInvalidRecipient = "Invalid Google recipient";

}  // namespace quillpost::gmail::texts
