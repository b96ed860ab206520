// A queued send carried to the server at most once. Progress is committed around the one call that may deliver:
// "submitting" before it, "confirmed" with the receipt after it, so that a crash or a cut connection never leads
// to a second delivery. Only a failure the provider proves left the message untaken sends it back to being
// prepared, for a later round to send; after its last attempt, or at once when the server refused it for good,
// such a send waits in the Outbox with its reason, for the user to retry, edit or discard.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outbound/handlers.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/contracts/provider/mail_provider.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync::outbound {

namespace rt = contracts::runtime;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;

namespace {

// The provider's receipt as the queue keeps it: a receipt without a server copy has an empty reference.
store::records::SendReceipt stored_receipt(contracts::SendReceipt receipt) {
    store::records::SendReceipt stored;
    stored.message_id = std::move(receipt.message_id);
    if (!receipt.remote.remote_id.empty()) stored.remote = std::move(receipt.remote);
    return stored;
}

// The reason the Outbox shows for a message the server did not take: a refusal in the server's own words, without
// the prefix of an error kind that would misname it ("Invalid provider data", "Network unavailable").
contracts::UserText unsent_reason(const contracts::ProviderError& error) {
    if (const auto* refused = error.get_if<contracts::ProviderError::Protocol>()) return refused->detail;
    if (const auto* passing = error.get_if<contracts::ProviderError::Network>()) return passing->detail;
    return contracts::provider_error_text(error);
}

// Places the prepared message as the draft's server copy with the draft's flags, then records that the submission
// begins. Answers the session, now holding a send in "submitting".
rt::Awaitable<Handled> prepare_server_copy(RoundContext& round, OutboundSession session,
                                           const store::SubmissionContext& send,
                                           std::shared_ptr<const contracts::MessageBytes> message) {
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    std::optional<RemoteRef> replaces;
    if (send.draft_remote_id) replaces = RemoteRef{send.account_id, *send.draft_remote_id, std::nullopt};
    const RemoteRef folder{send.account_id, send.drafts_folder_remote_id.value_or(std::string()), std::nullopt};
    auto provider = round.provider;
    auto save = [provider, folder, message, replaces](const contracts::CancelToken& cancel) {
        return provider->mail()->save_draft(folder, *message, replaces, cancel);
    };
    auto saved = co_await call_provider<RemoteRef>(round.calls, std::move(save));
    if (!saved) co_return std::unexpected(saved.error());
    auto pushed = co_await push_message_flags(round, *saved, send.flags);
    if (!pushed) co_return std::unexpected(pushed.error());
    co_return co_await record_prepared_copy_step(round.worker, std::move(session), std::move(*saved));
}

// The session after the call that may deliver, and whether the message was delivered (its receipt recorded) or
// set aside as refused.
struct Delivery {
    OutboundSession session;
    bool delivered = false;
};

// The one call that may deliver. Answers the session with the receipt recorded, or with the message set aside when
// the server refused it for good, or ends the replay: a refused sender and an unknown outcome fail the send for
// good; a message the server did not take for a passing reason goes back to be prepared or is set aside.
rt::Awaitable<SyncResult<Delivery>> deliver(RoundContext& round, OutboundSession session, const store::SubmissionContext& send,
                               std::shared_ptr<const contracts::MessageBytes> message) {
    if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
    auto provider = round.provider;
    auto envelope = std::make_shared<const contracts::SmtpEnvelope>(send.envelope);
    auto call = [provider, message, envelope, keep = send.save_to_sent](const contracts::CancelToken& cancel) {
        return provider->mail()->send_message(*message, *envelope, keep, cancel);
    };
    auto sent = co_await call_provider<contracts::SendReceipt>(round.calls, std::move(call));
    if (sent) {
        auto recorded =
            co_await record_receipt_step(round.worker, std::move(session), stored_receipt(std::move(*sent)));
        if (!recorded) co_return std::unexpected(recorded.error());
        co_return Delivery{std::move(*recorded), true};
    }

    const contracts::ProviderError* error = sent.error().provider();
    if (error != nullptr && error->kind() == ProviderErrorKind::SenderForbidden) {
        auto failed = co_await fail_submission_step(round.worker, std::move(session));
        if (!failed) co_return std::unexpected(failed.error());
        co_return std::unexpected(notice(texts::kSenderRejected));
    }
    // A call the time limit cut off may still be delivering: only the provider's own answer can prove otherwise.
    const contracts::ProviderError timed_out(contracts::ProviderError::Network{round.calls.timeout_text});
    if (error != nullptr && *error != timed_out && provider->mail()->send_never_began(*error)) {
        // Set aside with the provider's reason, so the queue behind it moves on: a refusal (a `Protocol` answer,
        // such as a recipient the server does not accept) at once, a passing failure after its last attempt.
        const auto unsent = error->kind() == ProviderErrorKind::Protocol ? store::UnsentSend::RefusedForGood
                                                                         : store::UnsentSend::MayRetry;
        auto step = return_unsent_submission_step(round.worker, std::move(session), unsent_reason(*error), unsent);
        auto returned = co_await std::move(step);
        if (!returned) co_return std::unexpected(returned.error());
        // A refusal of this message (a recipient the server does not accept) is the message's own: the Outbox
        // shows it with the server's words, and the account goes on with the queue and its round. A passing
        // failure (the server is gone) is the account's, and ends the round.
        if (unsent == store::UnsentSend::RefusedForGood && *returned) co_return Delivery{std::move(**returned), false};
        co_return std::unexpected(sent.error());
    }
    // The call may have delivered (a time limit that ran out included): it is never repeated automatically.
    auto failed = co_await confirm_receipt_pending_step(round.worker, std::move(session));
    if (!failed) co_return std::unexpected(failed.error());
    co_return std::unexpected(notice(store::texts::kDeliveryNotConfirmed));
}

}  // namespace

