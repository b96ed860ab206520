#pragma once
// The user's mail actions: flag changes, moves, copies, deletion into the Trash or for good, and "not spam". Each
// takes a whole selection (1 to kMaxSelectionMessages messages) and checks it and the folder rights in one storage
// closure before anything changes; changes meant for a server are queued in the store in one transaction (local
// operations, or background move jobs of up to kMaxActionMessages messages each), so that a quit or a crash leaves
// the whole action queued or none of it, and the account's synchronisation is woken. Only moves inside Local
// Folders happen in the store at once. Brings in Boost.Asio.

#include <chrono>
#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/core/core.hpp"
#include "quillpost/store/jobs/message_transfers.hpp"

namespace quillpost::core {

// The most messages one background job of a move or a copy carries, and the most the single-job calls take.
inline constexpr std::size_t kMaxActionMessages = 256;
// An action takes a whole selection at once (stored in one transaction), so that a quit or a crash leaves it done
// or not done as a whole, never part of it.
inline constexpr std::size_t kMaxSelectionMessages = 100'000;
inline constexpr std::size_t kMaxFlagChangeMessages = kMaxSelectionMessages;

// The selection without the messages an earlier action already takes away (a transfer job holds them, their removal
// waits for the server, or they are gone), which the action leaves to that work; refused only when nothing is left
// (store::leave_out_departing_messages).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::LocalId>, contracts::CoreError>>
leave_out_departing(const Core& core, std::vector<contracts::LocalId> message_ids);
// Writes the flags at once and queues them for the server; wakes each changed server account; a message on its way
// out is left as it is.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> queue_flag_changes(
    const Core& core, std::vector<contracts::LocalId> message_ids, contracts::FlagsPatch patch);
// As queue_flag_changes without waking: answers the server accounts to wake (ascending), so that a change of many
// messages in runs wakes each once after its last run, and the round that sends it finds every run queued. The
// selection is read, left without what is on its way out, and checked in one visit to the store, then written in
// a second.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::LocalId>, contracts::CoreError>>
queue_flag_changes_unwoken(const Core& core, std::vector<contracts::LocalId> message_ids, contracts::FlagsPatch patch);
// The changes of one action of the user's that had not reached their servers when it answered: those of the
// accounts' flag changes, Trash emptyings and permanent deletions numbered `first` to `last`, which stay stored and
// go out with a later round. server_changes_sent waits on them.
struct PendingServerChanges {
    std::vector<contracts::LocalId> accounts;
    contracts::LocalId first;
    contracts::LocalId last;
    friend bool operator==(const PendingServerChanges&, const PendingServerChanges&) = default;
};
QUILLPOST_RECORD(PendingServerChanges, (accounts, first, last))

// What an action that goes to servers answers: how many messages it took, and what of it the servers do not have
// yet (none when every server has it).
struct ServerChangeAnswer {
    std::uint32_t count = 0;
    std::optional<PendingServerChanges> pending;
    friend bool operator==(const ServerChangeAnswer&, const ServerChangeAnswer&) = default;
};
QUILLPOST_RECORD(ServerChangeAnswer, (count, pending))

// How long an action waits for its servers before it answers that its change is stored and goes out later, unless
// the Core's options say otherwise (CoreOptions::server_change_wait).
inline constexpr std::chrono::seconds kFlagChangeSendLimit{120};

// As queue_flag_changes, answered once each changed account with a live connection has sent the change, at most
// the Core's wait: `pending` names what a server has not taken within it, and the change of an account without a
// live connection, which its next round sends. A change a server refused for good (its flags restored from the
// server) is answered with the refusal. For the list's bulk changes, whose notice says done only when the server
// has them; a single message's change answers at once.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<ServerChangeAnswer, contracts::CoreError>>
queue_flag_changes_until_sent(const Core& core, std::vector<contracts::LocalId> message_ids,
                              contracts::FlagsPatch patch);
// The number of the latest stored server operation: the `after` of the changes queued next, and their `last` once
// they are queued.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::LocalId, contracts::CoreError>> latest_local_op(
    const Core& core);
// Waits until each account's round has sent the flag changes queued after `after`, for accounts with a live
// connection (one without sends them with its next round, which nothing here waits for), at most the Core's wait.
[[nodiscard]] contracts::runtime::Awaitable<void> wait_until_flag_changes_sent(const Core& core,
                                                                               std::vector<contracts::LocalId> accounts,
                                                                               contracts::LocalId after);
// The same for an emptying of the account's Trash on its server queued after `after`.
[[nodiscard]] contracts::runtime::Awaitable<void> wait_until_trash_emptied(const Core& core, contracts::LocalId account,
                                                                           contracts::LocalId after);
// The same for permanent deletions of the account's messages queued after `after`.
[[nodiscard]] contracts::runtime::Awaitable<void> wait_until_messages_deleted(const Core& core,
                                                                              contracts::LocalId account,
                                                                              contracts::LocalId after);
// The answer of an action of `count` messages whose changes are the accounts' operations numbered after `after` up
// to `last` (the latest once they were queued), once the wait above ended: what is still unsent, or the first
// refusal of a server.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<ServerChangeAnswer, contracts::CoreError>>
server_change_answer(const Core& core, std::vector<contracts::LocalId> accounts, contracts::LocalId after,
                     contracts::LocalId last, std::uint32_t count);
// Waits, at most the Core's wait and whether or not the accounts are connected, until every change named has
// reached its server: true then, false while one is still unsent, and a server's refusal as the error.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<bool, contracts::CoreError>> server_changes_sent(
    const Core& core, PendingServerChanges changes);

// No job when the messages and the target are all in Local Folders (moved at once); otherwise the MoveMessages
// jobs, in order, stored together. `origin`: the folder the user moves them out of (the one shown, or the role of
// a unified folder), which a message filed in several folders leaves (its own folder otherwise).
using MoveOrigin = store::TransferOrigin;
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>>
queue_message_moves(const Core& core, std::vector<contracts::LocalId> message_ids, contracts::LocalId target_folder,
                    MoveOrigin origin = {});
// As queue_message_moves for 1 to kMaxActionMessages messages, which make at most one job.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<contracts::Job>, contracts::CoreError>>
queue_message_move(const Core& core, std::vector<contracts::LocalId> message_ids, contracts::LocalId target_folder);

// Creates the MoveMessages (move) or CopyMessages jobs of the selection in one transaction, starts their workers and
// wakes the accounts involved.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>>
queue_mail_transfers(const Core& core, std::vector<contracts::LocalId> message_ids, contracts::LocalId target_folder,
                     bool move, MoveOrigin origin = {});
// As queue_mail_transfers for 1 to kMaxActionMessages messages: the one job.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Job, contracts::CoreError>> queue_mail_transfer(
    const Core& core, std::vector<contracts::LocalId> message_ids, contracts::LocalId target_folder, bool move);

// Messages of one account and one mailbox: into that mailbox's Trash, or with `permanent` deleted for good (Local
// Folders at once, server accounts through queued deletions stored in one transaction). The move into the Trash
// takes each message out of the folder `origin` names for it, as queue_message_moves does.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> trash_or_delete_messages(
    const Core& core, std::vector<contracts::LocalId> message_ids, bool permanent, MoveOrigin origin = {});

// Clears the junk flag of messages of one writable JMAP account and moves those outside the Inbox, or filed in
// Junk besides it, into it (out of Junk where the server files them there), both in one transaction.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> mark_messages_not_junk(
    const Core& core, std::vector<contracts::LocalId> message_ids);

}  // namespace quillpost::core
