#pragma once
// The bridge's own user-facing texts. The frame's error texts are built in command_call.cpp and invoke.cpp from
// their fixed parts.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::ipc::texts {

// Contacts, tasks and notes.
inline constexpr contracts::Text kContactQueryLimits{"ipc.ContactQueryLimits", "Contact query exceeds its limits"};
inline constexpr contracts::Text kNotesUnavailable{"ipc.NotesUnavailable",
                                                   "Server-synchronized notes are not available yet"};
// An image load mode other than the two the page may send: the reader's detail around the text it got.
inline constexpr contracts::Text kUnknownVariantHead{"ipc.UnknownVariantHead", "unknown variant `"};
inline constexpr contracts::Text kImageModeExpected{"ipc.ImageModeExpected", "`, expected one of `once`, `automatic`"};

inline constexpr contracts::Text kExportFolderNotChosen{"ipc.ExportFolderNotChosen",
                                                        "Choose the export folder again with the folder picker"};

// The assistant's rules.
inline constexpr contracts::Text kManageAssistantInSettings{"ipc.ManageAssistantInSettings",
                                                            "Manage assistant automation in Quillpost Settings."};
// Commands whose feature is not built yet: the refusal each one answers once its arguments read.
inline constexpr contracts::Text kUnavailableRulesList{"ipc.UnavailableRulesList", "Mail rules are not available yet"};
inline constexpr contracts::Text kUnavailableQuickstepsList{"ipc.UnavailableQuickstepsList",
                                                            "Quick steps are not available yet"};
inline constexpr contracts::Text kUnavailableCategoriesList{"ipc.UnavailableCategoriesList",
                                                            "Categories are not available yet"};
inline constexpr contracts::Text kUnavailableOssearchRebuild{"ipc.UnavailableOssearchRebuild",
                                                             "Desktop search indexing is not available yet"};
inline constexpr contracts::Text kUnavailableAppRevealLog{"ipc.UnavailableAppRevealLog",
                                                          "Showing the log folder is not available yet"};
inline constexpr contracts::Text kUnavailableAccountsOauthStart{
    "ipc.UnavailableAccountsOauthStart", "Signing in through the browser this way is not available yet"};

}  // namespace quillpost::ipc::texts
