#pragma once
// The user-facing texts of the Local Folders provider, each once.

#include <string_view>

namespace quillpost::local {

// What Local Folders does not offer, named in its Unsupported failures.
inline constexpr std::string_view kLocalChangesUseStoreEvents = "Local changes use store events";
inline constexpr std::string_view kLocalHasNoMailTransport = "Local Folders has no mail transport";
inline constexpr std::string_view kUseOfflineStoreSearch = "Use offline store search";
inline constexpr std::string_view kLocalScheduling = "Local scheduling";
inline constexpr std::string_view kLocalFreeBusy = "Local free/busy";
inline constexpr std::string_view kLocalDirectorySearch = "Local directory search";

// Protocol failures.
inline constexpr std::string_view kLocalStorageFailed = "Local storage operation failed";
inline constexpr std::string_view kStoredItemNotUtf8 = "Stored item is not UTF-8";
inline constexpr std::string_view kOneEventUidPerItem = "A provider item must contain one event UID";
inline constexpr std::string_view kEventUidMismatch = "Event UID mismatch";
inline constexpr std::string_view kContactUidMismatch = "Contact UID mismatch";

}  // namespace quillpost::local
