#pragma once
// The user-facing texts of the shared layer, each once. Errors carry these constants; where a text takes a detail
// (a host, a limit, a server's words), the constant is the fixed part and the detail follows it.

#include <string_view>

namespace quillpost::contracts {

// Signing in.
inline constexpr std::string_view kSignInRequired = "Sign in required";
inline constexpr std::string_view kAccessTokenExpired = "Access token expired";
inline constexpr std::string_view kPermissionDenied = "Permission denied";
inline constexpr std::string_view kMicrosoftPermissionsNotGranted = "Microsoft did not grant the requested permissions";

// Provider failures; a detail follows the texts that end in a colon and a space.
inline constexpr std::string_view kNetworkUnavailable = "Network unavailable: ";
inline constexpr std::string_view kTlsValidationFailed = "TLS certificate validation failed: ";
inline constexpr std::string_view kCouldNotConnectSecurelyTo = "Could not connect securely to ";
inline constexpr std::string_view kAllowUnencryptedHint =
    ". Check the hostname or explicitly allow an unencrypted connection.";
inline constexpr std::string_view kProviderThrottled = "Provider temporarily throttled requests";
inline constexpr std::string_view kItemNotFound = "Item not found";
inline constexpr std::string_view kItemConflicts = "Item changed or conflicts with existing data";
inline constexpr std::string_view kSenderForbidden = "You are not allowed to send as this address";
inline constexpr std::string_view kMessageExceedsLimitOf = "Message exceeds the limit of ";
inline constexpr std::string_view kBytesSuffix = " bytes";
inline constexpr std::string_view kNotSupported = "Not supported: ";
inline constexpr std::string_view kInvalidProviderData = "Invalid data or provider response: ";

// The one answer of a command or job kind that this build does not carry out yet.
inline constexpr std::string_view kNotAvailableYet = "This feature is not available yet.";

// What a provider does not offer, named in its Unsupported failures.
inline constexpr std::string_view kPreparedFolderRename = "Prepared folder rename";
inline constexpr std::string_view kPermanentFolderDeletion = "Permanent folder deletion";
inline constexpr std::string_view kRecursiveTrashEmptying = "Recursive trash emptying";
inline constexpr std::string_view kMailMigrationInventory = "Mail migration inventory";
inline constexpr std::string_view kRecentInboxPreview = "Recent Inbox preview";
inline constexpr std::string_view kBoundedMailSynchronization = "Bounded mail synchronization";
// The vault copied between the user's devices, which this platform lacks.
inline constexpr std::string_view kSynchronizedVault = "iCloud Keychain";

// Accounts, folders and settings.
inline constexpr std::string_view kCouldNotIdentifySharedAccount = "Could not identify the shared account";
inline constexpr std::string_view kSynchronizeDraftsFolderFirst = "Synchronize this account's Drafts folder first";
inline constexpr std::string_view kMailPeriodMustBePositive = "Mail period must be positive";
// The detail shown when sharing cannot be used on this device.
inline constexpr std::string_view kConfigurationUnsupportedDetail =
    "Accounts and settings are stored on this device. Add accounts separately on your other devices.";

// Links opened from a message.
inline constexpr std::string_view kInvalidExternalLink = "Invalid external link";
inline constexpr std::string_view kExternalLinkNotAllowed =
    "Only web links and email addresses without embedded credentials can be opened";

}  // namespace quillpost::contracts
