#pragma once
// The bridge's own user-facing texts. The frame's error texts are built in command_call.cpp and invoke.cpp from
// their fixed parts.

#include <string_view>

namespace quillpost::ipc::texts {

inline constexpr std::string_view kMoveFolderToAccountUnavailable =
    "folders.move_to_account is not available in Phase 0";
inline constexpr std::string_view kCopyFolderToAccountUnavailable =
    "folders.copy_to_account is not available in Phase 0";

// An image load mode other than the two the page may send: the reader's detail around the text it got.
inline constexpr std::string_view kUnknownVariantHead = "unknown variant `";
inline constexpr std::string_view kImageModeExpected = "`, expected one of `once`, `automatic`";

inline constexpr std::string_view kExportFolderNotChosen = "Choose the export folder again with the folder picker";
inline constexpr std::string_view kSetCategoriesUnavailable = "messages.set_categories is not available in Phase 0";
inline constexpr std::string_view kSetFollowupUnavailable = "messages.set_followup is not available in Phase 0";
inline constexpr std::string_view kAutocompleteUnavailable = "compose.autocomplete is not available in Phase 0";

// Invitations.
inline constexpr std::string_view kNoEligibleInvitation = "This message has no eligible calendar invitation.";
inline constexpr std::string_view kInvitationOrganizerMismatch =
    "The calendar organizer does not match this invitation.";
inline constexpr std::string_view kInvitationNotVerified =
    "The calendar has no verified organizer and attendee for this invitation.";
inline constexpr std::string_view kCalendarResponsesCapability = "Calendar responses";
inline constexpr std::string_view kAppointmentNotSynchronized = "This appointment has not synchronized yet.";
inline constexpr std::string_view kNoWritablePersonalCalendar = "No writable personal calendar for this account.";

}  // namespace quillpost::ipc::texts
