/*
 * Takes the lowest-numbered due row of one account's local_ops queue, checks it and turns it into
 * a typed operation ready to be replayed against the server. Each turn of the public claim runs
 * claim_step in a write transaction of its own: the row is read, decoded, judged by its kind and
 * marked in flight, or else failed. What the caller needs for the server goes out as a
 * ClaimedLocalOp, while the matching HeldOperation stays in the OutboundGuard, so that the row can
 * be settled later. A refusal that belongs to the row sets it aside and the loop moves on; a
 * failure that may pass ends the call with an error.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lookups/accounts.hpp"
#include "lookups/blob_references.hpp"
#include "lookups/messages.hpp"
#include "outbound/collaboration_target.hpp"
#include "outbound/flag_change_keys.hpp"
#include "outbound/outbound_changes.hpp"
#include "outbound/queued_submissions.hpp"
#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/json/encoding.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"
#include "quillpost/store/mail/sync_support.hpp"
#include "quillpost/store/outbound/replay_queue.hpp"
#include "quillpost/store/texts.hpp"
#include "quillpost/store/transaction.hpp"
#include "records/draft_payloads.hpp"
#include "records/enum_columns.hpp"
#include "records/local_ops.hpp"
#include "records/send_payload.hpp"
#include "records/trash_collaboration.hpp"
#include "row_mapping.hpp"
#include "startup_repairs.hpp"

namespace quillpost::store {

using contracts::LocalId;
using contracts::LocalOpKind;
using contracts::RemoteRef;
namespace {

// The row as stored, before any of it is trusted.
struct QueueRow {
    // The fields are filled by position, so their order and types must follow the column list of
    // both SELECT statements that read this struct: id, kind, payload_json, attempts, created_at.
    std::int64_t id = 0;
    std::string kind;
    std::string payload;
    std::int64_t attempts = 0;
    std::int64_t created_at = 0;
};

// A row that passed its checks, in two halves: `op` goes to the caller and `held` into the guard.
// The judging functions leave `held.attempt` unset; claim_step fills it in once the row is marked
// in flight.
struct Judged {
    ClaimedLocalOp op;
    HeldOperation held;
};

// The row's columns after their range and format checks. The payload is left out because its
// format depends on the kind, so each judging function parses it from the QueueRow itself.
struct Decoded {
    LocalId id;
    LocalOpKind kind{};
    std::uint32_t attempts = 0;
    contracts::DateTime created_at;
};

// What one transaction of the claim did.
struct Claimed {
    ClaimedLocalOp op;
    HeldOperation held;
};
// The queue has no due row for the account; the public claim then returns an empty optional, not
// an error.
struct NothingDue {};
// The row was failed for good in this transaction. The public claim passes the reason on and goes
// round again for the next row.
struct SetAside {
    contracts::Text reason;
};
// A send was failed because its outcome is unknown. Unlike SetAside this ends the claim, so that
// the caller hears of it at once.
struct Unconfirmed {};
using ClaimStep = std::variant<Claimed, NothingDue, SetAside, Unconfirmed>;

// Two layers of result: an error means the query or the column conversion failed, while an empty
// optional means that nothing is due. Ordering by id replays changes in the order they were
// queued.
[[nodiscard]] std::expected<std::optional<QueueRow>, StoreError> next_row(sqlite3& db, LocalId account_id) {
    // The text is put together on the first call and reused after that; the account is bound as a
    // parameter, so one statement serves every account.
    static const std::string sql =
        "SELECT id,kind,payload_json,attempts,created_at FROM local_ops WHERE account_id=?1 "
        "AND " +
        std::string(kDueLocalOpCondition) + " ORDER BY id LIMIT 1";
    auto row = query_optional_row(query_first_row(db, sql, {account_id}, [](const Row& r) {
        return read_positional_row<QueueRow, std::int64_t, std::string, std::string, std::int64_t, std::int64_t>(r);
    }));
    if (!row) return std::unexpected(StoreError(std::move(row.error())));
    return std::move(*row);
}

// Rejects column values that later code could not represent. The 0 and 3 in the range errors are
// the positions of id and attempts in the SELECT, so they must change if the column list does.
[[nodiscard]] std::expected<Decoded, StoreError> decode_row(const QueueRow& row) {
    if (row.id < 1) return std::unexpected(StoreError(SqlError{sql::IntegerRange{0, row.id}}));
    auto kind = records::parse_quoted_column_text<LocalOpKind>(row.kind);
    if (!kind) return std::unexpected(StoreError(detail::conversion_failure(kind.error().message())));
    // The check has to come before the cast below, which would wrap: 4294967296 would turn into 0
    // attempts without notice.
    if (row.attempts < 0 || row.attempts > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(StoreError(SqlError{sql::IntegerRange{3, row.attempts}}));
    }
    auto created = utc_from_unix_seconds(row.created_at);
    if (!created) return std::unexpected(StoreError(std::move(created.error())));
    return Decoded{LocalId(row.id), *kind, static_cast<std::uint32_t>(row.attempts), *created};
}

// Whether a refusal belongs to the row itself, so that trying again can never succeed; failures of the database,
// the pools and the file system may pass and leave the row as it was.
bool refusal_is_permanent(const StoreError& error) {
    switch (error.kind()) {
        case StoreErrorKind::Invalid:
        case StoreErrorKind::Conflict:
        case StoreErrorKind::Json:
        case StoreErrorKind::NotFound:
        case StoreErrorKind::Forbidden:
        case StoreErrorKind::Unsupported:
            return true;
        // An SQL error is split by its cause: an engine failure comes from the database and may
        // pass, while the others concern the stored value. A row with attempts -1 gives an
        // IntegerRange error, so it is refused for good and does not block the queue.
        case StoreErrorKind::Sql:
            return !error.sql()->is<sql::Engine>();
        // Kinds not listed count as passing, so a new error kind leaves the row queued until it is
        // added above.
        default:
            return false;
    }
}

// Builds one target list from the messages named in the payload, followed by the server copies of
// the drafts it touches. It is used for the claimed row and again for each row that may be joined
// to it, so it must not write anything.
[[nodiscard]] std::expected<Judged, StoreError> judge_flag_change(sqlite3& db, LocalId account_id, const QueueRow& row,
                                                                  const Decoded& decoded) {
    auto payload = records::deserialize_flag_payload(row.payload);
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (auto valid = records::check_flag_payload_replayable(*payload, account_id); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    auto drafts = records::flag_draft_server_copies(db, *payload, account_id);
    if (!drafts) return std::unexpected(std::move(drafts.error()));
    // The messages are moved out only after flag_draft_server_copies has read the whole payload.
    // The patch is a separate member and is still intact when it is copied below.
    std::vector<RemoteRef> targets = std::move(payload->messages);
    for (auto& draft : *drafts) targets.push_back(std::move(draft));
    HeldOperation held{.operation_id = decoded.id};
    return Judged{claimed::FlagChange{std::move(targets), payload->patch, decoded.created_at}, std::move(held)};
}

// A deletion row holds one of two payload shapes: a plain list of server messages, or the discard
// of a local draft. The shape is tested first because each has its own parser, checks and claimed
// type; both are marked as a deletion in the held half.
[[nodiscard]] std::expected<Judged, StoreError> judge_deletion(sqlite3& db, LocalId account_id, const QueueRow& row,
                                                               const Decoded& decoded) {
    HeldOperation held{.operation_id = decoded.id, .deletion = true};
    if (records::is_message_deletion_list(row.payload)) {
        auto targets = records::parse_remote_ref_list(row.payload);
        if (!targets) return std::unexpected(std::move(targets.error()));
        if (auto valid = records::check_message_deletion_list(*targets, account_id); !valid) {
            return std::unexpected(std::move(valid.error()));
        }
        return Judged{claimed::Deletion{std::move(*targets)}, std::move(held)};
    }
    auto payload = records::deserialize_draft_discard_payload(row.payload);
    if (!payload) return std::unexpected(std::move(payload.error()));
    if (auto valid = records::check_draft_discard_replayable(*payload); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    // A discard names a local draft, whose state may have changed since it was queued, so the
    // draft is read again here instead of relying on the payload.
    auto draft = read_managed_draft(db, payload->draft_id);
    if (!draft) return std::unexpected(std::move(draft.error()));
    auto discarded = message_is_discarded(db, payload->draft_id);
    if (!discarded) return std::unexpected(StoreError(std::move(discarded.error())));
    // The payload check above is not given the account, so ownership is compared here. A draft
    // that is no longer discarded must not be deleted on the server either; both cases are a
    // conflict and set the row aside.
    if (draft->record.account_id != account_id || !*discarded) {
        return std::unexpected(StoreError::conflict(texts::kDiscardedDraftChanged));
    }
    auto remote_id = load_message_remote_id(db, payload->draft_id);
    if (!remote_id) return std::unexpected(StoreError(std::move(remote_id.error())));
    // Without a server id there is nothing to address on the server. A missing id and an empty one
    // are treated alike.
    if (!*remote_id || (*remote_id)->empty()) {
        return std::unexpected(StoreError::conflict(texts::kDraftUploadBeforeDiscard));
    }
    // The claimed operation carries just the server reference, so the local draft id is kept here
    // for whoever settles the claim.
    held.discarded_draft = payload->draft_id;
    return Judged{claimed::DraftDiscard{{RemoteRef{account_id, std::move(**remote_id), std::nullopt}}},
                  std::move(held)};
}

// Serves both creating and updating a draft; the kind is passed on so that the validation can tell
// them apart.
[[nodiscard]] std::expected<Judged, StoreError> judge_draft_upload(sqlite3& db, LocalId account_id, const QueueRow& row,
                                                                   const Decoded& decoded) {
    auto payload = records::deserialize_draft_payload(row.payload);
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto upload = validate_queued_draft_upload(db, account_id, decoded.kind, *payload);
    if (!upload) return std::unexpected(std::move(upload.error()));
    // The upload is copied into the held half before the next line moves it into the claimed one.
    // Swapping the two would leave the guard with a moved-from value.
    HeldOperation held{.operation_id = decoded.id, .draft_upload = *upload};
    return Judged{claimed::DraftUpload{std::move(*upload)}, std::move(held)};
}

// Covers renaming and deleting folders and emptying the trash. The account kind is loaded as text
// and decoded first, because the replay check takes it into account along with the row's own id.
[[nodiscard]] std::expected<Judged, StoreError> judge_trash(sqlite3& db, LocalId account_id, const QueueRow& row,
                                                            const Decoded& decoded) {
    auto operation = records::deserialize_trash_operation(row.payload);
    if (!operation) return std::unexpected(std::move(operation.error()));
    auto kind_text = load_account_kind(db, account_id);
    if (!kind_text) return std::unexpected(StoreError(std::move(kind_text.error())));
    auto account_kind = decode_store_enum<contracts::AccountKind>(*kind_text);
    if (!account_kind) return std::unexpected(StoreError(std::move(account_kind.error())));
    if (auto valid = records::check_trash_operation_replayable(db, *operation, decoded.kind, account_id,
                                                               *account_kind, decoded.id);
        !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    HeldOperation held{.operation_id = decoded.id, .trash = *operation};
    return Judged{claimed::Trash{std::move(*operation)}, std::move(held)};
}

// Checks the payload by itself first, then resolves it against the current database. The resolved
// target, not the parsed payload, goes into both halves, and it is what completing the replay
// later works from.
[[nodiscard]] std::expected<Judged, StoreError> judge_collaboration(sqlite3& db, LocalId account_id,
                                                                    const QueueRow& row, const Decoded& decoded) {
    auto operation = records::deserialize_collaboration_operation(row.payload);
    if (!operation) return std::unexpected(std::move(operation.error()));
    if (auto valid = records::check_collaboration_replayable(*operation, decoded.kind, account_id); !valid) {
        return std::unexpected(std::move(valid.error()));
    }
    auto target = read_collaboration_replay_target(db, account_id, *operation);
    if (!target) return std::unexpected(std::move(target.error()));
    HeldOperation held{.operation_id = decoded.id, .collaboration = *target};
    return Judged{claimed::Collaboration{std::move(*target)}, std::move(held)};
}

// Judges the row by its kind; every check runs inside the claim's transaction and only reads.
[[nodiscard]] std::expected<Judged, StoreError> judge(sqlite3& db, LocalId account_id, const QueueRow& row,
                                                      const Decoded& decoded) {
    // Runs before the switch because the default branch hands every kind not named there to
    // judge_collaboration.
    if (auto replayable = records::check_replayable_kind(decoded.kind); !replayable) {
        return std::unexpected(std::move(replayable.error()));
    }
    switch (decoded.kind) {
        case LocalOpKind::SetFlags:
            return judge_flag_change(db, account_id, row, decoded);
        case LocalOpKind::Delete:
            return judge_deletion(db, account_id, row, decoded);
        case LocalOpKind::CreateDraft:
        case LocalOpKind::UpdateDraft:
            return judge_draft_upload(db, account_id, row, decoded);
        case LocalOpKind::RenameFolder:
        case LocalOpKind::DeleteFolder:
        case LocalOpKind::EmptyTrash:
            return judge_trash(db, account_id, row, decoded);
        case LocalOpKind::Send:
            break;  // judged by the caller: a send may be failed instead of claimed
        default:
            return judge_collaboration(db, account_id, row, decoded);
    }
    // Send alone leaves the switch and gets here. claim_step has by then dealt with sends whose
    // progress is Submitting, so what remains is validated as a fresh or repeated submission.
    auto payload = records::deserialize_send_payload(row.payload);
    if (!payload) return std::unexpected(std::move(payload.error()));
    auto submission = validate_queued_submission(db, account_id, decoded.id, *payload);
    if (!submission) return std::unexpected(std::move(submission.error()));
    HeldOperation held{.operation_id = decoded.id, .submission = *submission};
    return Judged{claimed::Submission{std::move(*submission)}, std::move(held)};
}

// How many rows behind the claimed one are looked at for joining in one claim.
constexpr std::int64_t kJoinedFlagRowsLooked = 400;

// Joins to a claimed flag change the flag changes queued right behind it with the same patch, so that the server
// takes them as one: one selection of each mailbox and its UID sets for all of them, where each row alone would
// select and search again. Joining stops at the first row of another kind or patch, so that no change overtakes one
// queued before it, and at a row the claim would refuse, which is then judged alone. The joined rows are marked in
// flight with the claimed one and settled with it; a claim after a restart joins them again.
[[nodiscard]] std::expected<void, StoreError> join_following_flag_changes(sqlite3& db, LocalId account_id,
                                                                          const QueueRow& first, Judged& judged) {
    // The caller must pass a judged SetFlags row; std::get throws for any other alternative. The
    // reference points into `judged`, so joined targets land directly in the operation that will
    // be returned.
    auto& change = std::get<claimed::FlagChange>(judged.op);
    static const std::string sql = "SELECT id,kind,payload_json,attempts,created_at FROM local_ops WHERE account_id=?1 "
                                   "AND id>?2 AND " +
                                   std::string(kDueLocalOpCondition) + " ORDER BY id LIMIT ?3";
    // Starts strictly after the claimed row's id, so that row cannot be joined to itself, and
    // reads at most 400 rows.
    auto rows = query_rows(db, sql, {account_id, first.id, kJoinedFlagRowsLooked}, [](const Row& r) {
        return read_positional_row<QueueRow, std::int64_t, std::string, std::string, std::int64_t, std::int64_t>(r);
    });
    if (!rows) return std::unexpected(StoreError(std::move(rows.error())));
    // The joined rows are marked in flight together, each with its next attempt, in the claim's transaction.
    std::vector<std::int64_t> joined_ids;
    for (const QueueRow& row : *rows) {
        auto decoded = decode_row(row);
        if (!decoded || decoded->kind != LocalOpKind::SetFlags) break;
        auto follower = judge_flag_change(db, account_id, row, *decoded);
        // An error here is dropped on purpose of the loop's rule: joining is optional, so the row
        // stays queued as it was and the next claim judges it and reports the reason.
        if (!follower) break;
        auto& joined = std::get<claimed::FlagChange>(follower->op);
        // The limit counts targets, not rows, and is tested before anything is moved. A follower
        // that brings the sum exactly to the limit still joins; one that would pass it is left
        // whole for a later claim, never split.
        if (joined.patch != change.patch || change.targets.size() + joined.targets.size() > kMaxClaimedFlagTargets) {
            break;
        }
        // Worked out before the targets are moved, so that a row without a valid next attempt adds
        // nothing to the change. The targets, the id and the held entry below must be added
        // together, or the server would get changes whose rows are not settled.
        auto attempt = records::next_replay_attempt(decoded->attempts);
        if (!attempt) break;
        std::ranges::move(joined.targets, std::back_inserter(change.targets));
        joined_ids.push_back(row.id);
        judged.held.joined_flag_changes.emplace_back(decoded->id, *attempt);
    }
    if (judged.held.joined_flag_changes.empty()) return {};
    // Each joined row was read in this transaction with the attempts its next attempt follows.
    auto marked = run_statement(db,
                                "UPDATE local_ops SET state='inflight',attempts=attempts+1,last_error=NULL WHERE id IN "
                                "(SELECT value FROM json_each(?1))",
                                {contracts::json::write_json(joined_ids)});
    if (!marked) return std::unexpected(StoreError(std::move(marked.error())));
    return {};
}

// Fails a row that can never be replayed, with `reason` for the user, and undoes what its queueing hid or held:
// the pending-purge marks naming it are cleared (the local view comes back), a flag change makes the account read
// the server's flags again, and a draft upload gives back its reference on the draft's bytes.
[[nodiscard]] std::expected<void, StoreError> set_aside(sqlite3& db, LocalId account_id, const QueueRow& row,
                                                        std::optional<LocalOpKind> kind, contracts::Text reason,
                                                        std::vector<StoreChange>& changes) {
    // Everything here runs in the caller's transaction, so the failed state and the undoing of the
    // row's effects are stored together. `kind` is empty when the row could not be decoded.
    auto failed = run_statement(db, "UPDATE local_ops SET state='failed',last_error=?2 WHERE id=?1",
                                {row.id, contracts::text_column(reason)});
    if (!failed) return std::unexpected(StoreError(std::move(failed.error())));
    // Matching on this row's id leaves alone the marks that other queued operations put on
    // messages of the same account.
    auto messages_kept = run_statement(
        db, "UPDATE messages SET pending_purge=NULL WHERE account_id=?1 AND pending_purge=?2", {account_id, row.id});
    if (!messages_kept) return std::unexpected(StoreError(std::move(messages_kept.error())));
    auto folders_kept = run_statement(
        db, "UPDATE folders SET pending_purge=NULL WHERE account_id=?1 AND pending_purge=?2", {account_id, row.id});
    if (!folders_kept) return std::unexpected(StoreError(std::move(folders_kept.error())));
    // Clearing marks changes which messages and folders count as present, so the counts are
    // rebuilt and the folder change announced. When neither statement touched a row, both are
    // skipped.
    if (*messages_kept + *folders_kept > 0) {
        if (auto counted = recount_folder_counts(db, account_id); !counted) {
            return std::unexpected(StoreError(std::move(counted.error())));
        }
        changes.push_back(folders_change(account_id));
    }
    // Comparing an empty optional with a value gives false, so a row of unknown kind skips this
    // and the kind-specific steps below.
    if (kind == LocalOpKind::SetFlags) {
        auto forgotten = run_statement(db, "UPDATE folders SET sync_token=NULL WHERE account_id=?1", {account_id});
        if (!forgotten) return std::unexpected(StoreError(std::move(forgotten.error())));
    }
    if (kind == LocalOpKind::CreateDraft || kind == LocalOpKind::UpdateDraft) {
        // A payload that cannot be parsed names no blob, so there is no reference to release. The
        // row is still set aside, since an unreadable payload may be the very reason for it.
        if (auto payload = records::deserialize_draft_payload(row.payload)) {
            auto released = release_blob_reference(db, payload->blob_ref);
            if (!released) return std::unexpected(StoreError(std::move(released.error())));
        }
    }
    // The draft can be announced only if the payload tells which one it is; the failed send itself
    // is announced either way, as its id comes from the row.
    if (kind == LocalOpKind::Send) {
        if (auto payload = records::deserialize_send_payload(row.payload)) {
            changes.push_back(message_change(account_id, payload->draft_id));
        }
        changes.push_back(send_result_change(account_id, LocalId(row.id)));
    }
    return {};
}

// Gives the user a general text when the error brings no English wording of its own.
contracts::Text set_aside_reason(const StoreError& error) {
    const contracts::Text text = error.text();
    return text.english().empty() ? texts::kUnreadableOperation : text;
}

// One transaction of the claim: claims the next row, or fails it as unconfirmed or sets it aside.
[[nodiscard]] std::expected<ClaimStep, StoreError> claim_step(sqlite3& db, LocalId account_id,
                                                              std::vector<StoreChange>& changes) {
    auto row = next_row(db, account_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return NothingDue{};
    const QueueRow& queued = **row;

    // Common exit for each failed check. An error that may pass is returned before anything is
    // written, so the row stays due; a permanent one fails the row and gives SetAside as a
    // success, which lets the transaction keep that change.
    auto refuse = [&](const StoreError& error, std::optional<LocalOpKind> kind) -> std::expected<ClaimStep, StoreError> {
        if (!refusal_is_permanent(error)) return std::unexpected(error);
        const contracts::Text reason = set_aside_reason(error);
        if (auto aside = set_aside(db, account_id, queued, kind, reason, changes); !aside) {
            return std::unexpected(std::move(aside.error()));
        }
        return SetAside{reason};
    };

    auto decoded = decode_row(queued);
    // The kind is passed as empty even if it was the attempts or the date that failed to decode.
    if (!decoded) return refuse(decoded.error(), std::nullopt);

    // A send that reached its submission may have been delivered: it is failed as unconfirmed, never sent again.
    if (decoded->kind == LocalOpKind::Send) {
        // A payload that does not parse is not refused here; it falls through to judge, which
        // parses it again and refuses it with the proper error.
        auto payload = records::deserialize_send_payload(queued.payload);
        if (payload && payload->progress.state == records::SendProgressState::Submitting) {
            if (auto failed = fail_submission_attempt(db, account_id, decoded->id); !failed) {
                return refuse(failed.error(), decoded->kind);
            }
            changes.push_back(message_change(account_id, payload->draft_id));
            changes.push_back(send_result_change(account_id, decoded->id));
            // Returned as a value and not as an error, so that the failed state just written is
            // kept.
            return Unconfirmed{};
        }
    }

    auto judged = judge(db, account_id, queued, *decoded);
    if (!judged) return refuse(judged.error(), decoded->kind);
    std::optional<FlagChangeKeys> change_keys;
    if (decoded->kind == LocalOpKind::SetFlags) {
        // Loaded before the row is marked, so that a failure here can still go through `refuse`.
        // The keys are applied further down, once the target list is complete.
        auto keys = FlagChangeKeys::of_account(db, account_id);
        if (!keys) return refuse(keys.error(), decoded->kind);
        change_keys = *keys;
    }
    auto attempt = records::next_replay_attempt(decoded->attempts);
    if (!attempt) return refuse(attempt.error(), decoded->kind);
    // A send keeps the reason its last attempt failed with, so that the Outbox says why while it is tried again.
    auto marked = run_statement(db,
                                "UPDATE local_ops SET state='inflight',attempts=?1,last_error=CASE WHEN kind=?3 THEN "
                                "last_error END WHERE id=?2",
                                {*attempt, decoded->id, records::serialize_local_op_kind(LocalOpKind::Send)});
    if (!marked) return std::unexpected(StoreError(std::move(marked.error())));
    // The same number as was written to the row. Settling a collaboration compares it with the
    // stored attempts, so a claim that no longer matches its row is noticed.
    judged->held.attempt = *attempt;
    if (decoded->kind == LocalOpKind::SetFlags) {
        if (auto joined = join_following_flag_changes(db, account_id, queued, *judged); !joined) {
            return std::unexpected(std::move(joined.error()));
        }
        // Must follow the joining, so that the targets of the joined rows are fitted together with
        // those of the claimed one.
        change_keys->fit(std::get<claimed::FlagChange>(judged->op).targets);
    }
    return Claimed{std::move(judged->op), std::move(judged->held)};
}

}  // namespace

// Returns an empty optional when nothing is due, SubmissionUnconfirmed for a send of unknown
// outcome, or a claimed operation that the guard then holds until it is settled.
// `set_aside_reasons` may be null when the caller does not want the reasons.
std::expected<std::optional<ClaimedLocalOp>, StoreError> claim_next_local_op(
    OutboundGuard& session, std::vector<contracts::UserText>* set_aside_reasons) {
    // The guard holds one claim at a time. Taking a second would overwrite the first and leave its
    // row in flight with nobody to settle it.
    if (session.held()) return std::unexpected(StoreError::conflict(texts::kReplayStillActive));
    const LocalId account_id = session.account_id();
    // Each row set aside ends its own transaction, so the rows behind it are judged afresh; the loop ends because
    // every turn fails one row or returns.
    for (;;) {
        auto step = write_transaction(session.store(), [&](sqlite3& db, std::vector<StoreChange>& changes) {
            return claim_step(db, account_id, changes);
        });
        // Rows set aside in earlier turns remain failed even when a later turn ends in an error,
        // and their reasons are already in the caller's list.
        if (!step) return std::unexpected(std::move(step.error()));
        if (auto* aside = std::get_if<SetAside>(&*step)) {
            if (set_aside_reasons != nullptr) set_aside_reasons->emplace_back(aside->reason);
            continue;
        }
        if (std::holds_alternative<NothingDue>(*step)) return std::optional<ClaimedLocalOp>();
        if (std::holds_alternative<Unconfirmed>(*step)) {
            // The guard stays empty here: the row is already failed, so there is nothing left to
            // settle.
            return std::optional<ClaimedLocalOp>(claimed::SubmissionUnconfirmed{});
        }
        auto& claimed_op = std::get<Claimed>(*step);
        // Filled only after the transaction has succeeded, so the guard does not name a row whose
        // claim was not stored.
        session.held() = std::move(claimed_op.held);
        return std::optional<ClaimedLocalOp>(std::move(claimed_op.op));
    }
}

}  // namespace quillpost::store
