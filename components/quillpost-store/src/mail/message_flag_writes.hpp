#pragma once
// A flag change of a selection, written on the caller's connection inside its write transaction, so that an action
// that changes flags and queues other work with them stores both or neither.

#include <expected>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/flags.hpp"
#include "quillpost/store/change_broadcast.hpp"
#include "quillpost/store/error.hpp"
#include "quillpost/store/sqlite.hpp"
#include "records/draft_payloads.hpp"

namespace quillpost::store {

// The operations a flag change queued for one account, in id order, each with the payload it was stored with.
using QueuedFlagRuns = std::vector<std::pair<contracts::LocalId, records::FlagPayload>>;

// Called by a flag change that queues for the servers once its rows are read and checked, before anything is
// written: each account's operations to come, as the runs the change then stores unless this fails.
using CheckedFlagChange = std::function<std::expected<void, StoreError>(
    sqlite3&, const std::map<contracts::LocalId, std::vector<records::FlagPayload>>&)>;

// As set_message_flags, adding the changes to publish after the commit to `changes`, and the operations it queued,
// by account, to `queued` when one is given.
[[nodiscard]] std::expected<std::vector<contracts::LocalId>, StoreError> write_message_flags(
    sqlite3& db, std::vector<StoreChange>& changes, std::span<const contracts::LocalId> message_ids,
    const contracts::FlagsPatch& patch, bool queue_for_server,
    std::map<contracts::LocalId, QueuedFlagRuns>* queued = nullptr, const CheckedFlagChange& checked = {});

}  // namespace quillpost::store
