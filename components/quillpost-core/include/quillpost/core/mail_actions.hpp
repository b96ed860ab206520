#pragma once
// The user's mail actions: flag changes, moves, deletion into the Trash or for good, and "not spam". Each checks
// the whole selection (1 to 256 messages, a flag change up to kMaxFlagChangeMessages) and the folder rights in one storage closure before anything changes;
// changes meant for a server are queued in the store (local operations, or a background move job) and the
// account's synchronisation is woken. Only moves inside Local Folders happen in the store at once. Brings in
// Boost.Asio.

#include <expected>
#include <optional>
#include <vector>

#include "quillpost/contracts/core_error.hpp"
#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/contracts/model/job.hpp"
#include "quillpost/core/core.hpp"

namespace quillpost::core {

inline constexpr std::size_t kMaxActionMessages = 256;
// A flag change takes a whole selection at once (stored in one transaction), so that a quit or a crash leaves it
// done or not done as a whole, never part of it.
inline constexpr std::size_t kMaxFlagChangeMessages = 100'000;

// Writes the flags at once and queues them for the server; wakes each changed server account.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> queue_flag_changes(
    const Core& core, std::vector<contracts::LocalId> message_ids, contracts::FlagsPatch patch);
// As queue_flag_changes without waking: answers the server accounts to wake (ascending), so that a change of many
// messages in runs wakes each once after its last run, and the round that sends it finds every run queued.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::LocalId>, contracts::CoreError>>
queue_flag_changes_unwoken(const Core& core, std::vector<contracts::LocalId> message_ids, contracts::FlagsPatch patch);

// No job when the messages and the target are all in Local Folders (moved at once); otherwise the MoveMessages job.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::optional<contracts::Job>, contracts::CoreError>>
queue_message_move(const Core& core, std::vector<contracts::LocalId> message_ids, contracts::LocalId target_folder);

// Creates a MoveMessages (move) or CopyMessages job, starts its worker and wakes the accounts involved.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<contracts::Job, contracts::CoreError>> queue_mail_transfer(
    const Core& core, std::vector<contracts::LocalId> message_ids, contracts::LocalId target_folder, bool move);

// Messages of one account and one mailbox: into that mailbox's Trash, or with `permanent` deleted for good (Local
// Folders at once, server accounts through queued deletions).
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> trash_or_delete_messages(
    const Core& core, std::vector<contracts::LocalId> message_ids, bool permanent);

// Clears the junk flag of messages of one writable JMAP account and moves those outside the Inbox into it.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<void, contracts::CoreError>> mark_messages_not_junk(
    const Core& core, std::vector<contracts::LocalId> message_ids);

}  // namespace quillpost::core
