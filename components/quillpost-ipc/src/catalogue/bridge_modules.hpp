/*
 * Pairs the C++ types that cross the bridge with module path strings, one macro line per type,
 * grouped by the C++ namespace the type is named in. The path is chosen independently of that
 * namespace, so a type in quillpost::contracts can carry a quillpost_core, quillpost_store or
 * quillpost_ipc path. The catalogue's templates pick these declarations up when they take a
 * reference to a type, so they have to be visible before that point. ImageLoadMode needs more than
 * a path: its enumerators are described in the core block and its JSON spellings are given by the
 * specialization at the end.
 */
#pragma once
// The module paths under which the page's bindings know the records of the core, the store, sync and the bridge
// (the shared model's records declare theirs beside them). Found by argument-dependent lookup where a description is
// taken, so only the catalogue's sources (and a command reading one of these enumerations) include this header.

#include <array>
#include <string_view>

#include "quillpost/ai/rewrite.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/model/account_settings.hpp"
#include "quillpost/contracts/model/ai_model.hpp"
#include "quillpost/contracts/model/assistant.hpp"
#include "quillpost/contracts/model/assistant_execution.hpp"
#include "quillpost/contracts/model/assistant_planning.hpp"
#include "quillpost/contracts/model/compose.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/download_policy.hpp"
#include "quillpost/contracts/model/drive.hpp"
#include "quillpost/contracts/model/event.hpp"
#include "quillpost/contracts/model/event_input.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/contracts/model/mail_view.hpp"
#include "quillpost/contracts/support/store_change.hpp"
#include "quillpost/core/assistant_plan_edits.hpp"
#include "quillpost/core/attachments.hpp"
#include "quillpost/core/calendar.hpp"
#include "quillpost/core/compose.hpp"
#include "quillpost/core/images.hpp"
#include "quillpost/core/local_ai.hpp"
#include "quillpost/core/mail_actions.hpp"
#include "quillpost/core/mail_list.hpp"
#include "quillpost/core/recurrence_options.hpp"
#include "quillpost/core/reminders.hpp"
#include "quillpost/core/sync_statuses.hpp"
#include "quillpost/ipc/bridge_records.hpp"
#include "quillpost/ipc/events.hpp"

