#pragma once
// The bridge's own user-facing texts. The frame's error texts are built in command_call.cpp and invoke.cpp from
// their fixed parts.

#include <string_view>

namespace quillpost::ipc::texts {

// Calendars, events and reminders.
inline constexpr std::string_view kFreeBusyLimits = "Choose up to 100 attendees and a date range of at most 62 days.";
inline constexpr std::string_view kConnectAvailabilityAccount = "Connect an account that supports server availability.";
inline constexpr std::string_view kAvailability = "Availability";
inline constexpr std::string_view kAppointmentHasMeetingLink = "This appointment already contains a meeting link";
// The line that joins a new meeting room, followed by its link.
inline constexpr std::string_view kJoinMeetingLine = "Join Vazedaz Azuz: ";
inline constexpr std::string_view kChooseInvitationResponse = "Choose a valid invitation response.";
inline constexpr std::string_view kResponsesUnavailable = "Responses for this calendar are unavailable.";
inline constexpr std::string_view kOnlyInvitedAttendee = "Only an invited attendee can respond to this meeting.";

// Contacts, tasks and notes.
inline constexpr std::string_view kContactQueryLimits = "Contact query exceeds its limits";
inline constexpr std::string_view kTaskQueryLimits = "Task query exceeds limits";
inline constexpr std::string_view kNotesUnavailable = "Server-synchronized notes are not available yet";
// An image load mode other than the two the page may send: the reader's detail around the text it got.
inline constexpr std::string_view kUnknownVariantHead = "unknown variant `";
inline constexpr std::string_view kImageModeExpected = "`, expected one of `once`, `automatic`";

inline constexpr std::string_view kExportFolderNotChosen = "Choose the export folder again with the folder picker";

// Invitations.
inline constexpr std::string_view kNoEligibleInvitation = "This message has no eligible calendar invitation.";
inline constexpr std::string_view kInvitationOrganizerMismatch =
    "The calendar organizer does not match this invitation.";
inline constexpr std::string_view kInvitationNotVerified =
    "The calendar has no verified organizer and attendee for this invitation.";
inline constexpr std::string_view kCalendarResponsesCapability = "Calendar responses";
inline constexpr std::string_view kAppointmentNotSynchronized = "This appointment has not synchronized yet.";
inline constexpr std::string_view kNoWritablePersonalCalendar = "No writable personal calendar for this account.";

// The assistant's rules.
inline constexpr std::string_view kManageAssistantInSettings = "Manage assistant automation in Quillpost Settings.";
// Commands whose feature is not built yet: the refusal each one answers once its arguments read.
inline constexpr std::string_view kUnavailableRulesList = "Mail rules are not available yet";
inline constexpr std::string_view kUnavailableRulesSave = "Mail rules are not available yet";
inline constexpr std::string_view kUnavailableRulesDelete = "Mail rules are not available yet";
inline constexpr std::string_view kUnavailableRulesRunNow = "Mail rules are not available yet";
inline constexpr std::string_view kUnavailableQuickstepsList = "Quick steps are not available yet";
inline constexpr std::string_view kUnavailableQuickstepsSave = "Quick steps are not available yet";
inline constexpr std::string_view kUnavailableQuickstepsRun = "Quick steps are not available yet";
inline constexpr std::string_view kUnavailableCategoriesList = "Categories are not available yet";
inline constexpr std::string_view kUnavailableCategoriesSave = "Categories are not available yet";
inline constexpr std::string_view kUnavailableCategoriesDelete = "Categories are not available yet";
inline constexpr std::string_view kUnavailableOssearchRebuild = "Desktop search indexing is not available yet";
inline constexpr std::string_view kUnavailableOssearchStatus = "Desktop search indexing is not available yet";
inline constexpr std::string_view kUnavailableAppRevealLog = "Showing the log folder is not available yet";
inline constexpr std::string_view kUnavailableAccountsOauthStart = "Signing in through the browser this way is not available yet";

}  // namespace quillpost::ipc::texts
