/*
 * Ties a draft to its queued operation and refuses to go on when the two no longer agree. The
 * draft's sidecar holds the id of a Send row in local_ops, and that row's payload names the draft,
 * its revision and the frozen bytes; read_queued_submission follows the pair from the draft,
 * validate_queued_submission from the operation. Stored data that is malformed comes back as
 * Invalid, state that has moved on as Conflict. The remaining functions check draft uploads, fail
 * an attempt, release bytes, guard edits and turn a finished row into a send result.
 */
#include "outbound/queued_submissions.hpp"

#include <charconv>
#include <limits>

#include "lookups/blob_references.hpp"
#include "lookups/messages.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"
#include "quillpost/store/texts.hpp"
#include "records/enum_columns.hpp"
#include "row_mapping.hpp"

namespace quillpost::store {

using contracts::LocalId;
using contracts::LocalOpKind;
using contracts::LocalOpState;
using records::SendProgressState;
namespace {

// Decimal digits only, 1 to 2^63-1; leading zeros are allowed.
std::optional<std::int64_t> parse_submission_link(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // A JSON real such as 12.0 arrives here as the text 12.0 and is refused at the decimal point;
    // signs and spaces are refused the same way.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parsing into 64 unsigned bits leaves room above the signed range: 9223372036854775808 parses
    // and is then refused by the range check, while 18446744073709551616 already fails as out of
    // range. 007 gives 7, and 0 is refused.
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < 1 || value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The match is exact. Unknown text gives none, which read_queued_submission reports as an invalid
// state instead of treating it as some default.
std::optional<LocalOpState> local_op_state_from_text(std::string_view text) {
    if (text == "pending") return LocalOpState::Pending;
    if (text == "inflight") return LocalOpState::InFlight;
    if (text == "done") return LocalOpState::Done;
    if (text == "failed") return LocalOpState::Failed;
    return std::nullopt;
}

struct LinkRow {
    LocalId account_id;
    std::optional<std::string> link;
};

struct OperationRow {
    std::string payload;
    std::string state;
    std::int64_t attempts = 0;
    std::optional<std::string> last_error;
};

}  // namespace

// Works in two lookups, first the link on the message, then the operation it names. '$.submission'
// wins over '$.sent_submission', and without include_sent the CASE yields NULL, so a delivered
// message has no link. An absent link is an empty result, but a link that leads nowhere or to
// inconsistent data is an error.
std::expected<std::optional<QueuedSubmission>, StoreError> read_queued_submission(sqlite3& db, LocalId message_id,
                                                                                  bool include_sent) {
    // The link is read as text: a number stored by an older writer must still pass the digit check.
    auto row = query_optional_row(query_first_row(
        db,
        "SELECT account_id,CAST(coalesce(json_extract(sidecar_json,'$.submission'),CASE WHEN ?2 THEN "
        "json_extract(sidecar_json,'$.sent_submission') END) AS TEXT) FROM messages WHERE id=?1",
        {message_id, include_sent}, [](const Row& r) -> std::expected<LinkRow, SqlError> {
            auto account = read_local_id(r, 0);
            if (!account) return std::unexpected(std::move(account.error()));
            auto link = r.get<std::optional<std::string>>(1);
            if (!link) return std::unexpected(std::move(link.error()));
            return LinkRow{*account, std::move(*link)};
        }));
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    // A missing message gives the same empty result as one without a link; a caller that must tell
    // them apart has to look up the message itself, as with_outbound_lock does.
    if (!*row || !(*row)->link) return std::optional<QueuedSubmission>();
    const LocalId account_id = (*row)->account_id;
    const auto operation_id = parse_submission_link(*(*row)->link);
    if (!operation_id) return std::unexpected(StoreError::invalid(texts::kSubmissionLinkInvalid));

    // Account and kind are part of the lookup, so a link that names another account's row or a
    // draft upload finds nothing and counts as invalid.
    auto operation = query_optional_row(query_first_row(
        db, "SELECT payload_json,state,attempts,last_error FROM local_ops WHERE id=?1 AND account_id=?2 AND kind=?3",
        {*operation_id, account_id, records::serialize_local_op_kind(LocalOpKind::Send)},
        [](const Row& r) -> std::expected<OperationRow, SqlError> {
            auto payload = r.get<std::string>(0);
            if (!payload) return std::unexpected(std::move(payload.error()));
            auto state = r.get<std::string>(1);
            if (!state) return std::unexpected(std::move(state.error()));
            auto attempts = r.get<std::int64_t>(2);
            if (!attempts) return std::unexpected(std::move(attempts.error()));
            auto last_error = r.get<std::optional<std::string>>(3);
            if (!last_error) return std::unexpected(std::move(last_error.error()));
            return OperationRow{std::move(*payload), std::move(*state), *attempts, std::move(*last_error)};
        }));
    if (!operation) return std::unexpected(StoreError(std::move(operation.error())));
    if (!*operation) return std::unexpected(StoreError::invalid(texts::kSubmissionLinkInvalid));

    auto payload = records::deserialize_send_payload((*operation)->payload);
    if (!payload) return std::unexpected(std::move(payload.error()));
    // The reference must hold in both directions: if message 12 links to operation 40 but the
    // payload of 40 names draft 15, the pair is refused.
    if ((payload->version != 1 && payload->version != 2) || payload->draft_id != message_id || payload->revision == 0) {
        return std::unexpected(StoreError::invalid(texts::kInvalidQueuedSubmission));
    }
    const auto state = local_op_state_from_text((*operation)->state);
    const auto attempts = (*operation)->attempts;
    // The range is checked before the cast below, which would otherwise turn 4294967296 into 0
    // attempts. 4294967295 is the last accepted value.
    if (!state || attempts < 0 || attempts > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(StoreError::invalid(texts::kInvalidSubmissionState));
    }
    return QueuedSubmission{LocalId(*operation_id),
                            account_id,
                            message_id,
                            payload->revision,
                            std::move(payload->envelope),
                            payload->blob_ref,
                            payload->not_before,
                            payload->save_to_sent,
                            static_cast<std::uint32_t>(attempts),
                            *state,
                            (*operation)->last_error ? std::optional<contracts::UserText>(contracts::text_from_column(
                                                           std::move(*(*operation)->last_error)))
                                                     : std::nullopt};
}

// read_active_submission calls this again for the steps of a running send, so a draft changed
// between two steps stops the next one. It writes nothing; the context it returns describes the
// operation, the draft and its folder as they stand in this transaction.
std::expected<SubmissionContext, StoreError> validate_queued_submission(sqlite3& db, LocalId account_id,
                                                                        LocalId operation_id,
                                                                        const records::SendPayload& payload) {
    if (auto replayable = records::check_send_payload_replayable(payload); !replayable) {
        return std::unexpected(std::move(replayable.error()));
    }
    auto draft = read_managed_draft(db, payload.draft_id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    // A send needs the exact revision it froze: queued at revision 5, it is refused once the draft
    // is at 6. validate_queued_draft_upload is laxer and accepts a newer draft.
    if (draft->record.account_id != account_id || draft->revision != payload.revision) {
        return std::unexpected(StoreError::conflict(texts::kSubmissionSourceChanged));
    }
    struct Link {
        std::optional<std::string> submission;
        std::optional<std::string> remote_id;
    };
    auto link = query_first_row(
        db, "SELECT CAST(json_extract(sidecar_json,'$.submission') AS TEXT),remote_id FROM messages WHERE id=?1",
        {payload.draft_id}, [](const Row& r) -> std::expected<Link, SqlError> {
            auto submission = r.get<std::optional<std::string>>(0);
            if (!submission) return std::unexpected(std::move(submission.error()));
            auto remote_id = r.get<std::optional<std::string>>(1);
            if (!remote_id) return std::unexpected(std::move(remote_id.error()));
            return Link{std::move(*submission), std::move(*remote_id)};
        });
    if (!link) return std::unexpected(StoreError(std::move(link.error())));
    // The comparison is on text, matching the CAST in the query. A draft without a link compares
    // unequal as well, since an empty optional differs from any string, so a reopened draft stops
    // here.
    if (link->submission != operation_id.to_string()) {
        return std::unexpected(StoreError::conflict(texts::kSubmissionLinkChanged));
    }
    // The draft must still be filed in a drafts folder of this account that is not virtual,
    // otherwise no row is found and the step fails. The folder's remote id may be NULL and is then
    // passed on as an empty value.
    auto folder = query_value<std::optional<std::string>>(
        db, "SELECT remote_id FROM folders WHERE id=?1 AND account_id=?2 AND role='drafts' AND is_virtual=0",
        {draft->record.folder_id, account_id});
    if (!folder) return std::unexpected(StoreError(std::move(folder.error())));
    auto retained = blob_is_referenced(db, payload.blob_ref);
    if (!retained) return std::unexpected(StoreError(std::move(retained.error())));
    // Two conditions share one answer: the frozen bytes are still referenced, and the draft has a
    // remote id. Past this line link->remote_id is neither absent nor empty.
    if (!*retained || !link->remote_id || link->remote_id->empty()) {
        return std::unexpected(StoreError::conflict(texts::kSubmissionNeedsUpload));
    }
    contracts::Flags flags = draft->record.flags;
    flags.seen = true;
    std::optional<records::SendReceipt> receipt;
    // The receipt is passed on at Confirmed; at any other progress the context has none, whatever
    // the payload holds.
    if (payload.progress.state == SendProgressState::Confirmed) receipt = payload.progress.receipt;
    return SubmissionContext{account_id,
                             operation_id,
                             payload.draft_id,
                             payload.revision,
                             payload.blob_ref,
                             payload.envelope,
                             payload.save_to_sent,
                             std::move(link->remote_id),
                             std::move(*folder),
                             flags,
                             payload.progress.state,
                             std::move(receipt)};
}

std::expected<DraftUploadContext, StoreError> validate_queued_draft_upload(sqlite3& db, LocalId account_id,
                                                                           LocalOpKind kind,
                                                                           const records::DraftPayload& payload) {
    if (auto replayable = records::check_draft_payload_replayable(payload, kind, account_id); !replayable) {
        return std::unexpected(std::move(replayable.error()));
    }
    auto draft = read_managed_draft(db, payload.draft_id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    // A conflict needs an older draft: for an upload queued at revision 4, a draft at 6 passes and
    // one at 3 does not.
    if (draft->record.account_id != account_id || draft->revision < payload.revision) {
        return std::unexpected(StoreError::conflict(texts::kDraftNoLongerMatches));
    }
    // EXISTS yields a row in any case, so a moved draft, a changed remote folder id and a local
    // account all end as false rather than as a missing row. A folder with a NULL remote id cannot
    // match either.
    auto in_folder = query_value<bool>(
        db,
        "SELECT EXISTS(SELECT 1 FROM folders f JOIN accounts a ON a.id=f.account_id WHERE f.id=?1 AND "
        "f.account_id=?2 AND f.remote_id=?3 AND f.role='drafts' AND f.is_virtual=0 AND a.kind<>'local')",
        {draft->record.folder_id, account_id, payload.folder.remote_id});
    if (!in_folder) return std::unexpected(StoreError(std::move(in_folder.error())));
    if (!*in_folder) return std::unexpected(StoreError::conflict(texts::kQueuedDraftFolderChanged));
    auto mapping = load_message_remote_ref(db, payload.draft_id);
    if (!mapping) return std::unexpected(StoreError(std::move(mapping.error())));
    const bool uploaded = mapping->remote_id.has_value();
    // The two sides are equal in exactly the wrong cases: CreateDraft for a draft that already has
    // a remote id, and UpdateDraft for one that has none to update.
    if ((kind == LocalOpKind::CreateDraft) == uploaded) {
        return std::unexpected(StoreError::conflict(texts::kUnexpectedServerMapping));
    }
    auto retained = blob_is_referenced(db, payload.blob_ref);
    if (!retained) return std::unexpected(StoreError(std::move(retained.error())));
    if (!*retained) return std::unexpected(StoreError::conflict(texts::kDraftBytesNotRetained));
    // Revision and bytes come from the payload, not from the draft, which may be newer by now.
    return DraftUploadContext{account_id,
                              payload.draft_id,
                              payload.revision,
                              payload.version,
                              payload.blob_ref,
                              payload.folder,
                              payload.flags,
                              std::move(mapping->remote_id),
                              std::move(mapping->remote_rev)};
}

// Leaves the payload as it is. A progress of Submitting is what lets map_send_result_row go on
// reporting the delivery as unconfirmed.
std::expected<void, StoreError> fail_submission_attempt(sqlite3& db, LocalId account_id, LocalId operation_id) {
    auto failed = run_statement(
        db, "UPDATE local_ops SET state='failed',last_error=?3 WHERE id=?1 AND account_id=?2 AND state='inflight'",
        {operation_id, account_id, contracts::text_column(texts::kDeliveryNotConfirmed)});
    if (!failed) return std::unexpected(StoreError(std::move(failed.error())));
    if (*failed != 1) return std::unexpected(StoreError::conflict(texts::kSubmissionAttemptChanged));
    return {};
}

// Strict form of release_blob_reference: it demands that one reference was really given back.
// reopen_queued_send calls the lenient one because there the bytes may already be gone.
std::expected<void, StoreError> release_submission_bytes(sqlite3& db, const contracts::Fingerprint& hash) {
    auto released = release_blob_reference(db, hash);
    if (!released) return std::unexpected(StoreError(std::move(released.error())));
    if (*released != 1) return std::unexpected(StoreError::conflict(texts::kSubmissionBytesNotRetained));
    return {};
}

// Tests the link, not the operation's state, so a draft whose send has failed stays locked while
// the link is there. reopen_queued_send and fail_submission remove it.
std::expected<void, StoreError> ensure_draft_editable(sqlite3& db, LocalId message_id) {
    auto locked = query_value<bool>(db,
                                    "SELECT json_extract(sidecar_json,'$.submission') IS NOT NULL OR "
                                    "discarded<>0 OR pending_purge IS NOT "
                                    "NULL FROM messages WHERE id=?1",
                                    {message_id});
    if (!locked) return std::unexpected(StoreError(std::move(locked.error())));
    if (*locked) return std::unexpected(StoreError::conflict(texts::kDraftQueuedOrDiscarded));
    return {};
}

std::expected<void, StoreError> validate_draft_server_mapping(LocalId account_id, const contracts::RemoteRef& ref) {
    constexpr std::size_t kLimit = 4096;
    const bool id_valid =
        !ref.remote_id.empty() && ref.remote_id.size() <= kLimit && !records::has_control_character(ref.remote_id);
    const bool rev_valid =
        !ref.remote_rev || (ref.remote_rev->size() <= kLimit && !records::has_control_character(*ref.remote_rev));
    if (ref.account_id != account_id || !id_valid || !rev_valid) {
        return std::unexpected(StoreError::invalid(texts::kInvalidDraftServerMapping));
    }
    return {};
}

// The order of the branches decides the answer, because a row can satisfy several of them at once.
// A payload that does not parse is wrapped as a conversion failure, since a row mapper reports
// errors as SqlError.
std::expected<SendResultRow, SqlError> map_send_result_row(const Row& row) {
    auto payload_text = read_column<std::string>(row, "payload_json");
    if (!payload_text) return std::unexpected(std::move(payload_text.error()));
    auto payload = records::deserialize_send_payload(*payload_text);
    if (!payload) return std::unexpected(detail::conversion_failure(to_string(payload.error())));
    auto state = read_column<std::string>(row, "state");
    if (!state) return std::unexpected(std::move(state.error()));
    auto last_error = read_column<std::optional<std::string>>(row, "last_error");
    if (!last_error) return std::unexpected(std::move(last_error.error()));
    // The column may carry a text id beside the English (contracts::text_column), so it is reduced
    // to the English before it is compared with the texts below. NULL stays NULL.
    if (*last_error) **last_error = contracts::text_from_column(std::move(**last_error)).english();
    auto id = read_local_id(row, "id");
    if (!id) return std::unexpected(std::move(id.error()));

    const SendProgressState progress = payload->progress.state;
    SendResultRow result{*id, payload->draft_id, false, std::nullopt};
    if (*state == "done" && progress == SendProgressState::Confirmed) {
        result.ok = true;
    } else if (*last_error == texts::kSenderRefused) {
        // Tested before the progress, since fail_submission leaves the payload at Submitting and a
        // refusal would otherwise read as unconfirmed.
        result.error = texts::kSenderRefused;
    } else if (progress == SendProgressState::Submitting) {
        // Tested before cancellation: a send reopened after an unconfirmed failure has the cancel
        // text in last_error, yet its delivery is still unknown.
        result.error = texts::kDeliveryNotConfirmed;
    } else if (*last_error == texts::kSendCancelled) {
        result.error = texts::kSendCancelled;
    } else {
        // Also the answer for a send set aside by return_unsent_submission, which resets the
        // progress to Preparing; its stored reason is not repeated here.
        result.error = texts::kSendIncomplete;
    }
    return result;
}

}  // namespace quillpost::store
