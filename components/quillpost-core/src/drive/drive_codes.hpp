#pragma once
// The drive link's error codes; its texts are in the Core's texts.hpp.

#include <string_view>

namespace quillpost::core::drive_texts {

// Error codes of the drive link.
inline constexpr std::string_view kAuthRequired = "AuthRequired";
inline constexpr std::string_view kNoAccess = "NoAccess";
inline constexpr std::string_view kReadOnly = "ReadOnly";
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kFileTooLarge = "FileTooLarge";
inline constexpr std::string_view kInvalidMail = "InvalidMail";
inline constexpr std::string_view kLegalHold = "LegalHold";
inline constexpr std::string_view kTemporary = "Temporary";
inline constexpr std::string_view kQuotaExceeded = "QuotaExceeded";
inline constexpr std::string_view kDriveError = "DriveError";
inline constexpr std::string_view kNetwork = "Network";
// The drive address is outside the trusted domain and the user has not confirmed it.
inline constexpr std::string_view kHostUnconfirmed = "DriveHostUnconfirmed";

}  // namespace quillpost::core::drive_texts
