#pragma once
// Sending a saved draft, the store's side: freezing the prepared message and queueing its Send operation; the
// submission steps the replay walks it through under the account's outbound guard (prepared copy, receipt,
// completion into the Sent copy, or one of the two failures); and the send results and schedule. Blocking: call on
// the blocking pool.
//
// Once a submission has begun ("submitting") it is never prepared or submitted again: it can only be confirmed by
// a receipt, failed because the server refused the sender, or failed as unconfirmed.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/outbound/submissions.hpp"
#include "quillpost/store/records/message_sidecar.hpp"
#include "quillpost/store/records/send_payload.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

class Store;

// 1 to 4096 bytes, an at sign, no white space at either end and no control character.
bool is_valid_envelope_address(std::string_view address) noexcept;

struct SubmissionRequest {
    contracts::LocalId draft_id;
    std::uint32_t revision = 0;  // the draft revision the user sent
    contracts::SmtpEnvelope envelope;
    std::int64_t not_before = 0;  // Unix seconds; 0 when not delayed
    bool save_to_sent = true;
    std::optional<std::string> delegated_owner;  // the mailbox owner when sending on another's behalf
};

struct QueueOutcome {
    QueuedSubmission submission;
    bool newly_queued = false;  // false: the same submission was already queued
};

// Queues the Send operation for the draft on the frozen bytes at `blob_ref` (which the caller stored and holds one
// reference on; the new operation adopts it), links the draft to it and shows it in the account's Outbox. The same
// request twice queues once. On failure, or when the submission was already queued, the caller gives its reference
// back.
[[nodiscard]] std::expected<QueueOutcome, StoreError> queue_draft_submission(Store& store,
                                                                             const SubmissionRequest& request,
                                                                             const contracts::Fingerprint& blob_ref);

// Checks the prepared message and its envelope, freezes the bytes in the blob store and queues them; the frozen
// bytes' reference is given back on every path where the queue did not adopt it. `send_at` is rounded up to whole
// seconds.
[[nodiscard]] std::expected<QueueOutcome, StoreError> queue_prepared_submission(
    Store& store, const SubmissionRequest& request, std::span<const std::uint8_t> message,
    std::optional<contracts::DateTime> send_at);

// The submission a message links to, a completed one included.
[[nodiscard]] std::expected<std::optional<QueuedSubmission>, StoreError> get_queued_submission(
    Store& store, contracts::LocalId message_id);

// The submission steps, on the Send operation the guard holds. Each re-checks under the claimed attempt that the
// guard still owns it and runs in its own transaction; a refusal changes nothing and keeps the held operation.

// The provider placed the prepared copy on the server: the submission begins ("submitting").
[[nodiscard]] std::expected<void, StoreError> record_submission_prepared(OutboundGuard& session,
                                                                         const contracts::RemoteRef& prepared);
// The server accepted the submission: it is confirmed with the receipt.
[[nodiscard]] std::expected<void, StoreError> record_submission_receipt(OutboundGuard& session,
                                                                        const records::SendReceipt& receipt);
// After a confirmed receipt, on IMAP accounts: the prepared copy the replay must remove from the server, if any.
[[nodiscard]] std::expected<std::optional<contracts::RemoteRef>, StoreError> prepared_server_draft_to_remove(
    OutboundGuard& session);

// The sent message as the replay parsed it from the frozen bytes.
struct SentProjection {
    MessageProjection projection;
    MessageEnvelope envelope;
    records::SearchDocument document;
};
// Turns the confirmed submission's draft into its Sent copy (or deletes it when no copy is kept), finishes the
// operation and collects the recipients. Recipient cards are stored before the transaction; every card reference
// not adopted by a collected contact is given back, also when the completion fails.
[[nodiscard]] std::expected<void, StoreError> complete_submission(OutboundGuard& session,
                                                                  const SentProjection& sent);
// The server refused the sender: the operation fails, the draft is editable again in its own folder, and the
// frozen bytes are given back.
[[nodiscard]] std::expected<void, StoreError> fail_submission(OutboundGuard& session);
// How often a send whose submission never began is tried before it is set aside for the user.
inline constexpr std::uint32_t kUnsentSendAttempts = 3;

// Whether another attempt at a send the server did not take may succeed.
enum class UnsentSend : std::uint8_t {
    MayRetry,        // a passing failure: a lost connection, a busy server, a 4xx refusal
    RefusedForGood,  // the server refused it (a 5xx reply): the same message will be refused again
};
// The server's answer proves that nothing was handed over for delivery (it refused the message, or the connection
// failed before the message went out), so the send goes back to being prepared and stays in flight for a later
// round to send. From its `kUnsentSendAttempts`-th attempt on, or at once when it was refused for good, it is set
// aside instead: the operation fails with `reason` (blank: a fixed text), the draft stays in the Outbox with its
// frozen bytes, and the queue behind it moves on. Answers whether it was set aside.
[[nodiscard]] std::expected<bool, StoreError> return_unsent_submission(OutboundGuard& session,
                                                                      const contracts::UserText& reason,
                                                                       UnsentSend unsent = UnsentSend::MayRetry);
// The submission's outcome is unknown: the operation fails and the draft stays linked in the Outbox, so that the
// user checks Sent before sending again.
[[nodiscard]] std::expected<void, StoreError> fail_unconfirmed_submission(OutboundGuard& session);

// What the user can do with a message waiting in the Outbox. Each holds the account's outbound lock for one writer
// transaction and answers the draft's account. Conflict while the replay is at work on the account, or when the
// message is not waiting in the Outbox.
//
// The draft leaves the Outbox and is editable again in its own folder; the frozen bytes are given back. A send not
// yet claimed is cancelled ("Send cancelled before submission"); one that failed keeps its result.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> reopen_queued_send(Store& store,
                                                                               contracts::LocalId draft_id);
// A send that failed and is still in the Outbox (set aside, or unconfirmed: the user checked Sent), or one left
// between two attempts, is queued again as new, from its preparation, with its attempts counted afresh. Conflict
// for a send that is simply waiting its turn.
[[nodiscard]] std::expected<contracts::LocalId, StoreError> retry_queued_send(Store& store,
                                                                              contracts::LocalId draft_id);

// Send results of finished sends (done or failed), and when the next delayed send falls due.
[[nodiscard]] std::expected<std::optional<SendResultRow>, StoreError> get_send_result(Store& store,
                                                                                      contracts::LocalId operation_id);
// From `cursor` (inclusive) in id order; 1 to 256 rows.
[[nodiscard]] std::expected<std::vector<SendResultRow>, StoreError> page_send_results(Store& store,
                                                                                      std::int64_t cursor,
                                                                                      std::uint32_t page_size);
// Every send whose id is below the answer is finished; a send queued later gets an id at or above it.
[[nodiscard]] std::expected<std::int64_t, StoreError> first_pending_send(Store& store);
// The earliest future `not_before` of the account's pending sends, in Unix seconds.
[[nodiscard]] std::expected<std::optional<std::int64_t>, StoreError> next_scheduled_send_time(
    Store& store, contracts::LocalId account_id);

}  // namespace quillpost::store