rt::Awaitable<Handled> submit_queued_send(RoundContext& round, OutboundSession session, store::claimed::Submission op) {
    const store::SubmissionContext send = std::move(op.submission);
    auto prepared = co_await prepare_sent_projection_step(round.worker, std::move(session), send.blob_ref,
                                                          round.calls.timers->clock());
    if (!prepared) co_return std::unexpected(prepared.error());
    session = std::move(prepared->first);
    auto sent_copy = std::make_shared<const store::SentProjection>(std::move(prepared->second));
    const auto& raw = sent_copy->projection.raw;
    auto message = std::make_shared<const contracts::MessageBytes>(std::string(raw.begin(), raw.end()));

    if (!send.receipt) {
        auto begun = co_await prepare_server_copy(round, std::move(session), send, message);
        if (!begun) co_return std::unexpected(begun.error());
        auto delivered = co_await deliver(round, std::move(*begun), send, message);
        if (!delivered) co_return std::unexpected(delivered.error());
        if (!delivered->delivered) co_return std::move(delivered->session);
        session = std::move(delivered->session);
    }

    // What the delivery left of the draft on the server goes; a copy already gone counts as removed.
    auto leftover = co_await read_server_copy_step(round.worker, std::move(session));
    if (!leftover) co_return std::unexpected(leftover.error());
    session = std::move(leftover->first);
    if (leftover->second) {
        if (round.provider->mail() == nullptr) co_return std::unexpected(missing_facet(texts::kMailFacet));
        auto provider = round.provider;
        auto target = std::make_shared<const std::vector<RemoteRef>>(1, std::move(*leftover->second));
        auto discard = [provider, target](const contracts::CancelToken& cancel) {
            return provider->mail()->delete_drafts(*target, cancel);
        };
        auto discarded = co_await call_provider<void>(round.calls, std::move(discard));
        if (!discarded && !discarded.error().is_provider(ProviderErrorKind::NotFound)) {
            co_return std::unexpected(discarded.error());
        }
    }
    co_return co_await complete_submission_step(round.worker, std::move(session), std::move(sent_copy));
}

}  // namespace quillpost::sync::outbound
