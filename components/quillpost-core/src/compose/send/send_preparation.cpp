/*
 * Turns a stored draft into a queued submission, or answers for one that is already queued.
 * prepare_and_queue_send looks for a recorded submission first, then checks the draft's revision,
 * account, Sent folder and sender, builds the outgoing message and hands its bytes to the store.
 * Calls for the same draft may overlap, so the queue is read again when loading the draft or
 * queueing fails. Recorded submissions go through answer_recorded, which compares them with the
 * present request before reporting success.
 */
#include <algorithm>
#include <limits>

#include "compose/compose_steps.hpp"
#include "core/store_results.hpp"
#include "quillpost/core/errors.hpp"
#include "quillpost/core/message_detail.hpp"
#include "quillpost/core/texts.hpp"
#include "quillpost/mime/outgoing.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/folders/folder_records.hpp"
#include "quillpost/store/mail/composer_drafts.hpp"
#include "quillpost/store/outbound/send_queue.hpp"

namespace quillpost::core::compose {

using contracts::CoreError;
using contracts::LocalId;
using contracts::protocol_core_error;

namespace {

CoreError conflict(contracts::Text message) {
    return new_core_error("Conflict", message, false);
}

// Whole Unix seconds, a fraction counting as the next second; 0 without a time.
std::int64_t not_before_of(const std::optional<contracts::DateTime>& send_at) {
    // Rounding up keeps the message from leaving before the requested moment: 1000 seconds and 1
    // nanosecond become 1001. At the largest value the fraction is dropped, since adding one would
    // overflow.
    if (!send_at) return 0;
    std::int64_t seconds = send_at->unix_seconds();
    if (send_at->nanosecond() > 0 && seconds < std::numeric_limits<std::int64_t>::max()) ++seconds;
    return seconds;
}

// Compares the recorded submission with the request before looking at its state. One recorded for
// second 1001 conflicts with a request without a time, which counts as 0. The flag in the result
// is false once the send is done and true while it is pending or in flight; a failed send is a
// conflict, so asking again does not queue it anew.
[[nodiscard]] std::expected<QueuedSend, CoreError> check_send_reconciliation(
    const store::QueuedSubmission& queued, const std::optional<contracts::DateTime>& send_at) {
    if (queued.not_before != not_before_of(send_at) || !queued.save_to_sent) {
        return std::unexpected(conflict(texts::kDifferentSendRecorded));
    }
    switch (queued.state) {
        case contracts::LocalOpState::Done:
            return QueuedSend{queued.account_id, false};
        case contracts::LocalOpState::Failed:
            return std::unexpected(conflict(texts::kSendFailedReview));
        case contracts::LocalOpState::Pending:
        case contracts::LocalOpState::InFlight:
            break;
    }
    return QueuedSend{queued.account_id, true};
}

// An approval holds for one revision only: if revision 4 was approved and 5 is recorded, the
// answer is a conflict. Without an approval this test is skipped.
[[nodiscard]] std::expected<QueuedSend, CoreError> answer_recorded(const store::QueuedSubmission& queued,
                                                                   const std::optional<contracts::DateTime>& send_at,
                                                                   std::optional<std::uint32_t> approved) {
    if (approved && *approved != queued.revision) return std::unexpected(conflict(texts::kApprovedRevisionChanged));
    return check_send_reconciliation(queued, send_at);
}

// The From of the stored draft must still be the user's own address, or, for a delegated draft, a mailbox the
// account may still send for through the identity named in the draft.
[[nodiscard]] std::expected<void, CoreError> check_stored_sender(store::Store& store, const contracts::Account& account,
                                                                 const mime::ParsedMessage& parsed) {
    const auto& from = parsed.summary.from;
    const auto& options = parsed.options;
    if (from.size() != 1) return std::unexpected(protocol_core_error(texts::kSenderNotOfAccount));
    // An own-sender draft must carry no delegation fields at all; leftovers from a delegated draft
    // are refused even if the address matches.
    if (options.sender_mode == contracts::SenderMode::Own) {
        if (options.delegated_owner || options.delegated_identity ||
            !contracts::has_matching_identity(account.identities, from.front().email)) {
            return std::unexpected(protocol_core_error(texts::kSenderNotOfAccount));
        }
        return {};
    }
    if (!options.delegated_owner) return std::unexpected(protocol_core_error(texts::kChooseDelegatedMailbox));
    // All three must hold at the time of sending: From equals the named owner, the store still
    // knows that mailbox as shared for this account, and the account still has the identity named
    // in the draft.
    if (!contracts::addresses_match(from.front().email, *options.delegated_owner) ||
        !is_shared_mailbox_address(store, account, *options.delegated_owner) ||
        !contracts::has_exact_identity(account.identities, options.delegated_identity)) {
        return std::unexpected(protocol_core_error(texts::kDelegationUnavailable));
    }
    return {};
}

}  // namespace

std::expected<QueuedSend, CoreError> prepare_and_queue_send(store::Store& store, const ComposeContext& context,
                                                            LocalId draft_id,
                                                            std::optional<contracts::DateTime> send_at,
                                                            std::optional<std::uint32_t> approved) {
    // Asked before the draft is loaded, so repeating a request that was already queued gets an
    // answer without building the message again.
    auto recorded = to_core(store::get_queued_submission(store, draft_id));
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (*recorded) return answer_recorded(**recorded, send_at, approved);

    auto stored = to_core(store::get_editable_draft(store, draft_id));
    if (!stored) {
        // A send running at the same time may have queued it meanwhile.
        auto again = to_core(store::get_queued_submission(store, draft_id));
        if (again && *again) return answer_recorded(**again, send_at, approved);
        return std::unexpected(std::move(stored.error()));
    }
    // Tested against the revision just loaded, which is also the one written into the request
    // below, so the approval and the queued content refer to the same revision.
    if (approved && *approved != stored->revision) return std::unexpected(conflict(texts::kApprovedRevisionChanged));

    auto accounts = to_core(store::list_account_records(store));
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto account = std::find_if(accounts->begin(), accounts->end(),
                                [&](const contracts::Account& a) { return a.id == stored->record.account_id; });
    if (account == accounts->end()) return std::unexpected(not_found_core_error());
    if (!account->capabilities.mail || !account->capabilities.drafts_on_server) {
        return std::unexpected(unsupported_core_error(texts::kSendingNeedsServerDrafts));
    }
    auto folders = to_core(store::list_folder_records(store, account->id));
    if (!folders) return std::unexpected(std::move(folders.error()));
    // A virtual folder does not count even if it has the Sent role. The request below always asks
    // for a copy in Sent, so the send is refused early without a real one.
    const bool has_sent = std::any_of(folders->begin(), folders->end(), [](const contracts::Folder& folder) {
        return folder.role == contracts::FolderRole::Sent && !folder.is_virtual;
    });
    if (!has_sent) return std::unexpected(protocol_core_error(texts::kSynchronizeSentFirst));

    auto parsed = load_message_mime(store, stored->record);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (auto sender = check_stored_sender(store, *account, *parsed); !sender) {
        return std::unexpected(std::move(sender.error()));
    }
    if (account->kind == contracts::AccountKind::Gmail && parsed->options.request_delivery_receipt) {
        return std::unexpected(unsupported_core_error(texts::kGmailNoDeliveryReceipts));
    }
    // The same limit is used twice: for the attachments when they are resolved, and for the
    // complete message in prepare_submission.
    const std::uint64_t limit = message_size_limit(*account);
    const auto references = copy_attachment_list(stored->record, *parsed);
    auto resolved = resolve_draft_attachments(store, references, limit);
    if (!resolved) return std::unexpected(std::move(resolved.error()));

    const auto& summary = parsed->summary;
    mime::OutgoingMessage message;
    // check_stored_sender has accepted exactly one From address, so front() has an element here.
    message.from = summary.from.front();
    if (parsed->options.sender_mode != contracts::SenderMode::Own) {
        const auto* identity = contracts::find_exact_identity(account->identities, *parsed->options.delegated_identity);
        if (identity == nullptr) return std::unexpected(protocol_core_error(texts::kDelegationUnavailable));
        // From stays the delegated mailbox while Sender names the identity that acts for it. An
        // empty identity name becomes no display name rather than an empty one.
        message.sender =
            contracts::Address{identity->name.empty() ? std::nullopt : std::optional(identity->name), identity->email};
    }
    message.to = summary.to;
    message.cc = summary.cc;
    message.bcc = summary.bcc;
    message.reply_to = summary.reply_to;
    message.subject = summary.subject;
    message.text = parsed->text;
    message.html = parsed->html;
    message.message_id = summary.message_id;
    message.in_reply_to = parsed->in_reply_to;
    message.references = parsed->references;
    message.options = parsed->options;
    for (const auto& entry : *resolved) {
        // The content is passed as a view of the bytes held in resolved, which therefore has to
        // stay alive and unchanged until prepare_submission returns.
        message.attachments.push_back({entry.filename, entry.mime_type,
                                       std::as_bytes(std::span(entry.data.data(), entry.data.size())),
                                       entry.content_id});
    }
    auto prepared = mime::prepare_submission(message, limit, context.clock, context.random);
    if (!prepared) return std::unexpected(contracts::core_error_from_provider(std::move(prepared.error())));

    store::SubmissionRequest request;
    request.draft_id = draft_id;
    request.revision = stored->revision;
    request.envelope = prepared->envelope;
    request.save_to_sent = true;
    request.delegated_owner = parsed->options.delegated_owner;
    // This views the text owned by prepared, which must outlive the queueing call below.
    const std::string_view bytes = prepared->message.view();
    auto queued = store::queue_prepared_submission(
        store, request, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), send_at);
    if (!queued) {
        // The same request queued at the same time by another call answers as if this one had queued it.
        auto again = to_core(store::get_queued_submission(store, draft_id));
        // Another call's entry is accepted only for the revision prepared here. If the draft was
        // queued at a different revision, or nothing is recorded, the original storage error is
        // returned.
        if (again && *again && (*again)->revision == stored->revision) {
            return answer_recorded(**again, send_at, approved);
        }
        return std::unexpected(storage_error_to_core(queued.error()));
    }
    // The submission the store returns is compared with the requested time as well, so one
    // carrying another time is reported as a conflict and not as this send.
    return check_send_reconciliation(queued->submission, send_at);
}

}  // namespace quillpost::core::compose
