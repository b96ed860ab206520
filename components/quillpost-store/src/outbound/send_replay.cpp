/*
 * Records the progress of a claimed send in the store. record_submission_prepared marks the
 * submission started, record_submission_receipt confirms it, and complete_submission then turns
 * the draft into a sent message or deletes it; fail_submission, fail_unconfirmed_submission and
 * return_unsent_submission are the other ways out of Submitting. The steps share the
 * OutboundGuard's held operation and the progress inside the payload, and go through
 * read_active_submission before they write. A step that ends the operation resets the held value
 * after its transaction has succeeded, so a failed step leaves the claim with the session.
 */
#include <algorithm>
#include <set>

#include "lookups/blob_references.hpp"
#include "lookups/folders.hpp"
#include "lookups/messages.hpp"
#include "outbound/collected_contacts.hpp"
#include "outbound/outbound_changes.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/text/ascii.hpp"
#include "quillpost/store/blobs/blob_store.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"
#include "quillpost/store/outbound/send_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "quillpost/vcard/vcard.hpp"
#include "records/send_payload.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

using contracts::LocalId;
using contracts::RemoteRef;
using records::SendProgressState;
namespace {

// The pseudo-domain that ends every recipient card's UID.
constexpr std::string_view kRecipientCardDomain = "recipients.quillpost.local";

// payload is the copy a step edits and writes back; context was built from it before any edit and
// does not follow later changes.
struct ActiveSubmission {
    records::SendPayload payload;
    SubmissionContext context;
};

// The held Send operation's payload, re-read under the claimed attempt and checked against its draft again.
[[nodiscard]] std::expected<ActiveSubmission, StoreError> read_active_submission(sqlite3& db,
                                                                                 const OutboundGuard& session) {
    if (!session.held() || !session.held()->submission) {
        return std::unexpected(StoreError::conflict(texts::kNoActiveSubmission));
    }
    const HeldOperation& held = *session.held();
    // The attempt number ties the row to this very claim. For a guard holding attempt 2, a row
    // that is at attempt 3 or no longer in flight gives no match, and the step ends as a conflict.
    auto text = query_optional_row(query_value<std::string>(
        db, "SELECT payload_json FROM local_ops WHERE id=?1 AND account_id=?2 AND state='inflight' AND attempts=?3",
        {held.operation_id, session.account_id(), held.attempt}));
    if (!text) return std::unexpected(StoreError(std::move(text.error())));
    if (!*text) return std::unexpected(StoreError::conflict(texts::kSubmissionAttemptChanged));
    auto payload = records::deserialize_send_payload(**text);
    if (!payload) return std::unexpected(std::move(payload.error()));
    // The claim was made in an earlier transaction, so the draft, its link and its bytes are
    // checked again in this one.
    auto context = validate_queued_submission(db, session.account_id(), held.operation_id, *payload);
    if (!context) return std::unexpected(std::move(context.error()));
    return ActiveSubmission{std::move(*payload), std::move(*context)};
}

// Neither state nor row count is tested here: call it after read_active_submission in the same
// transaction, which has proved that the row exists and is in flight.
[[nodiscard]] std::expected<void, StoreError> write_payload(sqlite3& db, LocalId operation_id,
                                                            const records::SendPayload& payload) {
    auto written = run_statement(db, "UPDATE local_ops SET payload_json=?2 WHERE id=?1",
                                 {operation_id, records::serialize_send_payload(payload)});
    if (!written) return std::unexpected(StoreError(std::move(written.error())));
    return {};
}

// Every folder checkpoint of the account is forgotten (Exchange keeps its own), so the next round reads afresh.
[[nodiscard]] std::expected<void, StoreError> forget_checkpoints(sqlite3& db, LocalId account_id) {
    auto reset = run_statement(db,
                               "UPDATE folders SET sync_token=NULL WHERE account_id=?1 AND EXISTS(SELECT 1 FROM "
                               "accounts WHERE id=?1 AND kind<>'ews')",
                               {account_id});
    if (!reset) return std::unexpected(StoreError(std::move(reset.error())));
    return {};
}

[[nodiscard]] std::expected<void, StoreError> recount(sqlite3& db, LocalId account_id) {
    if (auto counted = recount_folder_counts(db, account_id); !counted) {
        return std::unexpected(StoreError(std::move(counted.error())));
    }
    return {};
}

std::string normalize_recipient(std::string_view address) {
    const auto first = address.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = address.find_last_not_of(" \t\r\n\f\v");
    std::string normalized(address.substr(first, last - first + 1));
    return contracts::text::to_ascii_lower(normalized);
}

// Gives back references that no row adopted; failures are dropped, since the operation's own outcome stands.
void release_cards(Store& store, const std::vector<CollectedRecipient>& recipients, bool collected_keep) {
    for (const CollectedRecipient& recipient : recipients) {
        if (collected_keep && recipient.collected) continue;
        (void)release_blob(store, recipient.card);
    }
}

// Phase one of the completion: one stored card per distinct envelope recipient other than the sender, named as the
// draft names that address.
[[nodiscard]] std::expected<std::vector<CollectedRecipient>, StoreError> store_recipient_cards(
    Store& store, const OutboundGuard& session) {
    std::vector<contracts::Address> known;
    records::SendPayload payload;
    auto read = write_transaction(store, [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
        auto active = read_active_submission(db, session);
        if (!active) return std::unexpected(std::move(active.error()));
        // Without this check, contacts could be collected from a message whose delivery is not
        // confirmed.
        if (active->payload.progress.state != SendProgressState::Confirmed) {
            return std::unexpected(StoreError::conflict(texts::kNoConfirmedReceipt));
        }
        auto draft = read_managed_draft(db, active->payload.draft_id);
        if (!draft) return std::unexpected(std::move(draft.error()));
        // The order To, Cc, Bcc matters, because the first entry with a matching address decides
        // the name below.
        for (const auto* list : {&draft->record.to, &draft->record.cc, &draft->record.bcc}) {
            known.insert(known.end(), list->begin(), list->end());
        }
        payload = std::move(active->payload);
        return {};
    });
    if (!read) return std::unexpected(std::move(read.error()));

    std::vector<CollectedRecipient> cards;
    std::set<std::string> taken;
    for (const std::string& address : payload.envelope.to) {
        std::string email = normalize_recipient(address);
        if (email.empty() || contracts::text::iequals_ascii(email, payload.envelope.from) || !taken.insert(email).second) {
            continue;
        }
        // The address serves as the name unless the draft has a better one. The first matching
        // entry ends the search even if its name is blank, so a later duplicate with a name is not
        // used.
        std::string name = email;
        for (const contracts::Address& recipient : known) {
            if (!contracts::text::iequals_ascii(recipient.email, email)) continue;
            if (recipient.name && recipient.name->find_first_not_of(" \t\r\n") != std::string::npos) {
                name = *recipient.name;
            }
            break;
        }
        // The UID is derived from the normalized address, so one address gives the same UID in
        // every send, whatever name the card bears.
        std::string uid = "recipient-" + contracts::fingerprint_to_hex(contracts::Fingerprint::of(email)) + "@" +
                          std::string(kRecipientCardDomain);
        auto card = vcard::build_minimal_vcard(uid, name, email);
        // The cards stored so far hold references that no row owns yet, so a failure here or in
        // store_blob has to give them back.
        if (!card) {
            release_cards(store, cards, false);
            return std::unexpected(StoreError::invalid(texts::kInvalidRecipientCard));
        }
        auto stored = store_blob(store, *card);
        if (!stored) {
            release_cards(store, cards, false);
            return std::unexpected(std::move(stored.error()));
        }
        cards.push_back(CollectedRecipient{std::move(email), std::move(name), std::move(uid), *stored, false});
    }
    return cards;
}

// Compares the projection with the frozen bytes twice, by its stated fingerprint and by a digest
// computed from raw, so bytes that do not belong to the stated fingerprint are refused. A
// projection still flagged draft or deleted does not pass either.
bool projection_matches(const SentProjection& sent, const records::SendPayload& payload) {
    const auto& projection = sent.projection;
    const auto digest = contracts::Fingerprint::of(
        std::string_view(reinterpret_cast<const char*>(projection.raw.data()), projection.raw.size()));
    return projection.fingerprint == payload.blob_ref && digest == payload.blob_ref && !projection.flags.draft &&
           !projection.flags.deleted;
}

struct Completion {
    bool kept = false;
    std::optional<CollectedContacts> contacts;
};

// Second phase of the completion, run in one transaction with collecting the contacts. The order
// follows from what is overwritten: checks and reads first, then the old search document, then the
// message, then the draft's former bytes, and the folder counts once the message is in its final
// place.
[[nodiscard]] std::expected<Completion, StoreError> finish_submission(sqlite3& db, const OutboundGuard& session,
                                                                      const SentProjection& sent,
                                                                      std::vector<CollectedRecipient>& cards) {
    const LocalId account_id = session.account_id();
    // The cards were stored between two transactions, so the claim and the receipt are checked
    // again.
    auto active = read_active_submission(db, session);
    if (!active) return std::unexpected(std::move(active.error()));
    const records::SendPayload& payload = active->payload;
    if (payload.progress.state != SendProgressState::Confirmed) {
        return std::unexpected(StoreError::conflict(texts::kNoConfirmedReceipt));
    }
    if (!projection_matches(sent, payload)) return std::unexpected(StoreError::invalid(texts::kInvalidSentProjection));
    const LocalId draft_id = payload.draft_id;
    auto draft = read_managed_draft(db, draft_id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    auto sidecar = read_message_sidecar(db, draft_id);
    if (!sidecar) return std::unexpected(std::move(sidecar.error()));
    // Removing the search document needs the terms it was indexed with, and they are in the
    // sidecar that is replaced or deleted further down. Without them the step stops before
    // anything is changed.
    if (!sidecar->index) return std::unexpected(StoreError::conflict(texts::kDraftSearchTermsMissing));
    if (auto removed = remove_search_document(db, draft_id, *sidecar->index); !removed) return std::unexpected(removed.error());

    const auto& receipt = payload.progress.receipt;
    if (!payload.save_to_sent) {
        // Without a copy in Sent the message goes entirely, and with it the reference the send
        // held on the frozen bytes.
        auto deleted = run_statement(db, "DELETE FROM messages WHERE id=?1", {draft_id});
        if (!deleted) return std::unexpected(StoreError(std::move(deleted.error())));
        if (auto released = release_submission_bytes(db, payload.blob_ref); !released) return std::unexpected(released.error());
        // Runs after the message is deleted, or the draft itself would keep its thread alive. A
        // thread with other messages stays.
        auto thread = run_statement(
            db, "DELETE FROM threads WHERE id=?1 AND NOT EXISTS(SELECT 1 FROM messages WHERE thread_id=?1)",
            {draft->record.thread_id});
        if (!thread) return std::unexpected(StoreError(std::move(thread.error())));
    } else {
        auto sent_folder = query_optional_row(find_sent_folder_id(db, account_id));
        if (!sent_folder) return std::unexpected(StoreError(std::move(sent_folder.error())));
        if (!*sent_folder) return std::unexpected(StoreError::conflict(texts::kSentFolderUnavailable));
        // A receipt may come without a server identity; the update below then clears remote_id and
        // remote_rev, so the id of the prepared draft does not stay on the sent message.
        const std::optional<RemoteRef> remote = receipt ? receipt->remote : std::nullopt;
        if (remote) {
            // The draft may itself hold this id since record_submission_prepared, so its own id
            // goes into the check as well.
            auto taken = remote_id_in_use(db, account_id, remote->remote_id, draft_id);
            if (!taken) return std::unexpected(StoreError(std::move(taken.error())));
            if (*taken) return std::unexpected(StoreError::conflict(texts::kSentMappingTaken));
        }
        // The message takes over the frozen bytes here, which is why this branch does not release
        // payload.blob_ref.
        if (auto updated = update_message_content(
                db, draft_id, payload.blob_ref,
                StoredContent{sent.projection.raw.size(), sent.projection.received_at}, sent.envelope);
            !updated) {
            return std::unexpected(updated.error());
        }
        if (auto indexed = insert_search_document(db, draft_id, sent.document); !indexed) return std::unexpected(indexed.error());
        // The sidecar is rebuilt, not edited: '$.submission' disappears and sent_submission takes
        // its place, so read_queued_submission still finds the operation when asked to include
        // sent ones.
        records::MessageSidecar written{.received_at = sent.projection.received_at,
                                        .index = sent.document,
                                        .sent_submission = session.held()->operation_id};
        // folder_id places the message in Sent. An existing sent_at is kept; the current time
        // fills in when it is NULL.
        auto moved = run_statement(
            db,
            "UPDATE messages SET folder_id=?2,remote_id=?3,remote_rev=?4,draft=0,seen=1,sent_at=coalesce(sent_at,"
            "unixepoch()),sidecar_json=?5,os_index_state='stale',os_index_at=NULL WHERE id=?1",
            {draft_id, **sent_folder, remote ? SqlParam(remote->remote_id) : SqlParam(std::nullopt),
             remote ? SqlParam(remote->remote_rev) : SqlParam(std::nullopt),
             records::serialize_message_sidecar(written)});
        if (!moved) return std::unexpected(StoreError(std::move(moved.error())));
        // All membership rows of the message go, an Outbox one included; folder_id now says where
        // the sent message lies.
        auto memberships = run_statement(db, "DELETE FROM message_folders WHERE message_id=?1", {draft_id});
        if (!memberships) return std::unexpected(StoreError(std::move(memberships.error())));
    }
    // draft was read before the content changed, so this is the reference on the draft's former
    // bytes. It is due in both branches and separate from the one the send held on
    // payload.blob_ref.
    if (auto released = release_submission_bytes(db, draft->record.blob_ref); !released) return std::unexpected(released.error());
    // No state filter is needed, because read_active_submission found the row in flight in this
    // transaction. Clearing last_error drops a note left by an earlier attempt.
    auto done = run_statement(db, "UPDATE local_ops SET state='done',last_error=NULL WHERE id=?1",
                              {session.held()->operation_id});
    if (!done) return std::unexpected(StoreError(std::move(done.error())));
    if (auto reset = forget_checkpoints(db, account_id); !reset) return std::unexpected(reset.error());
    if (auto counted = recount(db, account_id); !counted) return std::unexpected(counted.error());
    auto contacts = collect_recipients(db, cards);
    if (!contacts) return std::unexpected(std::move(contacts.error()));
    return Completion{payload.save_to_sent, std::move(*contacts)};
}

}  // namespace

// Stores the prepared message's server identity on the draft and the started mark in the payload
// in one transaction, so neither is recorded without the other. It has to come before the receipt,
// since record_submission_receipt accepts nothing but a submission in progress.
std::expected<void, StoreError> record_submission_prepared(OutboundGuard& session, const RemoteRef& prepared) {
    const LocalId account_id = session.account_id();
    return write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto active = read_active_submission(db, session);
            if (!active) return std::unexpected(std::move(active.error()));
            if (auto valid = validate_draft_server_mapping(account_id, prepared); !valid) return valid;
            records::SendPayload payload = std::move(active->payload);
            if (auto started = records::mark_submission_started(payload); !started) return started;
            const LocalId draft_id = payload.draft_id;
            auto taken = remote_id_in_use(db, account_id, prepared.remote_id, draft_id);
            if (!taken) return std::unexpected(StoreError(std::move(taken.error())));
            if (*taken) return std::unexpected(StoreError::conflict(texts::kPreparedMessageTaken));
            payload.version = records::kSendPayloadVersion;
            if (auto written = write_payload(db, session.held()->operation_id, payload); !written) return written;
            auto mapped = run_statement(db, "UPDATE messages SET remote_id=?2,remote_rev=?3 WHERE id=?1",
                                        {draft_id, prepared.remote_id, prepared.remote_rev});
            if (!mapped) return std::unexpected(StoreError(std::move(mapped.error())));
            // Memberships in real folders are dropped and those in virtual ones stay;
            // messages.folder_id is not touched, so the draft's home folder is still known.
            auto memberships = run_statement(db,
                                             "DELETE FROM message_folders WHERE message_id=?1 AND folder_id IN "
                                             "(SELECT id FROM folders WHERE is_virtual=0)",
                                             {draft_id});
            if (!memberships) return std::unexpected(StoreError(std::move(memberships.error())));
            if (auto reset = forget_checkpoints(db, account_id); !reset) return reset;
            if (auto counted = recount(db, account_id); !counted) return counted;
            changes.push_back(message_change(account_id, draft_id));
            return {};
        });
}

