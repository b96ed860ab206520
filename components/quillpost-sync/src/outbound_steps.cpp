/*
 * Runs the store side of replaying an account's local changes to its server, as steps on the
 * storage worker. open_outbound_session hands out the session; each later step that works on it
 * takes it by move, and most give it back in their successful result, so that a caller passes one
 * session along from claim to completion. An error result carries no session, and neither does the
 * success of the steps that end one. Store errors are passed on wrapped in a SyncError.
 */
#include "quillpost/sync/outbound_steps.hpp"

#include "quillpost/contracts/text/utf8.hpp"
#include "quillpost/mime/message.hpp"
#include "quillpost/store/accounts/account_list.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/deletion_completion.hpp"
#include "quillpost/store/mail/search_documents.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "storage_step.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;
using contracts::ProviderError;

namespace {

// A store call's outcome as a step's result.
[[nodiscard]] SyncResult<void> step_result(std::expected<void, store::StoreError> done) {
    // The outcome is taken by value so that its error can be moved into the SyncError.
    if (!done) return std::unexpected(SyncError(std::move(done.error())));
    return {};
}

}  // namespace

// Has three outcomes: an error, an empty optional when the account has nothing due, and a session
// holding the account's outbound lock. The checks and the locking run in one storage step, in
// rising order of cost to others, so an account without due work never asks for the lock.
rt::Awaitable<SyncResult<std::optional<OutboundSession>>> open_outbound_session(const store::StorageWorker& worker,
                                                                                  LocalId account,
                                                                                  contracts::AccountKind provider_kind) {
    // The closure holds its own store handle because lock_account_outbound takes the handle, while
    // the reads before it use the reference the worker passes in.
    auto gate = [handle = worker.store(), account,
                 provider_kind](store::Store& store) -> SyncResult<std::optional<OutboundSession>> {
        auto settings = store::get_account_settings(store, account);
        if (!settings) return std::unexpected(SyncError(std::move(settings.error())));
        // The Local test is needed beside the comparison: a Local account asked for with provider
        // kind Local would match and pass, though it has no server to replay to.
        if (settings->kind == contracts::AccountKind::Local || settings->kind != provider_kind) {
            return std::unexpected(
                SyncError(ProviderError(ProviderError::Unsupported{texts::kOutboundProviderMismatch})));
        }
        auto due = store::has_due_local_ops(store, account);
        if (!due) return std::unexpected(SyncError(std::move(due.error())));
        // Nothing due is a success without a session, so callers must test the inner optional as
        // well as the result.
        if (!*due) return std::optional<OutboundSession>();
        auto locked = store::lock_account_outbound(handle, account);
        if (!locked) return std::unexpected(SyncError(std::move(locked.error())));
        return std::optional<OutboundSession>(std::move(*locked));
    };
    return run_storage_step(worker, std::move(gate));
}

// An empty optional next to the session is a success, and the session stays usable after it. The
// list in set_aside is shared with the caller because the store call may write to it through a
// plain pointer; the closure's copy keeps it alive for that call, and the caller reads it once the
// step is done.
rt::Awaitable<SyncResult<WithSession<std::optional<store::ClaimedLocalOp>>>> claim_outbound_step(
    const store::StorageWorker& worker, OutboundSession session, std::shared_ptr<std::vector<contracts::UserText>> set_aside) {
    return run_session_step(
        worker, std::move(session),
        [set_aside](store::Store&, OutboundSession& held) -> SyncResult<std::optional<store::ClaimedLocalOp>> {
            auto claimed = store::claim_next_local_op(held, set_aside.get());
            if (!claimed) return std::unexpected(SyncError(std::move(claimed.error())));
            return std::move(*claimed);
        });
}

// Success and failure of a flag replay take the same path: the failure, or its absence, goes to
// the store as it is, and the session comes back in both cases. A failed deletion differs, as
// fail_deletion_step ends the session.
rt::Awaitable<SyncResult<OutboundSession>> complete_flag_step(const store::StorageWorker& worker,
                                                              OutboundSession session,
                                                              std::optional<store::FlagReplayFailure> failure) {
    return run_session_step(worker, std::move(session), [failure](store::Store&, OutboundSession& held) {
        return step_result(store::complete_flag_replay(held, failure));
    });
}

