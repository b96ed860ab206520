#pragma once
// The offline queue as the outbound replay works it: the claim of an account's next operation under its outbound
// guard, and the completion of a claimed flag change. Blocking: call on the blocking pool.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillpost/contracts/user_text.hpp"
#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/outbound/claimed_op.hpp"

namespace quillpost::store {

// Takes the account's oldest claimable operation (in `local_ops` id order; a send that is not due yet is passed
// over), marks it in flight with one more attempt and makes it the guard's held operation. None when nothing is
// claimable. A row that can never be replayed (a kind the replay does not support, a payload that cannot be read
// or no longer fits what it names, attempts exhausted) is set aside as failed with its reason, and the claim goes
// on with the rows behind it, so one bad row never stalls the account. Conflict while the guard already holds an
// operation. A failure of the database leaves every row as it was. The reason of every row set aside is added to
// `set_aside_reasons` when one is given, so that the caller can tell the user.
[[nodiscard]] std::expected<std::optional<ClaimedLocalOp>, StoreError> claim_next_local_op(
    OutboundGuard& session, std::vector<contracts::UserText>* set_aside_reasons = nullptr);

// Why the server refused a flag change; each writes its own sentence as the operation's reason.
// Ambiguous: the message went elsewhere and the server has several copies of it there that cannot be told apart.
enum class FlagReplayFailure { Conflict, NotFound, Forbidden, Unsupported, Ambiguous };

// Finishes the held flag change as done, or as failed (and then forgets every folder checkpoint of the account, so
// that the next round reads the server's flags again). Conflict without a held flag change, and when the row is
// no longer in flight with the claimed attempt; the guard keeps its operation on failure.
[[nodiscard]] std::expected<void, StoreError> complete_flag_replay(OutboundGuard& session,
                                                                   std::optional<FlagReplayFailure> failure);

// What the store keeps of one target of a replayed change to tell it among copies elsewhere: its Message-ID header
// (none where the store has no such message or no identifier for it), its size in bytes as the server gave it, its
// received time in Unix seconds, and the server places of every stored row of the account with that Message-ID (the
// target's own among them): a copy the store holds as a row of its own is another message, not where the target
// went. The name of its folder, to say where a change could not be made.
struct StoredMessageIdentity {
    std::optional<std::string> message_id;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> received_at;
    std::vector<std::string> stored_places;
    std::optional<std::string> folder_name;

    friend bool operator==(const StoredMessageIdentity&, const StoredMessageIdentity&) = default;
};

// The identity of each of `targets` (messages of the guard's account), in their order. What a replayed change looks
// for when another client moved its message away.
[[nodiscard]] std::expected<std::vector<StoredMessageIdentity>, StoreError> stored_message_ids(
    OutboundGuard& session, std::span<const contracts::RemoteRef> targets);

// Finishes the held appointment, contact or task change: an upsert records the server identity `receipt` (only on
// an item whose content is still the replayed one), a delete (no receipt) removes the local row; the replayed
// content's references are given back. Invalid for a receipt that does not fit the change.
[[nodiscard]] std::expected<void, StoreError> complete_collaboration_replay(
    OutboundGuard& session, const std::optional<contracts::RemoteRef>& receipt);
// The server reported a revision conflict: the change fails and the local content stays as it is.
[[nodiscard]] std::expected<void, StoreError> fail_collaboration_replay(OutboundGuard& session);

}  // namespace quillpost::store
