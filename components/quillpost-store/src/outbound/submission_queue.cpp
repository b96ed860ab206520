/*
 * Turns a draft into a queued send operation. queue_prepared_submission checks the envelope and
 * message bytes, rounds the send time to whole seconds and stores the message as a blob, then
 * hands the blob's fingerprint to queue_draft_submission. That function does its work in one write
 * transaction: it compares the request with the draft and with a submission already queued, checks
 * the sender, inserts the operation, links it to the draft and files the draft in the account's
 * virtual Outbox. Repeating an identical request returns the existing submission with newly_queued
 * false instead of adding a second one.
 */
#include <cmath>
#include <limits>

#include "accounts/account_checks.hpp"
#include "accounts/removal_guards.hpp"
#include "local_ids.hpp"
#include "lookups/accounts.hpp"
#include "outbound/outbound_changes.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/local_ops.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

using contracts::LocalId;
namespace {

constexpr std::size_t kMaxEnvelopeAddress = 4096;
// 100 MiB, as 100 * 1024 * 1024 bytes.
constexpr std::size_t kMaxPreparedBytes = 104'857'600;
constexpr std::size_t kMaxRecipients = 1000;
// Limits the sender and all recipients added together, so it can bite before kMaxRecipients does:
// 1000 recipients of 66 bytes come to 66,000 and are refused, although both the count and each
// address are within their limits.
constexpr std::size_t kMaxEnvelopeBytes = 65'536;

// The account's virtual Outbox, made on first use.
[[nodiscard]] std::expected<LocalId, StoreError> ensure_virtual_outbox(sqlite3& db, LocalId account_id) {
    // Ordering by id makes the choice stable should an account have several such folders.
    auto existing = query_optional_row(query_value<std::int64_t>(
        db, "SELECT id FROM folders WHERE account_id=?1 AND role='outbox' AND is_virtual=1 ORDER BY id LIMIT 1",
        {account_id}));
    if (!existing) return std::unexpected(StoreError(std::move(existing.error())));
    if (*existing) return LocalId(**existing);
    // The id and the row are created on the caller's connection inside its transaction, so a later
    // failure while queueing takes the new folder back too.
    auto id = next_local_id(db, LocalIdKind::Folder);
    if (!id) return std::unexpected(std::move(id.error()));
    auto inserted = run_statement(db,
                                  "INSERT INTO folders(id,account_id,name,full_path,role,is_virtual) "
                                  "VALUES(?1,?2,'Outbox','Outbox','outbox',1)",
                                  {*id, account_id});
    if (!inserted) return std::unexpected(StoreError(std::move(inserted.error())));
    return *id;
}

// Decides whether a second request is a harmless repeat or a conflict. not_before is compared
// after rounding, so requests for 10.2 and 10.9 seconds both carry 11 and match on time. The
// message itself is compared through its blob fingerprint.
bool same_submission(const QueuedSubmission& queued, const SubmissionRequest& request,
                     const contracts::Fingerprint& blob_ref) {
    return queued.revision == request.revision && queued.draft_id == request.draft_id && queued.blob_ref == blob_ref &&
           queued.envelope.from == request.envelope.from && queued.envelope.to == request.envelope.to &&
           queued.not_before == request.not_before && queued.save_to_sent == request.save_to_sent;
}

// The draft is written by one of the account's own identities, or, with a delegated owner, as that owner through a
// shared inbox that allows submission while the envelope names one of the user's own identities.
[[nodiscard]] std::expected<void, StoreError> check_sender(sqlite3& db, const ManagedDraft& draft,
                                                           const SubmissionRequest& request) {
    const LocalId account_id = draft.record.account_id;
    const std::string& sender = request.envelope.from;
    // Needed in both branches below: even when writing for a delegated owner, the envelope sender
    // must be an identity of this account. Accounts of kind local never pass.
    auto identity = query_value<bool>(db,
                                      "SELECT EXISTS(SELECT 1 FROM identities i JOIN accounts a ON a.id=i.account_id\n"
                                      "                WHERE i.account_id=?1 AND a.kind<>'local' AND i.email=?2)",
                                      {account_id, sender});
    if (!identity) return std::unexpected(StoreError(std::move(identity.error())));
    const auto& from = draft.record.from;
    bool accepted = false;
    if (!request.delegated_owner) {
        // The draft must have exactly one From address, equal to the envelope sender byte for
        // byte.
        accepted = *identity && from.size() == 1 && from.front().email == sender;
    } else {
        const std::string& owner = *request.delegated_owner;
        auto shared = query_value<bool>(
            db,
            "SELECT EXISTS(SELECT 1 FROM folders WHERE account_id=?1 AND is_shared=1 AND is_virtual=0 AND "
            "shared_role='inbox' AND owner=?2 COLLATE NOCASE AND can_submit=1)",
            {account_id, owner});
        if (!shared) return std::unexpected(StoreError(std::move(shared.error())));
        // Here From names the owner while the envelope names the user, so the two must differ. The
        // comparisons ignore ASCII case, in step with NOCASE in the query, which also folds only
        // ASCII letters.
        accepted = *shared && *identity && from.size() == 1 && contracts::text::iequals_ascii(from.front().email, owner) &&
                   !contracts::text::iequals_ascii(sender, owner);
    }
    if (!accepted) return std::unexpected(StoreError::invalid(texts::kSenderMismatch));
    return {};
}

// Supplies the account removal check to insert_send_op as a function pointer.
records::LocalOpInsertSteps insert_steps() {
    return records::LocalOpInsertSteps{&ensure_account_not_removing};
}

}  // namespace