// The targets must not be null, since the closure dereferences them unchecked. Sharing them spares
// a copy of the list and keeps it alive until the step has run on the worker.
rt::Awaitable<SyncResult<WithSession<std::vector<store::StoredMessageIdentity>>>> read_stored_message_ids_step(
    const store::StorageWorker& worker, OutboundSession session,
    std::shared_ptr<const std::vector<contracts::RemoteRef>> targets) {
    return run_session_step(
        worker, std::move(session),
        [targets](store::Store&, OutboundSession& held) -> SyncResult<std::vector<store::StoredMessageIdentity>> {
            auto ids = store::stored_message_ids(held, *targets);
            if (!ids) return std::unexpected(SyncError(std::move(ids.error())));
            return std::move(*ids);
        });
}

rt::Awaitable<SyncResult<WithSession<FolderActionRefs>>> read_folder_action_refs_step(
    const store::StorageWorker& worker, OutboundSession session) {
    return run_session_step(worker, std::move(session),
                            [](store::Store&, OutboundSession& held) -> SyncResult<FolderActionRefs> {
                                // The store answers with a pair whose halves fill FolderActionRefs
                                // by position, so a change to the order of either one must be made
                                // in the other too.
                                auto refs = store::list_folder_action_targets(held);
                                if (!refs) return std::unexpected(SyncError(std::move(refs.error())));
                                return FolderActionRefs{std::move(refs->first), std::move(refs->second)};
                            });
}

// The failed flag and the receipt reach the store independently of each other; this step does not
// check that they agree, so the caller must pass a matching pair.
rt::Awaitable<SyncResult<OutboundSession>> complete_trash_emptying_step(
    const store::StorageWorker& worker, OutboundSession session, bool failed,
    std::optional<contracts::FolderRelocation> receipt) {
    return run_session_step(worker, std::move(session),
                            [failed, receipt = std::move(receipt)](store::Store&, OutboundSession& held) {
                                return step_result(store::complete_trash_emptying(held, failed, receipt));
                            });
}

// Shares complete_deletion_op with fail_deletion_step: false here settles the deletion as done,
// true there as failed. Only this one returns the session for further work.
rt::Awaitable<SyncResult<OutboundSession>> complete_deletion_step(const store::StorageWorker& worker,
                                                                  OutboundSession session) {
    return run_session_step(worker, std::move(session), [](store::Store&, OutboundSession& held) {
        return step_result(store::complete_deletion_op(held, false));
    });
}

// Consumes the session whatever the outcome, so a caller with more to replay has to open a new
// one. The lambda returns the store's own result without step_result, because
// run_ending_session_step accepts it in that form.
rt::Awaitable<SyncResult<void>> fail_deletion_step(const store::StorageWorker& worker, OutboundSession session) {
    return run_ending_session_step(worker, std::move(session),
                           [](OutboundSession& held) { return store::complete_deletion_op(held, true); });
}

// The read goes through the store alone; the session is only carried along so that the caller
// still has it for the completing step.
rt::Awaitable<SyncResult<WithSession<std::shared_ptr<const store::Bytes>>>> read_draft_bytes_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::Fingerprint address) {
    return run_session_step(
        worker, std::move(session),
        [address](store::Store& store, OutboundSession&) -> SyncResult<std::shared_ptr<const store::Bytes>> {
            auto bytes = store::read_blob(store, address);
            if (!bytes) return std::unexpected(SyncError(std::move(bytes.error())));
            // The blob is moved into one shared, immutable buffer, so that later holders share it
            // without copying the draft.
            return std::make_shared<const store::Bytes>(std::move(*bytes));
        });
}

// Settles the upload with the reference of the draft on the server, and returns the session for
// the next claim.
rt::Awaitable<SyncResult<OutboundSession>> complete_draft_upload_step(const store::StorageWorker& worker,
                                                                      OutboundSession session,
                                                                      contracts::RemoteRef server_draft) {
    return run_session_step(worker, std::move(session),
                            [server_draft = std::move(server_draft)](store::Store&, OutboundSession& held) {
                                return step_result(store::complete_draft_upload(held, server_draft));
                            });
}

