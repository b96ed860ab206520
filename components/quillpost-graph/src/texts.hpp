#pragma once
// The user-facing texts of the Microsoft Graph provider, each once.

#include <string_view>

#include "quillpost/contracts/user_text.hpp"

namespace quillpost::graph::texts {

// The one text of every structural check of a Graph answer, link or stored cursor.
inline constexpr contracts::Text kInvalidGraphResponse{"graph.InvalidGraphResponse",
                                                       "Invalid Microsoft Graph response or continuation"};
// The capability text of every operation that Graph mail does not offer here, in both modes.
inline constexpr contracts::Text kReadOnlyMigrationSource{"graph.ReadOnlyMigrationSource",
                                                          "Read-only Microsoft migration source"};

inline constexpr contracts::Text kRequestFailed{"graph.RequestFailed", "Microsoft request failed"};
inline constexpr contracts::Text kTemporarilyUnavailable{"graph.TemporarilyUnavailable",
                                                         "Microsoft is temporarily unavailable"};
// The status number, and Graph's error code when it sent a readable one.
inline constexpr contracts::Text kRejectedRequest{"graph.RejectedRequest",
                                                  "Microsoft Graph rejected the request (HTTP {})"};
inline constexpr contracts::Text kRejectedRequestWithCode{"graph.RejectedRequestWithCode",
                                                          "Microsoft Graph rejected the request (HTTP {}, {})"};

// Writes: an exchange without an answer, and an answer that is not a success.
inline constexpr contracts::Text kChangeUnconfirmed{
    "graph.ChangeUnconfirmed", "Microsoft change could not be confirmed. Refresh before trying again"};
inline constexpr contracts::Text kChangeNotConfirmed{"graph.ChangeNotConfirmed", "Microsoft change was not confirmed"};
inline constexpr contracts::Text kPermanentDeletion{"graph.PermanentDeletion", "Microsoft permanent deletion"};
inline constexpr contracts::Text kFlagChange{"graph.FlagChange", "Microsoft flag change"};

// Drafts and submissions.
inline constexpr contracts::Text kDraftUploadPending{
    "graph.DraftUploadPending",
    "A previous Microsoft draft upload was not confirmed. Check Drafts in Outlook before creating another draft"};
inline constexpr contracts::Text kDraftUploadUnconfirmed{"graph.DraftUploadUnconfirmed",
                                                         "Microsoft draft upload could not be confirmed"};
inline constexpr contracts::Text kDraftUploadRefused{
    "graph.DraftUploadRefused", "Microsoft draft upload was not confirmed. Check Drafts before retrying"};
inline constexpr contracts::Text kSubmissionSavesSentCopy{"graph.SubmissionSavesSentCopy",
                                                          "Microsoft submission always saves a sent copy"};

// Calendars.
inline constexpr contracts::Text kFreeBusy{"graph.FreeBusy", "Microsoft free/busy"};
inline constexpr contracts::Text kSeriesExport{"graph.SeriesExport", "Microsoft recurring series export"};
inline constexpr contracts::Text kAttachmentOrSeriesExport{"graph.AttachmentOrSeriesExport",
                                                           "Microsoft event attachment or recurring series export"};
inline constexpr contracts::Text kExportWholeSeries{"graph.ExportWholeSeries",
                                                    "Export the complete recurring series in Outlook"};

// Event writes.
inline constexpr contracts::Text kParticipationStatus{"graph.ParticipationStatus", "Microsoft participation status"};
inline constexpr contracts::Text kSuppressCancellation{"graph.SuppressCancellation",
                                                       "Microsoft cannot suppress meeting cancellation"};
inline constexpr contracts::Text kImportSuppressInvitations{"graph.ImportSuppressInvitations",
                                                            "Microsoft calendar import cannot suppress invitations"};
inline constexpr contracts::Text kEventProperty{"graph.EventProperty", "Microsoft event property"};
inline constexpr contracts::Text kRichTextImport{"graph.RichTextImport", "Microsoft rich-text calendar import"};
inline constexpr contracts::Text kOccurrenceCopy{"graph.OccurrenceCopy", "Microsoft recurring occurrence copy"};
inline constexpr contracts::Text kMultiEventWrite{"graph.MultiEventWrite", "Microsoft multi-event write"};
inline constexpr contracts::Text kUseCancellation{"graph.UseCancellation",
                                                  "Use cancellation to remove a Microsoft appointment"};
inline constexpr contracts::Text kRecurrenceChanges{"graph.RecurrenceChanges",
                                                    "Microsoft recurrence, attachment or online meeting changes"};
inline constexpr contracts::Text kSuppressInvitations{"graph.SuppressInvitations",
                                                      "Microsoft cannot suppress invitations on a meeting write"};
inline constexpr contracts::Text kForeignOrganizer{"graph.ForeignOrganizer",
                                                   "Microsoft cannot preserve a different event organizer"};
inline constexpr contracts::Text kMeetingLinkChanges{"graph.MeetingLinkChanges", "Microsoft meeting link changes"};
inline constexpr contracts::Text kSeriesEditing{"graph.SeriesEditing",
                                                "Microsoft series or attendee-owned event editing"};
inline constexpr contracts::Text kSuppressUpdates{"graph.SuppressUpdates", "Microsoft cannot suppress meeting updates"};
inline constexpr contracts::Text kReminderInterval{"graph.ReminderInterval", "Microsoft reminder interval"};

}  // namespace quillpost::graph::texts