// Saves the receipt in a transaction of its own, before complete_submission, so a completion that
// fails can be repeated without losing the confirmation. No change is announced: the row stays in
// flight.
std::expected<void, StoreError> record_submission_receipt(OutboundGuard& session, const records::SendReceipt& receipt) {
    return write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>&) -> std::expected<void, StoreError> {
            auto active = read_active_submission(db, session);
            if (!active) return std::unexpected(std::move(active.error()));
            records::SendPayload payload = std::move(active->payload);
            if (payload.progress.state != SendProgressState::Submitting) {
                return std::unexpected(StoreError::conflict(texts::kSubmissionNotAwaitingReceipt));
            }
            // A receipt without an identity is accepted; finish_submission then stores a kept
            // message without one.
            if (receipt.remote) {
                if (auto valid = validate_draft_server_mapping(session.account_id(), *receipt.remote); !valid) {
                    return valid;
                }
            }
            if (auto confirmed = records::confirm_submission(payload, receipt); !confirmed) return confirmed;
            return write_payload(db, session.held()->operation_id, payload);
        });
}

// Tells whether a prepared draft is left on the server beside the sent copy. It belongs between
// receipt and completion, since complete_submission ends the claim this read depends on.
std::expected<std::optional<RemoteRef>, StoreError> prepared_server_draft_to_remove(OutboundGuard& session) {
    return read_with(session.store(), [&](sqlite3& db) -> std::expected<std::optional<RemoteRef>, StoreError> {
        auto active = read_active_submission(db, session);
        if (!active) return std::unexpected(std::move(active.error()));
        const records::SendPayload& payload = active->payload;
        if (payload.progress.state != SendProgressState::Confirmed) {
            return std::unexpected(StoreError::conflict(texts::kNoConfirmedReceipt));
        }
        auto imap = query_value<bool>(db, "SELECT kind='imap' FROM accounts WHERE id=?1", {session.account_id()});
        if (!imap) return std::unexpected(StoreError(std::move(imap.error())));
        const auto& remote = payload.progress.receipt->remote;
        // When the receipt names no message and a sent copy is wanted, nothing tells that copy
        // from the prepared draft, so none is returned. When no copy is wanted, the prepared draft
        // is returned even if the receipt names nothing.
        if (!*imap || (!remote && payload.save_to_sent)) return std::optional<RemoteRef>();
        const auto& prepared = active->context.draft_remote_id;
        if (!prepared) return std::unexpected(StoreError::conflict(texts::kPreparedDraftMissing));
        // With prepared id 17, a receipt naming 17 means that the prepared message is the sent
        // copy, so nothing is returned; a receipt naming 92 returns 17 for removal.
        if (remote && remote->remote_id == *prepared) return std::optional<RemoteRef>();
        auto mapping = load_message_remote_ref(db, payload.draft_id);
        if (!mapping) return std::unexpected(StoreError(std::move(mapping.error())));
        return std::optional<RemoteRef>(RemoteRef{session.account_id(), *prepared, std::move(mapping->remote_rev)});
    });
}

