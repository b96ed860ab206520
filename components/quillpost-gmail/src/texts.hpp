#pragma once
// The Gmail provider's fixed texts: every error detail it answers, in one place.

#include <string_view>

namespace quillpost::gmail::texts {

inline constexpr std::string_view kCouldNotInitializeHttps = "Could not initialize Google HTTPS";
inline constexpr std::string_view kInvalidApiAddress = "Invalid API address";
inline constexpr std::string_view kInvalidResourceIdentifier = "Invalid Google resource identifier";
inline constexpr std::string_view kInvalidRequest = "Invalid Google request";
inline constexpr std::string_view kRequestNotCompleted = "Google request could not be completed";
inline constexpr std::string_view kIncompleteResponse = "Incomplete Google response";
inline constexpr std::string_view kServiceNotEnabled = "This Google service is not enabled for this Quillpost build";
inline constexpr std::string_view kRejectedOperation = "Google rejected this operation";
inline constexpr std::string_view kInvalidJsonResponse = "Invalid Google JSON response";

inline constexpr std::string_view kCollectionTooLarge = "Google collection exceeds the safe synchronization limit";
inline constexpr std::string_view kPaginationIncomplete = "Google pagination did not complete";
inline constexpr std::string_view kPaginationContextChanged = "Google pagination context changed";

inline constexpr std::string_view kInvalidCheckpoint = "Invalid Google checkpoint";
inline constexpr std::string_view kCheckpointMissing = "Google checkpoint is missing; resynchronize this account";
inline constexpr std::string_view kInvalidResourceReference = "Invalid Google resource reference";

inline constexpr std::string_view kInvalidGmailCheckpoint = "Invalid Gmail checkpoint";
inline constexpr std::string_view kMissingCheckpointToken = "Missing Gmail checkpoint token";
inline constexpr std::string_view kInvalidBaseline = "Invalid Gmail baseline";
inline constexpr std::string_view kOversizedSyncPage = "Gmail returned an oversized synchronization page";
inline constexpr std::string_view kFolderTooLarge = "Gmail folder exceeds the safe synchronization limit";
inline constexpr std::string_view kPaginationDidNotAdvance = "Google pagination did not advance";

inline constexpr std::string_view kLabelsUnavailable = "Gmail labels unavailable";
inline constexpr std::string_view kInvalidReceivedDate = "Invalid Gmail received date";
inline constexpr std::string_view kInvalidMessageHeader = "Invalid Gmail message header";
inline constexpr std::string_view kMissingSizeEstimate = "Missing Gmail size estimate";
inline constexpr std::string_view kTooManyLabels = "Too many Gmail labels";
inline constexpr std::string_view kInvalidLabelName = "Enter a Gmail label name of 1 to 225 bytes";
inline constexpr std::string_view kChangingAllMail = "Changing the All Mail folder";
inline constexpr std::string_view kChangingSystemFolder = "Changing a Gmail system folder";
inline constexpr std::string_view kCopyingToAllMail = "Copying to All Mail";
inline constexpr std::string_view kMoveNeedsSource = "Gmail moves require an explicit source folder";
inline constexpr std::string_view kInvalidMimeEncoding = "Invalid Gmail MIME encoding";

inline constexpr std::string_view kInvalidReconciliationBatch = "Invalid Gmail reconciliation batch";
inline constexpr std::string_view kInvalidReconciliationIdentity = "Invalid Gmail reconciliation identity";
inline constexpr std::string_view kIncompleteTrashInventory = "Incomplete Google Trash inventory";
inline constexpr std::string_view kOversizedTrashPage = "Oversized Google Trash page";
inline constexpr std::string_view kTrashEmptyingExceeded =
    "Google Trash emptying exceeded its bounded inventory; synchronize and retry";

}  // namespace quillpost::gmail::texts
