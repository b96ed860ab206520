/*
 * Builds the storage steps that read an account's stored address books or task lists and later
 * write the server's changes to them. Both listings go through one template, which takes the
 * account's outbound lock and returns the session together with the records; both writes go
 * through one helper, which consumes that session. The session is what ties a listing to its
 * write: the caller keeps it alive in between and moves it into the apply call.
 */
#include "collaboration_steps.hpp"

#include "quillpost/store/accounts/outbound_lock.hpp"
#include "quillpost/store/contacts/contact_records.hpp"
#include "quillpost/store/tasks/task_records.hpp"
#include "storage_step.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::LocalId;
using store::collaboration::CollaborationCollection;

namespace {

// Opens the session, then lists; when the listing fails the session is dropped before the error goes back.
template <class Record, class List>
rt::Awaitable<SyncResult<WithSession<std::vector<Record>>>> open_and_list(const store::StorageWorker& worker,
                                                                          LocalId account, List list) {
    // The step owns its handle, account and listing, because this function's own parameters and
    // locals are gone once it has returned the awaitable.
    auto step = [handle = worker.store(), account,
                 list = std::move(list)](store::Store& store) -> SyncResult<WithSession<std::vector<Record>>> {
        auto session = store::lock_account_outbound(handle, account);
        if (!session) return std::unexpected(SyncError(std::move(session.error())));
        auto records = list(store);
        if (!records) return std::unexpected(SyncError(std::move(records.error())));
        // Moving the session into the result passes the lock on to the caller instead of releasing
        // it when the step ends.
        return WithSession<std::vector<Record>>(std::move(*session), std::move(*records));
    };
    return run_storage_step(worker, std::move(step));
}

rt::Awaitable<SyncResult<void>> apply_delta(const store::StorageWorker& worker, OutboundSession session,
                                            std::vector<CollaborationCollection> delta,
                                            store::CollaborationKind kind) {
    // The account is read from the session, so a delta cannot be applied under another account's
    // lock. The lambda is mutable because it moves the delta out of its capture, which leaves
    // nothing to apply on a second run.
    return run_ending_session_step(
        worker, std::move(session), [delta = std::move(delta), kind](OutboundSession& held) mutable {
            return store::collaboration::apply_collaboration_delta(held.store(), held.account_id(), std::move(delta),
                                                                   kind);
        });
}

}  // namespace

rt::Awaitable<SyncResult<WithSession<std::vector<contracts::AddressBook>>>> list_contact_collections(
    const store::StorageWorker& worker, LocalId account) {
    return open_and_list<contracts::AddressBook>(
        worker, account, [account](store::Store& store) { return store::contacts::list_addressbook_records(store, account); });
}

rt::Awaitable<SyncResult<WithSession<std::vector<contracts::TaskList>>>> list_task_collections(
    const store::StorageWorker& worker, LocalId account) {
    // The listing takes no account, so the lock covers one account while the records may belong to
    // several.
    return open_and_list<contracts::TaskList>(
        worker, account, [](store::Store& store) { return store::tasks::list_task_list_records(store); });
}

rt::Awaitable<SyncResult<void>> apply_contacts_delta(const store::StorageWorker& worker, OutboundSession session,
                                                     std::vector<CollaborationCollection> delta) {
    return apply_delta(worker, std::move(session), std::move(delta), store::CollaborationKind::Contacts);
}

rt::Awaitable<SyncResult<void>> apply_tasks_delta(const store::StorageWorker& worker, OutboundSession session,
                                                  std::vector<CollaborationCollection> delta) {
    return apply_delta(worker, std::move(session), std::move(delta), store::CollaborationKind::Tasks);
}

}  // namespace quillpost::sync
