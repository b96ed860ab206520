/*
 * Synchronises address books and task lists through one coroutine template, which takes what
 * differs between them from a traits struct. A run checks the provider's capabilities, takes the
 * outbound session along with the stored records, reads each remote collection's changes since its
 * checkpoint, and hands them all to a single apply step that ends the session. Nothing is stored
 * before every collection has been read, so one failed read leaves the stored collections as they
 * were. Warnings about skipped resources reach the round's state only once the apply step has
 * succeeded.
 */
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillpost/contracts/provider/contacts_provider.hpp"
#include "quillpost/contracts/provider/tasks_provider.hpp"
#include "collaboration_steps.hpp"
#include "inbound/inbound_collections.hpp"
#include "quillpost/sync/provider_call.hpp"
#include "quillpost/sync/texts.hpp"

namespace quillpost::sync {

namespace rt = contracts::runtime;
using contracts::ProviderErrorKind;
using contracts::RemoteRef;
using store::collaboration::CollaborationCollection;
using store::collaboration::CollaborationResource;

namespace {

// What differs between address books and task lists.
struct ContactKind {
    using Remote = contracts::RemoteAddressBook;
    using Delta = contracts::ResourceDelta;
    static constexpr store::CollaborationKind kKind = store::CollaborationKind::Contacts;
    static constexpr contracts::Text kLabel = texts::kLabelContacts;
    static constexpr contracts::Text kTooLarge = texts::kContactExceedsLimit;
    // Both tests are needed: the members below dereference contacts() without a check, so they may
    // be called only after this has returned true.
    static bool offered(const contracts::CapabilitySet& c, contracts::AccountProvider& p) {
        return c.contacts && p.contacts() != nullptr;
    }
    static auto list_stored(const store::StorageWorker& worker, contracts::LocalId account) {
        return list_contact_collections(worker, account);
    }
    static auto list_remote(contracts::AccountProvider& p, const contracts::CancelToken& cancel) {
        return p.contacts()->list_address_books(cancel);
    }
    static auto fetch(contracts::AccountProvider& p, const RemoteRef& collection,
                      const std::optional<std::string>& checkpoint, const contracts::CancelToken& cancel) {
        return p.contacts()->sync_contacts(collection, checkpoint, cancel);
    }
    // Takes the session by value: from this call on, the lock belongs to the apply step and no
    // longer to the run.
    static auto apply(const store::StorageWorker& worker, OutboundSession session,
                      std::vector<CollaborationCollection> deltas) {
        return apply_contacts_delta(worker, std::move(session), std::move(deltas));
    }
};

// sync_collections uses these members by name, so they must match those of ContactKind. The delta
// types differ, yet both must offer created, updated, removed, skipped and checkpoint.
struct TaskKind {
    using Remote = contracts::RemoteTaskList;
    using Delta = contracts::TaskDelta;
    static constexpr store::CollaborationKind kKind = store::CollaborationKind::Tasks;
    static constexpr contracts::Text kLabel = texts::kLabelTasks;
    static constexpr contracts::Text kTooLarge = texts::kTaskExceedsLimit;
    static bool offered(const contracts::CapabilitySet& c, contracts::AccountProvider& p) {
        return c.tasks && p.tasks() != nullptr;
    }
    static auto list_stored(const store::StorageWorker& worker, contracts::LocalId account) {
        return list_task_collections(worker, account);
    }
    static auto list_remote(contracts::AccountProvider& p, const contracts::CancelToken& cancel) {
        return p.tasks()->list_task_lists(cancel);
    }
    static auto fetch(contracts::AccountProvider& p, const RemoteRef& collection,
                      const std::optional<std::string>& checkpoint, const contracts::CancelToken& cancel) {
        return p.tasks()->sync_tasks(collection, checkpoint, cancel);
    }
    static auto apply(const store::StorageWorker& worker, OutboundSession session,
                      std::vector<CollaborationCollection> deltas) {
        return apply_tasks_delta(worker, std::move(session), std::move(deltas));
    }
};

// The call scope is a parameter of its own because the run passes a changed copy of round.calls.
// The collection and checkpoint are taken by value, so they live in the coroutine's frame across
// its suspension.
template <class Kind>
rt::Awaitable<SyncResult<typename Kind::Delta>> fetch_changes(const RoundContext& round, const ProviderCallScope& calls,
                                                              RemoteRef collection,
                                                              std::optional<std::string> checkpoint) {
    auto call = [provider = round.provider, collection = std::move(collection),
                 checkpoint = std::move(checkpoint)](const contracts::CancelToken& cancel) {
        return Kind::fetch(*provider, collection, checkpoint, cancel);
    };
    co_return co_await call_provider<typename Kind::Delta>(calls, std::move(call));
}

template <class Kind>
rt::Awaitable<SyncResult<void>> sync_collections(RoundContext& round) {
    auto provider = round.provider;
    auto ask = [provider](const contracts::CancelToken& cancel) { return provider->capabilities(cancel); };
    // Asked before the session is opened, so the lock is not held during this call, and an account
    // without the feature never takes it.
    auto capabilities = co_await call_provider<contracts::CapabilitySet>(round.calls, std::move(ask));
    if (!capabilities) co_return std::unexpected(std::move(capabilities.error()));
    // A feature that is not offered counts as success, and the stored collections stay untouched.
    if (!Kind::offered(*capabilities, *provider)) co_return SyncResult<void>{};

    // The account's outbound lock is held from here until the apply step ends, or until this run returns.
    auto open = Kind::list_stored(round.worker, round.account_id);
    auto opened = co_await std::move(open);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    // These names refer into `opened`, which keeps owning the session; each early return below
    // destroys it and so releases the lock.
    auto& [session, stored] = *opened;
    // While the lock is held a change of the user's cannot be claimed: the server's reads give way to one that comes
    // due (the round ends as busy, nothing of the collections stored), so that it goes first.
    ProviderCallScope calls = round.calls;
    // Set on a copy, so that only the calls of this run give way and round.calls stays as it was
    // for other users. Without a change_due the copy behaves like the original.
    if (round.change_due != nullptr) calls.give_way = round.change_due->open();

    auto list = [provider](const contracts::CancelToken& cancel) { return Kind::list_remote(*provider, cancel); };
    auto remote = co_await call_provider<std::vector<typename Kind::Remote>>(calls, std::move(list));
    if (!remote) co_return std::unexpected(std::move(remote.error()));

    std::vector<CollaborationCollection> deltas;
    deltas.reserve(remote->size());
    std::vector<contracts::UserText> left_out;
    for (const auto& collection : *remote) {
        // Task lists are listed for every account: only this account's own record holds this list's checkpoint.
        std::optional<std::string> checkpoint;
        for (const auto& record : stored) {
            // The remote id alone is not enough: if accounts 1 and 2 both store a list "a", a
            // round for account 2 must pass over the first record, or it would send the checkpoint
            // of account 1. With no matching record the checkpoint stays empty and the collection
            // is read in full.
            if (record.account_id == round.account_id && record.remote.remote_id == collection.remote.remote_id) {
                checkpoint = record.sync_token;
                break;
            }
        }
        // The checkpoint is copied, not moved, because the retry test and the delta's
        // previous_sync_token below still need it.
        auto first = fetch_changes<Kind>(round, calls, collection.remote, checkpoint);
        auto changes = co_await std::move(first);
        bool full = !checkpoint;
        // The second read happens only if a checkpoint was sent, and only once. A Conflict on a
        // read without a checkpoint, the second one included, is an ordinary failure and ends the
        // run.
        if (!changes && checkpoint && changes.error().is_provider(ProviderErrorKind::Conflict)) {
            auto again = fetch_changes<Kind>(round, calls, collection.remote, std::nullopt);
            changes = co_await std::move(again);
            full = true;
        }
        // A failure in any collection ends the whole run and discards the deltas already gathered,
        // unlike the calendar phase, which can skip a single calendar.
        if (!changes) co_return std::unexpected(std::move(changes.error()));
        // Resources the provider could not read are left out and the collection goes on; once the rest is in, each
        // is a warning that names it.
        for (const auto& resource : changes->skipped)
            left_out.push_back(left_out_warning(Kind::kLabel, collection.name, resource, Kind::kTooLarge));

        // previous_sync_token is what the store held when the run began, even if the server
        // refused it. With "t1" stored, a Conflict and then a full read ending at "t9", the delta
        // carries previous "t1", new "t9" and complete true.
        CollaborationCollection delta{.remote = collection.remote,
                                      .kind = Kind::kKind,
                                      .name = collection.name,
                                      .can_write = collection.can_write,
                                      .sync_token = std::move(changes->checkpoint),
                                      .previous_sync_token = std::move(checkpoint),
                                      .resources = {},
                                      .removed = std::move(changes->removed),
                                      .kept = {},
                                      .complete = full};
        // What the server still lists but could not hand over stays as stored, even through a complete listing.
        for (const auto& resource : changes->skipped) delta.kept.push_back(resource.remote_id);
        delta.resources.reserve(changes->created.size() + changes->updated.size());
        // Created and updated resources go into one list, created first: 3 created and 2 updated
        // give 5 entries. Looping over pointers lets the elements be moved out of `changes`
        // without copying the lists.
        for (auto* list_of : {&changes->created, &changes->updated}) {
            for (auto& change : *list_of) {
                delta.resources.push_back(CollaborationResource{std::move(change.remote), std::move(change.body)});
            }
        }
        deltas.push_back(std::move(delta));
    }
    // Runs even if the server listed no collections; the empty delta list still goes through the
    // step that ends the session.
    auto apply = Kind::apply(round.worker, std::move(session), std::move(deltas));
    auto applied = co_await std::move(apply);
    if (applied) round.state.left_out.insert(round.state.left_out.end(), left_out.begin(), left_out.end());
    if (applied && round.change_due != nullptr) round.change_due->close();
    co_return applied;
}

}  // namespace

// The round is held by reference across every suspension, so it must outlive the awaitable
// returned here.
rt::Awaitable<SyncResult<void>> sync_contact_collections(RoundContext& round) {
    co_return co_await sync_collections<ContactKind>(round);
}

rt::Awaitable<SyncResult<void>> sync_task_collections(RoundContext& round) {
    co_return co_await sync_collections<TaskKind>(round);
}

}  // namespace quillpost::sync
