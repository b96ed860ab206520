#pragma once
// Messages of known bytes put into a JMAP mailbox: imports for transfers, drafts and the copy a submission sends.
// The server must end up holding exactly the caller's bytes (downloaded back and compared), and a repeat after any
// failure must not leave a second copy: an identical email already in the mailbox is found first, and the import
// is guarded by the Email state read before that search.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/provider/result.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/jmap/transport.hpp"

namespace quillpost::jmap {

// The most bytes one message import takes, whatever the server's upload limit.
inline constexpr std::uint64_t kMaxImportBytes = 104857600;
// The bounds of one duplicate search.
inline constexpr std::uint64_t kFingerprintPageSize = 200;
inline constexpr std::uint64_t kMaxFingerprintCandidates = 1000;
inline constexpr std::uint64_t kFingerprintBudgetBytes = 209715200;
// The bounds of the look for a batch's earlier copies together: past them, each is looked for on its own.
inline constexpr std::uint64_t kBatchLookupPageSize = 1000;
inline constexpr std::uint64_t kMaxBatchCandidates = 5000;

// An email of `target` whose raw bytes have the request's fingerprint, looked for among the emails of exactly its
// size (query pages of 200, at most 1,000 candidates and 200 MiB downloaded). Copies named in the request's
// `claimed` list, and (unless `drafts`) copies marked deleted, do not count.
[[nodiscard]] contracts::ProviderResult<std::optional<contracts::RemoteRef>> jmap_find_by_fingerprint(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& target,
    const contracts::ImportRequest& message, bool drafts, const contracts::CancelToken& cancel);

// Puts the message into `target`, verified. In draft mode an identical email found is only reused when it is a
// draft. `known_state` guards the import instead of a freshly read Email state. A server that stores other bytes
// than were sent gets its copy destroyed and the import fails with "Target changed the MIME bytes; do not remove
// the source message", so repeating the import never piles up copies.
[[nodiscard]] contracts::ProviderResult<contracts::ImportOutcome> jmap_import_email(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& target,
    const contracts::ImportRequest& message, const std::optional<std::string>& known_state, bool draft_mode,
    const contracts::CancelToken& cancel);

// The imports of a batch into `target`, verified as jmap_import_email verifies one: the uploads several at a time,
// one Email/import for as many as the server takes in one call, one Email/get of the new emails and their bytes
// downloaded back several at a time. The outcomes in the order given, up to the first that could not be sent or
// was not stored as sent (a failure of the first is the call's failure); copies after it that the server made stay
// for a retry to find by their content, except rewritten ones, which are destroyed. The repeats of a batch (those
// that may exist already) are looked for together first, by one query over their sizes and one download of each
// email of a size and Message-ID that fit, and the rest is imported beside the copies found; a batch whose look is
// too large for that goes one message at a time.
[[nodiscard]] contracts::ProviderResult<std::vector<contracts::ImportOutcome>> jmap_import_emails(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& target,
    std::span<const contracts::ImportRequest> messages, const contracts::CancelToken& cancel);

// Stores a draft in `drafts` and then retires `previous`, the server copy it replaces. The caller holds the
// provider's write lock.
[[nodiscard]] contracts::ProviderResult<contracts::RemoteRef> jmap_save_draft(
    contracts::LocalId local_account, const JmapConnection& connection, const contracts::RemoteRef& drafts,
    const contracts::MessageBytes& message, const std::optional<contracts::RemoteRef>& previous,
    const contracts::CancelToken& cancel);

// Whether the envelope can be submitted: a usable sender and 1 to 1,000 usable recipients.
[[nodiscard]] bool valid_send_envelope(const contracts::SmtpEnvelope& envelope);

}  // namespace quillpost::jmap
