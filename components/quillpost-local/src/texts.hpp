/*
 * Defines constants that pair a stable key with an English sentence, for use in the provider's
 * Unsupported and Protocol errors. As inline constexpr variables they are one object across the
 * translation units that include them, and the tests compare errors with these constants instead
 * of repeating the words.
 */
#pragma once
// The user-facing texts of the Local Folders provider, each once.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::local {

// What Local Folders does not offer, named in its Unsupported failures.
inline constexpr contracts::Text kLocalChangesUseStoreEvents{"local.LocalChangesUseStoreEvents",
                                                             "Local changes use store events"};
inline constexpr contracts::Text kLocalHasNoMailTransport{"local.LocalHasNoMailTransport",
                                                          "Local Folders has no mail transport"};
inline constexpr contracts::Text kUseOfflineStoreSearch{"local.UseOfflineStoreSearch", "Use offline store search"};
inline constexpr contracts::Text kLocalScheduling{"local.LocalScheduling", "Local scheduling"};
inline constexpr contracts::Text kLocalFreeBusy{"local.LocalFreeBusy", "Local free/busy"};
inline constexpr contracts::Text kLocalDirectorySearch{"local.LocalDirectorySearch", "Local directory search"};

// Protocol failures.
inline constexpr contracts::Text kStoredItemNotUtf8{"local.StoredItemNotUtf8", "Stored item is not UTF-8"};
// Two events with different UIDs in one text are refused with this; a series and its overrides
// share one UID and pass.
inline constexpr contracts::Text kOneEventUidPerItem{"local.OneEventUidPerItem",
                                                     "A provider item must contain one event UID"};
// For an import whose expected UID differs from the UID in the text.
inline constexpr contracts::Text kEventUidMismatch{"local.EventUidMismatch", "Event UID mismatch"};

}  // namespace quillpost::local
