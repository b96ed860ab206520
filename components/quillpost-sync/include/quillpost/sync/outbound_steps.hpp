#pragma once
// The storage steps of the outbound replay: the gate that opens an account's outbound session when it has due
// work, the claim, the reads and completions around each provider call, and the steps of a send. Every step runs in
// the storage-step frame; a step lent the session hands it back on success unless it ends it, and drops it (which
// releases the outbound lock) on any failure. Brings in Boost.Asio.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/account_kind.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/outbound/claimed_op.hpp"
#include "quillpost/store/outbound/drafts.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/query.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

using OutboundSession = store::OutboundGuard;
template <class T>
using WithSession = std::pair<OutboundSession, T>;

// Largest queued appointment, contact or task text the replay reads.
inline constexpr std::uint64_t kChangeTextLimit = 4 * 1024 * 1024;

// None when the account has nothing due (no lock file is touched). Refuses a Local account, or one whose stored kind
// is not the provider's, before anything else.
contracts::runtime::Awaitable<SyncResult<std::optional<OutboundSession>>> open_outbound_session(
    const store::StorageWorker& worker, contracts::LocalId account, contracts::AccountKind provider_kind);

// The reasons of rows the claim set aside as never replayable are added to `set_aside` when one is given.
contracts::runtime::Awaitable<SyncResult<WithSession<std::optional<store::ClaimedLocalOp>>>> claim_outbound_step(
    const store::StorageWorker& worker, OutboundSession session,
    std::shared_ptr<std::vector<contracts::UserText>> set_aside = nullptr);

contracts::runtime::Awaitable<SyncResult<OutboundSession>> complete_flag_step(
    const store::StorageWorker& worker, OutboundSession session, std::optional<store::FlagReplayFailure> failure);
// What the store keeps to find each target of the held change again, in their order (store::stored_message_ids).
contracts::runtime::Awaitable<SyncResult<WithSession<std::vector<store::StoredMessageIdentity>>>>
read_stored_message_ids_step(const store::StorageWorker& worker, OutboundSession session,
                             std::shared_ptr<const std::vector<contracts::RemoteRef>> targets);

// The server objects the held folder action marked: its folders, then its messages.
struct FolderActionRefs {
    std::vector<contracts::RemoteRef> folders;
    std::vector<contracts::RemoteRef> messages;
};
contracts::runtime::Awaitable<SyncResult<WithSession<FolderActionRefs>>> read_folder_action_refs_step(
    const store::StorageWorker& worker, OutboundSession session);
// Hands the session back whether the server performed the folder action (`failed` false) or refused it.
contracts::runtime::Awaitable<SyncResult<OutboundSession>> complete_trash_emptying_step(
    const store::StorageWorker& worker, OutboundSession session, bool failed,
    std::optional<contracts::FolderRelocation> receipt);

// The held message deletion or draft discard: done hands the session back, failed ends it.
contracts::runtime::Awaitable<SyncResult<OutboundSession>> complete_deletion_step(const store::StorageWorker& worker,
                                                                                  OutboundSession session);
contracts::runtime::Awaitable<SyncResult<void>> fail_deletion_step(const store::StorageWorker& worker,
                                                                   OutboundSession session);

// The queued draft's bytes, shared without a copy.
contracts::runtime::Awaitable<SyncResult<WithSession<std::shared_ptr<const store::Bytes>>>> read_draft_bytes_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::Fingerprint address);
contracts::runtime::Awaitable<SyncResult<OutboundSession>> complete_draft_upload_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::RemoteRef server_draft);

// The queued change's text: at most 4 MiB, valid UTF-8.
contracts::runtime::Awaitable<SyncResult<WithSession<std::string>>> read_change_text_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::Fingerprint address);
contracts::runtime::Awaitable<SyncResult<OutboundSession>> complete_collaboration_step(
    const store::StorageWorker& worker, OutboundSession session, std::optional<contracts::RemoteRef> receipt);
// Ends the session.
contracts::runtime::Awaitable<SyncResult<void>> fail_collaboration_step(const store::StorageWorker& worker,
                                                                        OutboundSession session);

// Reads the frozen message, parses it (received now, by `clock`, which must outlive the step) and builds what its Sent copy needs. A message
// that still names Bcc recipients is refused before anything is written.
contracts::runtime::Awaitable<SyncResult<WithSession<store::SentProjection>>> prepare_sent_projection_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::Fingerprint wire,
    const contracts::Clock& clock);
contracts::runtime::Awaitable<SyncResult<OutboundSession>> record_prepared_copy_step(const store::StorageWorker& worker,
                                                                                     OutboundSession session,
                                                                                     contracts::RemoteRef prepared);
contracts::runtime::Awaitable<SyncResult<OutboundSession>> record_receipt_step(const store::StorageWorker& worker,
                                                                               OutboundSession session,
                                                                               store::records::SendReceipt receipt);
contracts::runtime::Awaitable<SyncResult<WithSession<std::optional<contracts::RemoteRef>>>> read_server_copy_step(
    const store::StorageWorker& worker, OutboundSession session);
contracts::runtime::Awaitable<SyncResult<OutboundSession>> complete_submission_step(
    const store::StorageWorker& worker, OutboundSession session, std::shared_ptr<const store::SentProjection> sent);
// The server did not take the message: it is prepared afresh by a later round (ending the session, answered
// none), or set aside with `reason` after its last attempt or at once when refused for good (answered the session,
// which holds no send then and may go on with the queue).
contracts::runtime::Awaitable<SyncResult<std::optional<OutboundSession>>> return_unsent_submission_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::UserText reason,
    store::UnsentSend unsent);
// Both end the session.
contracts::runtime::Awaitable<SyncResult<void>> fail_submission_step(const store::StorageWorker& worker,
                                                                     OutboundSession session);
contracts::runtime::Awaitable<SyncResult<void>> confirm_receipt_pending_step(const store::StorageWorker& worker,
                                                                             OutboundSession session);

// The earliest future time (Unix seconds) of the account's delayed sends.
contracts::runtime::Awaitable<SyncResult<std::optional<std::int64_t>>> next_scheduled_send_step(
    const store::StorageWorker& worker, contracts::LocalId account);

}  // namespace quillpost::sync
