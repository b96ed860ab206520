#pragma once
// Queueing a copy or move of messages, with a move inside Local Folders decided in the same visit to the store.

#include <expected>
#include <functional>
#include <vector>

#include "core/selection_reads.hpp"
#include "quillpost/contracts/model/account.hpp"
#include "quillpost/core/mail_actions.hpp"

namespace quillpost::core {

// What a copy or move is checked by, read once in the visit that stores its jobs: the selection without what an
// earlier action already takes away (in the order asked), the target folder, the places of the selection's messages
// and the accounts.
struct TransferReading {
    std::vector<contracts::LocalId> ids;
    contracts::Folder target;
    SelectionPlaces places;
    std::vector<contracts::Account> accounts;
};

// Inside the visit that would store the jobs, given what the action is checked by: true once it moved the messages
// itself (inside Local Folders, done at once), and no job is made.
using MoveDoneHere = std::function<std::expected<bool, contracts::CoreError>(store::Store&, const TransferReading&)>;

// queue_mail_transfers, where `here` is first given what the action is checked by, read once in the same visit: one
// visit to the store for the whole action, where a move's check of Local Folders, the accounts' list and the jobs'
// storing were three, each waiting its turn behind the store's other work and each reading what it checked again.
[[nodiscard]] contracts::runtime::Awaitable<std::expected<std::vector<contracts::Job>, contracts::CoreError>>
queue_mail_transfers_unless(const Core& core, std::vector<contracts::LocalId> message_ids,
                            contracts::LocalId target_folder, bool move, MoveOrigin origin, MoveDoneHere here);

}  // namespace quillpost::core
