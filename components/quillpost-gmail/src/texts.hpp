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

}  // namespace quillpost::gmail::texts
