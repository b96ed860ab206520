#pragma once
// The storage steps of an account's contact and task collections: a listing step opens the account's outbound
// session and hands it back with the stored collections, so that no replay of the account's local changes runs
// while the provider is asked for the server's changes; the apply step stores those changes and ends the session,
// whatever the outcome. Brings in Boost.Asio.

#include <vector>

#include "quillpost/contracts/identity.hpp"
#include "quillpost/contracts/model/contact.hpp"
#include "quillpost/contracts/model/task.hpp"
#include "quillpost/contracts/runtime/task.hpp"
#include "quillpost/store/collaboration/collaboration_delta.hpp"
#include "quillpost/store/storage_worker.hpp"
#include "quillpost/sync/outbound_steps.hpp"
#include "quillpost/sync/sync_error.hpp"

namespace quillpost::sync {

// Busy while another holder has the account's outbound lock; nothing is listed then.
contracts::runtime::Awaitable<SyncResult<WithSession<std::vector<contracts::AddressBook>>>> list_contact_collections(
    const store::StorageWorker& worker, contracts::LocalId account);
// The task lists of every account not being removed: the caller keeps those of its own account.
contracts::runtime::Awaitable<SyncResult<WithSession<std::vector<contracts::TaskList>>>> list_task_collections(
    const store::StorageWorker& worker, contracts::LocalId account);

// The delta is the session's account's; both end the session.
contracts::runtime::Awaitable<SyncResult<void>> apply_contacts_delta(
    const store::StorageWorker& worker, OutboundSession session,
    std::vector<store::collaboration::CollaborationCollection> delta);
contracts::runtime::Awaitable<SyncResult<void>> apply_tasks_delta(
    const store::StorageWorker& worker, OutboundSession session,
    std::vector<store::collaboration::CollaborationCollection> delta);

}  // namespace quillpost::sync
