#pragma once
// The user-facing texts of the Microsoft Graph provider, each once.

#include <string_view>

namespace quillpost::graph::texts {

// The one text of every structural check of a Graph answer, link or stored cursor.
inline constexpr std::string_view kInvalidGraphResponse = "Invalid Microsoft Graph response or continuation";
// The capability text of every operation that Graph mail does not offer here, in both modes.
inline constexpr std::string_view kReadOnlyMigrationSource = "Read-only Microsoft migration source";

inline constexpr std::string_view kRequestFailed = "Microsoft request failed";
inline constexpr std::string_view kResponseInterrupted = "Microsoft response interrupted";
inline constexpr std::string_view kTemporarilyUnavailable = "Microsoft is temporarily unavailable";
// Followed by the status number, then ", " and Graph's error code when it sent a readable one, then ")".
inline constexpr std::string_view kRejectedRequest = "Microsoft Graph rejected the request (HTTP ";

// Writes: an exchange without an answer, and an answer that is not a success.
inline constexpr std::string_view kChangeUnconfirmed =
    "Microsoft change could not be confirmed. Refresh before trying again";
inline constexpr std::string_view kChangeNotConfirmed = "Microsoft change was not confirmed";
inline constexpr std::string_view kPermanentDeletion = "Microsoft permanent deletion";
inline constexpr std::string_view kFlagChange = "Microsoft flag change";

// Drafts and submissions.
inline constexpr std::string_view kDraftUploadPending =
    "A previous Microsoft draft upload was not confirmed. Check Drafts in Outlook before creating another draft";
inline constexpr std::string_view kDraftUploadUnconfirmed = "Microsoft draft upload could not be confirmed";
inline constexpr std::string_view kDraftUploadRefused =
    "Microsoft draft upload was not confirmed. Check Drafts before retrying";
inline constexpr std::string_view kSubmissionSavesSentCopy = "Microsoft submission always saves a sent copy";

// Calendars.
inline constexpr std::string_view kFreeBusy = "Microsoft free/busy";
inline constexpr std::string_view kSeriesExport = "Microsoft recurring series export";
inline constexpr std::string_view kAttachmentOrSeriesExport = "Microsoft event attachment or recurring series export";
inline constexpr std::string_view kExportWholeSeries = "Export the complete recurring series in Outlook";

// Event writes.
inline constexpr std::string_view kParticipationStatus = "Microsoft participation status";
inline constexpr std::string_view kSuppressCancellation = "Microsoft cannot suppress meeting cancellation";
inline constexpr std::string_view kImportSuppressInvitations = "Microsoft calendar import cannot suppress invitations";
inline constexpr std::string_view kEventProperty = "Microsoft event property";
inline constexpr std::string_view kRichTextImport = "Microsoft rich-text calendar import";
inline constexpr std::string_view kOccurrenceCopy = "Microsoft recurring occurrence copy";
inline constexpr std::string_view kMultiEventWrite = "Microsoft multi-event write";
inline constexpr std::string_view kUseCancellation = "Use cancellation to remove a Microsoft appointment";
inline constexpr std::string_view kRecurrenceChanges = "Microsoft recurrence, attachment or online meeting changes";
inline constexpr std::string_view kSuppressInvitations = "Microsoft cannot suppress invitations on a meeting write";
inline constexpr std::string_view kForeignOrganizer = "Microsoft cannot preserve a different event organizer";
inline constexpr std::string_view kMeetingLinkChanges = "Microsoft meeting link changes";
inline constexpr std::string_view kSeriesEditing = "Microsoft series or attendee-owned event editing";
inline constexpr std::string_view kSuppressUpdates = "Microsoft cannot suppress meeting updates";
inline constexpr std::string_view kReminderInterval = "Microsoft reminder interval";

}  // namespace quillpost::graph::texts
