#pragma once
// Steps shared by the draft, send and claim flows, on the caller's connection and inside its transaction: loading a
// managed draft that may still be edited, and replacing a message's content columns after new MIME bytes were
// stored for it.

#include <cstdint>
#include <expected>

#include "quillpost/contracts/datetime.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/message.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

struct ManagedDraft {
    contracts::Message record;  // with its precise received time; its folder is its own
    contracts::LocalId id;
    std::uint32_t revision = 0;
};

// NotFound without the row; Conflict "Message is not a managed draft" without a revision and "Draft is not
// editable" unless the draft format is 1, the revision is not 0, the draft flag is set and the deleted flag clear.
// A version outside 0..255 or a revision outside 32 bits is a storage error (Sql).
[[nodiscard]] std::expected<ManagedDraft, StoreError> read_managed_draft(sqlite3& db, contracts::LocalId message_id);

struct StoredContent {
    std::uint64_t size = 0;
    contracts::DateTime received_at;
};
// The message's content address becomes `fingerprint` and its body counts as cached. Its thread takes the subject
// as its normalised subject and the received time as its newest time unless it already holds a newer one. A
// missing message changes nothing; blob references are the caller's.
[[nodiscard]] std::expected<void, StoreError> update_message_content(sqlite3& db, contracts::LocalId message_id,
                                                                     const contracts::Fingerprint& fingerprint,
                                                                     const StoredContent& content,
                                                                     const MessageEnvelope& parsed);

}  // namespace quillpost::store
