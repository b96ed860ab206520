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

}  // namespace quillpost::core::texts
