#pragma once
// The bridge's own user-facing texts. The frame's error texts are built in command_call.cpp and invoke.cpp from
// their fixed parts.

#include <string_view>

namespace quillpost::ipc::texts {

inline constexpr std::string_view kMoveFolderToAccountUnavailable =
    "folders.move_to_account is not available in Phase 0";
inline constexpr std::string_view kCopyFolderToAccountUnavailable =
    "folders.copy_to_account is not available in Phase 0";

inline constexpr std::string_view kSetCategoriesUnavailable = "messages.set_categories is not available in Phase 0";
inline constexpr std::string_view kSetFollowupUnavailable = "messages.set_followup is not available in Phase 0";
inline constexpr std::string_view kAutocompleteUnavailable = "compose.autocomplete is not available in Phase 0";

}  // namespace quillpost::ipc::texts
