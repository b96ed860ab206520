#pragma once
// The local row of a transfer's verified destination copy: a new message of the destination account, or the
// canonical content and the source's metadata given to the row the destination's sync already brought in.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/folder.hpp"
#include "quillpost/contracts/model/importance.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/mail/message_store.hpp"
#include "quillpost/store/records/message_sidecar.hpp"

namespace quillpost::store {

class Store;

struct DestinationCopy {
    contracts::RemoteRef destination;  // the receipt: destination account, server id and revision
    contracts::LocalId job_id;         // a row held in flight by this job is not busy
    // The staged MIME as the transfer holds it; its fingerprint is already a blob the caller holds one reference of.
    MessageProjection staged;
    contracts::Folder folder;  // where the copy was placed
    records::SearchDocument document;
    MessageEnvelope envelope;
    bool rewrite_attachments = false;  // take the attachment list from the envelope
    contracts::Importance importance = contracts::Importance::Normal;
    std::vector<contracts::LocalId> categories;
    std::optional<std::int64_t> followup_due;
    bool followup_done = false;
};

struct DestinationRow {
    contracts::LocalId message_id;
    // True when the row took over the caller's reference (a new row, or one that had no body); otherwise the
    // caller gives it back.
    bool content_written = false;
};

// A row held by another job, an open draft or a queued submission is refused, and so is one holding other content.
// Follow-up and importance the row already has are kept. Repeating the call leaves one row.
[[nodiscard]] std::expected<DestinationRow, StoreError> replace_destination_message(Store& store,
                                                                                  const DestinationCopy& copy);
// The same inside the caller's write transaction, its change added to `changes`; a failure leaves the transaction
// to be rolled back.
[[nodiscard]] std::expected<DestinationRow, StoreError> replace_destination_message_on(sqlite3& db,
                                                                                     const DestinationCopy& copy,
                                                                                     std::vector<StoreChange>& changes);

// What the verification answers whatever the MIME parser reported.
[[nodiscard]] StoreError destination_mime_parse_error();

}  // namespace quillpost::store
