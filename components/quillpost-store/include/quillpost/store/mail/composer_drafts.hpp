#pragma once
// The composer's side of managed drafts: reading a draft that may still be edited, saving a composed snapshot of
// it into the account's Drafts folder, and discarding it (hidden at once, removed from the server by the queued
// deletion whose completion is in deletion_completion.hpp). Blocking: call on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/support/mail_requests.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/outbound/drafts.hpp"
#include "quillpost/store/records/message_sidecar.hpp"

namespace quillpost::store {

class Store;

inline constexpr std::uint64_t kMaxDraftSnapshotBytes = 104'857'600;

// The composer's reading of the bytes it composed.
struct ComposedDraft {
    // Its folder is the server Drafts folder the draft is composed for (so also its account); its size is the
    // length of the bytes.
    contracts::MessageSummary summary;
    bool complete = false;  // the bytes read back as one whole message, nothing cut or repaired
};

struct DraftSnapshot {
    contracts::LocalId target_folder_id;
    std::optional<DraftSave::Existing> existing;  // none: a new draft
    MessageProjection projection;                 // the bytes, their fingerprint, flags and precise received time
    ComposedDraft composed;
    records::SearchDocument document;
};

// The draft and its editability read in one state of the database; nothing is written.
[[nodiscard]] std::expected<ManagedDraft, StoreError> get_editable_draft(Store& store, contracts::LocalId draft_id);

// Invalid "Invalid canonical draft snapshot" unless the snapshot is seen, a draft, not deleted, complete, at most
// 100 MiB, as long as the composer says and its fingerprint is that of its bytes; Invalid "Draft target must be
// this account's Drafts folder" unless the target is the real Drafts folder (own or shared) the draft was composed
// for. Then stores the bytes and saves the draft under its revision guard (drafts.hpp). The saved draft keeps the
// bytes' reference; a save that fails gives it back.
[[nodiscard]] std::expected<ManagedDraft, StoreError> save_draft_snapshot(Store& store, DraftSnapshot snapshot);

// Whether discard_draft can serve the account's drafts; false for a missing account.
[[nodiscard]] std::expected<bool, StoreError> account_discards_drafts(Store& store, contracts::LocalId account_id);

// Hides the draft at once and queues its deletion on the server (Exchange, Gmail, Graph and the maker's own
// service; Unsupported "Draft discard provider" otherwise), under the editor's revision (Conflict when another
// editor saved since). Answers the draft's account; a draft already discarded answers it again without writing,
// and a draft whose discard has completed answers none.
[[nodiscard]] std::expected<std::optional<contracts::LocalId>, StoreError> discard_draft(Store& store,
                                                                                        contracts::LocalId draft_id,
                                                                                        std::uint32_t expected_revision);

}  // namespace quillpost::store