// Works in two phases. Cards go to the blob store before the finishing transaction opens, so their
// references must be settled by hand whatever comes of that transaction.
std::expected<void, StoreError> complete_submission(OutboundGuard& session, const SentProjection& sent) {
    Store& store = session.store();
    auto cards = store_recipient_cards(store, session);
    if (!cards) return std::unexpected(std::move(cards.error()));
    std::optional<Completion> completion;
    auto finished = write_transaction(
        store, [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto done = finish_submission(db, session, sent, *cards);
            if (!done) return std::unexpected(std::move(done.error()));
            const LocalId account_id = session.account_id();
            const LocalId operation_id = session.held()->operation_id;
            const LocalId draft_id = session.held()->submission->draft_id;
            if (done->contacts && !done->contacts->contacts.empty()) {
                changes.push_back(StoreChange{std::nullopt, done->contacts->contacts, done->contacts->local_account,
                                              ChangeAction::Saved, ChangeKind::Contacts});
            }
            changes.push_back(
                message_change(account_id, draft_id, done->kept ? ChangeAction::Saved : ChangeAction::Removed));
            changes.push_back(send_result_change(account_id, operation_id));
            completion = std::move(*done);
            return {};
        });
    // A card a collected contact adopted keeps its reference; every other one is given back, on failure all.
    for (CollectedRecipient& card : *cards) {
        // collect_recipients may have marked cards before a later failure undid the rows that
        // adopted them, so the marks are cleared.
        if (!finished) card.collected = false;
    }
    release_cards(store, *cards, true);
    if (!finished) return finished;
    // Reset after success: the callback reads held(), and on failure the session keeps the
    // operation for another try.
    session.held().reset();
    return {};
}

