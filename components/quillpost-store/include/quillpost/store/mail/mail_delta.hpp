#pragma once
// Writing what a mail server reported about an account's folders: new messages (headers only), new flags and
// keywords of known ones, messages gone from a folder, and each folder's next checkpoint. Everything of one call is
// one transaction, under guards that keep server data from overtaking local work still owed to the server and
// from overwriting a checkpoint another writer moved. Only what differs from the stored state is written, so the
// same delta applied again writes and announces nothing.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/clock.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/content_cache/cache_policy.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/records/message_sidecar.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::size_t kMaxDeltaFolders = 50'000;
inline constexpr std::size_t kMaxImapCheckpointBytes = 8'388'608;  // IMAP checkpoints carry per-message state
inline constexpr std::size_t kMaxCheckpointBytes = 65'536;
inline constexpr std::size_t kMaxInboxPreview = 50;

struct FolderSyncItem {
    contracts::MailDelta delta;
    contracts::LocalId folder_id;
    // The folder's checkpoint as the round read it; none for a folder never synchronised.
    std::optional<std::string> expected_token;
};

enum class MailDeltaMode {
    Commit,   // store the deltas and move the checkpoints
    Staging,  // store slices of a large delta, in order (several may be of one folder); checkpoints and counts wait
              // for the commit
    Preview,  // the first messages of an empty account's inbox (only through apply_inbox_preview)
};

// Announces, after the commit, the changed messages (ascending), the deleted ones (in removal order) and, except
// while staging, the folders of the call. With a plan (a round under a device mail period) the plan must be of
// `account_id` (Invalid) and its period and generation still those stored (Conflict), checked inside the
// transaction so that a period changed during the round never lets its mail in.
//
// A call that writes many removals (another client expunged thousands) takes a while: `removal_progress`, when set,
// is told how many of its removals are written (first 0, then every 100, and the total), from inside the
// transaction on the writer's thread. A commit's removals give way to a flag change of the user's that waits for the
// writer meanwhile (queue_message_flags): the call then ends as one the user's work came due before (Conflict,
// kOutboundBeforeInbound), nothing of it written, and the change takes the writer at once.
using RemovalProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
[[nodiscard]] std::expected<void, StoreError> apply_remote_mail_delta(
    Store& store, const contracts::Clock& clock, contracts::LocalId account_id, std::span<const FolderSyncItem> items,
    MailDeltaMode mode, const std::optional<MobileMailPlan>& plan = std::nullopt,
    const RemovalProgress& removal_progress = {});

// Up to 50 newest messages of the inbox of an account that holds no mail and no checkpoint yet.
[[nodiscard]] std::expected<void, StoreError> apply_inbox_preview(Store& store, const contracts::Clock& clock,
                                                                  contracts::LocalId folder_id,
                                                                  std::span<const contracts::MessageSummary> messages);

// True when the account holds no message and no folder has a checkpoint.
[[nodiscard]] std::expected<bool, StoreError> account_has_no_mail_state(Store& store, contracts::LocalId account_id);

// Clears every folder checkpoint of the account the first time it is called for that account, never again.
[[nodiscard]] std::expected<void, StoreError> request_full_resync(Store& store, contracts::LocalId account_id);

// The terms the message was indexed with (a body stored in the cache reads them inside its own transaction).
[[nodiscard]] std::expected<records::SearchDocument, StoreError> read_cached_search_terms(Store& store,
                                                                                        contracts::LocalId message_id);

}  // namespace quillpost::store
