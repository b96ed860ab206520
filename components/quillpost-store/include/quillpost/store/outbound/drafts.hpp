#pragma once
// Managed drafts on their way to the server: the rows a draft save writes (a new draft or the next revision of an
// existing one, with the upload it queues for accounts that keep mail on a server), and the completion of that
// upload. Blocking: call on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/managed_drafts.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/records/message_sidecar.hpp"
#include "quillpost/store/texts.hpp"

namespace quillpost::store {

class Store;

struct DraftSave {
    struct Existing {
        contracts::LocalId id;
        std::uint32_t expected_revision = 0;
    };
    std::optional<Existing> existing;  // none: a new draft
    // The draft's MIME bytes, already stored by the caller, who holds one reference on them (given back by the
    // caller when the save fails).
    contracts::Fingerprint blob_hash;
    MessageProjection snapshot;  // the bytes' fingerprint, flags and precise received time
    MessageEnvelope message;
    records::SearchDocument document;
};

// Writes the draft into `target` (a real Drafts folder, by role or shared role; NotFound otherwise) under its
// revision guard: a new draft gets revision 1, an existing one the expected revision plus one, and a save from an
// editor that saw an older revision is refused. For server accounts one upload is queued, holding its own
// reference on the bytes.
[[nodiscard]] std::expected<ManagedDraft, StoreError> save_draft_rows(Store& store, const contracts::Folder& target,
                                                                      const DraftSave& save);

// The held draft upload reached the server as `server_draft`: the draft carries that identity, the upload is done
// and its bytes are given back. Conflict when the draft moved on in a way the upload does not cover, or the
// operation is no longer in flight under the claimed attempt.
[[nodiscard]] std::expected<void, StoreError> complete_draft_upload(OutboundGuard& session,
                                                                    const contracts::RemoteRef& server_draft);

}  // namespace quillpost::store