// Differs from read_draft_bytes_step in two ways: the read is bounded by kChangeTextLimit, and the
// bytes must be text before they are handed on.
rt::Awaitable<SyncResult<WithSession<std::string>>> read_change_text_step(const store::StorageWorker& worker,
                                                                          OutboundSession session,
                                                                          contracts::Fingerprint address) {
    return run_session_step(worker, std::move(session),
                            [address](store::Store& store, OutboundSession&) -> SyncResult<std::string> {
                                auto bytes = store::read_blob_limited(store, address, kChangeTextLimit);
                                if (!bytes) return std::unexpected(SyncError(std::move(bytes.error())));
                                std::string text(bytes->begin(), bytes->end());
                                // One bad byte refuses the whole text: a blob holding a lone 0xFF
                                // fails here, as that byte occurs nowhere in valid UTF-8. Without
                                // the check, malformed text would reach code that takes the string
                                // for UTF-8.
                                if (!contracts::text::is_valid_utf8(text)) {
                                    return std::unexpected(
                                        SyncError(store::StoreError::invalid(texts::kInvalidCollaborationEncoding)));
                                }
                                return text;
                            });
}

// An empty receipt is passed to the store as such and is not an error here.
rt::Awaitable<SyncResult<OutboundSession>> complete_collaboration_step(const store::StorageWorker& worker,
                                                                       OutboundSession session,
                                                                       std::optional<contracts::RemoteRef> receipt) {
    return run_session_step(worker, std::move(session),
                            [receipt = std::move(receipt)](store::Store&, OutboundSession& held) {
                                return step_result(store::complete_collaboration_replay(held, receipt));
                            });
}

// Ends the session, unlike complete_collaboration_step, which returns it.
rt::Awaitable<SyncResult<void>> fail_collaboration_step(const store::StorageWorker& worker, OutboundSession session) {
    return run_ending_session_step(worker, std::move(session),
                           [](OutboundSession& held) { return store::fail_collaboration_replay(held); });
}

// Builds from the message's wire bytes what complete_submission_step later stores, and writes
// nothing to the store itself. The clock is captured by address, so it must outlive the awaited
// step.
rt::Awaitable<SyncResult<WithSession<store::SentProjection>>> prepare_sent_projection_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::Fingerprint wire,
    const contracts::Clock& clock) {
    return run_session_step(
        worker, std::move(session),
        [wire, clock = &clock](store::Store& store, OutboundSession& held) -> SyncResult<store::SentProjection> {
            auto bytes = store::read_blob(store, wire);
            if (!bytes) return std::unexpected(SyncError(std::move(bytes.error())));
            // The user's own sent mail counts as received now and already read. The same state
            // goes into the parse and, further down, into the projection, so both carry one time
            // and one set of flags.
            contracts::MessageState state;
            state.received_at = contracts::DateTime::from_sys(clock->now());
            state.flags.seen = true;
            // The parser's input is made from the buffer's pointer and length, so the buffer must
            // stay in place until parsing is over.
            const mime::RawBytes raw(reinterpret_cast<const std::byte*>(bytes->data()), bytes->size());
            auto parsed = mime::parse_mime_message(raw, contracts::RemoteRef{held.account_id(), "", std::nullopt},
                                                   state);
            if (!parsed) return std::unexpected(SyncError(std::move(parsed.error())));
            // Blind recipients must not appear in the bytes the other recipients get. If the
            // parsed message lists even one Bcc address, the step ends with a protocol error and
            // yields no projection.
            if (!parsed->summary.bcc.empty()) {
                return std::unexpected(SyncError(ProviderError(ProviderError::Protocol{texts::kPreparedMimeHasBcc})));
            }
            store::SentProjection sent;
            // The envelope comes first because the search document is built from it. The parsed
            // text is moved out by that call and must not be used afterwards.
            sent.envelope = store::envelope_headers(parsed->summary);
            sent.document = store::build_search_document(sent.envelope, std::move(parsed->text));
            sent.projection.received_at = state.received_at;
            sent.projection.flags = state.flags;
            sent.projection.fingerprint = wire;
            // Handing over the buffer comes last, once nothing reads it any more. It belongs to
            // the fingerprint set just before, the address it was read under.
            sent.projection.raw = std::move(*bytes);
            return sent;
        });
}