bool is_valid_envelope_address(std::string_view address) noexcept {
    if (address.empty() || address.size() > kMaxEnvelopeAddress) return false;
    if (address.find('@') == std::string_view::npos) return false;
    if (records::has_control_character(address)) return false;
    // Surrounding white space causes a refusal and is not trimmed away, so the address that was
    // checked is exactly the one that gets queued.
    return detail::trim_white_space(address) == address;
}

std::expected<QueueOutcome, StoreError> queue_draft_submission(Store& store, const SubmissionRequest& request,
                                                               const contracts::Fingerprint& blob_ref) {
    // Carries the earlier submission out of the lambda, because the failure that rolls the
    // transaction back can hold only a StoreError.
    std::optional<QueueOutcome> repeated;
    auto queued = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<QueueOutcome, StoreError> {
            auto draft = read_managed_draft(db, request.draft_id);
            if (!draft) return std::unexpected(std::move(draft.error()));
            // A request made against an older revision is refused, so text edited since then is
            // not sent under the old approval.
            if (draft->revision != request.revision || draft->id != request.draft_id) {
                return std::unexpected(StoreError::conflict(texts::kDraftChangedBeforeSend));
            }
            // This lookup comes before the editable and sender checks, so a repeat is answered
            // from the queued submission without passing them again.
            auto existing = read_queued_submission(db, request.draft_id, false);
            if (!existing) return std::unexpected(std::move(existing.error()));
            if (*existing) {
                if (!same_submission(**existing, request, blob_ref)) {
                    return std::unexpected(StoreError::conflict(texts::kDifferentSubmissionQueued));
                }
                // Nothing is written: the transaction is rolled back through the failure path below.
                repeated = QueueOutcome{std::move(**existing), false};
                return std::unexpected(StoreError::conflict(texts::kDifferentSubmissionQueued));
            }
            if (auto editable = ensure_draft_editable(db, request.draft_id); !editable) {
                return std::unexpected(std::move(editable.error()));
            }
            if (auto sender = check_sender(db, *draft, request); !sender) {
                return std::unexpected(std::move(sender.error()));
            }
            const LocalId account_id = draft->record.account_id;
            records::SendPayload payload{.version = records::kSendPayloadVersion,
                                         .draft_id = request.draft_id,
                                         .revision = request.revision,
                                         .blob_ref = blob_ref,
                                         .envelope = request.envelope,
                                         .not_before = request.not_before,
                                         .save_to_sent = request.save_to_sent};
            auto operation = records::insert_send_op(db, insert_steps(), account_id, payload);
            if (!operation) return std::unexpected(std::move(operation.error()));
            // The operation must be inserted first, as its id is what the draft's sidecar records,
            // in text form.
            auto linked = run_statement(
                db, "UPDATE messages SET sidecar_json=json_set(sidecar_json,'$.submission',?2) WHERE id=?1",
                {request.draft_id, operation->to_string()});
            if (!linked) return std::unexpected(StoreError(std::move(linked.error())));
            auto outbox = ensure_virtual_outbox(db, account_id);
            if (!outbox) return std::unexpected(std::move(outbox.error()));
            auto member = run_statement(db, "INSERT INTO message_folders(message_id,folder_id) VALUES(?1,?2)",
                                        {request.draft_id, *outbox});
            if (!member) return std::unexpected(StoreError(std::move(member.error())));
            // Must follow the Outbox membership insert, or the folder counts would miss this
            // draft.
            if (auto counted = recount_folder_counts(db, account_id); !counted) {
                return std::unexpected(StoreError(std::move(counted.error())));
            }
            changes.push_back(message_change(account_id, request.draft_id));
            return QueueOutcome{QueuedSubmission{*operation, account_id, request.draft_id, request.revision,
                                                 request.envelope, blob_ref, request.not_before,
                                                 request.save_to_sent, 0, contracts::LocalOpState::Pending},
                                true};
        });
    // repeated is set only just before the deliberate conflict, so that error is swapped for a
    // successful outcome here. Every other failure passes through unchanged.
    if (!queued && repeated) return std::move(*repeated);
    return queued;
}

