#pragma once
// Taking single messages out of the store for good, on the caller's connection inside its write transaction.

#include <expected>
#include <span>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"

namespace quillpost::store {

// Removes the message's index entry with exactly the terms its sidecar keeps, the row, one reference of its blob
// (never below 0) and its thread once no message refers to it. A sidecar without terms is refused with
// `missing_terms` and nothing is removed; a missing message is the NoRow failure.
[[nodiscard]] std::expected<void, StoreError> purge_message_row(sqlite3& db, contracts::LocalId message_id,
                                                                StaticText missing_terms);

// purge_message_row for each of `message_ids` (distinct), their rows and the threads left empty removed in one
// statement each: a message's own DELETE, with the checks of every table that refers to messages, cost about three
// times its share of one for them all. A sidecar without terms is refused with `missing_terms` before anything is
// removed of that message; a missing message is the NoRow failure. `missing_terms` names the refusal's kind too.
[[nodiscard]] std::expected<void, StoreError> purge_message_rows(sqlite3& db,
                                                                 std::span<const contracts::LocalId> message_ids,
                                                                 const StoreError& missing_terms);

enum class ServerDeletion {
    Untouched,          // a queued send: the server's copy is not its truth
    MembershipDropped,  // the message lives on in another real folder
    Deleted,
};

// The server no longer lists the message in `folder_id`. A message filed in other real folders only loses this
// one (the lowest-numbered remaining folder becomes its home); otherwise it is purged, unless local work still
// refers to it.
[[nodiscard]] std::expected<ServerDeletion, StoreError> apply_server_message_deletion(sqlite3& db,
                                                                                      contracts::LocalId folder_id,
                                                                                      contracts::LocalId message_id);

}  // namespace quillpost::store
