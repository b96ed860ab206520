#pragma once
// The errors and fixed texts of the message formats. Every user-facing text of the component lives here.

#include <cstdint>
#include <string>
#include <string_view>

#include "shared_names.hpp"

namespace quillpost::mime::detail {

namespace text {
inline constexpr std::string_view kNotAMessage = "Not a valid MIME message";
inline constexpr std::string_view kInvalidMime = "Invalid MIME";
inline constexpr std::string_view kDuplicateAttachment = "Duplicate attachment reference";
inline constexpr std::string_view kTooManyAttachments = "Too many attachments";
inline constexpr std::string_view kTooDeeplyNested =
    "The rest of this message is nested too deeply to be shown; its parts are left out.";

inline constexpr std::string_view kOwnWithDelegate = "An own-account message cannot use a delegated sender";
inline constexpr std::string_view kChooseIdentity = "Choose your own sending identity";
inline constexpr std::string_view kDelegateMismatch = "Delegated sender does not match the selected identity";
inline constexpr std::string_view kTooMany = "Too many recipients, attachments or reference headers";
inline constexpr std::string_view kBadHeader = "Message header is too large or contains a control character";
inline constexpr std::string_view kBadReference = "Invalid message reference identifier";
inline constexpr std::string_view kBadMediaType = "Invalid attachment media type";
inline constexpr std::string_view kMediaTypeParameters =
    "Attachment media type must be a type/subtype without parameters";
inline constexpr std::string_view kBadContentId = "Invalid inline content identifier";
inline constexpr std::string_view kReceiptSender = "Choose a valid sender before requesting a read receipt";
inline constexpr std::string_view kBadMailbox =
    "Enter a valid ASCII mailbox address; international domains need their ASCII form";
inline constexpr std::string_view kNoRecipient = "Add at least one recipient before sending";
inline constexpr std::string_view kConstructionFailed = "MIME construction failed";
}  // namespace text

inline ProviderError protocol(std::string_view detail) {
    return contracts::protocol_error(detail);
}
inline ProviderError not_found() {
    return ProviderError::NotFound{};
}
inline ProviderError too_large(std::uint64_t limit) {
    return ProviderError::TooLarge{limit};
}

}  // namespace quillpost::mime::detail