std::expected<QueueOutcome, StoreError> queue_prepared_submission(Store& store, const SubmissionRequest& request,
                                                                  std::span<const std::uint8_t> message,
                                                                  std::optional<contracts::DateTime> send_at) {
    const auto& envelope = request.envelope;
    bool valid = !message.empty() && message.size() <= kMaxPreparedBytes &&
                 is_valid_envelope_address(envelope.from) && !envelope.to.empty() &&
                 envelope.to.size() <= kMaxRecipients;
    std::size_t total = envelope.from.size();
    // The loop visits every recipient even after one has failed, and the verdict is given once at
    // the end, so all envelope and message faults share one error.
    for (const std::string& recipient : envelope.to) {
        valid = valid && is_valid_envelope_address(recipient);
        total += recipient.size();
    }
    if (!valid || total > kMaxEnvelopeBytes)
        return std::unexpected(StoreError::invalid(texts::kInvalidPreparedSubmission));

    SubmissionRequest timed = request;
    // Any not_before in the caller's request is discarded; send_at alone sets the time, and 0
    // stands when it is absent.
    timed.not_before = 0;
    if (send_at) {
        timed.not_before = send_at->unix_seconds();
        // Rounds a fraction up so the send is not due early: 100 seconds and 1 nanosecond becomes
        // 101. The bound keeps the increment from overflowing.
        if (send_at->nanosecond() > 0 && timed.not_before < std::numeric_limits<std::int64_t>::max()) ++timed.not_before;
    }
    // Storing comes before queueing because the operation needs the fingerprint. It is a separate
    // step, so a rollback of the queueing transaction does not undo it.
    auto frozen = store_blob(store, message);
    if (!frozen) return std::unexpected(std::move(frozen.error()));
    auto queued = queue_draft_submission(store, timed, *frozen);
    // Neither a failed nor a repeated request created an operation to own this store_blob call, so
    // it is matched by a release. Should the release fail, its error is returned in place of the
    // queueing result.
    if (!queued || !queued->newly_queued) {
        if (auto released = release_blob(store, *frozen); !released) return std::unexpected(std::move(released.error()));
    }
    return queued;
}

std::expected<std::optional<QueuedSubmission>, StoreError> get_queued_submission(Store& store, LocalId message_id) {
    return read_with(store, [&](sqlite3& db) -> std::expected<std::optional<QueuedSubmission>, StoreError> {
        // Passes true as the last argument where queue_draft_submission passes false, so the two
        // lookups should not be merged without checking what read_queued_submission does with it.
        return read_queued_submission(db, message_id, true);
    });
}

}  // namespace quillpost::store