// Settles a submission that was refused. Unlike fail_unconfirmed_submission it hands the draft
// back at once: the link and the Outbox membership go, the draft returns to its folder and the
// frozen bytes are released.
std::expected<void, StoreError> fail_submission(OutboundGuard& session) {
    const LocalId account_id = session.account_id();
    auto failed = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto active = read_active_submission(db, session);
            if (!active) return std::unexpected(std::move(active.error()));
            const records::SendPayload& payload = active->payload;
            if (payload.progress.state != SendProgressState::Submitting) {
                return std::unexpected(StoreError::conflict(texts::kSubmissionNotAwaitingReceipt));
            }
            const LocalId operation_id = session.held()->operation_id;
            // The text carries the outcome, since the payload stays at Submitting;
            // map_send_result_row tests for it before it looks at the progress.
            auto settled = run_statement(
                db,
                "UPDATE local_ops SET state='failed',last_error=?3 WHERE id=?1 AND account_id=?2 AND state='inflight'",
                {operation_id, account_id, contracts::text_column(texts::kSenderRefused)});
            if (!settled) return std::unexpected(StoreError(std::move(settled.error())));
            if (*settled != 1) return std::unexpected(StoreError::conflict(texts::kSubmissionAttemptChanged));
            const LocalId draft_id = payload.draft_id;
            auto unlinked = run_statement(
                db, "UPDATE messages SET sidecar_json=json_remove(sidecar_json,'$.submission') WHERE id=?1", {draft_id});
            if (!unlinked) return std::unexpected(StoreError(std::move(unlinked.error())));
            // The Outbox row goes, and the home folder is then restored from messages.folder_id;
            // rows in other folders are left alone.
            auto out = run_statement(db,
                                     "DELETE FROM message_folders WHERE message_id=?1 AND folder_id IN (SELECT id "
                                     "FROM folders WHERE account_id=?2 AND role='outbox')",
                                     {draft_id, account_id});
            if (!out) return std::unexpected(StoreError(std::move(out.error())));
            auto home = run_statement(db,
                                      "INSERT OR IGNORE INTO message_folders(message_id,folder_id) SELECT ?1,folder_id "
                                      "FROM messages WHERE id=?1 AND account_id=?2",
                                      {draft_id, account_id});
            if (!home) return std::unexpected(StoreError(std::move(home.error())));
            // The frozen message served this send only: a new send of the draft freezes its bytes again.
            auto released = release_blob_reference(db, payload.blob_ref);
            // The count is not tested, so bytes that are already gone do not block handing back
            // the draft.
            if (!released) return std::unexpected(StoreError(std::move(released.error())));
            if (auto counted = recount(db, account_id); !counted) return counted;
            changes.push_back(message_change(account_id, draft_id));
            changes.push_back(send_result_change(account_id, operation_id));
            return {};
        });
    if (!failed) return failed;
    session.held().reset();
    return {};
}

