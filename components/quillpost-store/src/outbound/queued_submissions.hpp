#pragma once
// The checks that the send queue, the claim and the submission steps share: the submission a draft links to, a
// claimed Send or draft upload checked against its draft, the failure of a submission whose outcome is unknown, the
// release of a submission's frozen bytes, the edit guard of queued drafts, and the send result of a finished row.
// All run on the caller's connection inside its transaction; none begins or ends one.

#include <expected>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/local_op.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/outbound/claimed_op.hpp"
#include "quillpost/store/outbound/submissions.hpp"
#include "quillpost/store/query.hpp"
#include "records/draft_payloads.hpp"
#include "records/send_payload.hpp"

namespace quillpost::store {

// Follows the draft's "$.submission" link (and "$.sent_submission" with `include_sent`); none without a link.
[[nodiscard]] std::expected<std::optional<QueuedSubmission>, StoreError> read_queued_submission(
    sqlite3& db, contracts::LocalId message_id, bool include_sent);

// Invalid for a payload no claim may replay, Conflict when the draft moved on since the send was queued.
[[nodiscard]] std::expected<SubmissionContext, StoreError> validate_queued_submission(
    sqlite3& db, contracts::LocalId account_id, contracts::LocalId operation_id, const records::SendPayload& payload);

// `kind` is CreateDraft or UpdateDraft. A draft saved again since the upload was queued still validates.
[[nodiscard]] std::expected<DraftUploadContext, StoreError> validate_queued_draft_upload(
    sqlite3& db, contracts::LocalId account_id, contracts::LocalOpKind kind, const records::DraftPayload& payload);

// Fails the in-flight Send as unconfirmed; Conflict when it is no longer in flight for the account.
[[nodiscard]] std::expected<void, StoreError> fail_submission_attempt(sqlite3& db, contracts::LocalId account_id,
                                                                      contracts::LocalId operation_id);

// Gives back one reference on the bytes; Conflict when none was held.
[[nodiscard]] std::expected<void, StoreError> release_submission_bytes(sqlite3& db,
                                                                       const contracts::Fingerprint& hash);

// Conflict while the draft is queued for sending, discarded or waiting for purge; a missing message is NoRow.
[[nodiscard]] std::expected<void, StoreError> ensure_draft_editable(sqlite3& db, contracts::LocalId message_id);

// A server identity handed in by the replay: of the account, a remote id of 1 to 4096 bytes and a revision of at
// most 4096 bytes, neither holding a control character. Invalid otherwise.
[[nodiscard]] std::expected<void, StoreError> validate_draft_server_mapping(contracts::LocalId account_id,
                                                                            const contracts::RemoteRef& ref);

// A row of the columns id, payload_json, state, last_error of a finished Send.
[[nodiscard]] std::expected<SendResultRow, SqlError> map_send_result_row(const Row& row);

}  // namespace quillpost::store
