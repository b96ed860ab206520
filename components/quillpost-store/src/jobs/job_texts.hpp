/*
 * Holds the messages that transfer and job code attaches to errors, as compile-time string views
 * over literals that live for the whole program. A text carries no error kind; the code that
 * raises it chooses one. That choice matters when server placements are settled in a batch: a
 * conflict rolls back one job's part, while another error abandons the whole write.
 */
#pragma once
// The fixed sentences of job records and of message and appointment transfers. Each text lives here once.

#include <string_view>

namespace quillpost::store::job_texts {

inline constexpr std::string_view kInvalidTransferControl = "Invalid transfer control";
inline constexpr std::string_view kTransferAlreadyFinished = "Transfer already finished";
inline constexpr std::string_view kCompletedTransferCannotFail = "Completed transfer cannot fail";
inline constexpr std::string_view kTransferNotReadyToRetry = "Transfer is not ready to retry";
inline constexpr std::string_view kTransferHasNoFailedItems = "Transfer has no failed items";
inline constexpr std::string_view kTransferItemAlreadySettled = "Transfer item already settled";
inline constexpr std::string_view kTransferNotCancelled = "Transfer is not cancelled";
inline constexpr std::string_view kFinishSourceCleanupFirst =
    "Finish confirmed source cleanup before settling cancellation";
inline constexpr std::string_view kTransferCancelled = "Transfer cancelled";

// Raised for a virtual folder or one with the outbox role. A folder that is missing or pending
// purge has already given a not-found error.
inline constexpr std::string_view kOrdinaryDestinationFolder = "Choose an ordinary destination folder";
inline constexpr std::string_view kFinishActiveDraft = "Finish or discard the active draft before transferring it";
// Tested against the folder the message leaves: the one named by the transfer's origin if the
// message is filed there too, otherwise its own. With own folder 5, also filed in 8 and taken from
// 8, it may go to 5 but not to 8.
inline constexpr std::string_view kAlreadyInDestination = "Message is already in the destination folder";
// The first message's account carries over from part to part, so the rule spans a selection split
// into several jobs.
inline constexpr std::string_view kOneSourceAccount = "Transfer messages from one source account at a time";
inline constexpr std::string_view kInvalidSourceBlob = "Invalid source blob";

// A move steps through staged, imported, verified, source deleted and done; a copy goes from
// verified straight to done.
inline constexpr std::string_view kInvalidCheckpointTransition = "Invalid transfer checkpoint transition";
// Staged to imported is the one step that takes a receipt; passing one with a later step is
// refused.
inline constexpr std::string_view kReceiptImmutable = "Destination receipt is immutable";
inline constexpr std::string_view kInvalidReceipt = "Invalid destination receipt";
inline constexpr std::string_view kNoActiveImportReceipt = "Destination has no active import receipt";
inline constexpr std::string_view kMissingDestinationReceipt = "Missing destination receipt";
inline constexpr std::string_view kMissingStagedMime = "Missing staged MIME";
inline constexpr std::string_view kDestinationMimeMismatch = "Destination MIME does not match the staged source";
inline constexpr std::string_view kMissingDestinationFolder = "Missing destination folder";
inline constexpr std::string_view kReceiptInOtherFolder = "Destination receipt belongs to another folder";
inline constexpr std::string_view kDestinationMimeUnparsable = "Destination MIME cannot be parsed";
// Cleanup needs an item neither failed nor skipped, standing at exactly the step the caller
// expects: source deleted for plain cleanup, verified when removal and finishing are recorded
// together.
inline constexpr std::string_view kSourceCleanupUnconfirmed = "Source cleanup has not been confirmed";
inline constexpr std::string_view kMissingTargetFolder = "Missing target folder";
// Covers a changed account or remote id, and a stored body hash that differs from the
// destination's digest. A row already gone is no error.
inline constexpr std::string_view kSourceIdentityChanged = "Source identity changed before cleanup";
inline constexpr std::string_view kMissingSourceSearchIndex = "Missing source search index";

inline constexpr std::string_view kDestinationBusy = "Destination message has another active operation";
inline constexpr std::string_view kDestinationContentFixed = "Destination canonical MIME cannot be overwritten";
inline constexpr std::string_view kMissingDestinationIndex = "Missing destination search index";

// The limits are spelled out in the text, so changing the permitted range means editing this
// sentence as well.
inline constexpr std::string_view kAppointmentSelectionSize = "Select between 1 and 256 appointments";
inline constexpr std::string_view kChooseDifferentCalendar = "Choose a different calendar";
inline constexpr std::string_view kOneAppointmentAccount = "Transfer appointments from one account at a time";
inline constexpr std::string_view kAppointmentContentUnavailable = "Appointment content is unavailable";
inline constexpr std::string_view kAppointmentInTransfer = "Appointment is being transferred; wait or cancel its job";
inline constexpr std::string_view kInvalidCalendarCheckpoint = "Invalid calendar transfer checkpoint";
inline constexpr std::string_view kInvalidCalendarReceipt = "Invalid calendar destination receipt";
inline constexpr std::string_view kCalendarTransferChanged = "Calendar transfer changed";
inline constexpr std::string_view kCalendarRepairIdentity = "Calendar repair cannot change destination identity";
inline constexpr std::string_view kCalendarReceiptImmutable = "Calendar receipt is immutable";
inline constexpr std::string_view kSourceAppointmentChangedCleanup =
    "Source appointment changed; refresh before cleanup";
inline constexpr std::string_view kSourceAppointmentChanged = "Source appointment changed during transfer";
inline constexpr std::string_view kDestinationNotImported = "Destination has not been imported";
inline constexpr std::string_view kDestinationUidChanged = "Destination UID changed";
inline constexpr std::string_view kFinishConfirmedDeletion = "Finish confirmed deletion before cancellation";
inline constexpr std::string_view kInvalidJobControl = "Invalid job control";
inline constexpr std::string_view kCalendarTransferFinished = "Calendar transfer already finished";
inline constexpr std::string_view kAppointmentsNotTransferred =
    "Some appointments were not transferred. Review the details.";

inline constexpr std::string_view kInvalidReminderGroup = "Invalid reminder group size";
inline constexpr std::string_view kInvalidStoredReminderTime = "Invalid stored reminder time";

}  // namespace quillpost::store::job_texts
