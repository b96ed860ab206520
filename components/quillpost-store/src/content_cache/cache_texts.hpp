/*
 * Keeps user-facing and diagnostic wording in one place as inline constexpr string views, so the
 * including sources share one definition and nothing is allocated or initialised at run time. The
 * texts carry no placeholders; a value that belongs to an error, such as the limit in CacheLimit,
 * travels in the error itself.
 */
#pragma once
// The fixed sentences of the content cache: staging, the body and image caches, the budget and the device policy.

#include <string_view>

namespace quillpost::store::messages {

inline constexpr std::string_view kDevicePeriodChanged = "Device mail period changed during synchronization";
inline constexpr std::string_view kMobilePlanAccountMismatch = "Mobile plan account mismatch";
// Two refusals of a consume are told apart: this one is for a reservation already marked consumed,
// the next for one whose staging row no longer exists.
inline constexpr std::string_view kReservationConsumed = "Cache reservation already consumed";
inline constexpr std::string_view kReservationUnavailable = "Cache reservation unavailable";
inline constexpr std::string_view kMessageChangedBeforeCaching = "Message changed before body caching completed";
inline constexpr std::string_view kCanonicalMimeFixed = "Canonical MIME cannot be overwritten";
inline constexpr std::string_view kSearchTermsNeedReconciliation =
    "Cached search terms need reconciliation before deletion";
inline constexpr std::string_view kDeviceContentBudget = "Device content budget";
inline constexpr std::string_view kInvalidContentBudget = "Invalid content budget";
inline constexpr std::string_view kBodySizeRange = "Body size exceeds supported range";
inline constexpr std::string_view kInvalidReceivedDate = "Invalid received date";
inline constexpr std::string_view kMissingPruneTerms = "Missing original search terms for cache pruning";
inline constexpr std::string_view kImageBodyChanged = "Message body changed during image loading";
inline constexpr std::string_view kImageSizeLimit = "Image exceeds the supported size limit";
inline constexpr std::string_view kUnsupportedImageFormat = "Unsupported image format";
inline constexpr std::string_view kImageSourceCached = "Image source is already cached";
inline constexpr std::string_view kImageCacheLimit = "Message image cache limit reached";

}  // namespace quillpost::store::messages