rt::Awaitable<SyncResult<OutboundSession>> record_prepared_copy_step(const store::StorageWorker& worker,
                                                                     OutboundSession session,
                                                                     contracts::RemoteRef prepared) {
    return run_session_step(worker, std::move(session),
                            [prepared = std::move(prepared)](store::Store&, OutboundSession& held) {
                                return step_result(store::record_submission_prepared(held, prepared));
                            });
}

rt::Awaitable<SyncResult<OutboundSession>> record_receipt_step(const store::StorageWorker& worker,
                                                               OutboundSession session,
                                                               store::records::SendReceipt receipt) {
    return run_session_step(worker, std::move(session),
                            [receipt = std::move(receipt)](store::Store&, OutboundSession& held) {
                                return step_result(store::record_submission_receipt(held, receipt));
                            });
}

// An empty optional means there is no server copy to remove; that is a success, and the session
// comes back either way.
rt::Awaitable<SyncResult<WithSession<std::optional<contracts::RemoteRef>>>> read_server_copy_step(
    const store::StorageWorker& worker, OutboundSession session) {
    return run_session_step(
        worker, std::move(session),
        [](store::Store&, OutboundSession& held) -> SyncResult<std::optional<contracts::RemoteRef>> {
            auto copy = store::prepared_server_draft_to_remove(held);
            if (!copy) return std::unexpected(SyncError(std::move(copy.error())));
            return std::move(*copy);
        });
}

// The projection must not be null, as it is dereferenced unchecked. It is shared rather than
// copied because it holds the whole raw message.
rt::Awaitable<SyncResult<OutboundSession>> complete_submission_step(const store::StorageWorker& worker,
                                                                    OutboundSession session,
                                                                    std::shared_ptr<const store::SentProjection> sent) {
    return run_session_step(worker, std::move(session),
                            [sent = std::move(sent)](store::Store&, OutboundSession& held) {
                                return step_result(store::complete_submission(held, *sent));
                            });
}

// Takes the session for good: success is reported without it.
rt::Awaitable<SyncResult<void>> fail_submission_step(const store::StorageWorker& worker, OutboundSession session) {
    return run_ending_session_step(worker, std::move(session),
                           [](OutboundSession& held) { return store::fail_submission(held); });
}

// Whether the session survives depends on the store's answer: true gives it back, false yields an
// empty optional, and an error yields neither. run_session_step would return it on every success,
// so this step runs its own closure.
rt::Awaitable<SyncResult<std::optional<OutboundSession>>> return_unsent_submission_step(
    const store::StorageWorker& worker, OutboundSession session, contracts::UserText reason,
    store::UnsentSend unsent) {
    // The closure is mutable and keeps the session in an optional, so that it can give the session
    // up while it runs.
    auto closure = [session = std::optional<OutboundSession>(std::move(session)), reason = std::move(reason),
                    unsent](store::Store&) mutable -> SyncResult<std::optional<OutboundSession>> {
        // From here the session belongs to a local, so on an error or a false answer it is
        // released as the closure returns, not when the closure object is later destroyed. The
        // reset is needed because an optional that was moved from still holds a value.
        OutboundSession held = std::move(*session);
        session.reset();
        auto returned = store::return_unsent_submission(held, reason, unsent);
        if (!returned) return std::unexpected(SyncError(std::move(returned.error())));
        if (!*returned) return std::optional<OutboundSession>();
        return std::optional<OutboundSession>(std::move(held));
    };
    return run_storage_step(worker, std::move(closure));
}

// Ends the session like fail_submission_step, but through the store's separate call for a
// submission that is unconfirmed.
rt::Awaitable<SyncResult<void>> confirm_receipt_pending_step(const store::StorageWorker& worker,
                                                             OutboundSession session) {
    return run_ending_session_step(worker, std::move(session),
                           [](OutboundSession& held) { return store::fail_unconfirmed_submission(held); });
}

// Needs no session and takes no outbound lock, so it can be asked between replays. An empty
// optional is a success: no send time was found.
rt::Awaitable<SyncResult<std::optional<std::int64_t>>> next_scheduled_send_step(const store::StorageWorker& worker,
                                                                                LocalId account) {
    return run_storage_step(worker, [account](store::Store& store) -> SyncResult<std::optional<std::int64_t>> {
        auto next = store::next_scheduled_send_time(store, account);
        if (!next) return std::unexpected(SyncError(std::move(next.error())));
        return *next;
    });
}

}  // namespace quillpost::sync