// Takes back a submission that was marked started but not handed over. Returns false when the
// operation stays in flight for another attempt and true when it was set aside as failed. A blank
// reason is replaced by kSendNeverBegan, so the Outbox has something to show.
std::expected<bool, StoreError> return_unsent_submission(OutboundGuard& session, const contracts::UserText& reason,
                                                         UnsentSend unsent) {
    const LocalId account_id = session.account_id();
    // Kept with its text's id beside its English (contracts::text_column).
    const std::string shown = contracts::text_column(
        reason.english().find_first_not_of(" \t\r\n") == std::string::npos ? contracts::UserText(texts::kSendNeverBegan)
                                                                            : reason);
    // Set inside the callback but read after the transaction, so the claim is given up when the
    // failure has been stored and not before.
    bool set_aside = false;
    auto returned = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto active = read_active_submission(db, session);
            if (!active) return std::unexpected(std::move(active.error()));
            records::SendPayload payload = std::move(active->payload);
            if (payload.progress.state != SendProgressState::Submitting) {
                return std::unexpected(StoreError::conflict(texts::kSubmissionNotAwaitingReceipt));
            }
            // Both paths below go back to Preparing. Left at Submitting, a send that was not
            // handed over would later be reported as unconfirmed.
            payload.progress = records::SendProgress{SendProgressState::Preparing, std::nullopt};
            const LocalId operation_id = session.held()->operation_id;
            if (auto written = write_payload(db, operation_id, payload); !written) return written;
            // The attempt that equals kUnsentSendAttempts is already the last: it is set aside
            // even when MayRetry was asked for.
            if (unsent == UnsentSend::MayRetry && session.held()->attempt < kUnsentSendAttempts) {
                // Tried again later; until then the Outbox shows why this attempt failed.
                auto noted = run_statement(
                    db, "UPDATE local_ops SET last_error=?3 WHERE id=?1 AND account_id=?2 AND state='inflight'",
                    {operation_id, account_id, shown});
                if (!noted) return std::unexpected(StoreError(std::move(noted.error())));
                changes.push_back(message_change(account_id, payload.draft_id));
                return {};
            }
            // Nothing was handed over, so the draft keeps its frozen bytes and its place in the Outbox: the user
            // retries, edits or discards it from there.
            auto failed = run_statement(
                db,
                "UPDATE local_ops SET state='failed',last_error=?3 WHERE id=?1 AND account_id=?2 AND state='inflight'",
                {operation_id, account_id, shown});
            if (!failed) return std::unexpected(StoreError(std::move(failed.error())));
            if (*failed != 1) return std::unexpected(StoreError::conflict(texts::kSubmissionAttemptChanged));
            changes.push_back(message_change(account_id, payload.draft_id));
            changes.push_back(send_result_change(account_id, operation_id));
            set_aside = true;
            return {};
        });
    if (!returned) return std::unexpected(std::move(returned.error()));
    if (set_aside) session.held().reset();
    return set_aside;
}

// The outcome is unknown, so the link, the Outbox membership and the frozen bytes stay. The draft
// remains locked against edits until reopen_queued_send takes it back, while retry_queued_send
// would send the same frozen bytes again.
std::expected<void, StoreError> fail_unconfirmed_submission(OutboundGuard& session) {
    const LocalId account_id = session.account_id();
    auto failed = write_transaction(
        session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) -> std::expected<void, StoreError> {
            auto active = read_active_submission(db, session);
            if (!active) return std::unexpected(std::move(active.error()));
            if (active->payload.progress.state != SendProgressState::Submitting) {
                return std::unexpected(StoreError::conflict(texts::kSubmissionNotAwaitingReceipt));
            }
            const LocalId operation_id = session.held()->operation_id;
            if (auto settled = fail_submission_attempt(db, account_id, operation_id); !settled) return settled;
            changes.push_back(message_change(account_id, active->payload.draft_id));
            changes.push_back(send_result_change(account_id, operation_id));
            return {};
        });
    if (!failed) return failed;
    session.held().reset();
    return {};
}

}  // namespace quillpost::store
