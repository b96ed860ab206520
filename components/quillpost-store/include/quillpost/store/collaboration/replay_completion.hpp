#pragma once
// The end of one replayed change of an appointment, contact or task: the server's answer recorded on the item, or
// the server's refusal kept beside the local content the user still sees. Both work on the change the session has
// claimed, and only while that change is still in flight under the session's account.

#include <expected>
#include <optional>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/error.hpp"

namespace quillpost::store::collaboration {

// `receipt` is the item's server identity after an upsert, and absent after a deletion. An upsert stores it on
// the item only while the item still holds the content that was sent. The change is then done and every
// reference it held is given back (a deletion also gives back the deleted row's).
[[nodiscard]] std::expected<void, StoreError> complete_collaboration_replay(
    OutboundGuard& session, const std::optional<contracts::RemoteRef>& receipt);

// The server refused the change for a revision conflict: it is kept as failed, with its content reference, until
// the user's next change of the item supersedes it; meanwhile inbound synchronisation passes the item over.
[[nodiscard]] std::expected<void, StoreError> fail_collaboration_replay(OutboundGuard& session);

}  // namespace quillpost::store::collaboration