namespace quillpost::contracts {

// Each line has to stand in the namespace of the type it names, because argument-dependent lookup
// searches there and not in the namespace of the catalogue code. The string is free of that rule
// and must be copied with care: MessageRow is a contracts type but is known under
// quillpost_store::message_rows, JobDetail under quillpost_ipc::commands, and CoreError directly
// under quillpost_core with no further part. Moving a C++ type to another namespace therefore
// means moving its line, while its string can stay as it is.
QUILLPOST_MODULE(ConfigurationStatus, "quillpost_core::configuration")
QUILLPOST_MODULE(ContentCacheStatus, "quillpost_store::content_cache")
QUILLPOST_MODULE(GoogleAvailability, "quillpost_core::google_accounts")
QUILLPOST_MODULE(ProbeResult, "quillpost_core::views")

QUILLPOST_MODULE(AiBenchmark, "quillpost_core::ai")
QUILLPOST_MODULE(AiChoice, "quillpost_core::ai")
QUILLPOST_MODULE(AiDownload, "quillpost_core::ai")
QUILLPOST_MODULE(AiHardware, "quillpost_core::ai")
QUILLPOST_MODULE(AiPhase, "quillpost_core::ai")
QUILLPOST_MODULE(AiStatus, "quillpost_core::ai")
QUILLPOST_MODULE(AssistantAction, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantActionChoice, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantActionKind, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantActionOutcome, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantActionStatus, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantExecuteInput, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantPlan, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantPlanInput, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantReceipt, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantRecipientCandidate, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantRecipientResolution, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantRecipientSource, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantRules, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(ContactDraft, "quillpost_core::contacts")
QUILLPOST_MODULE(CoreError, "quillpost_core")
QUILLPOST_MODULE(CursorMessagePage, "quillpost_store::message_rows")
QUILLPOST_MODULE(Draft, "quillpost_core::compose")
QUILLPOST_MODULE(DraftAttachment, "quillpost_core::compose")
QUILLPOST_MODULE(DriveLinkStatus, "quillpost_core::drive")
QUILLPOST_MODULE(DriveNode, "quillpost_core::drive")
QUILLPOST_MODULE(DriveRecentFolder, "quillpost_core::drive")
QUILLPOST_MODULE(DriveSpace, "quillpost_core::drive")
QUILLPOST_MODULE(EventDetail, "quillpost_core::calendar")
QUILLPOST_MODULE(EventDraft, "quillpost_core::calendar")
QUILLPOST_MODULE(FolderNode, "quillpost_core::views")
QUILLPOST_MODULE(ImageSummary, "quillpost_core::views")
QUILLPOST_MODULE(InvitationAcceptance, "quillpost_core::views")
QUILLPOST_MODULE(InvitationConflict, "quillpost_core::views")
QUILLPOST_MODULE(JobDetail, "quillpost_ipc::commands")
QUILLPOST_MODULE(MailDownloadPolicy, "quillpost_store::mail_download")
QUILLPOST_MODULE(MailInvitation, "quillpost_core::views")
QUILLPOST_MODULE(MessageDetail, "quillpost_core::views")
QUILLPOST_MODULE(MessageFilters, "quillpost_core::views")
QUILLPOST_MODULE(MessagePage, "quillpost_core::views")
QUILLPOST_MODULE(MessageQuery, "quillpost_core::views")
QUILLPOST_MODULE(MessageRow, "quillpost_store::message_rows")
QUILLPOST_MODULE(StoreChanged, "quillpost_ipc::events")

}  // namespace quillpost::contracts

namespace quillpost::core {

// Read and written in lower case, as the page sends it.
BOOST_DESCRIBE_ENUM(ImageLoadMode, Once, Automatic)
QUILLPOST_NAMED(ImageLoadMode)
QUILLPOST_MODULE(AssistantAccountSelectionInput, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(AssistantMailEditInput, "quillpost_core::ai_assistant")
QUILLPOST_MODULE(CalendarView, "quillpost_core::calendar")
QUILLPOST_MODULE(ComposeImagePreview, "quillpost_core::compose::inline")
QUILLPOST_MODULE(ComposeInstructionInput, "quillpost_core::ai_compose")
QUILLPOST_MODULE(ComposeInstructionResult, "quillpost_core::ai_compose")
QUILLPOST_MODULE(ComposeKind, "quillpost_core::compose")
QUILLPOST_MODULE(EventInstance, "quillpost_core::calendar")
QUILLPOST_MODULE(FailedPart, "quillpost_core::attachments")
QUILLPOST_MODULE(ImageLoadMode, "quillpost_core::images")
QUILLPOST_MODULE(OutboxItem, "quillpost_core::compose::outbox")
QUILLPOST_MODULE(PendingServerChanges, "quillpost_core::mail_actions")
QUILLPOST_MODULE(RecurrenceOptions, "quillpost_core::recurrence_options")
QUILLPOST_MODULE(ReminderNotice, "quillpost_core::reminders")
QUILLPOST_MODULE(SavePartsResult, "quillpost_core::attachments")
QUILLPOST_MODULE(SavedPart, "quillpost_core::attachments")
QUILLPOST_MODULE(SendOptions, "quillpost_core::compose::send")
QUILLPOST_MODULE(ServerChangeAnswer, "quillpost_core::mail_actions")
QUILLPOST_MODULE(TaskReminderNotice, "quillpost_core::reminders")

}  // namespace quillpost::core

namespace quillpost::ipc {

// Being declared in the ipc namespace does not settle the path here either. Most of these records
// use quillpost_ipc::events, but OsSearchStatus is under quillpost_ipc::commands and PartPath is
// under quillpost_core::attachments, next to SavedPart and FailedPart from the core block.
QUILLPOST_MODULE(AuthRequired, "quillpost_ipc::events")
QUILLPOST_MODULE(JobProgressEvent, "quillpost_ipc::events")
QUILLPOST_MODULE(Notification, "quillpost_ipc::events")
QUILLPOST_MODULE(OAuthCompleted, "quillpost_ipc::events")
QUILLPOST_MODULE(OsSearchStatus, "quillpost_ipc::commands")
QUILLPOST_MODULE(PartPath, "quillpost_core::attachments")
QUILLPOST_MODULE(ReminderOpen, "quillpost_ipc::events")
QUILLPOST_MODULE(SendResult, "quillpost_ipc::events")
QUILLPOST_MODULE(SyncStatusEvent, "quillpost_ipc::events")

}  // namespace quillpost::ipc

namespace quillpost::ai {

// Both halves of a rewrite, input and result, share one path. They need a block of their own
// because lookup for a type in quillpost::ai does not reach quillpost::core, whatever the
// quillpost_core prefix of the string suggests.
QUILLPOST_MODULE(RewriteInput, "quillpost_core::ai_runtime")
QUILLPOST_MODULE(RewriteResult, "quillpost_core::ai_runtime")

}  // namespace quillpost::ai

namespace quillpost::store::records {

// The block opens the nested records namespace and not quillpost::store, since argument-dependent
// lookup takes the innermost namespace around a type and does not climb to its parents. A
// declaration one level up would not be found that way.
QUILLPOST_MODULE(UnifiedFolderCounts, "quillpost_store::mail_notifications")

}  // namespace quillpost::store::records

namespace quillpost::sync {

// A nested record needs its own path as well as the record that holds it, so SyncStatus and
// TransferStatus are both declared, under the same module.
QUILLPOST_MODULE(SyncStatus, "quillpost_sync::actor")
// The byte counts of a download under way: a field of SyncStatus.
QUILLPOST_MODULE(TransferStatus, "quillpost_sync::actor")

}  // namespace quillpost::sync

// This sits at global scope because a specialization must be written in a namespace that encloses
// the primary template, and quillpost::core, where the enumeration lives, does not enclose
// quillpost::contracts::json. It also has to come before anything that would instantiate
// EnumTraits for ImageLoadMode, as C++ does not allow a specialization to be declared after such a
// use.
template <>
struct quillpost::contracts::json::EnumTraits<quillpost::core::ImageLoadMode> {
    // The spellings follow the order of the BOOST_DESCRIBE_ENUM line: Once is "once" and Automatic
    // is "automatic". Keep both lists in step when an enumerator is added or moved. The size is
    // written out by hand: a third spelling with the size left at 2 does not compile, but a size
    // of 3 with two spellings does, and leaves an empty name in the last place.
    static constexpr std::array<std::string_view, 2> json_names{"once", "automatic"};
};
